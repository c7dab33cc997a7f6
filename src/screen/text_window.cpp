/*
 * Keeps the interior of one window as a flat array of cells, row by row, and applies output to it.
 * print() feeds put_char(), which stores a cell and moves the cursor, through new_line() at a
 * row's end and scroll_up() at the bottom. wrap_pending_ puts off the wrap of a text that ended in
 * the last column, and move_to() drops it. The border is not stored: frame_cell() works it out.
 */
#include "screen/text_window.h"

#include <algorithm>

namespace tav {

bool TextWindow::open(const WindowFrame& frame) {
  // The border takes two rows and two columns, so 3 by 3 leaves one cell; a smaller frame also
  // closes a window already open.
  if (frame.height() < 3 || frame.width() < 3) {
    close();
    return false;
  }
  frame_ = frame;
  open_ = true;
  rows_ = frame.height() - 2;
  cols_ = frame.width() - 2;
  text_attr_ = frame.interior_attr;
  cells_.assign(static_cast<std::size_t>(rows_ * cols_), Cell{' ', frame.interior_attr});
  cursor_row_ = 0;
  cursor_col_ = 0;
  wrap_pending_ = false;
  return true;
}

void TextWindow::close() {
  open_ = false;
  rows_ = 0;
  cols_ = 0;
  cells_.clear();
  cursor_row_ = 0;
  cursor_col_ = 0;
  wrap_pending_ = false;
}

bool TextWindow::move_to(int row, int col) {
  if (!open_ || row < 0 || row >= rows_ || col < 0 || col >= cols_) {
    return false;
  }
  cursor_row_ = row;
  cursor_col_ = col;
  wrap_pending_ = false;
  return true;
}

void TextWindow::print(std::string_view text, AtRowEnd at_row_end) {
  if (!open_) {
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    put_char(static_cast<std::uint8_t>(text[i]), i + 1 == text.size(), at_row_end);
  }
}

void TextWindow::put_char(std::uint8_t ch, bool last_of_text, AtRowEnd at_row_end) {
  if (ch == '\n') {
    new_line();
    return;
  }
  if (ch == '\r') {
    cursor_col_ = 0;
    wrap_pending_ = false;
    return;
  }
  if (wrap_pending_) {  // the row ended with AtRowEnd::Stay
    new_line();
  }
  cell(cursor_row_, cursor_col_) = Cell{ch, text_attr_};
  if (cursor_col_ + 1 < cols_) {
    // With 27 columns, seven digits printed from column 20 end in column 26: Stay leaves the
    // cursor there and only marks the wrap.
    ++cursor_col_;
  } else if (last_of_text && at_row_end == AtRowEnd::Stay) {
    wrap_pending_ = true;
  } else {
    new_line();
  }
}

void TextWindow::new_line() {
  wrap_pending_ = false;
  cursor_col_ = 0;
  if (cursor_row_ + 1 < rows_) {
    ++cursor_row_;
  } else {
    scroll_up();
  }
}

void TextWindow::scroll_up() {
  // Copying toward the front is sound although the ranges overlap: with 4 rows of 27, cells 27 to
  // 107 go to 0 to 80, then 81 to 107 are blanked.
  std::copy(cells_.begin() + cols_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - cols_, cells_.end(), Cell{' ', frame_.interior_attr});
}

void TextWindow::clear_to_eol() {
  if (!open_) {
    return;
  }
  for (int col = cursor_col_; col < cols_; ++col) {
    cell(cursor_row_, col) = Cell{' ', text_attr_};
  }
}

void TextWindow::clear(std::uint8_t attr) {
  if (!open_) {
    return;
  }
  // Only the blanks take attr: text_attr_ stays, so later text keeps the attribute set by open().
  std::fill(cells_.begin(), cells_.end(), Cell{' ', attr});
  cursor_row_ = 0;
  cursor_col_ = 0;
  wrap_pending_ = false;
}

Cell TextWindow::at(int row, int col) const {
  if (!open_ || row < 0 || row >= rows_ || col < 0 || col >= cols_) {
    return Cell{};
  }
  return cells_[static_cast<std::size_t>(row * cols_ + col)];
}

Cell TextWindow::frame_cell(int row, int col) const {
  const int last_row = frame_.height() - 1;
  const int last_col = frame_.width() - 1;
  if (!open_ || row < 0 || row > last_row || col < 0 || col > last_col) {
    return Cell{};
  }
  const BoxStyle& box = frame_.box;
  const std::uint8_t attr = frame_.border_attr;
  if (row == 0 || row == last_row) {
    std::uint8_t ch = box.horizontal;
    if (col == 0) {
      ch = row == 0 ? box.top_left : box.bottom_left;
    } else if (col == last_col) {
      ch = row == 0 ? box.top_right : box.bottom_right;
    }
    return Cell{ch, attr};
  }
  if (col == 0 || col == last_col) {
    return Cell{box.vertical, attr};
  }
  // Frame cell 1,1 is interior cell 0,0.
  return at(row - 1, col - 1);
}

// Empty while closed, since cols_ is 0 then; a row outside the interior gives cols_ blanks.
std::string TextWindow::row_text(int row) const {
  std::string text;
  for (int col = 0; col < cols_; ++col) {
    text += static_cast<char>(at(row, col).ch);
  }
  return text;
}

}  // namespace tav
