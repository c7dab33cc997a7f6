// The run's signals on Windows: the console's events, noted by a handler that
// the system runs on a thread of its own.

#include "host/signals_win32.h"

#include <signal.h>
#include <windows.h>

#include <atomic>

#include "host/signals.h"

namespace tav {
namespace {

// The exit code Windows gives a program that Ctrl-C ended (STATUS_CONTROL_C_EXIT).
constexpr UINT kCtrlCExitCode = 0xC000013A;

// How long the handler of a console close, logoff or shutdown holds the process
// open for the clean-up: about the five seconds Windows waits before it ends
// the process all the same.
constexpr DWORD kCloseGraceMs = 5000;

std::atomic<int> g_signal{0};

// Runs on a thread of its own that the system starts for the event, so it only
// notes the event, as a signal number, for the run to find at its next safe
// point.
BOOL WINAPI note_console_event(DWORD event) {
  const int sig = signal_for_console_event(event);
  if (sig == 0) {
    return FALSE;
  }
  int none = 0;
  g_signal.compare_exchange_strong(none, sig);
  if (sig == SIGTERM) {
    // Windows ends the process as soon as this returns. The main thread ends it
    // itself once it has cleaned up (end_by_signal, or the return from main),
    // and that ends this wait too; the bound is for a run that never gets there.
    Sleep(kCloseGraceMs);
  }
  return TRUE;
}

}  // namespace

int signal_for_console_event(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return SIGTERM;
    default:
      return 0;
  }
}

void install_interrupt_handlers(ClosedPipe pipe) {
  (void)pipe;  // no such signal
  SetConsoleCtrlHandler(note_console_event, TRUE);
}

int interrupt_signal() { return g_signal.load(); }

void end_by_signal(int) {
  // At once, as a signal's default action would: no exit handlers, which other
  // threads could hold up.
  TerminateProcess(GetCurrentProcess(), kCtrlCExitCode);
  ExitProcess(kCtrlCExitCode);  // only should the first fail
}

}  // namespace tav
