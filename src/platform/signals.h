#pragma once

// Ctrl-C, SIGTERM and SIGHUP during a run: the handlers only note the signal; the
// run looks at interrupt_signal() at safe points, cleans up, gives the terminal
// back and then ends by the same signal (end_by_signal).
//
// SIGXFSZ is ignored as well, so that a file-size limit shows as a failed write
// (EFBIG) rather than killing the process mid-write.

namespace tav {

void install_interrupt_handlers();
// The signal that arrived, or 0.
int interrupt_signal();
// Restores the default action of `sig` and raises it; does not return.
[[noreturn]] void end_by_signal(int sig);

}  // namespace tav
