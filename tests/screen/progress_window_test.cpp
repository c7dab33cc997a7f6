// The progress window: each text at its place for a recorded run, the wrapping of
// long paths, the count's place, and how often the display is drawn.

#include "screen/progress_window.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tav {
namespace {

using namespace std::chrono_literals;

// What the screen showed at one draw.
struct Shot {
  bool open = false;
  std::vector<std::string> rows;  // the interior, row by row
  int cursor_row = 0;
  int cursor_col = 0;
};

class RecordingView : public WindowView {
 public:
  void draw(const TextWindow& window) override {
    Shot shot;
    shot.open = window.is_open();
    for (int row = 0; row < window.rows(); ++row) {
      shot.rows.push_back(window.row_text(row));
    }
    shot.cursor_row = window.cursor_row();
    shot.cursor_col = window.cursor_col();
    shots.push_back(shot);
  }
  std::vector<Shot> shots;
};

// An interval timer on a clock that the test moves.
class FakeTimer : public DrawTimer {
 public:
  void restart() override {
    deadline_ = time_ + ProgressWindow::kMinDrawInterval;
    due_ = false;
  }
  void advance(std::chrono::milliseconds by) {
    time_ += by;
    due_ = time_ >= deadline_;
  }

 private:
  std::chrono::steady_clock::time_point time_{1h};
  std::chrono::steady_clock::time_point deadline_{};
};

// An interior row of 27 columns: `text` at `col`, blanks around it.
std::string row_with(std::initializer_list<std::pair<int, std::string>> texts) {
  std::string row(27, ' ');
  for (const auto& [col, text] : texts) {
    row.replace(static_cast<std::size_t>(col), text.size(), text);
  }
  return row.substr(0, 27);
}

const std::string kBlankRow(27, ' ');

struct ProgressWindowTest : ::testing::Test {
  RecordingView view;
  FakeTimer timer;
  ProgressWindow progress{view, timer};

  const TextWindow& window() const { return progress.window(); }
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (int row = 0; row < window().rows(); ++row) {
      out.push_back(window().row_text(row));
    }
    return out;
  }
};

TEST_F(ProgressWindowTest, OpensTopRightWithItsBorderColoursAndTitle) {
  progress.open();
  const WindowFrame& frame = window().frame();
  EXPECT_EQ(0, frame.top);
  EXPECT_EQ(51, frame.left);
  EXPECT_EQ(5, frame.bottom);
  EXPECT_EQ(79, frame.right);
  ASSERT_EQ(4, window().rows());
  ASSERT_EQ(27, window().cols());
  EXPECT_EQ((Cell{0xDA, 0x1B}), window().frame_cell(0, 0));
  EXPECT_EQ((Cell{0xD9, 0x1B}), window().frame_cell(5, 28));
  EXPECT_EQ((std::vector<std::string>{row_with({{10, "Indexing..."}}), kBlankRow,
                                      row_with({{0, "Ref: "}}), kBlankRow}),
            rows());
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 27; ++col) {
      EXPECT_EQ(0x6F, window().at(row, col).attr);
    }
  }
  ASSERT_EQ(1u, view.shots.size());
  EXPECT_TRUE(view.shots[0].open);
}

TEST_F(ProgressWindowTest, ARecordedRunShowsEachTextAtItsPlace) {
  progress.open();
  progress.show_listing("C:\\LISTS\\DIR1");
  progress.show_entry("LONGNAME", 0, 1);
  progress.show_entry("A", 0, 2);
  progress.show_listing("D:\\UP");
  progress.show_entry("B", 12, 345);

  EXPECT_EQ(row_with({{10, "Indexing..."}}), window().row_text(0));
  EXPECT_EQ(kBlankRow, window().row_text(1));
  // The shorter path and name leave nothing of the longer ones behind.
  EXPECT_EQ(row_with({{0, "Ref: D:\\UP"}}), window().row_text(2));
  EXPECT_EQ(row_with({{3, "B"}, {15, "12 "}, {20, "345"}}), window().row_text(3));
  EXPECT_EQ(3, window().cursor_row());
  EXPECT_EQ(23, window().cursor_col());

  progress.show_sorting();
  EXPECT_EQ(
      (std::vector<std::string>{kBlankRow, row_with({{3, "Sorting..."}}), kBlankRow, kBlankRow}),
      rows());
  for (int col = 0; col < 27; ++col) {
    EXPECT_EQ(0x6F, window().at(0, col).attr);
  }
  // While the sort runs the cursor stands right after "Sorting...".
  const Shot& sorting = view.shots.back();
  EXPECT_EQ(1, sorting.cursor_row);
  EXPECT_EQ(13, sorting.cursor_col);
  EXPECT_EQ(rows(), sorting.rows);

  progress.close();
  EXPECT_FALSE(window().is_open());
  EXPECT_FALSE(view.shots.back().open);
}

TEST_F(ProgressWindowTest, TheNameIsFollowedBySixBlanksOverWhatStoodThere) {
  progress.open();
  progress.show_entry("ABCDEFGHIJKL", 7, 8);  // runs into the listing number's place
  EXPECT_EQ(row_with({{3, "ABCDEFGHIJKL"}, {15, "7 "}, {20, "8"}}), window().row_text(3));
  EXPECT_EQ(' ', window().at(3, 17).ch);  // blanks of "%s      " where "7 " did not write
}

TEST_F(ProgressWindowTest, LongListingPathsWrapAndScroll) {
  const struct {
    std::size_t length;
    bool scrolls;
  } cases[] = {
      {21, false}, {22, false},  // fills window row 2; the cursor goes on to row 3
      {23, false},               // one character on row 3
      {48, false},               // rows 2 and 3 but the last cell
      {49, true},                // the last cell too: the cursor moves on below the last row
      {60, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    RecordingView case_view;
    ProgressWindow p(case_view, timer);
    p.open();
    std::string path;
    for (std::size_t i = 0; i < c.length; ++i) {
      path += static_cast<char>('a' + i % 26);
    }
    p.show_listing(path);
    const TextWindow& w = p.window();
    const std::string on_row2 = path.substr(0, 22);
    const std::string on_row3 = c.length > 22 ? path.substr(22, 27) : "";
    const std::string beyond = c.length > 49 ? path.substr(49) : "";
    if (!c.scrolls) {
      EXPECT_EQ(row_with({{10, "Indexing..."}}), w.row_text(0));
      EXPECT_EQ(row_with({{0, "Ref: " + on_row2}}), w.row_text(2));
      EXPECT_EQ(row_with({{0, on_row3}}), w.row_text(3));
      EXPECT_EQ(c.length >= 22 ? 3 : 2, w.cursor_row());
      EXPECT_EQ(c.length >= 22 ? static_cast<int>(on_row3.size()) : 26, w.cursor_col());
    } else {
      EXPECT_EQ(kBlankRow, w.row_text(0));  // "Indexing..." scrolled off
      EXPECT_EQ("Ref: " + on_row2, w.row_text(1));
      EXPECT_EQ(on_row3, w.row_text(2));
      EXPECT_EQ(row_with({{0, beyond}}), w.row_text(3));
      EXPECT_EQ(3, w.cursor_row());
      EXPECT_EQ(static_cast<int>(beyond.size()), w.cursor_col());
    }
  }
}

TEST_F(ProgressWindowTest, CountsAreShownInFullAndSevenDigitsDoNotScroll) {
  progress.open();
  progress.show_listing("C:\\L");
  progress.show_entry("A", 0, 1234567);
  EXPECT_EQ(row_with({{10, "Indexing..."}}), window().row_text(0));
  EXPECT_EQ(row_with({{0, "Ref: C:\\L"}}), window().row_text(2));
  EXPECT_EQ(row_with({{3, "A"}, {15, "0 "}, {20, "1234567"}}), window().row_text(3));
  EXPECT_EQ(3, window().cursor_row());
  EXPECT_EQ(26, window().cursor_col());
  // Beyond a million entries every entry is written there again, still in place.
  progress.show_entry("B", 0, 1234568);
  EXPECT_EQ(row_with({{10, "Indexing..."}}), window().row_text(0));
  EXPECT_EQ(row_with({{3, "B"}, {15, "0 "}, {20, "1234568"}}), window().row_text(3));
  // A listing number and a count above 16 bits are not cut short.
  progress.show_entry("C", 70000, 99999);
  EXPECT_EQ(row_with({{3, "C"}, {15, "70000 "}, {20, "99999"}}), window().row_text(3));
}

TEST_F(ProgressWindowTest, TextsEndAtANulAsCStringsDo) {
  progress.open();
  progress.show_listing(std::string_view("C:\\A\0junk", 9));
  progress.show_entry(std::string_view("NAME\0X", 6), 1, 1);
  EXPECT_EQ(row_with({{0, "Ref: C:\\A"}}), window().row_text(2));
  EXPECT_EQ(row_with({{3, "NAME"}, {15, "1 "}, {20, "1"}}), window().row_text(3));
}

TEST_F(ProgressWindowTest, EntriesAreDrawnAtMostOnceEveryIntervalStateChangesAtOnce) {
  progress.open();
  progress.show_listing("C:\\L1");
  ASSERT_EQ(2u, view.shots.size());
  // A thousand entries over one second, one every millisecond.
  for (int i = 1; i <= 1000; ++i) {
    timer.advance(1ms);
    progress.show_entry("F", 0, static_cast<std::uint64_t>(i));
  }
  const std::size_t entry_draws = view.shots.size() - 2;
  EXPECT_EQ(20u, entry_draws);
  // Each of them showed the entry of its moment: the 50th, the 100th, ...
  EXPECT_EQ(row_with({{3, "F"}, {15, "0 "}, {20, "50"}}), view.shots[2].rows[3]);
  EXPECT_EQ(row_with({{3, "F"}, {15, "0 "}, {20, "1000"}}), view.shots.back().rows[3]);

  // The model has taken every entry; a new listing is drawn at once.
  timer.advance(1ms);
  progress.show_entry("G", 0, 1001);
  EXPECT_EQ(row_with({{3, "F"}, {15, "0 "}, {20, "1000"}}), view.shots.back().rows[3]);
  EXPECT_EQ(row_with({{3, "G"}, {15, "0 "}, {20, "1001"}}), window().row_text(3));
  progress.show_listing("C:\\L2");
  EXPECT_EQ(row_with({{0, "Ref: C:\\L2"}}), view.shots.back().rows[2]);
  EXPECT_EQ(row_with({{3, "G"}, {15, "0 "}, {20, "1001"}}), view.shots.back().rows[3]);

  // Sorting and closing are drawn at once, however soon they come.
  const std::size_t before = view.shots.size();
  progress.show_sorting();
  progress.close();
  ASSERT_EQ(before + 2, view.shots.size());
  EXPECT_EQ(row_with({{3, "Sorting..."}}), view.shots[before].rows[1]);
  EXPECT_FALSE(view.shots.back().open);
}

TEST_F(ProgressWindowTest, EntriesEndAsIfEachHadBeenWrittenInTurn) {
  // Names that wrap and scroll, counts of eight digits and more among plain ones.
  const struct {
    std::string name;
    std::uint32_t ref;
    std::uint64_t count;
  } entries[] = {
      {"A", 0, 1},
      {"SEVENTEEN_CHARS_X", 0, 2},
      {"EIGHTEEN_CHARS_XYZ", 1, 3},  // runs into the last column: scrolls
      {"B", 1, 4},
      {"C", 2, 9999999},
      {"D", 2, 10000000},  // eight digits run past the edge
      {"E", 3, 10000001},
      {"F", 3, 12},
      {std::string(40, 'N'), 4, 13},
      {"G", 4, 14},
  };
  // The same writes, one by one, straight into a window.
  TextWindow expected;
  expected.open(kProgressFrame);
  expected.move_to(0, 10);
  expected.print("Indexing...");
  expected.move_to(2, 0);
  expected.print("Ref: ");
  progress.open();
  for (std::size_t n = 1; n <= std::size(entries); ++n) {
    const auto& e = entries[n - 1];
    SCOPED_TRACE(n);
    progress.show_entry(e.name, e.ref, e.count);
    expected.move_to(3, 3);
    expected.clear_to_eol();
    expected.print(e.name + "      ");
    expected.move_to(3, 15);
    expected.print(std::to_string(e.ref) + " ");
    expected.move_to(3, 20);
    expected.print(std::to_string(e.count), AtRowEnd::Stay);
    // Looking settles the model, so look only after the next entry, and at the end.
    if (n % 4 == 0 || n == std::size(entries)) {
      for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(expected.row_text(row), window().row_text(row)) << "row " << row;
      }
      EXPECT_EQ(expected.cursor_row(), window().cursor_row());
      EXPECT_EQ(expected.cursor_col(), window().cursor_col());
    }
  }
}

TEST(IntervalTimer, IsDueOnlyOnceItsIntervalHasPassed) {
  IntervalTimer never(std::chrono::hours(1));
  EXPECT_TRUE(never.due());  // nothing drawn yet
  never.restart();
  EXPECT_FALSE(never.due());

  IntervalTimer soon(std::chrono::milliseconds(1));
  for (int round = 0; round < 3; ++round) {
    soon.restart();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!soon.due() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(soon.due()) << "round " << round;
  }
}

}  // namespace
}  // namespace tav
