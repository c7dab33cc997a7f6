// The window model: border, cursor moves, output with wrap and scroll, the clears,
// and close.

#include "screen/text_window.h"

#include <gtest/gtest.h>

#include <string>

namespace tav {
namespace {

// A small window: interior of 2 rows by 5 columns at screen rows 1-2, columns 11-15.
constexpr WindowFrame kSmall{0, 10, 3, 16, kSingleLineBox, 0x1B, 0x6F};

// The count must not be negative: the cast would turn it into a huge size.
std::string blanks(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

TEST(TextWindow, OpensWithBorderAndBlankInterior) {
  TextWindow w;
  ASSERT_TRUE(w.open(kSmall));
  EXPECT_EQ(2, w.rows());
  EXPECT_EQ(5, w.cols());
  // frame_cell counts from the border's top left corner, so this frame runs from 0,0 to 3,6, while
  // at() and the cursor count from the first interior cell.
  EXPECT_EQ((Cell{0xDA, 0x1B}), w.frame_cell(0, 0));
  EXPECT_EQ((Cell{0xC4, 0x1B}), w.frame_cell(0, 3));
  EXPECT_EQ((Cell{0xBF, 0x1B}), w.frame_cell(0, 6));
  EXPECT_EQ((Cell{0xB3, 0x1B}), w.frame_cell(1, 0));
  EXPECT_EQ((Cell{0xB3, 0x1B}), w.frame_cell(2, 6));
  EXPECT_EQ((Cell{0xC0, 0x1B}), w.frame_cell(3, 0));
  EXPECT_EQ((Cell{0xC4, 0x1B}), w.frame_cell(3, 5));
  EXPECT_EQ((Cell{0xD9, 0x1B}), w.frame_cell(3, 6));
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 5; ++col) {
      EXPECT_EQ((Cell{' ', 0x6F}), w.frame_cell(row + 1, col + 1));
    }
  }
  EXPECT_EQ(0, w.cursor_row());
  EXPECT_EQ(0, w.cursor_col());
}

TEST(TextWindow, FrameWithoutInteriorDoesNotOpen) {
  TextWindow w;
  // Rows 0 and 1 are both border, which leaves 1 - 0 - 1 = 0 rows inside, although there are
  // columns enough.
  EXPECT_FALSE(w.open(WindowFrame{0, 0, 1, 10, kSingleLineBox, 0x1B, 0x6F}));
  EXPECT_FALSE(w.is_open());
}

TEST(TextWindow, EveryOperationDoesNothingWhileClosed) {
  TextWindow w;
  EXPECT_FALSE(w.move_to(0, 0));
  w.print("abc");
  w.clear_to_eol();
  w.clear(0x07);
  EXPECT_FALSE(w.is_open());
  // Reading a closed window gives a default Cell, so callers get a value even with no cells behind
  // it.
  EXPECT_EQ(Cell{}, w.at(0, 0));

  ASSERT_TRUE(w.open(kSmall));
  w.print("abc");
  w.close();
  EXPECT_FALSE(w.is_open());
  w.print("x");
  // Closing drops the border and the text printed earlier, and the later print brings neither
  // back.
  EXPECT_EQ(Cell{}, w.frame_cell(0, 0));
  EXPECT_EQ(Cell{}, w.frame_cell(1, 1));
}

TEST(TextWindow, MoveOutsideTheInteriorIsRefusedAndNothingMoves) {
  TextWindow w;
  ASSERT_TRUE(w.open(kSmall));
  // Starts in the last valid cell, away from 0,0, so that a refused move which reset the cursor
  // would show.
  ASSERT_TRUE(w.move_to(1, 4));
  // One step past each of the four sides, then past the bottom and the right together.
  const struct { int row, col; } outside[] = {{-1, 0}, {2, 0}, {0, -1}, {0, 5}, {2, 5}};
  for (const auto& place : outside) {
    SCOPED_TRACE(testing::Message() << place.row << "," << place.col);
    EXPECT_FALSE(w.move_to(place.row, place.col));
    EXPECT_EQ(1, w.cursor_row());
    EXPECT_EQ(4, w.cursor_col());
  }
}

TEST(TextWindow, OutputGoesOnAtTheNextRowAtTheRightEdge) {
  TextWindow w;
  ASSERT_TRUE(w.open(kSmall));
  w.move_to(0, 3);
  w.print("abc");
  // "a" and "b" take columns 3 and 4, the last two; "c" goes on in column 0 of the next row,
  // leaving the cursor at 1,1.
  EXPECT_EQ("   ab", w.row_text(0));
  EXPECT_EQ("c    ", w.row_text(1));
  EXPECT_EQ(1, w.cursor_row());
  EXPECT_EQ(1, w.cursor_col());
  // Ending in the last column moves the cursor on to the next row at once.
  w.move_to(0, 0);
  w.print("12345");
  EXPECT_EQ(1, w.cursor_row());
  EXPECT_EQ(0, w.cursor_col());
}

TEST(TextWindow, OutputBelowTheLastRowScrollsWithABlankBottomRowInTheInteriorAttribute) {
  TextWindow w;
  ASSERT_TRUE(w.open(kSmall));
  w.clear(0x1F);  // the new bottom row still takes the interior attribute
  w.print("top");
  w.move_to(1, 0);
  w.print("lower");  // ends in the bottom right cell: scrolls
  EXPECT_EQ("lower", w.row_text(0));
  EXPECT_EQ(blanks(5), w.row_text(1));
  // Cell 0,0 now holds the "l" of "lower", moved up by the scroll. It was 0x1F after the clear,
  // and printing put 0x6F there.
  EXPECT_EQ(0x6F, w.at(0, 0).attr);  // written in the text attribute
  for (int col = 0; col < 5; ++col) {
    EXPECT_EQ((Cell{' ', 0x6F}), w.at(1, col));
  }
  EXPECT_EQ(1, w.cursor_row());
  EXPECT_EQ(0, w.cursor_col());
  // Starts at 1,0: "abcde" fills the bottom row and scrolls it up at once, then "fg" goes into the
  // fresh row.
  w.print("abcdefg");
  EXPECT_EQ("abcde", w.row_text(0));
  EXPECT_EQ("fg   ", w.row_text(1));
}

TEST(TextWindow, LineFeedAndCarriageReturn) {
  TextWindow w;
  ASSERT_TRUE(w.open(kSmall));
  w.move_to(0, 2);
  // The line feed also returns to column 0, so "cd" starts at 1,0. The carriage return stays in
  // the row, and "X" replaces only the "c".
  w.print("ab\ncd\rX");
  EXPECT_EQ("  ab ", w.row_text(0));
  EXPECT_EQ("Xd   ", w.row_text(1));
  EXPECT_EQ(1, w.cursor_row());
  EXPECT_EQ(1, w.cursor_col());
  w.print("\n");  // from the last row: scrolls
  EXPECT_EQ("Xd   ", w.row_text(0));
  EXPECT_EQ(blanks(5), w.row_text(1));
  EXPECT_EQ(1, w.cursor_row());
  EXPECT_EQ(0, w.cursor_col());
}

TEST(TextWindow, ClearToEndOfLineKeepsTheCursorAndTheCellsBeforeIt) {
  TextWindow w;
  ASSERT_TRUE(w.open(kSmall));
  // Wraps after five characters: "abcde" above, "fgh" below. The second row is there to show that
  // the clear ends with its own row.
  w.print("abcdefgh");
  w.move_to(0, 2);
  w.clear_to_eol();
  EXPECT_EQ("ab   ", w.row_text(0));
  EXPECT_EQ("fgh  ", w.row_text(1));
  EXPECT_EQ(0, w.cursor_row());
  EXPECT_EQ(2, w.cursor_col());
}

TEST(TextWindow, ClearBlanksEveryCellInTheGivenAttributeAndHomesTheCursor) {
  TextWindow w;
  ASSERT_TRUE(w.open(kSmall));
  w.print("abcdefgh");
  w.clear(0x1F);
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 5; ++col) {
      EXPECT_EQ((Cell{' ', 0x1F}), w.at(row, col));
    }
  }
  // Clearing covers the interior only; the border keeps its characters and its attribute.
  EXPECT_EQ((Cell{0xDA, 0x1B}), w.frame_cell(0, 0));
  EXPECT_EQ(0, w.cursor_row());
  EXPECT_EQ(0, w.cursor_col());
  w.print("x");
  EXPECT_EQ((Cell{'x', 0x6F}), w.at(0, 0));  // the text attribute is unchanged
}

TEST(TextWindow, OutputThatMayStayEndsInTheLastColumnWithoutScrolling) {
  TextWindow w;
  ASSERT_TRUE(w.open(kSmall));
  w.print("top");
  w.move_to(1, 2);
  // The three characters fill columns 2 to 4 exactly. By default this would scroll at once, as
  // "lower" does in the scrolling test above.
  w.print("xyz", AtRowEnd::Stay);
  EXPECT_EQ("top  ", w.row_text(0));
  EXPECT_EQ("  xyz", w.row_text(1));
  EXPECT_EQ(1, w.cursor_row());
  // Column 4 is also where a plain move_to(1, 4) would leave the cursor, so the position alone
  // does not tell that the row is full.
  EXPECT_EQ(4, w.cursor_col());
  // Only the next character moves on, and scrolls.
  w.print("!");
  // The "z" is kept: the delayed step to the next row comes before "!" is written, not after it
  // has replaced the last cell.
  EXPECT_EQ("  xyz", w.row_text(0));
  EXPECT_EQ("!    ", w.row_text(1));
  // Longer output wraps as ever; only its end may stay.
  w.move_to(0, 0);
  // "12345" fills the first row and "67" follows below, over the old "!". The output ends in
  // column 1, short of the edge, so the cursor moves on to column 2 as usual.
  w.print("1234567", AtRowEnd::Stay);
  EXPECT_EQ("12345", w.row_text(0));
  EXPECT_EQ("67   ", w.row_text(1));
  EXPECT_EQ(2, w.cursor_col());
}

TEST(TextWindow, ReopeningStartsAfresh) {
  TextWindow w;
  ASSERT_TRUE(w.open(kSmall));
  w.print("abcdefg");
  // Opened without a close in between: this succeeds, and the old text and cursor position do not
  // carry over.
  ASSERT_TRUE(w.open(kSmall));
  EXPECT_EQ(blanks(5), w.row_text(0));
  EXPECT_EQ(blanks(5), w.row_text(1));
  EXPECT_EQ(0, w.cursor_row());
  EXPECT_EQ(0, w.cursor_col());
}

}  // namespace
}  // namespace tav
