#include "screen/screen_session.h"

#include "host/terminal.h"
#include "screen/interval_timer.h"
#include "screen/progress_window.h"
#include "screen/terminal_view.h"

namespace tav {
namespace {

class TerminalScreenSession : public ScreenSession {
 public:
  explicit TerminalScreenSession(std::unique_ptr<Terminal> terminal)
      : terminal_(std::move(terminal)),
        timer_(ProgressWindow::kMinDrawInterval),
        view_(*terminal_),
        window_(view_, timer_) {}

  ~TerminalScreenSession() override { restore(); }

  Progress& progress() override { return window_; }

  void restore() override {
    // The cursor is shown again, the whole screen and the cursor come back as they
    // were; the window, if still open, goes with the screen.
    terminal_->show_cursor();
    terminal_->restore();
  }

 private:
  std::unique_ptr<Terminal> terminal_;
  IntervalTimer timer_;
  TerminalView view_;
  ProgressWindow window_;
};

}  // namespace

std::unique_ptr<ScreenSession> open_screen_session(const Environment& env) {
  std::unique_ptr<Terminal> terminal = Terminal::open(env);
  if (!terminal) {
    return nullptr;
  }
  return std::make_unique<TerminalScreenSession>(std::move(terminal));
}

}  // namespace tav
