#pragma once

// The Windows half of the run's signals: console events stand for signals.

namespace tav {

// The signal that stands for a console event (CTRL_C_EVENT and the others, a
// DWORD); 0 for one that the handler leaves to the next.
int signal_for_console_event(unsigned long event);

}  // namespace tav
