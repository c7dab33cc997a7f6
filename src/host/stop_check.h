#pragma once

// The question that every wait of a run asks (a pipe with nothing to give, a
// sort that runs, a listing of many lines): has the run been told to stop?

#include <functional>

namespace tav {

// True when the run has been told to stop. Empty: never.
using StopCheck = std::function<bool()>;

// Asks `stop`, which may be empty; an empty one never stops.
inline bool stop_requested(const StopCheck& stop) { return stop && stop(); }

}  // namespace tav
