#pragma once

// Draws the window model on a terminal: the cells of the frame that changed since
// the last draw, and the text cursor at the window cursor.

#include <vector>

#include "host/terminal.h"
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
  std::vector<Cell> shown_;  // the frame as last drawn, row by row
  int cursor_row_ = -1;      // the screen place of the text cursor as last drawn
  int cursor_col_ = -1;
};

}  // namespace tav
