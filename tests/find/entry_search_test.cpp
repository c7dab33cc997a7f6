// tavfind --text and --since: the listings read line by line, in both styles of
// description, with dates of every shape.

#include "find/entry_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "find/find_fixture.h"

namespace tav::test {
namespace {

// Dates and search words are checked first by direct calls to their parsers, then the whole
// tavfind command is run against a small host with two listings. Dates are numbers built as year,
// month, day, so 19940303 sorts as the day does. A plainer reading of entry dates, in the
// reference namespace, judges the real one on random lines. The command tests share a fixture that
// writes both listings before each test. They run tavfind with arguments and compare its exit
// code, its error text and its output, often cut down to listing number and file name; some
// replace a listing first.
TEST(EntryDate, TakesEveryShapeAndTurnsAwayTheRest) {
  struct Case {
    const char* word;
    // Zero can stand for no date because month and day are at least 1. The smallest number a date
    // can give is 101, which the case 0000-01-01 reaches.
    DateNumber expected;  // 0: no date
  } cases[] = {
      {"03-03-94", 19940303},
      {"3/3/94", 19940303},
      {"12-31-1999", 19991231},
      {"1/2/2003", 20030102},
      {"2001-12-24", 20011224},
      {"01-01-80", 19800101},
      {"12-31-79", 20791231},
      {"02-30-99", 19990230},
      {"13-01-95", 0},
      {"00-10-95", 0},
      {"1-32-95", 0},
      {"1-0-95", 0},
      {"12-01/95", 0},
      {"12-1-995", 0},
      {"123-1-95", 0},
      {"2001-1-24", 0},
      {"2001/12/24", 0},
      {"2001-13-01", 0},
      {"12.01.95", 0},
      {"1-2-3-4", 0},
      {"-1-95", 0},
      {"12--95", 0},
      {"30012", 0},
      {"a1-2-95", 0},
      {"12/31/95", 19951231},
      {"1a-02-95", 0},
      {"12-3a-95", 0},
      {"12-31-9:", 0},
      {"12-31-95-", 0},
      {"2001-12-2x", 0},
      {"2001-12/24", 0},
      {"2001/12-24", 0},
      {"0000-01-01", 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(parse_entry_date(c.word).value_or(0), c.expected);
  }
}

TEST(EntryDate, IsTheFirstDateAfterTheName) {
  EXPECT_EQ(entry_date("UTILS.ZIP  100  13-01-95  01-02-95  02-02-96").value_or(0), 19950102u);
  // The name itself is never the date, nor a word of another shape.
  EXPECT_EQ(entry_date("1-2-95  100  no date here").value_or(0), 0u);
  // Tabs part words as blanks do, and the month and day may have one digit: 4/5/2020 is the fifth
  // of April, 20200405.
  EXPECT_EQ(entry_date("A.ZIP\t100\t4/5/2020\tTabs part words").value_or(0), 20200405u);
  EXPECT_FALSE(entry_date("A.ZIP"));
}

// The dates of entry lines as they were first read, word by word, each word
// split at its separators and each part converted on its own: the reference
// that the one-pass reading must agree with.
namespace reference {

// Takes digits only, with no sign or blank, and refuses empty text. The limit on digits also keeps
// the sum small: the callers here ask for four at most, so the value stays below 10000.
std::optional<unsigned> number_of(std::string_view text, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// Days are held to 1 to 31 whatever the month, so 02-30-99 still gives 19990230. Entry lines are
// read this leniently, while a date given to --since must exist.
std::optional<DateNumber> date_number(unsigned year, unsigned month, unsigned day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  return static_cast<DateNumber>(year * 10000 + month * 100 + day);
}

// Two shapes are taken: year first with dashes and full width, or month first with either
// separator. The parts are cut out first and converted after, so a wrong count of separators is
// refused before any digit is read.
std::optional<DateNumber> parse_entry_date(std::string_view word) {
  const std::size_t first = word.find_first_of("-/");
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  const char separator = word[first];
  // Both separators are looked for again, not just the one found first. In 12-01/95 this stops at
  // the slash, which then differs from the dash, and the word is refused.
  const std::size_t second = word.find_first_of("-/", first + 1);
  if (second == std::string_view::npos || word[second] != separator ||
      word.find_first_of("-/", second + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view a = word.substr(0, first);
  const std::string_view b = word.substr(first + 1, second - first - 1);
  const std::string_view c = word.substr(second + 1);
  // Four characters before a dash choose the year-first shape, where month and day need two digits
  // each: 2001-1-24 fails. With slashes, 2001/12/24 goes on to the month-first shape and fails
  // there, as its first part has more than two digits.
  if (a.size() == 4 && separator == '-') {
    const std::optional<unsigned> year = number_of(a, 4);
    const std::optional<unsigned> month = b.size() == 2 ? number_of(b, 2) : std::nullopt;
    const std::optional<unsigned> day = c.size() == 2 ? number_of(c, 2) : std::nullopt;
    if (!year || !month || !day) {
      return std::nullopt;
    }
    return date_number(*year, *month, *day);
  }
  const std::optional<unsigned> month = number_of(a, 2);
  const std::optional<unsigned> day = number_of(b, 2);
  if (!month || !day || (c.size() != 2 && c.size() != 4)) {
    return std::nullopt;
  }
  // The length of this part was checked above to be two or four, so the limit of four digits adds
  // nothing but the test for digits. A year of three digits, as in 12-1-995, has already been
  // refused.
  std::optional<unsigned> year = number_of(c, 4);
  if (!year) {
    return std::nullopt;
  }
  // A year of two digits falls between 1980 and 2079: 80 becomes 1980 and 79 becomes 2079. A year
  // written with four digits is kept as it stands, even 0095.
  if (c.size() == 2) {
    *year += *year >= 80 ? 1900 : 2000;
  }
  return date_number(*year, *month, *day);
}

std::optional<DateNumber> entry_date(std::string_view line) {
  // Starting at the end of the first word is what keeps a name such as 1-2-95 from being read as
  // the date. A line without blanks starts at its own end, and the loop does not run.
  std::size_t at = std::min(line.find_first_of(" \t"), line.size());
  while (at < line.size()) {
    at = std::min(line.find_first_not_of(" \t", at), line.size());
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    // After trailing blanks both positions equal the line's size, so the length test must come
    // before the byte is read. The digit test changes no result, since both shapes begin with a
    // digit; it only saves parsing ordinary words.
    if (end > at && line[at] >= '0' && line[at] <= '9') {
      if (const std::optional<DateNumber> date = parse_entry_date(line.substr(at, end - at))) {
        return date;
      }
    }
    // The end of the word is past its start or at the end of the line, so each round moves forward
    // and the loop ends.
    at = end;
  }
  return std::nullopt;
}

}  // namespace reference

// The seed is fixed, so a failure can be repeated, and the trace shows the line that caused it.
TEST(EntryDate, AgreesWithTheWordByWordReadingOnRandomLines) {
  unsigned state = 20261225;
  const auto next = [&state](std::size_t n) {
    // Unsigned arithmetic may wrap here without harm. The low bits of such a generator repeat
    // after a few steps, so the lowest eight are dropped before the remainder is taken; n must not
    // be zero.
    state = state * 1103515245u + 12345u;
    return static_cast<std::size_t>((state >> 8) % n);
  };
  // Words of groups of digits between separators, now and then with a byte
  // that breaks them, between runs of blanks and tabs.
  const auto word = [&] {
    const char separator = "-/"[next(2)];
    // Two words in three get the three groups a date needs. The others get one to five, so that
    // missing and surplus separators are tried too.
    const std::size_t groups = next(3) == 0 ? next(5) + 1 : 3;
    std::string text;
    for (std::size_t group = 0; group < groups; ++group) {
      if (group > 0) {
        // The comparison is the index: a dash gives 1 and so a slash, a slash gives 0 and so a
        // dash. One separator in ten is swapped this way, which makes mixed words like 12-01/95.
        text += next(10) == 0 ? "-/"[separator == '-'] : separator;
      }
      const bool broken_before = next(20) == 0;
      if (broken_before) {
        // The colon is the byte just after 9 in ASCII, so it shows up a digit test whose upper
        // bound is one too high.
        text += "x.:"[next(3)];
      }
      // Half of the draws give two digits. The rest give none, one, four or five, which covers
      // empty groups, years in full and groups that are too long for either shape.
      const std::size_t digits = "01222245"[next(8)] - '0';
      for (std::size_t d = 0; d < digits; ++d) {
        // A first digit of 0, 1 or 2 keeps many groups within the range of a month or a day. With
        // free digits most words would be refused and few dates compared.
        text += d == 0 ? "0112"[next(4)] : static_cast<char>('0' + next(10));
      }
      if (!broken_before && next(20) == 0) {
        text += "x.:"[next(3)];
      }
    }
    return text;
  };
  std::size_t dated = 0;
  for (int i = 0; i < 100000; ++i) {
    // One line in eight has a date for its name, which neither reading may return.
    std::string line = next(8) == 0 ? "1-2-93" : "NAME.ZIP";
    for (std::size_t n = next(5); n > 0; --n) {
      line += std::string(next(3) + 1, next(4) == 0 ? '\t' : ' ') + word();
    }
    SCOPED_TRACE(line);
    const std::optional<DateNumber> expected = reference::entry_date(line);
    ASSERT_EQ(entry_date(line), expected);
    // A word is also given to the parser directly, because the line reading stops at the first
    // date and passes over words that do not begin with a digit.
    const std::string w = word();
    ASSERT_EQ(parse_entry_date(w), reference::parse_entry_date(w)) << w;
    dated += expected.has_value();
  }
  // Dates were read, not only turned away.
  EXPECT_GT(dated, 1000u);
}

// The day is checked against the calendar: 29 February passes in 2024, a leap year, and fails in
// 2023. Only the full YYYY-MM-DD form is taken, so the shapes allowed in listings, such as
// 03-03-1994, are refused.
TEST(SinceDate, IsADayThatExists) {
  EXPECT_EQ(parse_since_date("1994-03-03").value_or(0), 19940303u);
  EXPECT_EQ(parse_since_date("2024-02-29").value_or(0), 20240229u);
  for (const char* bad : {"2023-02-29", "1994-13-01", "1994-00-10", "1994-04-31", "94-03-03",
                          "1994-3-3", "1994/03/03", "03-03-1994", "", "1994-03-0x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_since_date(bad));
  }
}

TEST(TextWords, SplitAtBlanksAndFoldAsciiAndCp437Letters) {
  // The literals are cut after some escapes because a hex escape takes in all hex digits that
  // follow, and b and e are such digits. Joined up, the bytes would not be the ones meant.
  EXPECT_EQ(text_words("  doS \t\x81"
                       "ber \x87\x61"),
            (std::vector<std::string>{"DOS",
                                      "\x9A"
                                      "BER",
                                      "\x80"
                                      "A"}));
  EXPECT_TRUE(text_words(" \t ").empty());
}

// Pipe style: the description lines stand under the entry, after blanks and a bar.
const std::string kPipes =
    dos("                    Utilities for DOS\n"
        "UTILS15.ZIP     30012  03-03-94  Assorted small utilities\n"
        "                                 | for DOS and OS/2\n"
        "                                 | B\x9A"
        "CHER included\n"
        "README          1024   1/5/1994  Read this first\n"
        "    NOTE.ZIP   100  01-01-99  (a line that looks like an entry, indented)\n"
        "GAME.ZIP        5000   2001-12-24  A game\n"
        "  \t \n"
        "   orphan words after a blank line: utilities\n"
        "| BAR.ZIP  at the first column ends nothing it starts\n"
        "OLD.ZIP         100  13-01-95  a bad date only\n"
        "NODATE.ZIP      100  Utilities without a date\n");

// Indented style, and a heading between entries.
const std::string kIndented =
    dos("TERM310.ZIP  312004  06/30/2025  Terminal program\n"
        "    with zmodem and utilities\n"
        "\tand a tab\n"
        "=== Heading: more utilities ===\n"
        "    after the heading, not a description\n"
        "COMMS.ARJ  100  2026-01-15  Comms \x87\x61 va\n");

// A listing's number in the output is its place in the table written by SetUp: 0 for PIPES.LST and
// 1 for INDENT.LST. The expected strings rest on that order, also in tests that put another text
// under one of the names.
class TavFindText : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.put("BBS/tavxh.dat",
              dos(dir_line("C:\\LISTS\\PIPES.LST", "D:\\FILES\\UTILS\\", "Utilities") + "\n" +
                  dir_line("C:\\LISTS\\INDENT.LST", "D:\\FILES\\COMMS\\", "Comms") + "\n"));
    host_.put("LISTS/PIPES.LST", kPipes);
    host_.put("LISTS/INDENT.LST", kIndented);
  }

  RunResult find(const std::vector<std::string>& args) const { return host_.run("tavfind", args); }

  // "ref:file name" of every match (description lines left out).
  static std::vector<std::string> matches(const RunResult& result) {
    std::vector<std::string> found;
    for (const std::string& line : split_lines(result.out)) {
      // With --full, description lines leave the columns before them empty and so begin with a
      // tab, while a match begins with its listing number.
      if (line.rfind('\t', 0) == 0) {
        continue;
      }
      // The entry line is the last column, so the text after the last tab is taken and cut at its
      // first blank. A row for listing 1 that ends in "TERM310.ZIP  312004  06/30/2025" becomes
      // 1:TERM310.ZIP. This holds only while the entry line has no tab of its own.
      const std::string entry = line.substr(line.rfind('\t') + 1);
      found.push_back(line.substr(0, line.find('\t')) + ":" + entry.substr(0, entry.find(' ')));
    }
    return found;
  }

  HostFixture host_;
};

TEST_F(TavFindText, FindsEntriesByWordsDatesAndNames) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // in listing order
  } cases[] = {
      // A word of the entry line, case-blind, in every listing.
      {{"--text", "utilities"}, {"0:UTILS15.ZIP", "0:NODATE.ZIP", "1:TERM310.ZIP"}},
      // Every word must occur, in the entry line or any description line.
      {{"--text", "assorted OS/2"}, {"0:UTILS15.ZIP"}},
      {{"--text", "assorted zmodem"}, {}},
      {{"--text", "terminal TAB zmodem"}, {"1:TERM310.ZIP"}},
      // A CP437 word typed in UTF-8, in either case.
      {{"--text",
        "b\xc3\xbc"
        "cher"},
       {"0:UTILS15.ZIP"}},
      {{"--text", "\xc3\x87\x41"}, {"1:COMMS.ARJ"}},
      // An indented line that looks like an entry describes the one above it.
      {{"--text", "NOTE.ZIP"}, {"0:README"}},
      {{"--text", "looks"}, {"0:README"}},
      // A line of blanks ends a description; what follows it, or a heading, or
      // a line at the first column, belongs to no entry.
      {{"--text", "orphan"}, {}},
      {{"--text", "heading"}, {}},
      {{"--text", "BAR.ZIP"}, {}},
      // The name counts as a word of the entry line too.
      {{"--text", "game.zip"}, {"0:GAME.ZIP"}},
      // New files: the first date after the name, of any shape.
      {{"--since", "2001-12-24"}, {"0:GAME.ZIP", "1:TERM310.ZIP", "1:COMMS.ARJ"}},
      {{"--since", "2001-12-25"}, {"1:TERM310.ZIP", "1:COMMS.ARJ"}},
      {{"--since", "1994-01-05"},
       {"0:UTILS15.ZIP", "0:README", "0:GAME.ZIP", "1:TERM310.ZIP", "1:COMMS.ARJ"}},
      {{"--since", "1994-03-04"}, {"0:GAME.ZIP", "1:TERM310.ZIP", "1:COMMS.ARJ"}},
      {{"--since", "2027-01-01"}, {}},
      // All that is given must hold.
      {{"--since", "2000-01-01", "--text", "utilities"}, {"1:TERM310.ZIP"}},
      {{"--text", "utilities", "UTILS*"}, {"0:UTILS15.ZIP"}},
      {{"--since", "1980-01-01", "*.ARJ", "README."}, {"0:README", "1:COMMS.ARJ"}},
      {{"--text", "utilities", "NOSUCH"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult result = find(c.args);
    // Finding nothing exits with 1 but is no error: standard error stays empty in both cases.
    EXPECT_EQ(result.exit_code, c.expected.empty() ? 1 : 0);
    EXPECT_EQ(matches(result), c.expected);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(TavFindText, PrintsAsNameLookupsDoWithTheDescriptionOnRequest) {
  // The word stands only in the description, yet without --full just the entry line is printed.
  RunResult result = find({"--text", "zmodem"});
  EXPECT_EQ(result.out,
            "1\tC:\\LISTS\\INDENT.LST\tD:\\FILES\\COMMS\\\t"
            "TERM310.ZIP  312004  06/30/2025  Terminal program\n");
  // Three tabs fill the columns for number, listing and directory. The second description line has
  // four, since its own leading tab is kept.
  result = find({"--full", "--text", "zmodem"});
  EXPECT_EQ(result.out,
            "1\tC:\\LISTS\\INDENT.LST\tD:\\FILES\\COMMS\\\t"
            "TERM310.ZIP  312004  06/30/2025  Terminal program\n"
            "\t\t\t    with zmodem and utilities\n"
            "\t\t\t\tand a tab\n");
  // The three are GAME.ZIP, TERM310.ZIP and COMMS.ARJ. A count of zero is still printed, but exits
  // with 1 as a search without matches does.
  result = find({"--count", "--since", "2001-01-01"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "3\n");
  result = find({"--count", "--text", "nowhere"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "0\n");
  // JSON output is UTF-8, so the listing's byte 9A comes out as C3 9C, and backslashes are
  // doubled. The position is worked out from the listing text, so it follows when that text is
  // edited.
  result = find({"--json", "--full", "--text", "os/2"});
  EXPECT_EQ(
      result.out,
      "{\"ref\":0,\"listing\":\"C:\\\\LISTS\\\\PIPES.LST\",\"files\":\"D:\\\\FILES\\\\UTILS\\\\\","
      "\"position\":" +
          std::to_string(line_position(kPipes, "UTILS15.ZIP")) +
          ",\"name\":\"UTILS15.ZIP\",\"line\":\"UTILS15.ZIP     30012  03-03-94  Assorted "
          "small utilities\",\"desc\":[\"                                 | for DOS and "
          "OS/2\",\"                                 | B\xC3\x9C"
          "CHER included\"]}\n");
}

TEST_F(TavFindText, AnEntryAndItsDescriptionPastTheWrapOfSixtyFourKilobytes) {
  std::string big = kPipes;
  // The size asked for is 135536, past two wraps of a 16-bit offset at 131072. An offset cut to 16
  // bits would point near 4464, into the earlier text, and print the wrong line.
  pad_to(&big, 65536 + 70000);
  big +=
      dos("FAR.ZIP  100  05-05-05  Far away\n"
          "    described where the offset wraps\n");
  host_.put("LISTS/PIPES.LST", big);
  // The word comes from the description and the date from the entry line, so both must be read
  // beyond the wrap. The date equals the one asked for, which shows that the bound is inclusive.
  const RunResult result = find({"--full", "--text", "wraps", "--since", "2005-05-05"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "0\tC:\\LISTS\\PIPES.LST\tD:\\FILES\\UTILS\\\tFAR.ZIP  100  05-05-05  Far away\n"
            "\t\t\t    described where the offset wraps\n");
}

TEST_F(TavFindText, ALineLongerThanAPieceIsOneLine) {
  // Both search words stand behind 400 letters, one at the end of the entry line and one at the
  // end of its description. Neither is found if a long line is cut short, and the rest of one must
  // not be taken for a new line.
  const std::string tail(400, 'x');
  host_.put("LISTS/INDENT.LST",
            dos("LONG.ZIP  100  01-01-01  " + tail + " needle\n" + "    " + tail + " second\n"));
  const RunResult result = find({"--text", "needle second"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(matches(result), std::vector<std::string>{"1:LONG.ZIP"});
}

TEST_F(TavFindText, BadArgumentsAndListingsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string expected_err;  // the start of the one line on standard error
  } cases[] = {
      {{"--since", "1994-02-30"}, "tavfind: --since 1994-02-30: not a date as YYYY-MM-DD"},
      {{"--since", "03-03-94"}, "tavfind: --since 03-03-94: not a date as YYYY-MM-DD"},
      {{"--since"}, "tavfind: --since needs a DATE"},
      {{"--text"}, "tavfind: --text needs WORDS"},
      {{"--text", "  "}, "tavfind: --text needs at least one word"},
      {{"--stale", "--text", "x"}, "tavfind: --stale takes no --text or --since"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult result = find(c.args);
    EXPECT_EQ(result.exit_code, 2);
    // With no output and an exit code of 2, a bad argument cannot be mistaken for a search that
    // found nothing, which exits with 1.
    EXPECT_EQ(result.out, "");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message free.
    EXPECT_EQ(result.err.rfind(c.expected_err, 0), 0u) << result.err;
    EXPECT_EQ(split_lines(result.err).size(), 1u) << result.err;
  }
}

TEST_F(TavFindText, AWordIsFoundAtEveryColumnOfLinesOfEveryLength) {
  // A description line of blanks or a tab, `column` letters, what is looked
  // at, and `tail` letters more: the word is found wherever it stands whole,
  // in either case, and never where a byte of it differs or the line ends in it.
  enum Word { Modem, Bucher, Qz };
  struct Variant {
    const char* text;
    Word word;
    bool found;
  } variants[] = {{"MoDeM", Modem, true},
                  {"modem", Modem, true},
                  {"modXm", Modem, false},
                  {"mo dem", Modem, false},
                  {"mode", Modem, false},
                  {"B\x9a"
                   "cHER",
                   Bucher, true},
                  {"b\x81"
                   "chex",
                   Bucher, false},
                  {"qZ", Qz, true},
                  {"q", Qz, false}};
  std::string listing;
  std::vector<std::string> expected_modem;
  // Listing 0 is searched before listing 1 and already holds this word, so its entry must come
  // first.
  std::vector<std::string> expected_bucher = {"0:UTILS15.ZIP"};  // in the other listing
  std::vector<std::string> expected_qz;
  int entry = 0;
  for (const Variant& v : variants) {
    // The nine variants at 41 columns with four tails make 1476 entries. The filling letters x and
    // y occur in none of the three words, so they cannot complete a broken one.
    for (std::size_t column = 0; column <= 40; ++column) {
      // A tail of 0 puts the last byte of the word right before the line end, where a comparison
      // that runs past the line would show.
      for (const std::size_t tail : {0, 1, 5, 17}) {
        const std::string name = "E" + std::to_string(entry++) + ".ZIP";
        std::string padded_name = name;
        // The longest name, E1475.ZIP, has nine characters, so this pads and never cuts.
        padded_name.resize(13, ' ');
        listing += padded_name + "100  01-01-94  An entry\n";
        listing += (column % 2 == 0 ? "      " : "\t") + std::string(column, 'x') + v.text +
                   std::string(tail, 'y') + "\n";
        // Names are added in the order the entries are written, which is the order tavfind prints
        // them in, so the lists can be compared as they are.
        if (v.found) {
          (v.word == Modem    ? expected_modem
           : v.word == Bucher ? expected_bucher
                              : expected_qz)
              .push_back("1:" + name);
        }
      }
    }
  }
  host_.put("LISTS/INDENT.LST", dos(listing));
  EXPECT_EQ(matches(find({"--text", "modem"})), expected_modem);
  // The word is typed in UTF-8 and in small letters, while the listing holds it in code page 437
  // and mixed case; it must match after both are brought to one form.
  EXPECT_EQ(matches(find({"--text",
                          "b\xc3\xbc"
                          "cher"})),
            expected_bucher);
  EXPECT_EQ(matches(find({"--text", "QZ"})), expected_qz);
}

TEST_F(TavFindText, AListingThatIsMissingOrAPipeIsReportedAndTheOthersSearched) {
  // The table still names the listing, so the search meets a path that does not open. The other
  // listing keeps its number 1.
  std::remove(host_.c("LISTS/PIPES.LST").c_str());
  RunResult result = find({"--text", "utilities"});
  // An unreadable listing gives exit code 2 even though a match was printed from the other one.
  EXPECT_EQ(result.exit_code, 2);
  // Only the start is compared, as the reason after it is not fixed here. The message for the pipe
  // below is compared whole.
  EXPECT_EQ(result.err.rfind("tavfind: listing 0: C:\\LISTS\\PIPES.LST: ", 0), 0u) << result.err;
  EXPECT_EQ(matches(result), std::vector<std::string>{"1:TERM310.ZIP"});
#ifndef _WIN32
  // The pipe can take this path because the listing was removed above; mkfifo fails when the name
  // exists. Windows has no such call, hence the condition around this part.
  ASSERT_EQ(0, mkfifo(host_.c("LISTS/PIPES.LST").c_str(), 0644));
  // No writer ever comes: a search that read the pipe would wait for ever.
  result = find({"--text", "utilities"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err, "tavfind: listing 0: C:\\LISTS\\PIPES.LST: not a regular file\n");
  EXPECT_EQ(matches(result), std::vector<std::string>{"1:TERM310.ZIP"});
#endif
}

}  // namespace
}  // namespace tav::test
