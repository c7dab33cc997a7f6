// The screen on the Windows console. A second screen buffer stands for the
// alternate screen: it starts as a copy of the window of the buffer shown at open,
// the window is drawn on it, and restore() shows the first buffer again. The first
// buffer is never written, so its text, its cursor and its cursor's look are what
// they were, plus whatever other writers (a child's standard error) put there in the
// meantime, which stays, with the cursor after it.

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "host/terminal.h"
#include "host/terminal_charset.h"

namespace tav {
namespace {

// Older consoles move at most 64 KiB (16384 cells) in one read or write; a large
// screen goes in bands of rows well below that.
constexpr int kMaxCellsPerCall = 8000;

// Calls `call(first_row, row_count)` on bands of the rows 0..rows-1 of `cols` cells;
// false as soon as one call fails.
template <typename Call>
bool in_bands(int rows, int cols, Call call) {
  const int band_rows = std::max(1, kMaxCellsPerCall / cols);
  for (int row = 0; row < rows; row += band_rows) {
    if (!call(row, std::min(band_rows, rows - row))) {
      return false;
    }
  }
  return true;
}

// Copies the rows top..top+rows-1, columns left..left+cols-1 of `buffer` into
// `cells`, `cols` to a row.
bool read_cells(HANDLE buffer, int top, int left, int rows, int cols, CHAR_INFO* cells) {
  return in_bands(rows, cols, [&](int row, int count) {
    SMALL_RECT region{static_cast<SHORT>(left), static_cast<SHORT>(top + row),
                      static_cast<SHORT>(left + cols - 1),
                      static_cast<SHORT>(top + row + count - 1)};
    return ReadConsoleOutputW(buffer, cells + static_cast<std::ptrdiff_t>(row) * cols,
                              COORD{static_cast<SHORT>(cols), static_cast<SHORT>(count)},
                              COORD{0, 0}, &region) != 0;
  });
}

// Writes the rows top..bottom, columns left..right of `screen` (a screen of
// `screen_cols` to a row) to the same places of `buffer`.
bool write_cells(HANDLE buffer, const std::vector<CHAR_INFO>& screen, int screen_cols, int top,
                 int left, int bottom, int right) {
  return in_bands(bottom - top + 1, screen_cols, [&](int row, int count) {
    SMALL_RECT region{static_cast<SHORT>(left), static_cast<SHORT>(top + row),
                      static_cast<SHORT>(right), static_cast<SHORT>(top + row + count - 1)};
    const CHAR_INFO* first = screen.data() + static_cast<std::ptrdiff_t>(top + row) * screen_cols;
    return WriteConsoleOutputW(buffer, first,
                               COORD{static_cast<SHORT>(screen_cols), static_cast<SHORT>(count)},
                               COORD{static_cast<SHORT>(left), 0}, &region) != 0;
  });
}

// Sizes `buffer` to a window of rows x cols at its top left corner, so that it
// lies on the screen exactly as the window of the first buffer does; false when
// the console would not place the window there.
bool fit_to_window(HANDLE buffer, int rows, int cols) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(buffer, &info)) {
    return false;
  }
  // A buffer is never smaller than its window: grow it, place the window, then cut
  // the buffer down to the window so that it has nothing to scroll.
  const COORD grown{std::max<SHORT>(info.dwSize.X, static_cast<SHORT>(cols)),
                    std::max<SHORT>(info.dwSize.Y, static_cast<SHORT>(rows))};
  const SMALL_RECT window{0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
  SetConsoleScreenBufferSize(buffer, grown);
  SetConsoleWindowInfo(buffer, TRUE, &window);
  SetConsoleScreenBufferSize(buffer, COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)});
  if (!GetConsoleScreenBufferInfo(buffer, &info)) {
    return false;
  }
  return info.srWindow.Left == window.Left && info.srWindow.Top == window.Top &&
         info.srWindow.Right == window.Right && info.srWindow.Bottom == window.Bottom;
}

class ConsoleTerminal : public Terminal {
 public:
  // `shown` is the buffer that was shown, `screen` the second buffer, already active
  // and showing `under`; the terminal owns both handles.
  ConsoleTerminal(HANDLE shown, HANDLE screen, int rows, int cols, std::vector<CHAR_INFO> under,
                  WORD blank_attr, CONSOLE_CURSOR_INFO cursor, bool no_colour)
      : no_colour_(no_colour),
        shown_(shown),
        screen_(screen),
        rows_(rows),
        cols_(cols),
        under_(std::move(under)),
        cells_(under_),
        blank_attr_(blank_attr),
        cursor_info_(cursor) {}

  ~ConsoleTerminal() override { restore(); }

  int rows() const override { return restored_ ? 0 : rows_; }
  int cols() const override { return restored_ ? 0 : cols_; }
  ColourSupport colours() const override {
    return no_colour_ ? ColourSupport::None : ColourSupport::Sixteen;
  }

  bool open_window(int top, int left, int bottom, int right) override {
    if (restored_) {
      return false;
    }
    close_window();
    if (top < 0 || left < 0 || bottom < top || right < left || bottom >= rows_ || right >= cols_) {
      return false;
    }
    win_top_ = top;
    win_left_ = left;
    win_bottom_ = bottom;
    win_right_ = right;
    has_window_ = true;
    CHAR_INFO blank{};
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = blank_attr_;
    for (int row = top; row <= bottom; ++row) {
      std::fill_n(cells_.begin() + index(row, left), right - left + 1, blank);
    }
    mark_changed(top, left, bottom, right);
    return true;
  }

  // With colours, the part of the window a cell is in changes nothing.
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr, CellRole role) override {
    if (!has_window_ || row < 0 || col < 0 || row > win_bottom_ - win_top_ ||
        col > win_right_ - win_left_) {
      return;
    }
    const int screen_row = win_top_ + row;
    const int screen_col = win_left_ + col;
    CHAR_INFO& cell = cells_[index(screen_row, screen_col)];
    // Every CP437 character lies in the Basic Multilingual Plane, one UTF-16 unit. The
    // console's attribute bits are the PC ones; the PC blink bit is the console's
    // bright background.
    cell.Char.UnicodeChar = static_cast<WCHAR>(cp437_to_unicode(ch));
    cell.Attributes = no_colour_ ? colourless(attr, role) : attr;
    mark_changed(screen_row, screen_col, screen_row, screen_col);
  }

  void close_window() override {
    if (!has_window_) {
      return;
    }
    has_window_ = false;
    for (int row = win_top_; row <= win_bottom_; ++row) {
      std::copy_n(under_.begin() + index(row, win_left_), win_right_ - win_left_ + 1,
                  cells_.begin() + index(row, win_left_));
    }
    mark_changed(win_top_, win_left_, win_bottom_, win_right_);
  }

  void set_cursor(int row, int col) override {
    cursor_row_ = row;
    cursor_col_ = col;
  }

  void show_cursor() override {
    if (!cursor_info_.bVisible) {
      cursor_info_.bVisible = TRUE;
      cursor_info_changed_ = true;
    }
  }

  void flush() override {
    if (restored_) {
      return;
    }
    // What failed to reach the console stays to be written at the next flush.
    if (changed_top_ <= changed_bottom_ &&
        write_cells(screen_, cells_, cols_, changed_top_, changed_left_, changed_bottom_,
                    changed_right_)) {
      changed_top_ = rows_;
      changed_bottom_ = -1;
    }
    if (cursor_row_ >= 0 && cursor_row_ < rows_ && cursor_col_ >= 0 && cursor_col_ < cols_) {
      SetConsoleCursorPosition(
          screen_, COORD{static_cast<SHORT>(cursor_col_), static_cast<SHORT>(cursor_row_)});
    }
    if (cursor_info_changed_ && SetConsoleCursorInfo(screen_, &cursor_info_)) {
      cursor_info_changed_ = false;
    }
  }

  void restore() override {
    if (restored_) {
      return;
    }
    restored_ = true;
    has_window_ = false;
    // The first buffer is shown before the second goes: a console may keep showing
    // an active buffer whose last handle is closed.
    SetConsoleActiveScreenBuffer(shown_);
    CloseHandle(screen_);
    CloseHandle(shown_);
  }

 private:
  // A cell without colours, as a terminal without them shows it: the border in
  // the console's own colours made bright, the interior in their reverse.
  WORD colourless(std::uint8_t attr, CellRole role) const {
    const TerminalStyle style = terminal_style(attr, ColourSupport::None, role);
    const WORD fg = blank_attr_ & 0x0F;
    const WORD bg = (blank_attr_ >> 4) & 0x0F;
    if (style.reverse) {
      return static_cast<WORD>((fg << 4) | bg);
    }
    return static_cast<WORD>((bg << 4) | fg | (style.bold ? FOREGROUND_INTENSITY : 0));
  }

  std::ptrdiff_t index(int row, int col) const {
    return static_cast<std::ptrdiff_t>(row) * cols_ + col;
  }

  // The cells from top..bottom, left..right are to be written at the next flush.
  void mark_changed(int top, int left, int bottom, int right) {
    if (changed_top_ > changed_bottom_) {
      changed_top_ = top;
      changed_left_ = left;
      changed_bottom_ = bottom;
      changed_right_ = right;
      return;
    }
    changed_top_ = std::min(changed_top_, top);
    changed_left_ = std::min(changed_left_, left);
    changed_bottom_ = std::max(changed_bottom_, bottom);
    changed_right_ = std::max(changed_right_, right);
  }

  bool no_colour_;  // NO_COLOR: drawn as on a terminal without colours
  HANDLE shown_;
  HANDLE screen_;
  int rows_;
  int cols_;
  std::vector<CHAR_INFO> under_;  // the screen as it was at open, row by row
  std::vector<CHAR_INFO> cells_;  // what the second buffer is to show
  WORD blank_attr_;               // the colours of the first buffer's text
  CONSOLE_CURSOR_INFO cursor_info_;
  bool cursor_info_changed_ = false;
  int changed_top_ = 0;  // empty while top > bottom
  int changed_left_ = 0;
  int changed_bottom_ = -1;
  int changed_right_ = 0;
  bool has_window_ = false;
  int win_top_ = 0;
  int win_left_ = 0;
  int win_bottom_ = 0;
  int win_right_ = 0;
  int cursor_row_ = -1;
  int cursor_col_ = -1;
  bool restored_ = false;
};

}  // namespace

bool terminal_shows_unicode() { return true; }

std::unique_ptr<Terminal> Terminal::open(const Environment& env) {
  // A console has no TERM; TERM=dumb is taken as asking for no window all the same.
  if (env.get("TERM") == "dumb") {
    return nullptr;
  }
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) {
    return nullptr;
  }
  // CONOUT$ is the buffer on the screen now, which is what is to come back, and it
  // can be read whatever access the standard handle was given.
  const HANDLE shown =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (shown == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  CONSOLE_CURSOR_INFO cursor;
  if (!GetConsoleScreenBufferInfo(shown, &info) || !GetConsoleCursorInfo(shown, &cursor)) {
    CloseHandle(shown);
    return nullptr;
  }
  const SMALL_RECT window = info.srWindow;
  const int rows = window.Bottom - window.Top + 1;
  const int cols = window.Right - window.Left + 1;
  if (rows <= 0 || cols <= 0) {
    CloseHandle(shown);
    return nullptr;
  }
  std::vector<CHAR_INFO> under(static_cast<std::size_t>(rows) * cols);
  if (!read_cells(shown, window.Top, window.Left, rows, cols, under.data())) {
    CloseHandle(shown);
    return nullptr;
  }
  const HANDLE screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (screen == INVALID_HANDLE_VALUE) {
    CloseHandle(shown);
    return nullptr;
  }
  // The second buffer is made to look like the first before it is shown, the cursor
  // in the same place on the screen; a cursor outside the window was not on the
  // screen, and is hidden until show_cursor().
  COORD cursor_place{0, 0};
  if (info.dwCursorPosition.X >= window.Left && info.dwCursorPosition.X <= window.Right &&
      info.dwCursorPosition.Y >= window.Top && info.dwCursorPosition.Y <= window.Bottom) {
    cursor_place = COORD{static_cast<SHORT>(info.dwCursorPosition.X - window.Left),
                         static_cast<SHORT>(info.dwCursorPosition.Y - window.Top)};
  } else {
    cursor.bVisible = FALSE;
  }
  if (!fit_to_window(screen, rows, cols) ||
      !write_cells(screen, under, cols, 0, 0, rows - 1, cols - 1) ||
      !SetConsoleCursorInfo(screen, &cursor) || !SetConsoleCursorPosition(screen, cursor_place) ||
      !SetConsoleActiveScreenBuffer(screen)) {
    CloseHandle(screen);
    CloseHandle(shown);
    return nullptr;
  }
  return std::make_unique<ConsoleTerminal>(shown, screen, rows, cols, std::move(under),
                                           info.wAttributes, cursor, asks_for_no_colour(env));
}

}  // namespace tav
