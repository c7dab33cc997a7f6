#pragma once

// Threads that take no signals: Ctrl-C and the other signals of a run stay with
// the thread that handles them, whichever thread is running when they arrive.
// On Windows, where a console event comes on a thread of its own, a plain thread.

#include <functional>
#include <thread>

namespace tav {

// Starts `body` on a new thread with every signal blocked. Throws
// std::system_error when no thread can be started.
std::thread start_quiet_thread(std::function<void()> body);

}  // namespace tav
