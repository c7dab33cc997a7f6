#include <pthread.h>
#include <signal.h>

#include <utility>

#include "host/quiet_thread.h"

namespace tav {

std::thread start_quiet_thread(std::function<void()> body) {
  // A new thread inherits the mask of the thread that starts it.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread thread;
  try {
    thread = std::thread(std::move(body));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace tav
