#pragma once

// The terminal during an index run: the screen and the cursor are saved before
// the progress window is drawn and given back exactly as they were at the end.

#include <memory>

#include "host/environment.h"
#include "support/progress.h"

namespace tav {

class ScreenSession {
 public:
  virtual ~ScreenSession() = default;  // gives the screen back if restore() was not called
  // The progress window drawn on this screen.
  virtual Progress& progress() = 0;
  // Gives the whole screen and the cursor back as they were; idempotent.
  virtual void restore() = 0;
};

// Video set-up, cursor read and whole-screen save on the controlling terminal.
// nullptr when there is no usable terminal (none, TERM unset, unknown or dumb):
// the run then goes on without a display.
std::unique_ptr<ScreenSession> open_screen_session(const Environment& env);

}  // namespace tav
