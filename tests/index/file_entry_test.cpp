/*
 * Checks is_file_entry, which tells from a line's text and a name width whether a listing line
 * describes a file. Fixed lines with known answers pin down the edges of the rules, and two loops
 * of generated lines compare its answer with that of judge_by_the_rules, a second statement of the
 * same rules kept in this file. A change to the rules therefore has to be made in
 * judge_by_the_rules as well, and in the table rows it touches. The generated tests also count how
 * often both answers came up, so that they cannot pass on lines that are all of one kind.
 */
#include "index/file_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tav {
namespace {

// One row of the table: expected is 1 for a file entry and 0 for any other line, and why is the
// text shown when the row fails.
struct EntryCase {
  std::string line;
  int expected;
  const char* why;
};

// Puts whatever is appended next at index width, counted from 0. With width 17, DELETED fills
// indexes 17 to 23 and so ends at the 24th character; with 18 its last letter falls on index 24,
// outside the head. A text longer than width would be cut.
std::string pad_to(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

TEST(IsFileEntry, JudgesEachRuleAtItsBoundaries) {
  // Rows with a high byte split their literal after the escape because a hex escape takes in all
  // hex digits that follow: "\x80A" in one piece would be read as a single, too large escape.
  const EntryCase cases[] = {
      {"A.ZIP     1234  01-01-90  A short name padded with blanks\n", 1, "plain entry"},
      {"UTILS15.ZIP  20480  03-04-91  Utilities\n", 1, "eight-character base name"},
      // The mark words.
      {"Down.ZIP  12  x\n", 0, "head is Down"},
      {"DOWN.ZIP  12  x\n", 1, "DOWN in capitals is a name"},
      {"A.ZIP   MISSING\n", 0, "MISSING in the head"},
      {"A.ZIP   Missing\n", 0, "Missing in the head"},
      {"A.ZIP   missing\n", 1, "case is as written"},
      {"A.ZIP   DISCONNECT\n", 0, "DISCONNECT"},
      {"A.ZIP   INVALID C\n", 0, "INVALID C, blank included"},
      {"A.ZIP   INVALID D\n", 1, "INVALID alone is no mark"},
      {pad_to("A.ZIP", 17) + "DELETED\n", 0, "DELETED ends at the 24th character"},
      {pad_to("A.ZIP", 18) + "DELETED\n", 1, "DELETED runs past the 24th character"},
      {"DELETED.ZIP  1\n", 0, "a mark word in the name itself"},
      {"ABCDEFGMISSING.ZIP  1\n", 0, "a mark word across the 8th and 9th characters"},
      {pad_to("A.ZIP", 15) + "INVALID C\n", 0, "INVALID C ends at the 24th character"},
      {pad_to("A.ZIP", 16) + "INVALID C\n", 1, "INVALID C runs past the 24th character"},
      {"MIDI.ZIP  1  DI IN Mi DE\n", 1, "first letters of the mark words alone"},
      {"MAIN.ZIP  12  x\n", 0, "head is MAIN"},
      {"MAINT.EXE  12  x\n", 0, "head is MAIN, longer name"},
      {"MAI.ZIP  12  x\n", 1, "MAI is not MAIN"},
      // Heading marks in the first four characters only.
      {"A=B.ZIP  1\n", 0, "equals sign"},
      {"AB<C.ZIP  1\n", 0, "less-than sign"},
      {"ABC>.ZIP  1\n", 0, "greater-than sign in the fourth place"},
      {"A/B.ZIP  1\n", 0, "slash"},
      {"AB,C.ZIP  1\n", 0, "comma"},
      {"A;B.ZIP  1\n", 0, "semicolon"},
      {"ABCD,E.ZIP  1\n", 1, "comma from the fifth character on"},
      {"ABCD;E.ZIP  1\n", 1, "semicolon from the fifth character on"},
      // First character: 48 ('0') to 94 ('^').
      {"", 0, "empty line"},
      {"\n", 0, "line feed alone"},
      {" A.ZIP  1\n", 0, "leading blank"},
      {".A.ZIP  1\n", 0, "first character 46"},
      {"0A.ZIP  1\n", 1, "first character 48"},
      {"^A.ZIP  1\n", 1, "first character 94"},
      {"_A.ZIP  1\n", 0, "first character 95"},
      {"a.ZIP  1\n", 0, "lower-case first character"},
      {"\x80"
       "A.ZIP  1\n",
       0, "byte 128 first"},
      // Second character: 43 ('+') to 95 ('_').
      {"A\n", 0, "single character and its line feed"},
      {"A", 0, "single character, no line feed"},
      {"A)B.ZIP  1\n", 0, "second character 41"},
      {"A+B.ZIP  1\n", 1, "second character 43"},
      {"A_B.ZIP  1\n", 1, "second character 95"},
      {"A`B.ZIP  1\n", 0, "second character 96"},
      {"A\xff"
       "B.ZIP  1\n",
       0, "byte 255 second"},
      {"AB\x80"
       "C.ZIP  1\n",
       1, "a high byte later in the first word"},
      // OK and @D alone on their lines.
      {"OK\n", 0, "OK and its line feed"},
      {"OK", 1, "OK without a line feed"},
      {"OK.ZIP  12  x\n", 1, "OK.ZIP"},
      {"@D\n", 0, "@D and its line feed"},
      {"@D.ZIP  12  x\n", 1, "@D.ZIP"},
      // The blank rule over the first eight columns.
      {"NEW FILES\n", 0, "two words, one blank"},
      {"ABCDEF X.ZIP\n", 0, "first blank at the 7th character, then text"},
      {"ABCDEFG X.ZIP\n", 1, "first blank at the 8th character is not looked at"},
      {"A.ZIP \n", 1, "blank followed by the line feed"},
      {"A.ZIP ", 0, "blank at the end of a line without line feed"},
      {"A.ZIP  X Y Z\n", 1, "later single blanks are never looked at"},
      // The first word.
      {"AB*.ZIP  1\n", 0, "asterisk in the first word"},
      {"AB:C.ZIP  1\n", 0, "colon in the first word"},
      {"README.txt  1\n", 0, "lower-case letter in the first word"},
      {"README.TXT  read me first\n", 1, "lower-case letters after the first blank"},
      {"12345  1\n", 0, "first word all digits"},
      {"1234567890123  1\n", 0, "long first word all digits"},
      {"1ST.ZIP  1\n", 1, "one letter among digits"},
      {std::string(80, 'X'), 1, "a line cut at 80 characters, no line feed"},
      // The same rules on lines of full length, as most entries are.
      {"Down.ZIP      12  01-01-90  A description of it\n", 0, "long: head is Down"},
      {"A.ZIP   MISSING  01-01-90  A description of it\n", 0, "long: MISSING"},
      {pad_to("A.ZIP", 17) + "DELETED  A description of the file\n", 0,
       "long: DELETED ends at the 24th character"},
      {pad_to("A.ZIP", 18) + "DELETED  A description of the file\n", 1,
       "long: DELETED runs past the 24th character"},
      {pad_to("A.ZIP", 15) + "INVALID C  A description of the file\n", 0,
       "long: INVALID C ends at the 24th character"},
      {pad_to("A.ZIP", 16) + "INVALID C  A description of the file\n", 1,
       "long: INVALID C runs past the 24th character"},
      {"MAINT.EXE     12  01-01-90  A description of it\n", 0, "long: head is MAIN"},
      {"ABC>.ZIP      12  01-01-90  A description of it\n", 0, "long: heading mark"},
      {"ABCD;E.ZIP    12  01-01-90  A description of it\n", 1, "long: mark after the head"},
      {"NEW FILES FOR THIS MONTH OF THE YEAR\n", 0, "long: words with one blank"},
      {"ABCDEFG X.ZIP  12  01-01-90  A description\n", 1, "long: blank at the 8th"},
      {"README.txt    12  01-01-90  A description of it\n", 0, "long: lower-case letter"},
      {"AB*.ZIP       12  01-01-90  A description of it\n", 0, "long: asterisk"},
      {"1234567890123  12  01-01-90  A description\n", 0, "long: all digits"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.ZIP  12  x\n", 1,
       "a first word longer than 32 characters"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.zip  12  x\n", 0,
       "a lower-case letter after the 32nd character of the first word"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.why);
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports all
    // failing rows.
    EXPECT_EQ(c.expected, is_file_entry(c.line, 0)) << '"' << c.line << '"';
  }
}

TEST(IsFileEntry, NameWidthSetsTheColumnsOfTheBlankRule) {
  // Width 0 stands for 8.
  EXPECT_EQ(is_file_entry("ABCDEF X\n", 8), is_file_entry("ABCDEF X\n", 0));
  // The first blank is at index 6 and the X at index 7, still inside 8 columns, so the single
  // blank counts as a gap between words.
  EXPECT_EQ(kNotFileEntry, is_file_entry("ABCDEF X\n", 8));
  // Here the blank is at index 8, just past the default columns 0 to 7, and the rule does not see
  // it.
  EXPECT_EQ(kFileEntry, is_file_entry("ABCDEFGH X\n", 0));
  // Ten columns take in both the blank at index 8 and the X at index 9, which turns the same line
  // into a non-entry.
  EXPECT_EQ(kNotFileEntry, is_file_entry("ABCDEFGH X\n", 10));
  // The blank sits in the last of the three columns, at index 2; what follows it is outside them
  // and is not looked at.
  EXPECT_EQ(kFileEntry, is_file_entry("AB CD\n", 3));
}

// The rules written out plainly, one after the other, for comparison.
int judge_by_the_rules(std::string_view line, int name_width) {
  const int width = name_width == 0 ? 8 : name_width;
  std::string_view head24 = line.substr(0, 24);
  // Nothing after a line feed counts for the head rules, even when the line goes on behind it, as
  // generated lines may. Without a line feed, find gives npos and the head stays whole.
  head24 = head24.substr(0, head24.find('\n'));
  const std::string_view head4 = head24.substr(0, 4);
  // Going through signed char makes bytes from 128 up negative on every platform, so they fall
  // below the lower limits. A missing character counts as 0 and fails the same way, which is why
  // lines of fewer than two characters end here.
  const int first = head4.size() > 0 ? static_cast<signed char>(head4[0]) : 0;
  const int second = head4.size() > 1 ? static_cast<signed char>(head4[1]) : 0;
  if (first < '0' || first > '^' || second < '+' || second > '_') {
    return 0;
  }
  // head4 holds at most four characters, so equality amounts to a prefix test: MAINT.EXE is
  // caught, MAI.ZIP is not.
  if (head4 == "Down" || head4 == "MAIN" || head4.find_first_of("=<>/,;") != std::string::npos) {
    return 0;
  }
  for (const char* word : {"MISSING", "Missing", "DELETED", "DISCONNECT", "INVALID C"}) {
    if (head24.find(word) != std::string::npos) {
      return 0;
    }
  }
  // The whole line is compared, line feed included. A bare OK gets past this and is accepted by
  // the rules below.
  if (line == "OK\n" || line == "@D\n") {
    return 0;
  }
  // Only the first blank is judged, and a line feed does not end the search. A negative width
  // gives no columns at all, which switches this rule off.
  for (int p = 0; p < width && p < static_cast<int>(line.size()); ++p) {
    if (line[p] == ' ') {
      // A blank in the last column passes unseen. With width 8, a blank at index 7 is accepted
      // whatever follows, while one at index 6 needs a blank or a line feed at index 7; the end of
      // the line there counts as a refusal.
      if (p + 1 < width) {
        const std::size_t next = static_cast<std::size_t>(p) + 1;
        if (next >= line.size() || (line[next] != ' ' && line[next] != '\n')) {
          return 0;
        }
      }
      break;
    }
  }
  // The word has no length limit, unlike the head. It cannot be empty here, since the range check
  // on the first character has already refused a blank or a line feed, so the all-digits test
  // below does not match on an empty word.
  const std::string_view word = line.substr(0, line.find_first_of(" \n"));
  if (word.find_first_of("*:abcdefghijklmnopqrstuvwxyz") != std::string::npos ||
      word.find_first_not_of("0123456789") == std::string::npos) {
    return 0;
  }
  return 1;
}

// Lines built from the pieces that the rules look for, at random places and of
// every length up to a full piece, judged with every kind of name width.
TEST(IsFileEntry, AgreesWithThePlainRulesOnRandomLines) {
  // The NUL piece is built by count and character, because a string made from the literal "\0"
  // would be empty.
  const std::vector<std::string> pieces = {"A",          "Z",         "0",
                                           "9",          "^",         "@",
                                           "+",          "_",         ".",
                                           "ZIP",        " ",         "  ",
                                           "        ",   "\n",        "*",
                                           ":",          "a",         "z",
                                           "=",          "<",         ">",
                                           "/",          ",",         ";",
                                           "\x80",       "\xff",      std::string(1, '\0'),
                                           "MISSING",    "Missing",   "DELETED",
                                           "DISCONNECT", "INVALID C", "INVALID",
                                           "MI",         "Mi",        "DE",
                                           "DI",         "IN",        "MAIN",
                                           "Down",       "OK",        "@D",
                                           "12345",      "01-02-93",  "A description of the file"};
  // The repeated 0 makes the default width come up more often than the others.
  const int widths[] = {0, 0, 0, 1, 2, 7, 8, 9, 13, 40, 100, -1, -128, 127};
  // The fixed seed repeats the same lines on every run with one standard library. Another library
  // may produce different ones, as the results of uniform_int_distribution are not laid down by
  // the standard.
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick_piece(0, pieces.size() - 1);
  int long_entries = 0;
  int long_others = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string line;
    // Most lines begin like an entry: a name, its padding and a size.
    if (rng() % 4 != 0) {
      line = std::string(1, "ABCDEFGHIJ0123456789"[rng() % 20]);
      for (unsigned n = rng() % 9; n > 0; --n) {
        line += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789."[rng() % 37];
      }
      line.resize(line.size() + rng() % 6, ' ');
    }
    const std::size_t length = rng() % 96;
    // Whole pieces are added, so the line can end up longer than length; the longest piece has 25
    // characters.
    while (line.size() < length) {
      line += pieces[pick_piece(rng)];
    }
    if (rng() % 8 != 0) {
      // Cutting at a random place leaves mark words and names broken off in the middle. The min
      // keeps resize from lengthening the line, which would fill it with NULs.
      line.resize(std::min<std::size_t>(line.size(), rng() % 96));
    }
    if (rng() % 2 == 0) {
      line += '\n';
    }
    const int width = widths[rng() % std::size(widths)];
    const int expected = judge_by_the_rules(line, width);
    // ASSERT stops at the first mismatch, and PrintToString shows control and high bytes as
    // escapes so that the line can be copied into the table.
    ASSERT_EQ(expected, is_file_entry(line, width))
        << "width " << width << ", line " << testing::PrintToString(line);
    // Shorter lines are compared too but not counted, so they cannot make up for a lack of long
    // ones.
    if (line.size() >= 33) {
      (expected == kFileEntry ? long_entries : long_others) += 1;
    }
  }
  // The lines reached both answers on full-length lines.
  EXPECT_GT(long_entries, 1000);
  EXPECT_GT(long_others, 1000);
}

// Hostile lines: bytes of every value, weighted towards those a listing holds
// (CP437 letters and boxes, tabs, NULs, Ctrl-Z, blanks), some behind a name
// that passes the first rules, of every length up to past a full piece. Each
// line is judged from its own allocation, whose end is the line's end, so that
// a test that read past it would be caught by the sanitizer builds.
TEST(IsFileEntry, AgreesWithThePlainRulesOnHostileBytes) {
  // The NUL is added as a single character, since inside the literal it would end the conversion
  // to std::string and lose the bytes behind it.
  const std::string common = std::string("\t\x1A\r\n  .-*:") + '\0' + "\xB3\xC4\xDB\x81\x9A";
  const int widths[] = {0, 0, 1, 8, 9, 33, 200};
  std::mt19937 rng(23);
  int entries = 0;
  int others = 0;
  for (int round = 0; round < 100000; ++round) {
    std::string line;
    if (rng() % 2 == 0) {
      line = "AB";
      // All five choices here lie within '0' to '^', and the five below within '+' to '_', so
      // these lines get past the range check and reach the later rules.
      line[0] = "0AZ^@"[rng() % 5];
      line[1] = "+_A9."[rng() % 5];
      line.resize(line.size() + rng() % 12, ' ');
    }
    const std::size_t length = rng() % 120;
    while (line.size() < length) {
      switch (rng() % 4) {
        case 0:
          line += static_cast<char>(rng() % 256);
          break;
        case 1:
          line += common[rng() % common.size()];
          break;
        default:
          line += static_cast<char>('A' + rng() % 26);
          break;
      }
    }
    // The copy has no terminator, whereas a std::string keeps a NUL behind its last character that
    // would hide a read one past the end. An empty line gives a zero-length array, which is valid.
    // The view does not own the bytes, so own has to outlive it.
    const std::unique_ptr<char[]> own(new char[line.size()]);
    std::copy(line.begin(), line.end(), own.get());
    const std::string_view view(own.get(), line.size());
    const int width = widths[rng() % std::size(widths)];
    const int expected = judge_by_the_rules(line, width);
    ASSERT_EQ(expected, is_file_entry(view, width))
        << "width " << width << ", line " << testing::PrintToString(line);
    (expected == kFileEntry ? entries : others) += 1;
  }
  // Unlike the test before, lines of all lengths are counted here.
  EXPECT_GT(entries, 1000);
  EXPECT_GT(others, 1000);
}

}  // namespace
}  // namespace tav
