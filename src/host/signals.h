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

namespace tav {

// What a closed pipe does to a writer once the handlers are in: SIGPIPE is
// ignored, so that a write fails with EPIPE and the run says so (Ignored), or
// it keeps the action it had, so that `tavfind ... | head` ends quietly as
// other filters do (AsItWas). Windows has no such signal.
enum class ClosedPipe { Ignored, AsItWas };
void install_interrupt_handlers(ClosedPipe pipe = ClosedPipe::Ignored);
// The signal that arrived, or 0.
int interrupt_signal();
// Restores the default action of `sig` and raises it; does not return. On
// Windows it ends the process at once with exit code 0xC000013A.
[[noreturn]] void end_by_signal(int sig);

}  // namespace tav
