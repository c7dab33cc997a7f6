#include "screen/screen_session.h"

namespace tav {

// Placeholder until the progress window lands: no display.
std::unique_ptr<ScreenSession> open_screen_session(const Environment&) { return nullptr; }

}  // namespace tav
