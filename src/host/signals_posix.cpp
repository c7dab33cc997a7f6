#include "host/signals_posix.h"

#include <signal.h>
#include <unistd.h>

#include <iterator>

#include "host/signals.h"

namespace tav {
namespace {

volatile sig_atomic_t g_signal = 0;

// Every signal whose default action ends the process and that may be caught:
// each ends a run as Ctrl-C does, after its clean-up, and then by itself. The
// faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) are left
// to their default: after one, nothing the process holds can be trusted.
// SIGPIPE and SIGXFSZ are ignored instead: a write to a closed pipe or past
// the file-size limit shows as a failed write (EPIPE, EFBIG).
constexpr int kEnding[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

extern "C" void note_signal(int sig) {
  if (g_signal == 0) {
    g_signal = sig;
  }
}

}  // namespace

void install_interrupt_handlers(ClosedPipe pipe) {
  struct sigaction on_pipe {};
  sigaction(SIGPIPE, nullptr, &on_pipe);
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocked call returns EINTR, and the wrappers of the system
  // calls give up once the flag is set.
  action.sa_flags = 0;
  for (int sig : ending_signals()) {
    sigaction(sig, &action, nullptr);
  }
  signal(SIGXFSZ, SIG_IGN);
  if (pipe == ClosedPipe::Ignored) {
    signal(SIGPIPE, SIG_IGN);
  } else {
    sigaction(SIGPIPE, &on_pipe, nullptr);
  }
}

std::vector<int> ending_signals() {
  std::vector<int> signals(std::begin(kEnding), std::end(kEnding));
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  // The real-time signals end a process too; the C library keeps the first few
  // for itself, and SIGRTMIN is the first one left to programs.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    signals.push_back(sig);
  }
#endif
  return signals;
}

int interrupt_signal() { return g_signal; }

void end_by_signal(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace tav
