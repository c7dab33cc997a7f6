// Drawing the window model on a terminal: every cell of the frame with its part of
// the window, then only what changed; the text cursor at the window cursor; closing.

#include "screen/terminal_view.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace tav {
namespace {

// Checks what a TerminalView sends to its Terminal when it draws a TextWindow, using a fake
// terminal that records the calls. The fake keeps the latest cell put at each place, along with
// the cursor and running counts of openings, puts and flushes. A test changes the window model,
// draws again and compares these totals, so an expected count includes the draws before it.
struct PutCell {
  std::uint8_t ch;
  std::uint8_t attr;
  CellRole role;
};

class FakeTerminal : public Terminal {
 public:
  int rows() const override { return screen_rows; }
  int cols() const override { return screen_cols; }
  ColourSupport colours() const override { return ColourSupport::Sixteen; }
  // Refused attempts count as openings too. The bottom and right edges are inclusive, so on 80
  // columns a window may reach column 79 at most.
  bool open_window(int top, int left, int bottom, int right) override {
    ++windows_opened;
    if (bottom >= screen_rows || right >= screen_cols) {
      return false;
    }
    window_open = true;
    window_top = top;
    window_left = left;
    cells.clear();
    return true;
  }
  // Places are relative to the window's top left corner, border included, unlike the screen
  // positions given to set_cursor. Without an open window the cell is dropped and not counted.
  void put(int row, int col, std::uint8_t ch, std::uint8_t attr, CellRole role) override {
    if (window_open) {
      cells[{row, col}] = PutCell{ch, attr, role};
      ++puts;
    }
  }
  void close_window() override {
    window_open = false;
    cells.clear();
  }
  void set_cursor(int row, int col) override { cursor = {row, col}; }
  void show_cursor() override {}
  void flush() override { ++flushes; }
  void restore() override {}

  int screen_rows = 25;
  int screen_cols = 80;
  int windows_opened = 0;
  bool window_open = false;
  int window_top = -1;
  int window_left = -1;
  std::map<std::pair<int, int>, PutCell> cells;
  std::pair<int, int> cursor{-1, -1};
  int flushes = 0;
  // Counts calls, not places, so sending an unchanged cell again shows here though the map's size
  // stays the same.
  int puts = 0;
};

TEST(TerminalView, DrawsTheFrameWithItsPartsAndPutsTheCursorOnTheScreen) {
  FakeTerminal term;
  TerminalView view(term);
  TextWindow window;
  window.open(WindowFrame{0, 51, 5, 79, kSingleLineBox, 0x1B, 0x6F});
  window.move_to(1, 3);
  window.print("Sorting...");
  view.draw(window);

  ASSERT_TRUE(term.window_open);
  EXPECT_EQ(0, term.window_top);
  EXPECT_EQ(51, term.window_left);
  // Both edges belong to the frame: rows 0 to 5 are 6, columns 51 to 79 are 29.
  ASSERT_EQ(6u * 29u, term.cells.size());
  for (const auto& [place, cell] : term.cells) {
    const auto [row, col] = place;
    const bool on_border = row == 0 || row == 5 || col == 0 || col == 28;
    SCOPED_TRACE(testing::Message() << row << "," << col);
    EXPECT_EQ(on_border ? CellRole::Border : CellRole::Interior, cell.role);
    EXPECT_EQ(on_border ? 0x1B : 0x6F, cell.attr);
    EXPECT_EQ(window.frame_cell(row, col).ch, cell.ch);
  }
  // Interior place 1,3 is frame place 2,4, one further each way for the border.
  EXPECT_EQ('S', term.cells.at({2, 4}).ch);
  // Right after "Sorting...": window 1,13 is screen 2,65.
  EXPECT_EQ((std::pair<int, int>{2, 65}), term.cursor);
  EXPECT_EQ(1, term.flushes);

  view.draw(window);  // nothing changed: nothing sent
  EXPECT_EQ(1, term.windows_opened);
  EXPECT_EQ(6 * 29, term.puts);
  EXPECT_EQ(1, term.flushes);

  window.move_to(1, 3);
  window.print("Sorted");  // "Sorting..." becomes "Sortedg...": two cells change
  view.draw(window);
  EXPECT_EQ(6 * 29 + 2, term.puts);
  // The text starts at frame column 4, so its fifth and sixth characters, "in" turned into "ed",
  // lie in columns 8 and 9.
  EXPECT_EQ('e', term.cells.at({2, 8}).ch);
  EXPECT_EQ('d', term.cells.at({2, 9}).ch);
  // Six characters from interior column 3 end at 9; with the left edge 51 and the border that is
  // 61.
  EXPECT_EQ((std::pair<int, int>{2, 61}), term.cursor);
  EXPECT_EQ(2, term.flushes);

  window.move_to(0, 0);  // the cursor alone moves
  view.draw(window);
  EXPECT_EQ((std::pair<int, int>{1, 52}), term.cursor);
  EXPECT_EQ(3, term.flushes);

  window.close();
  view.draw(window);
  EXPECT_FALSE(term.window_open);
  EXPECT_EQ(4, term.flushes);

  // Opened again, the window is drawn whole.
  window.open(WindowFrame{0, 51, 5, 79, kSingleLineBox, 0x1B, 0x6F});
  view.draw(window);
  EXPECT_EQ(2, term.windows_opened);
  // Opening emptied the map, so a full count means that unchanged cells were sent again as well.
  EXPECT_EQ(6u * 29u, term.cells.size());
}

TEST(TerminalView, AWindowThatDoesNotFitIsNotDrawn) {
  FakeTerminal term;
  // The last column is now 59, short of the frame's right edge at 79, so open_window refuses.
  term.screen_cols = 60;
  TerminalView view(term);
  TextWindow window;
  window.open(WindowFrame{0, 51, 5, 79, kSingleLineBox, 0x1B, 0x6F});
  view.draw(window);
  EXPECT_FALSE(term.window_open);
  EXPECT_TRUE(term.cells.empty());
  window.close();
  view.draw(window);  // nothing to close
  EXPECT_FALSE(term.window_open);
}

}  // namespace
}  // namespace tav
