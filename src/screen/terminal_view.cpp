/*
 * Compares each frame cell of the model with the copy in shown_, puts the differing ones on the
 * terminal, then places the cursor and flushes once. The first draw after an opening puts every
 * cell. A closed window is taken down and shown_ emptied, so that a later opening starts afresh.
 */
#include "screen/terminal_view.h"

namespace tav {

void TerminalView::draw(const TextWindow& window) {
  if (!window.is_open()) {
    if (window_shown_) {
      terminal_.close_window();
      window_shown_ = false;
      shown_.clear();
      terminal_.flush();
    }
    return;
  }
  const WindowFrame& frame = window.frame();
  bool draw_all = false;
  if (!window_shown_) {
    // A window that does not fit on the screen is not shown; the run goes on.
    window_shown_ = terminal_.open_window(frame.top, frame.left, frame.bottom, frame.right);
    // window_shown_ stays false, so the next draw tries to open it again.
    if (!window_shown_) {
      return;
    }
    shown_.assign(static_cast<std::size_t>(frame.height() * frame.width()), Cell{});
    // A real cell may equal the default ones just put in shown_, so the comparison alone could
    // leave it undrawn.
    draw_all = true;
  }
  const int last_row = frame.height() - 1;
  const int last_col = frame.width() - 1;
  bool changed = false;
  for (int row = 0; row <= last_row; ++row) {
    for (int col = 0; col <= last_col; ++col) {
      const Cell cell = window.frame_cell(row, col);
      Cell& shown = shown_[static_cast<std::size_t>(row * frame.width() + col)];
      if (cell == shown && !draw_all) {
        continue;
      }
      shown = cell;
      changed = true;
      const bool on_border = row == 0 || row == last_row || col == 0 || col == last_col;
      terminal_.put(row, col, cell.ch, cell.attr,
                    on_border ? CellRole::Border : CellRole::Interior);
    }
  }
  // The added one steps over the border: with top 0 and left 51, window cursor 3,20 is screen
  // place 4,72.
  const int cursor_row = frame.top + 1 + window.cursor_row();
  const int cursor_col = frame.left + 1 + window.cursor_col();
  if (!changed && !draw_all && cursor_row == cursor_row_ && cursor_col == cursor_col_) {
    return;
  }
  cursor_row_ = cursor_row;
  cursor_col_ = cursor_col;
  terminal_.set_cursor(cursor_row, cursor_col);
  terminal_.flush();
}

}  // namespace tav
