#include "screen/terminal_view.h"

namespace tav {

void TerminalView::draw(const TextWindow& window) {
  if (!window.is_open()) {
    if (window_shown_) {
      terminal_.close_window();
      window_shown_ = false;
    }
    terminal_.flush();
    return;
  }
  const WindowFrame& frame = window.frame();
  if (!window_shown_) {
    // A window that does not fit on the screen is not shown; the run goes on.
    window_shown_ = terminal_.open_window(frame.top, frame.left, frame.bottom, frame.right);
  }
  const int last_row = frame.height() - 1;
  const int last_col = frame.width() - 1;
  for (int row = 0; row <= last_row; ++row) {
    for (int col = 0; col <= last_col; ++col) {
      const bool on_border = row == 0 || row == last_row || col == 0 || col == last_col;
      const Cell cell = window.frame_cell(row, col);
      terminal_.put(row, col, cell.ch, cell.attr, on_border ? CellRole::Border : CellRole::Interior);
    }
  }
  terminal_.set_cursor(frame.top + 1 + window.cursor_row(), frame.left + 1 + window.cursor_col());
  terminal_.flush();
}

}  // namespace tav
