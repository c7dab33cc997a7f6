#pragma once

// A bordered text window as the PC text-window layer keeps it: the cells of its
// frame (character and PC attribute), the window cursor, and formatted output that
// wraps at the right edge of the interior and scrolls at its bottom. It is a pure
// model; a drawer shows it on a terminal.
//
// Window rows and columns count inside the border from 0. Output that reaches the
// right edge goes on at column 0 of the next row at once, so a character written in
// the bottom right cell scrolls the interior up by one row; the new bottom row is
// blank in the interior attribute. A line feed goes on at column 0 of the next row, a
// carriage return at column 0 of the same row. Every operation does nothing while no
// window is open.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

struct Cell {
  std::uint8_t ch = ' ';  // CP437
  std::uint8_t attr = 0;  // PC attribute

  bool operator==(const Cell&) const = default;
};

// The six border characters, in CP437.
struct BoxStyle {
  std::uint8_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
};
inline constexpr BoxStyle kSingleLineBox{0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};

// Screen rows top..bottom and columns left..right, the border included.
struct WindowFrame {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  BoxStyle box = kSingleLineBox;
  std::uint8_t border_attr = 0x07;
  std::uint8_t interior_attr = 0x07;

  int height() const { return bottom - top + 1; }
  int width() const { return right - left + 1; }
};

// What happens when output ends in the last column of a row.
enum class AtRowEnd {
  WrapOn,  // the cursor goes on to the next row (scrolling at the bottom)
  Stay,    // the cursor stays in the last column; the next character wraps
};

class TextWindow {
 public:
  // Draws the border, fills the interior with blanks in the interior attribute, which
  // becomes the text attribute, and puts the cursor at 0,0. False (and no window)
  // when the frame has no interior.
  bool open(const WindowFrame& frame);
  void close();
  bool is_open() const { return open_; }

  // False, and nothing moves, for a place outside the interior.
  bool move_to(int row, int col);
  // Writes `text` from the cursor in the text attribute; the cursor moves past it.
  void print(std::string_view text, AtRowEnd at_row_end = AtRowEnd::WrapOn);
  // Blanks from the cursor to the right edge; the cursor stays.
  void clear_to_eol();
  // Blanks every interior cell in `attr`; the cursor goes to 0,0.
  void clear(std::uint8_t attr);

  const WindowFrame& frame() const { return frame_; }
  int rows() const { return rows_; }  // of the interior
  int cols() const { return cols_; }
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  // A cell of the interior.
  Cell at(int row, int col) const;
  // A cell of the frame counted from its top left corner, the border included.
  Cell frame_cell(int row, int col) const;
  // The characters of an interior row.
  std::string row_text(int row) const;

 private:
  void put_char(std::uint8_t ch, bool last_of_text, AtRowEnd at_row_end);
  void new_line();
  void scroll_up();
  Cell& cell(int row, int col) { return cells_[static_cast<std::size_t>(row * cols_ + col)]; }

  WindowFrame frame_;
  bool open_ = false;
  int rows_ = 0;
  int cols_ = 0;
  std::vector<Cell> cells_;  // the interior, row by row
  std::uint8_t text_attr_ = 0x07;
  int cursor_row_ = 0;
  int cursor_col_ = 0;
  bool wrap_pending_ = false;  // the cursor stayed in the last column (AtRowEnd::Stay)
};

}  // namespace tav
