#pragma once

// The POSIX half of the run's signals, which the wait for a child uses too.

#include <vector>

namespace tav {

// The signals whose handlers note them: those whose default action ends the
// process and that may be caught, faults aside. The wait for a child watches
// them all.
std::vector<int> ending_signals();

}  // namespace tav
