#pragma once

// Draws the window model on a terminal: the whole frame at every draw (the
// terminal layer sends only the cells that changed), the text cursor at the
// window cursor.

#include "platform/terminal.h"
#include "screen/progress_window.h"
#include "screen/text_window.h"

namespace tav {

class TerminalView : public WindowView {
 public:
  explicit TerminalView(Terminal& terminal) : terminal_(terminal) {}

  void draw(const TextWindow& window) override;

 private:
  Terminal& terminal_;
  bool window_shown_ = false;
};

}  // namespace tav
