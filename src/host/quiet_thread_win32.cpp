// Quiet threads on Windows, where there are no signal masks to set.

#include <utility>

#include "host/quiet_thread.h"

namespace tav {

// Windows has no signal masks: a console event is handled on a thread that the
// system starts for it, so every thread is quiet already.
std::thread start_quiet_thread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace tav
