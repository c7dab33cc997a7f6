// The terminal on the Windows console, seen through the console's own calls: which
// buffer is shown, the cells and the cursor of the shown buffer, and the first
// buffer after restore().

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/environment.h"
#include "host/terminal.h"
#include "host/terminal_charset.h"

namespace tav {
namespace {

// Gives this process a console of its own when it has none, as when the tests run
// with their output in a file; "" when there is one, else why not. A console that
// AllocConsole cannot make (Wine with no display makes none with a window) is
// borrowed from a command interpreter started without a window, which Wine and
// Windows give a console with no window; the interpreter is ended once attached.
std::string console_for_tests() {
  static const std::string missing = [] {
    const HANDLE probe =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
      CloseHandle(probe);
      return std::string();
    }
    if (AllocConsole()) {
      return std::string();
    }
    FreeConsole();  // Wine may count a console it could not make as this process's
    wchar_t system_dir[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
      return std::string("no console: the system directory is unknown");
    }
    std::wstring command = L"\"" + std::wstring(system_dir) + L"\\cmd.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &child)) {
      return "no console: AllocConsole failed and cmd.exe did not start (error " +
             std::to_string(GetLastError()) + ")";
    }
    bool attached = false;
    for (int tries = 0; tries < 100 && !attached; ++tries) {
      attached = AttachConsole(child.dwProcessId) != 0;
      if (!attached) {
        Sleep(20);  // the interpreter's console may not be made yet
      }
    }
    TerminateProcess(child.hProcess, 0);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return attached ? std::string()
                    : std::string(
                          "no console: AllocConsole failed and the console of a "
                          "windowless cmd.exe could not be attached");
  }();
  return missing;
}

HANDLE open_shown_buffer() {
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

CONSOLE_SCREEN_BUFFER_INFO buffer_info(HANDLE buffer) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  EXPECT_TRUE(GetConsoleScreenBufferInfo(buffer, &info)) << GetLastError();
  return info;
}

CONSOLE_CURSOR_INFO cursor_info(HANDLE buffer) {
  CONSOLE_CURSOR_INFO info{};
  EXPECT_TRUE(GetConsoleCursorInfo(buffer, &info)) << GetLastError();
  return info;
}

// The cells of the rows top..top+rows-1, columns left..left+cols-1 of `buffer`, read
// a row at a time.
std::vector<CHAR_INFO> read_cells(HANDLE buffer, int top, int left, int rows, int cols) {
  std::vector<CHAR_INFO> cells(static_cast<std::size_t>(rows) * cols);
  for (int row = 0; row < rows; ++row) {
    SMALL_RECT region{static_cast<SHORT>(left), static_cast<SHORT>(top + row),
                      static_cast<SHORT>(left + cols - 1), static_cast<SHORT>(top + row)};
    EXPECT_TRUE(ReadConsoleOutputW(buffer, &cells[static_cast<std::size_t>(row) * cols],
                                   COORD{static_cast<SHORT>(cols), 1}, COORD{0, 0}, &region))
        << GetLastError();
  }
  return cells;
}

// The character and the attribute of one cell of the buffer shown now, at a place
// of its window.
struct ShownCell {
  wchar_t ch;
  WORD attr;
};

ShownCell shown_cell(int row, int col) {
  const HANDLE shown = open_shown_buffer();
  EXPECT_NE(INVALID_HANDLE_VALUE, shown);
  const CONSOLE_SCREEN_BUFFER_INFO info = buffer_info(shown);
  const COORD at{static_cast<SHORT>(info.srWindow.Left + col),
                 static_cast<SHORT>(info.srWindow.Top + row)};
  ShownCell cell{};
  DWORD count = 0;
  EXPECT_TRUE(ReadConsoleOutputCharacterW(shown, &cell.ch, 1, at, &count));
  EXPECT_TRUE(ReadConsoleOutputAttribute(shown, &cell.attr, 1, at, &count));
  CloseHandle(shown);
  return cell;
}

// The cursor of the buffer shown now, relative to its window, and its look.
struct ShownCursor {
  int row;
  int col;
  bool visible;
};

ShownCursor shown_cursor() {
  const HANDLE shown = open_shown_buffer();
  EXPECT_NE(INVALID_HANDLE_VALUE, shown);
  const CONSOLE_SCREEN_BUFFER_INFO info = buffer_info(shown);
  const ShownCursor cursor{info.dwCursorPosition.Y - info.srWindow.Top,
                           info.dwCursorPosition.X - info.srWindow.Left,
                           cursor_info(shown).bVisible != 0};
  CloseHandle(shown);
  return cursor;
}

// Whether `buffer` is the one on the screen: a mark written at the top left of its
// window shows at the top left of the shown buffer's window. The cell is put back.
bool is_shown(HANDLE buffer) {
  const CONSOLE_SCREEN_BUFFER_INFO info = buffer_info(buffer);
  const COORD corner{info.srWindow.Left, info.srWindow.Top};
  wchar_t old_ch = 0;
  WORD old_attr = 0;
  DWORD count = 0;
  ReadConsoleOutputCharacterW(buffer, &old_ch, 1, corner, &count);
  ReadConsoleOutputAttribute(buffer, &old_attr, 1, corner, &count);
  const wchar_t mark = L'\u2603';
  const WORD mark_attr = 0x5A;
  WriteConsoleOutputCharacterW(buffer, &mark, 1, corner, &count);
  WriteConsoleOutputAttribute(buffer, &mark_attr, 1, corner, &count);
  const ShownCell seen = shown_cell(0, 0);
  WriteConsoleOutputCharacterW(buffer, &old_ch, 1, corner, &count);
  WriteConsoleOutputAttribute(buffer, &old_attr, 1, corner, &count);
  return seen.ch == mark && seen.attr == mark_attr;
}

// Gives `buffer` a size and a window. The window first shrinks to one cell, so that
// neither step leaves the window larger than the buffer.
bool shape_buffer(HANDLE buffer, COORD size, SMALL_RECT window) {
  const SMALL_RECT cell{0, 0, 0, 0};
  SetConsoleWindowInfo(buffer, TRUE, &cell);
  return SetConsoleScreenBufferSize(buffer, size) && SetConsoleWindowInfo(buffer, TRUE, &window);
}

// The text of the first buffer: a cell of its own at each place, so that a cell
// copied from the wrong place shows.
CHAR_INFO pattern_cell(int row, int col) {
  CHAR_INFO cell{};
  cell.Char.UnicodeChar = static_cast<WCHAR>(L'A' + (row * 7 + col) % 26);
  cell.Attributes = static_cast<WORD>((row * 16 + col) & 0xFF);
  return cell;
}

constexpr WORD kFirstBufferColours = FOREGROUND_RED | FOREGROUND_GREEN | BACKGROUND_BLUE;

class Win32Terminal : public ::testing::Test {
 protected:
  // The first buffer of these tests: 100 x 60 cells, seen through a window of
  // kRows x kCols whose top left is its cell (kTop, kLeft), so that the window is
  // neither the whole buffer nor at its corner.
  static constexpr int kBufferCols = 100;
  static constexpr int kBufferRows = 60;
  static constexpr int kTop = 7;
  static constexpr int kLeft = 3;
  static constexpr int kRows = 20;
  static constexpr int kCols = 50;
  // The cursor in the first buffer, and where that is in its window.
  static constexpr COORD kCursor{10, 12};
  static constexpr int kCursorRow = 12 - kTop;
  static constexpr int kCursorCol = 10 - kLeft;

  void SetUp() override {
    const std::string missing = console_for_tests();
    if (!missing.empty()) {
      GTEST_SKIP() << missing;
    }
    first_ = open_shown_buffer();
    ASSERT_NE(INVALID_HANDLE_VALUE, first_) << GetLastError();
    saved_ = buffer_info(first_);
    saved_cursor_ = cursor_info(first_);
    ASSERT_TRUE(shape_buffer(first_, COORD{kBufferCols, kBufferRows},
                             SMALL_RECT{kLeft, kTop, kLeft + kCols - 1, kTop + kRows - 1}))
        << GetLastError();
    fill_first_buffer();
    const CONSOLE_CURSOR_INFO hidden{25, FALSE};
    ASSERT_TRUE(SetConsoleCursorInfo(first_, &hidden));
    ASSERT_TRUE(SetConsoleCursorPosition(first_, kCursor));
    ASSERT_TRUE(SetConsoleTextAttribute(first_, kFirstBufferColours));
    // The terminal looks at standard output, which here is the log file.
    saved_stdout_ = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, first_);
  }

  void TearDown() override {
    if (first_ == INVALID_HANDLE_VALUE) {
      return;
    }
    SetStdHandle(STD_OUTPUT_HANDLE, saved_stdout_);
    shape_buffer(first_, saved_.dwSize, saved_.srWindow);
    SetConsoleCursorInfo(first_, &saved_cursor_);
    SetConsoleTextAttribute(first_, saved_.wAttributes);
    CloseHandle(first_);
  }

  void fill_first_buffer(int rows = kBufferRows, int cols = kBufferCols) {
    std::vector<CHAR_INFO> cells;
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < cols; ++col) {
        cells.push_back(pattern_cell(row, col));
      }
    }
    SMALL_RECT region{0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
    ASSERT_TRUE(WriteConsoleOutputW(first_, cells.data(),
                                    COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)},
                                    COORD{0, 0}, &region));
  }

  // The first buffer still holds its text, every cell of it.
  void expect_first_buffer_untouched() {
    const std::vector<CHAR_INFO> cells = read_cells(first_, 0, 0, kBufferRows, kBufferCols);
    int wrong = 0;
    for (int row = 0; row < kBufferRows; ++row) {
      for (int col = 0; col < kBufferCols; ++col) {
        const CHAR_INFO& cell = cells[static_cast<std::size_t>(row) * kBufferCols + col];
        const CHAR_INFO want = pattern_cell(row, col);
        wrong +=
            cell.Char.UnicodeChar != want.Char.UnicodeChar || cell.Attributes != want.Attributes;
      }
    }
    EXPECT_EQ(0, wrong) << "cells of the first buffer changed";
  }

  // The shown screen at (row, col) is the first buffer's window there.
  static void expect_first_screen_at(int row, int col) {
    const ShownCell seen = shown_cell(row, col);
    const CHAR_INFO want = pattern_cell(kTop + row, kLeft + col);
    EXPECT_EQ(want.Char.UnicodeChar, seen.ch) << "at " << row << "," << col;
    EXPECT_EQ(want.Attributes, seen.attr) << "at " << row << "," << col;
  }

  std::unique_ptr<Terminal> open_terminal() {
    std::unique_ptr<Terminal> terminal = Terminal::open(Environment());
    EXPECT_NE(nullptr, terminal);
    return terminal;
  }

  HANDLE first_ = INVALID_HANDLE_VALUE;
  HANDLE saved_stdout_ = nullptr;
  CONSOLE_SCREEN_BUFFER_INFO saved_{};
  CONSOLE_CURSOR_INFO saved_cursor_{};
};

TEST_F(Win32Terminal, OpensOnASecondBufferThatShowsTheSameScreen) {
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  EXPECT_FALSE(is_shown(first_));
  // The screen is the window of the first buffer, not the whole buffer.
  EXPECT_EQ(kRows, terminal->rows());
  EXPECT_EQ(kCols, terminal->cols());
  EXPECT_EQ(ColourSupport::Sixteen, terminal->colours());
  const HANDLE shown = open_shown_buffer();
  const CONSOLE_SCREEN_BUFFER_INFO info = buffer_info(shown);
  const std::vector<CHAR_INFO> cells =
      read_cells(shown, info.srWindow.Top, info.srWindow.Left, kRows, kCols);
  CloseHandle(shown);
  EXPECT_EQ(kRows, info.srWindow.Bottom - info.srWindow.Top + 1);
  EXPECT_EQ(kCols, info.srWindow.Right - info.srWindow.Left + 1);
  int wrong = 0;
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kCols; ++col) {
      const CHAR_INFO& cell = cells[static_cast<std::size_t>(row) * kCols + col];
      const CHAR_INFO want = pattern_cell(kTop + row, kLeft + col);
      wrong += cell.Char.UnicodeChar != want.Char.UnicodeChar || cell.Attributes != want.Attributes;
    }
  }
  EXPECT_EQ(0, wrong) << "cells of the screen differ from the first buffer's window";
  const ShownCursor cursor = shown_cursor();
  EXPECT_EQ(kCursorRow, cursor.row);
  EXPECT_EQ(kCursorCol, cursor.col);
  EXPECT_FALSE(cursor.visible);
}

TEST_F(Win32Terminal, ACursorOutsideTheWindowIsNotShown) {
  const CONSOLE_CURSOR_INFO visible{25, TRUE};
  ASSERT_TRUE(SetConsoleCursorInfo(first_, &visible));
  // As when the console's window has been scrolled away from the cursor: placing the
  // cursor scrolls the window to it, which is undone.
  ASSERT_TRUE(SetConsoleCursorPosition(first_, COORD{kLeft, kTop + kRows + 5}));
  const SMALL_RECT window{kLeft, kTop, kLeft + kCols - 1, kTop + kRows - 1};
  ASSERT_TRUE(SetConsoleWindowInfo(first_, TRUE, &window));
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  EXPECT_FALSE(shown_cursor().visible);
  terminal->set_cursor(1, 2);
  terminal->show_cursor();
  terminal->flush();
  const ShownCursor cursor = shown_cursor();
  EXPECT_TRUE(cursor.visible);
  EXPECT_EQ(1, cursor.row);
  EXPECT_EQ(2, cursor.col);
  terminal->restore();
  const CONSOLE_SCREEN_BUFFER_INFO info = buffer_info(first_);
  EXPECT_EQ(kTop + kRows + 5, info.dwCursorPosition.Y);
  EXPECT_TRUE(cursor_info(first_).bVisible);
}

TEST_F(Win32Terminal, WindowCellsAreCp437CharactersInPcAttributes) {
  const struct {
    const char* why;
    std::uint8_t ch;
    std::uint8_t attr;
    wchar_t shown_ch;
    WORD shown_attr;
  } cases[] = {
      {"top left corner, yellow on blue", 0xDA, 0x1E, L'\u250C',
       FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE},
      {"line, white on blue", 0xC4, 0x1F, L'\u2500',
       FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | FOREGROUND_INTENSITY |
           BACKGROUND_BLUE},
      {"double corner, black on light grey", 0xC9, 0x70, L'\u2554',
       BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE},
      {"letter, light red on cyan", 'A', 0x3C, L'A',
       FOREGROUND_RED | FOREGROUND_INTENSITY | BACKGROUND_GREEN | BACKGROUND_BLUE},
      {"blink is the bright background", 'b', 0x9E, L'b',
       FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE |
           BACKGROUND_INTENSITY},
      {"a low byte is a symbol, not a control code", 0x01, 0x4A, L'\u263A',
       FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_RED},
      {"escape is an arrow", 0x1B, 0x07, L'\u2190',
       FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE},
      {"zero is a blank", 0x00, 0x07, L' ', FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE},
      {"sharp s, brown on magenta", 0xE1, 0x56, L'\u00DF',
       FOREGROUND_RED | FOREGROUND_GREEN | BACKGROUND_RED | BACKGROUND_BLUE},
      {"full block, every bit", 0xDB, 0xFF, L'\u2588', 0xFF},
  };
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  const int top = 2;
  const int left = 4;
  const int rows = 3;
  ASSERT_TRUE(terminal->open_window(top, left, top + rows - 1, left + std::size(cases) - 1));
  int col = 0;
  for (const auto& c : cases) {
    terminal->put(1, col++, c.ch, c.attr, CellRole::Interior);
  }
  terminal->put(0, 0, 0xDA, 0x1E, CellRole::Border);
  terminal->flush();
  col = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const ShownCell seen = shown_cell(top + 1, left + col++);
    EXPECT_EQ(c.shown_ch, seen.ch);
    EXPECT_EQ(c.shown_attr, seen.attr);
  }
  // A border cell shows as the same PC cell: the console has colours for it.
  EXPECT_EQ(L'\u250C', shown_cell(top, left).ch);
  // The rest of the window is blank in the first buffer's colours, and the screen
  // outside it is as it was.
  const ShownCell blank = shown_cell(top + rows - 1, left + 1);
  EXPECT_EQ(L' ', blank.ch);
  EXPECT_EQ(kFirstBufferColours, blank.attr);
  expect_first_screen_at(top - 1, left);
  expect_first_screen_at(top + rows, left);
  expect_first_screen_at(top + 1, left - 1);
  expect_first_screen_at(top + 1, left + static_cast<int>(std::size(cases)));
  expect_first_buffer_untouched();
}

TEST_F(Win32Terminal, EveryCp437CharacterShowsAsItsUnicodeCharacter) {
  EXPECT_TRUE(terminal_shows_unicode());
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  ASSERT_TRUE(terminal->open_window(0, 0, 15, 15));
  for (int byte = 0; byte < 256; ++byte) {
    terminal->put(byte / 16, byte % 16, static_cast<std::uint8_t>(byte), 0x07, CellRole::Interior);
  }
  terminal->flush();
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const wchar_t seen = shown_cell(byte / 16, byte % 16).ch;
    EXPECT_EQ(static_cast<wchar_t>(cp437_to_unicode(static_cast<std::uint8_t>(byte))), seen);
    EXPECT_GE(seen, L' ') << "a control code reached the console";
  }
}

TEST_F(Win32Terminal, ClosingTheWindowShowsWhatLayUnderIt) {
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  ASSERT_TRUE(terminal->open_window(3, 5, 8, 30));
  terminal->put(0, 0, 0xDA, 0x1E, CellRole::Border);
  terminal->flush();
  ASSERT_EQ(L'\u250C', shown_cell(3, 5).ch);
  terminal->close_window();
  terminal->put(0, 0, 0xDA, 0x1E, CellRole::Border);  // no window: nothing drawn
  terminal->flush();
  for (int row = 3; row <= 8; ++row) {
    expect_first_screen_at(row, 5);
    expect_first_screen_at(row, 30);
  }
}

TEST_F(Win32Terminal, OpeningAWindowClosesTheOneBefore) {
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  ASSERT_TRUE(terminal->open_window(0, 0, 4, 9));
  ASSERT_TRUE(terminal->open_window(10, 20, 14, 29));
  terminal->put(0, 0, 'X', 0x4F, CellRole::Interior);
  terminal->flush();
  expect_first_screen_at(0, 0);
  expect_first_screen_at(4, 9);
  EXPECT_EQ(L'X', shown_cell(10, 20).ch);
}

TEST_F(Win32Terminal, PlacesOutsideTheWindowOrTheScreenDrawNothing) {
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  const struct {
    const char* why;
    int top, left, bottom, right;
  } no_fit[] = {
      {"below the screen", kRows - 2, 0, kRows, 10},
      {"right of the screen", 0, kCols - 5, 3, kCols},
      {"above the screen", -1, 0, 3, 10},
      {"left of the screen", 0, -1, 3, 10},
      {"upside down", 5, 0, 4, 10},
      {"back to front", 0, 10, 3, 9},
  };
  for (const auto& c : no_fit) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(terminal->open_window(c.top, c.left, c.bottom, c.right));
    terminal->put(0, 0, 'X', 0x4F, CellRole::Interior);
    terminal->flush();
    expect_first_screen_at(c.top < 0 ? 0 : c.top, c.left < 0 ? 0 : c.left);
  }
  ASSERT_TRUE(terminal->open_window(5, 5, 7, 9));
  const int outside[][2] = {{-1, 0}, {0, -1}, {3, 0}, {0, 5}};
  for (const auto& place : outside) {
    terminal->put(place[0], place[1], 'X', 0x4F, CellRole::Interior);
  }
  terminal->flush();
  expect_first_screen_at(4, 5);
  expect_first_screen_at(5, 4);
  expect_first_screen_at(8, 5);
  expect_first_screen_at(5, 10);
}

TEST_F(Win32Terminal, TheCursorMovesAndShowsAtFlush) {
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  terminal->set_cursor(4, 9);
  terminal->show_cursor();
  ShownCursor cursor = shown_cursor();
  EXPECT_EQ(kCursorRow, cursor.row);
  EXPECT_EQ(kCursorCol, cursor.col);
  EXPECT_FALSE(cursor.visible);
  terminal->flush();
  cursor = shown_cursor();
  EXPECT_EQ(4, cursor.row);
  EXPECT_EQ(9, cursor.col);
  EXPECT_TRUE(cursor.visible);
  // A place off the screen leaves the cursor where it is.
  terminal->set_cursor(kRows, 0);
  terminal->flush();
  cursor = shown_cursor();
  EXPECT_EQ(4, cursor.row);
  EXPECT_EQ(9, cursor.col);
}

TEST_F(Win32Terminal, RestoreShowsTheFirstBufferWithItsCursorAsItWas) {
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  ASSERT_TRUE(terminal->open_window(2, 2, 10, 40));
  terminal->put(1, 1, 0xB3, 0x1F, CellRole::Border);
  terminal->set_cursor(3, 3);
  terminal->show_cursor();
  terminal->flush();
  terminal->restore();
  EXPECT_TRUE(is_shown(first_));
  const CONSOLE_SCREEN_BUFFER_INFO info = buffer_info(first_);
  EXPECT_EQ(kCursor.X, info.dwCursorPosition.X);
  EXPECT_EQ(kCursor.Y, info.dwCursorPosition.Y);
  EXPECT_EQ(kLeft, info.srWindow.Left);
  EXPECT_EQ(kTop, info.srWindow.Top);
  const CONSOLE_CURSOR_INFO look = cursor_info(first_);
  EXPECT_FALSE(look.bVisible);
  EXPECT_EQ(25u, look.dwSize);
  expect_first_buffer_untouched();
  // Afterwards every call does nothing, restore() included.
  EXPECT_EQ(0, terminal->rows());
  EXPECT_EQ(0, terminal->cols());
  EXPECT_FALSE(terminal->open_window(0, 0, 3, 3));
  terminal->put(0, 0, 'X', 0x4F, CellRole::Interior);
  terminal->flush();
  terminal->restore();
  EXPECT_TRUE(is_shown(first_));
  expect_first_buffer_untouched();
}

TEST_F(Win32Terminal, DestroyingTheTerminalRestores) {
  {
    std::unique_ptr<Terminal> terminal = open_terminal();
    ASSERT_NE(nullptr, terminal);
    ASSERT_TRUE(terminal->open_window(0, 0, 3, 3));
    terminal->flush();
    ASSERT_FALSE(is_shown(first_));
  }
  EXPECT_TRUE(is_shown(first_));
  EXPECT_EQ(kCursor.X, buffer_info(first_).dwCursorPosition.X);
  EXPECT_EQ(kCursor.Y, buffer_info(first_).dwCursorPosition.Y);
}

TEST_F(Win32Terminal, TextWrittenToTheFirstBufferMeanwhileIsKept) {
  // As a child program writes to the standard error it was given during a run.
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  const std::wstring note = L"note";
  DWORD written = 0;
  ASSERT_TRUE(
      WriteConsoleW(first_, note.data(), static_cast<DWORD>(note.size()), &written, nullptr));
  expect_first_screen_at(kCursorRow, kCursorCol);  // not on the screen while it is drawn on
  terminal->restore();
  const CONSOLE_SCREEN_BUFFER_INFO info = buffer_info(first_);
  EXPECT_EQ(kCursor.X + static_cast<SHORT>(note.size()), info.dwCursorPosition.X);
  EXPECT_EQ(kCursor.Y, info.dwCursorPosition.Y);
  EXPECT_EQ(L'n', shown_cell(kCursorRow, kCursorCol).ch);
}

TEST_F(Win32Terminal, AScreenLargerThanOneConsoleCallIsCopiedWhole) {
  // Older consoles move at most 64 KiB of cells in one call; the terminal goes in
  // bands of rows, and the largest window this console shows wants several.
  const COORD largest = GetLargestConsoleWindowSize(first_);
  const int rows = largest.Y;
  const int cols = largest.X;
  if (rows * cols <= 8000) {
    GTEST_SKIP() << "this console shows no window of more than 8000 cells";
  }
  ASSERT_TRUE(shape_buffer(first_,
                           COORD{static_cast<SHORT>(cols + 1), static_cast<SHORT>(rows + 1)},
                           SMALL_RECT{1, 1, static_cast<SHORT>(cols), static_cast<SHORT>(rows)}));
  fill_first_buffer(rows + 1, cols + 1);
  std::unique_ptr<Terminal> terminal = open_terminal();
  ASSERT_NE(nullptr, terminal);
  ASSERT_EQ(rows, terminal->rows());
  ASSERT_EQ(cols, terminal->cols());
  ASSERT_TRUE(terminal->open_window(0, 0, rows - 1, cols - 1));
  terminal->put(rows - 1, cols - 1, 0xD9, 0x1E, CellRole::Border);
  terminal->flush();
  EXPECT_EQ(L'\u2518', shown_cell(rows - 1, cols - 1).ch);
  terminal->close_window();
  terminal->flush();
  for (int row = 0; row < rows; ++row) {
    for (int col : {0, cols - 1}) {
      const ShownCell seen = shown_cell(row, col);
      EXPECT_EQ(pattern_cell(1 + row, 1 + col).Char.UnicodeChar, seen.ch) << row << "," << col;
    }
  }
}

TEST_F(Win32Terminal, NoTerminalWithoutAConsoleOnStandardOutput) {
  HANDLE pipe_read = nullptr;
  HANDLE pipe_write = nullptr;
  ASSERT_TRUE(CreatePipe(&pipe_read, &pipe_write, nullptr, 0));
  wchar_t temp_dir[MAX_PATH];
  wchar_t temp_path[MAX_PATH];
  ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp_dir));
  ASSERT_NE(0u, GetTempFileNameW(temp_dir, L"tav", 0, temp_path));
  const HANDLE file = CreateFileW(temp_path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, nul);
  const struct {
    const char* why;
    HANDLE out;
  } cases[] = {
      {"a pipe", pipe_write},
      {"a file", file},
      {"the null device", nul},
      {"no handle", nullptr},
      {"an invalid handle", INVALID_HANDLE_VALUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SetStdHandle(STD_OUTPUT_HANDLE, c.out);
    EXPECT_EQ(nullptr, Terminal::open(Environment()));
    EXPECT_TRUE(is_shown(first_));
  }
  SetStdHandle(STD_OUTPUT_HANDLE, first_);
  CloseHandle(nul);
  CloseHandle(file);
  CloseHandle(pipe_write);
  CloseHandle(pipe_read);
  expect_first_buffer_untouched();
}

TEST_F(Win32Terminal, NoColorDrawsTheWindowInTheConsolesOwnColours) {
  Environment env;
  env.set("NO_COLOR", "1");
  std::unique_ptr<Terminal> terminal = Terminal::open(env);
  ASSERT_NE(nullptr, terminal);
  EXPECT_EQ(ColourSupport::None, terminal->colours());
  ASSERT_TRUE(terminal->open_window(2, 4, 4, 10));
  terminal->put(0, 0, 0xDA, 0x1E, CellRole::Border);
  terminal->put(1, 1, 'A', 0x3C, CellRole::Interior);
  terminal->flush();
  // The border bright in the first buffer's colours, the interior in their reverse.
  const WORD fg = kFirstBufferColours & 0x0F;
  const WORD bg = (kFirstBufferColours >> 4) & 0x0F;
  EXPECT_EQ(static_cast<WORD>((bg << 4) | fg | FOREGROUND_INTENSITY), shown_cell(2, 4).attr);
  EXPECT_EQ(static_cast<WORD>((fg << 4) | bg), shown_cell(3, 5).attr);
  EXPECT_EQ(L'A', shown_cell(3, 5).ch);
}

TEST_F(Win32Terminal, OnlyTermDumbKeepsTheWindowAway) {
  // A console has no TERM; the value of a shell's TERM says nothing about it.
  const struct {
    const char* term;  // nullptr: not set
    bool opens;
  } cases[] = {
      {nullptr, true}, {"", true}, {"xterm-256color", true}, {"vt100", true}, {"dumb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term == nullptr ? "(unset)" : c.term);
    Environment env;
    if (c.term != nullptr) {
      env.set("TERM", c.term);
    }
    std::unique_ptr<Terminal> terminal = Terminal::open(env);
    EXPECT_EQ(c.opens, terminal != nullptr);
    EXPECT_EQ(!c.opens, is_shown(first_));
  }
  EXPECT_TRUE(is_shown(first_));
}

}  // namespace
}  // namespace tav
