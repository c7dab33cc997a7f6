#pragma once

// Ctrl-C, SIGTERM, SIGHUP and every other signal that would end the process
// (ending_signals()) during a run: the handlers only note the signal; the run
// looks at interrupt_signal() at safe points, cleans up, gives the terminal
// back and then ends by the same signal (end_by_signal).
//
// SIGXFSZ is ignored as well, so that a file-size limit shows as a failed write
// (EFBIG) rather than killing the process mid-write.
//
// On Windows the console's events stand for the signals: Ctrl-C is SIGINT,
// Ctrl-Break SIGBREAK, and the console's close, a logoff and a shutdown are
// SIGTERM. The handler runs on a thread of its own and only notes the event;
// for a close, a logoff or a shutdown, after which Windows ends the process as
// soon as the handler returns, it holds the process open for up to five seconds
// while the run cleans up. end_by_signal ends the process with 0xC000013A, the
// exit code of a program that Ctrl-C ended.

#include <vector>

namespace tav {

void install_interrupt_handlers();
#if !defined(_WIN32)
// The signals whose handlers note them: those whose default action ends the
// process and that may be caught, faults aside. The wait for a child watches
// them all.
std::vector<int> ending_signals();
#endif
// The signal that arrived, or 0.
int interrupt_signal();
// Restores the default action of `sig` and raises it; does not return. On
// Windows it ends the process at once with exit code 0xC000013A.
[[noreturn]] void end_by_signal(int sig);

#if defined(_WIN32)
// The signal that stands for a console event (CTRL_C_EVENT and the others, a
// DWORD); 0 for one that the handler leaves to the next.
int signal_for_console_event(unsigned long event);
#endif

}  // namespace tav
