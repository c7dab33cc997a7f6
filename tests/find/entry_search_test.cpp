// tavfind --text and --since: the listings read line by line, in both styles of
// description, with dates of every shape.

#include "find/entry_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "find/find_fixture.h"

namespace tav::test {
namespace {

TEST(EntryDate, TakesEveryShapeAndTurnsAwayTheRest) {
  struct Case {
    const char* word;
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
  EXPECT_EQ(entry_date("A.ZIP\t100\t4/5/2020\tTabs part words").value_or(0), 20200405u);
  EXPECT_FALSE(entry_date("A.ZIP"));
}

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
      if (line.rfind('\t', 0) == 0) {
        continue;
      }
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
    EXPECT_EQ(result.exit_code, c.expected.empty() ? 1 : 0);
    EXPECT_EQ(matches(result), c.expected);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(TavFindText, PrintsAsNameLookupsDoWithTheDescriptionOnRequest) {
  RunResult result = find({"--text", "zmodem"});
  EXPECT_EQ(result.out,
            "1\tC:\\LISTS\\INDENT.LST\tD:\\FILES\\COMMS\\\t"
            "TERM310.ZIP  312004  06/30/2025  Terminal program\n");
  result = find({"--full", "--text", "zmodem"});
  EXPECT_EQ(result.out,
            "1\tC:\\LISTS\\INDENT.LST\tD:\\FILES\\COMMS\\\t"
            "TERM310.ZIP  312004  06/30/2025  Terminal program\n"
            "\t\t\t    with zmodem and utilities\n"
            "\t\t\t\tand a tab\n");
  result = find({"--count", "--since", "2001-01-01"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "3\n");
  result = find({"--count", "--text", "nowhere"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "0\n");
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
  pad_to(&big, 65536 + 70000);
  big +=
      dos("FAR.ZIP  100  05-05-05  Far away\n"
          "    described where the offset wraps\n");
  host_.put("LISTS/PIPES.LST", big);
  const RunResult result = find({"--full", "--text", "wraps", "--since", "2005-05-05"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "0\tC:\\LISTS\\PIPES.LST\tD:\\FILES\\UTILS\\\tFAR.ZIP  100  05-05-05  Far away\n"
            "\t\t\t    described where the offset wraps\n");
}

TEST_F(TavFindText, ALineLongerThanAPieceIsOneLine) {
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
    EXPECT_EQ(result.out, "");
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
  std::vector<std::string> expected_bucher = {"0:UTILS15.ZIP"};  // in the other listing
  std::vector<std::string> expected_qz;
  int entry = 0;
  for (const Variant& v : variants) {
    for (std::size_t column = 0; column <= 40; ++column) {
      for (const std::size_t tail : {0, 1, 5, 17}) {
        const std::string name = "E" + std::to_string(entry++) + ".ZIP";
        std::string padded_name = name;
        padded_name.resize(13, ' ');
        listing += padded_name + "100  01-01-94  An entry\n";
        listing += (column % 2 == 0 ? "      " : "\t") + std::string(column, 'x') + v.text +
                   std::string(tail, 'y') + "\n";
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
  EXPECT_EQ(matches(find({"--text",
                          "b\xc3\xbc"
                          "cher"})),
            expected_bucher);
  EXPECT_EQ(matches(find({"--text", "QZ"})), expected_qz);
}

TEST_F(TavFindText, AListingThatIsMissingOrAPipeIsReportedAndTheOthersSearched) {
  std::remove(host_.c("LISTS/PIPES.LST").c_str());
  RunResult result = find({"--text", "utilities"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err.rfind("tavfind: listing 0: C:\\LISTS\\PIPES.LST: ", 0), 0u) << result.err;
  EXPECT_EQ(matches(result), std::vector<std::string>{"1:TERM310.ZIP"});
#ifndef _WIN32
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
