// tavfind run as a program on a small host: drive C: holds tavxh.dat, the
// listings and an index made record by record from the listings' known lines.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "find/find_fixture.h"

namespace tav::test {
namespace {

const std::string kDir1 =
    dos("                    Utilities\n"
        "UTILS15.ZIP     30012  03-03-94  Assorted small utilities\n"
        "UTILS15.ARJ     29000  03-03-94  The same, packed with ARJ\n"
        "UTILITY.EXE      1000  01-01-94  One utility\n"
        "README           1024  01-05-94  Read this first\n"
        "LONGNAME1.ZIP     100  01-01-94  First long name\n"
        "LONGNAME2.ZIP     200  01-01-94  Second long name\n"
        "ATILS7.ZIP        300  01-01-94  Starts with A\n"
        "   | and goes on here\n"
        "+ and here\n"
        "\n"
        "   | but not here\n");

const std::string kDir2 =
    dos("UTILS15.ZIP     30012  03-03-94  Copy in comms\n"
        "TERM310.ZIP    312004  06-30-93  Terminal program\n");

class TavFind : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.put("BBS/tavxh.dat",
              dos(dir_line("C:\\LISTS\\UPLOAD.LST", "D:\\UPLOAD\\", "Uploads") + "\n" +
                  dir_line("C:\\LISTS\\DIR1.LST", "D:\\FILES\\UTILS\\", "Utilities") + "\n" +
                  dir_line("C:\\LISTS\\DIR2.LST", "D:\\FILES\\COMMS\\", "Communications") + "\n"));
    host_.put("LISTS/UPLOAD.LST", dos("Nothing uploaded yet\n"));
    host_.put("LISTS/DIR1.LST", kDir1);
    host_.put("LISTS/DIR2.LST", kDir2);
    records_ = {
        {"UTILS15", 1, line_position(kDir1, "UTILS15.ZIP")},
        {"UTILS15", 1, line_position(kDir1, "UTILS15.ARJ")},
        {"UTILITY", 1, line_position(kDir1, "UTILITY.EXE")},
        {"README", 1, line_position(kDir1, "README")},
        {"LONGNAME", 1, line_position(kDir1, "LONGNAME1")},
        {"LONGNAME", 1, line_position(kDir1, "LONGNAME2")},
        {"ATILS7", 1, line_position(kDir1, "ATILS7")},
        {"UTILS15", 2, line_position(kDir2, "UTILS15.ZIP")},
        {"TERM310", 2, line_position(kDir2, "TERM310.ZIP")},
    };
    write_index();
  }

  void write_index() { host_.put("BBS/xh.xdb", index_bytes(records_)); }

  RunResult find(const std::vector<std::string>& args) const { return host_.run("tavfind", args); }

  // "ref:file name" of every match, in output order.
  static std::vector<std::string> matches(const RunResult& result) {
    std::vector<std::string> found;
    for (const std::string& line : split_lines(result.out)) {
      const std::size_t tab1 = line.find('\t');
      const std::size_t tab3 = line.rfind('\t');
      if (tab1 == 0) {
        continue;  // a description line
      }
      const std::string entry = line.substr(tab3 + 1);
      found.push_back(line.substr(0, tab1) + ":" + entry.substr(0, entry.find(' ')));
    }
    return found;
  }

  HostFixture host_;
  std::vector<RecordFields> records_;
};

TEST_F(TavFind, PrintsListingFilesDirectoryAndTheEntryLine) {
  const RunResult result = find({"UTILS15.ZIP"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "1\tC:\\LISTS\\DIR1.LST\tD:\\FILES\\UTILS\\\t"
            "UTILS15.ZIP     30012  03-03-94  Assorted small utilities\n"
            "2\tC:\\LISTS\\DIR2.LST\tD:\\FILES\\COMMS\\\t"
            "UTILS15.ZIP     30012  03-03-94  Copy in comms\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(TavFind, MatchesDosNamesAndPatterns) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> expected;  // in index order
  } cases[] = {
      // An exact name, found in both listings that hold it.
      {{"UTILS15.ZIP"}, {"1:UTILS15.ZIP", "2:UTILS15.ZIP"}},
      // No dot: any extension; case does not matter.
      {{"utils15"}, {"1:UTILS15.ZIP", "1:UTILS15.ARJ", "2:UTILS15.ZIP"}},
      // A prefix pattern.
      {{"UTIL*"}, {"1:UTILITY.EXE", "1:UTILS15.ZIP", "1:UTILS15.ARJ", "2:UTILS15.ZIP"}},
      // A leading wildcard: the whole index, the extension checked in the listing.
      {{"*.ARJ"}, {"1:UTILS15.ARJ"}},
      {{"?TILS*.*"}, {"1:ATILS7.ZIP", "1:UTILS15.ZIP", "1:UTILS15.ARJ", "2:UTILS15.ZIP"}},
      {{"U?ILS15.z?p"}, {"1:UTILS15.ZIP", "2:UTILS15.ZIP"}},
      // '?' at the end of a part matches no character as well.
      {{"UTILS15?.ZIP"}, {"1:UTILS15.ZIP", "2:UTILS15.ZIP"}},
      // A name that ends in a dot: only names without an extension.
      {{"README."}, {"1:README"}},
      {{"UTILS15."}, {}},
      {{"README.TXT"}, {}},
      // A name longer than the 8 characters of the index is checked in full.
      {{"LONGNAME2.ZIP"}, {"1:LONGNAME2.ZIP"}},
      {{"LONGNAME"}, {}},
      // Index order: LONGNAME2 at byte 297 sorts before LONGNAME1 at byte 247,
      // since the offset is kept low byte first (0x29 before 0xF7).
      {{"LONGNAME*"}, {"1:LONGNAME2.ZIP", "1:LONGNAME1.ZIP"}},
      // Several names: every match once, in index order.
      {{"UTILS15.ZIP", "UTIL*", "ATILS7.ZIP"},
       {"1:ATILS7.ZIP", "1:UTILITY.EXE", "1:UTILS15.ZIP", "1:UTILS15.ARJ", "2:UTILS15.ZIP"}},
      {{"NOSUCH.ZIP"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front());
    const RunResult result = find(c.names);
    EXPECT_EQ(result.exit_code, c.expected.empty() ? 1 : 0);
    EXPECT_EQ(matches(result), c.expected);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(TavFind, CountsMatches) {
  RunResult result = find({"--count", "UTIL*"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "4\n");
  result = find({"--count", "NOSUCH"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "0\n");
}

TEST_F(TavFind, DescriptionLinesFollowTheEntry) {
  const RunResult result = find({"-d", "ATILS7.ZIP"});
  EXPECT_EQ(result.exit_code, 0);
  // The blank line ends the description; the line after it belongs to nothing.
  EXPECT_EQ(result.out,
            "1\tC:\\LISTS\\DIR1.LST\tD:\\FILES\\UTILS\\\t"
            "ATILS7.ZIP        300  01-01-94  Starts with A\n"
            "\t\t\t   | and goes on here\n"
            "\t\t\t+ and here\n");
  // An entry followed by another entry has none.
  EXPECT_EQ(split_lines(find({"--desc", "README"}).out).size(), 1u);
  EXPECT_EQ(find({"--full", "ATILS7.ZIP"}).out, result.out);
}

TEST_F(TavFind, EntryPastTheWrapOfTheOffsetIsFound) {
  std::string big = dos("FIRST.ZIP   100  01-01-94  At the start\n");
  pad_to(&big, 4464);
  big += dos("OTHER.ZIP   100  01-01-94  Another entry where the offset points\n");
  pad_to(&big, 10000);
  big += dos("TWIN.ZIP    100  01-01-94  First of two with one record value\n");
  pad_to(&big, 14464 - 5);
  // MIDDLE.ZIP stands at 14464 + 65536, but not at the start of a line.
  pad_to(&big, 70000);
  big += dos("BIGFILE.ZIP 100  01-01-94  Past 64 KiB\n");
  pad_to(&big, 75536);
  big += dos("TWIN.ARJ    100  01-01-94  Second of two with one record value\n");
  pad_to(&big, 80000 - 5);
  big += dos("=-=  MIDDLE.ZIP  inside a line\n");
  // A line longer than a 159-character piece: its next piece is an entry.
  const std::size_t piece_at = big.size() + 159;
  big += std::string(159, '=') + dos("PIECE.ZIP   100  01-01-94  Second piece of a long line\n");
  host_.put("LISTS/DIR2.LST", big);
  records_ = {
      {"FIRST", 2, 0},    {"OTHER", 2, 4464},   {"TWIN", 2, 10000},     {"BIGFILE", 2, 70000},
      {"TWIN", 2, 75536}, {"MIDDLE", 2, 80000}, {"PIECE", 2, piece_at},
  };
  write_index();

  RunResult result = find({"BIGFILE.ZIP"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out,
            "2\tC:\\LISTS\\DIR2.LST\tD:\\FILES\\COMMS\\\t"
            "BIGFILE.ZIP 100  01-01-94  Past 64 KiB\n");
  // Two identical records: each takes its own line.
  EXPECT_EQ(matches(find({"TWIN"})), (std::vector<std::string>{"2:TWIN.ZIP", "2:TWIN.ARJ"}));
  EXPECT_EQ(matches(find({"PIECE.ZIP"})), std::vector<std::string>{"2:PIECE.ZIP"});
  EXPECT_EQ(matches(find({"OTHER.ZIP"})), std::vector<std::string>{"2:OTHER.ZIP"});

  result = find({"--json", "BIGFILE.ZIP"});
  EXPECT_NE(result.out.find("\"position\":70000"), std::string::npos) << result.out;

  result = find({"MIDDLE.ZIP"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "tavfind: C:\\LISTS\\DIR2.LST: the entry MIDDLE (listing 2, offset 14464) is gone: "
            "the listing has changed since the index was built\n");
}

TEST_F(TavFind, AListingReadWholeGivesTheLinesThatTheProbesGive) {
  // More records than kProbedRecords point into a listing past 64 KiB: the
  // lookup reads it once from its start instead of probing every wrap.
  std::string big = dos("FIRST.ZIP   100  01-01-94  At the start\n");
  pad_to(&big, 10000);
  big += dos("TWIN.ZIP    100  01-01-94  First of two with one record value\n");
  pad_to(&big, 14464 - 5);
  pad_to(&big, 75536);
  big += dos("TWIN.ARJ    100  01-01-94  Second of two with one record value\n");
  pad_to(&big, 80000 - 5);
  big += dos("=-=  MIDDLE.ZIP  inside a line\n");
  const std::size_t piece_at = big.size() + 159;
  big += std::string(159, '=') + dos("PIECE.ZIP   100  01-01-94  Second piece of a long line\n");
  records_ = {{"FIRST", 2, 0},
              {"TWIN", 2, 10000},
              {"TWIN", 2, 75536},
              {"MIDDLE", 2, 80000},
              {"PIECE", 2, piece_at}};
  std::vector<std::string> names = {"FIRST.ZIP", "TWIN", "MIDDLE.ZIP", "PIECE.ZIP"};
  for (int i = 0; i < 30; ++i) {
    const std::string name = "FILL" + std::to_string(i);
    pad_to(&big, 90000 + 4000 * static_cast<std::size_t>(i));
    records_.push_back({name, 2, big.size()});
    names.push_back(name);
    big += dos(name + ".ZIP   100  01-01-94  Filler past the wrap\n");
  }
  host_.put("LISTS/DIR2.LST", big);
  write_index();

  // What the records of one name each give, looked up alone (by probes).
  std::vector<std::string> expected;
  std::string expected_err;
  for (const std::string& name : names) {
    const RunResult alone = find({"--json", name});
    for (const std::string& line : split_lines(alone.out)) {
      if (line.find("\"ref\":2") != std::string::npos) {
        expected.push_back(line);
      }
    }
    expected_err += alone.err;
  }
  ASSERT_EQ(expected.size(), 34u);
  RunResult result = find({"--json", "*"});
  std::vector<std::string> found;
  for (const std::string& line : split_lines(result.out)) {
    if (line.find("\"ref\":2") != std::string::npos) {
      found.push_back(line);
    }
  }
  std::sort(expected.begin(), expected.end());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(result.err, expected_err);
  EXPECT_NE(result.err.find("MIDDLE"), std::string::npos);
  // The two identical records take their lines in turn.
  EXPECT_EQ(matches(find({"TWIN", "FILL*"})).front(), "2:FILL0.ZIP");
  const std::vector<std::string> all = matches(find({"*"}));
  const auto twin = std::find(all.begin(), all.end(), "2:TWIN.ZIP");
  ASSERT_NE(twin, all.end());
  EXPECT_EQ(*(twin + 1), "2:TWIN.ARJ");
}

TEST_F(TavFind, AListingReadWholeGivesEachRunItsLinesInTurn) {
  // Four identical records DUP at offset 1000, three lines that give them (one
  // per wrap) and one of another name at the same offset: the run takes the
  // three lines by position and its fourth record is gone; thirty fillers send
  // the lookups of "*" through the listing read whole, DUP alone through probes.
  std::string big;
  for (std::size_t wrap = 0; wrap < 4; ++wrap) {
    pad_to(&big, 1000 + 65536 * wrap);
    const char* const names[] = {"DUP.ZIP", "DUP.ARJ", "OTHER.ZIP", "DUP.LZH"};
    big += dos(std::string(names[wrap]) + "   100  01-01-94  At offset 1000\n");
  }
  std::vector<RecordFields> dups(4, RecordFields{"DUP", 2, 1000});
  records_ = dups;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "FILL" + std::to_string(i);
    pad_to(&big, 4 * 65536 + 4000 * static_cast<std::size_t>(i));
    records_.push_back({name, 2, big.size()});
    big += dos(name + ".ZIP   100  01-01-94  Filler\n");
  }
  host_.put("LISTS/DIR2.LST", big);
  write_index();

  const std::vector<std::string> in_turn = {"2:DUP.ZIP", "2:DUP.ARJ", "2:DUP.LZH"};
  const RunResult probed = find({"DUP"});
  EXPECT_EQ(matches(probed), in_turn);
  // More patterns than the table keeps answers for: the names are matched anew.
  std::vector<std::string> many = {"DUP", "FILL*"};
  for (int i = 0; i < 70; ++i) {
    many.push_back("NONE" + std::to_string(i) + ".ZIP");
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"*"}, std::vector<std::string>{"DUP", "FILL*"}, many}) {
    SCOPED_TRACE(args.size());
    const RunResult whole = find(args);
    const std::vector<std::string> found = matches(whole);
    ASSERT_EQ(found.size(), 33u);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.begin() + 3), in_turn);
    EXPECT_EQ(whole.err, probed.err);
    EXPECT_NE(whole.err.find("DUP (listing 2, offset 1000) is gone"), std::string::npos);
  }
  EXPECT_EQ(find({"--count", "*"}).out, "33\n");
  EXPECT_EQ(find({"--count", "DUP.A*", "FILL1*"}).out, "12\n");
}

TEST_F(TavFind, ListingNumberPastTheWrapIsFound) {
  // The record keeps 65537 as 1; listing 1 has no TERM310, listing 65537 has.
  std::string list = dos(dir_line("C:\\LISTS\\UPLOAD.LST", "D:\\UPLOAD\\", "Uploads") + "\n" +
                         dir_line("C:\\LISTS\\DIR1.LST", "D:\\FILES\\UTILS\\", "Utilities") + "\n");
  for (int i = 2; i < 65537; ++i) {
    list += "\r\n";
  }
  list += dos(dir_line("C:\\LISTS\\DIR2.LST", "D:\\FILES\\COMMS\\", "Comms") + "\n");
  host_.put("BBS/tavxh.dat", list);
  records_ = {{"TERM310", 65537, line_position(kDir2, "TERM310.ZIP")}};
  write_index();
  const RunResult result = find({"TERM310.ZIP"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(matches(result), std::vector<std::string>{"65537:TERM310.ZIP"});
  EXPECT_EQ(result.err, "");
}

TEST_F(TavFind, ListingEditedAfterTheBuildNeverGivesAnotherLine) {
  struct Case {
    const char* what;
    std::string dir1;
    std::vector<std::string> expected;
    std::size_t gone_lines;
  } cases[] = {
      // Every later line moved by 7 bytes: the old offsets fall on a rule and
      // inside a line.
      {"a line inserted",
       dos("                    Utilities\n=====\n") +
           kDir1.substr(line_position(kDir1, "UTILS15")),
       {"2:UTILS15.ZIP"},
       2},
      // UTILS15.ARJ now stands where UTILS15.ZIP stood; UTILITY.EXE where it stood.
      {"a line removed",
       kDir1.substr(0, line_position(kDir1, "UTILS15.ZIP")) +
           kDir1.substr(line_position(kDir1, "UTILS15.ARJ")),
       {"2:UTILS15.ZIP"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.put("LISTS/DIR1.LST", c.dir1);
    const RunResult result = find({"UTILS15.ZIP"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(matches(result), c.expected);
    const std::vector<std::string> notes = split_lines(result.err);
    EXPECT_EQ(notes.size(), c.gone_lines) << result.err;
    for (const std::string& note : notes) {
      EXPECT_EQ(
          note.rfind("tavfind: C:\\LISTS\\DIR1.LST: the entry UTILS15 (listing 1, offset ", 0), 0u)
          << note;
    }
  }
}

#if !defined(_WIN32)  // the host's python3 reads the output back
TEST_F(TavFind, JsonParsesBackWithCp437AsUtf8) {
  const char* python = "/usr/bin/python3";
  struct stat st;
  if (stat(python, &st) != 0) {
    GTEST_SKIP() << "no python3 to parse the JSON";
  }
  host_.put("LISTS/DIR2.LST",
            dos("GR\x9A\xE1\x45.ZIP  9  01-01-94  Gr\x81\xE1\x65 \"quoted\" back\\slash\ttab \xB3\n"
                "   | costs 5\x9B\n"));
  records_ = {{"GR\x9A\xE1\x45", 2, 0}};
  write_index();
  const RunResult result = find({"--json", "-d", "GR*"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  host_.put("out.json", result.out);

  RunRequest request;
  request.program = python;
  request.args = {"-c",
                  "import json,sys\n"
                  "for line in open(sys.argv[1], encoding='utf-8'):\n"
                  "    print(json.dumps(json.loads(line), sort_keys=True))\n",
                  host_.c("out.json")};
  const RunResult parsed = run_program(request);
  ASSERT_EQ(parsed.exit_code, 0) << parsed.err;
  EXPECT_EQ(parsed.out,
            "{\"desc\": [\"   | costs 5\\u00a2\"], \"files\": \"D:\\\\FILES\\\\COMMS\\\\\", "
            "\"line\": \"GR\\u00dc\\u00dfE.ZIP  9  01-01-94  Gr\\u00fc\\u00dfe \\\"quoted\\\" "
            "back\\\\slash\\ttab \\u2502\", \"listing\": \"C:\\\\LISTS\\\\DIR2.LST\", "
            "\"name\": \"GR\\u00dc\\u00dfE.ZIP\", \"position\": 0, \"ref\": 2}\n");
}
#endif

TEST_F(TavFind, APatternTypedInUtf8MatchesTheCp437NameItShows) {
  host_.put("LISTS/DIR2.LST", dos("AB\x8E"
                                  "C.ZIP  9  01-01-94  A name with a CP437 letter\n"));
  records_ = {
      {"AB\x8E"
       "C",
       2, 0}};
  write_index();
  struct Case {
    const char* what;
    std::string pattern;
    int exit_code;
  };
  const Case cases[] = {
      {"UTF-8, as the JSON output shows it",
       "AB\xC3\x84"
       "C.ZIP",
       0},
      {"UTF-8 with a wildcard", "AB\xC3\x84*", 0},
      {"the CP437 byte itself",
       "AB\x8E"
       "C.ZIP",
       0},
      {"another letter",
       "AB\xC3\x96"
       "C.ZIP",
       1},
      {"a character CP437 lacks",
       "AB\xE2\x82\xAC"
       "C.ZIP",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = find({"--count", c.pattern});
    EXPECT_EQ(c.exit_code, result.exit_code) << result.err;
    EXPECT_EQ(c.exit_code == 0 ? "1\n" : "0\n", result.out);
  }
}

#if !defined(_WIN32)  // a named pipe in the file system
TEST_F(TavFind, AListingThatIsAPipeIsReportedWithoutWaiting) {
  std::filesystem::remove(host_.c("LISTS/DIR2.LST"));
  ASSERT_EQ(0, mkfifo(host_.c("LISTS/DIR2.LST").c_str(), 0644));
  // No writer ever comes: a lookup that opened the pipe would wait for ever.
  const RunResult result = find({"UTILS15.ZIP"});
  EXPECT_EQ(2, result.exit_code);
  EXPECT_NE(std::string::npos, result.err.find("C:\\LISTS\\DIR2.LST: not a regular file"))
      << result.err;
  EXPECT_NE(std::string::npos, result.out.find("C:\\LISTS\\DIR1.LST")) << result.out;
}
#endif

TEST_F(TavFind, ErrorsExitWithTwoAndOneLine) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string expected_err;  // the start of the one line on standard error
  } cases[] = {
      {"no TAVDIR", {"X"}, "tavfind: TAVDIR is not set"},
      {"no index", {"X"}, "tavfind: C:\\BBS\\xh.xdb: "},
      {"a damaged index", {"X"}, "tavfind: C:\\BBS\\xh.xdb: size 118 is not a multiple of 13"},
      {"no tavxh.dat", {"X"}, "tavfind: C:\\BBS\\tavxh.dat: "},
      {"a record for listing 5 of three",
       {"X"},
       "tavfind: C:\\BBS\\tavxh.dat has no line for listing 5 of the index"},
      {"a listing that does not open",
       {"UTILS15.ZIP"},
       "tavfind: listing 2: C:\\LISTS\\DIR2.LST: "},
      {"an unknown option", {"-x", "X"}, "tavfind: unknown option -x"},
      {"no NAME", {"-d"}, "tavfind: no NAME given"},
      {"an empty NAME", {""}, "tavfind: an empty NAME names no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.env["TAVDIR"] = "C:\\BBS";
    SetUp();
    const std::string what = c.what;
    if (what == "no TAVDIR") {
      host_.env.erase("TAVDIR");
    } else if (what == "no index") {
      std::remove(host_.c("BBS/xh.xdb").c_str());
    } else if (what == "a damaged index") {
      host_.put("BBS/xh.xdb", index_bytes(records_) + "X");  // 9 records and a byte
    } else if (what == "no tavxh.dat") {
      std::remove(host_.c("BBS/tavxh.dat").c_str());
    } else if (what == "a record for listing 5 of three") {
      records_.push_back({"X", 5, 0});
      write_index();
    } else if (what == "a listing that does not open") {
      std::remove(host_.c("LISTS/DIR2.LST").c_str());
    }
    const RunResult result = find(c.args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err.rfind(c.expected_err, 0), 0u) << result.err;
    EXPECT_EQ(split_lines(result.err).size(), 1u) << result.err;
    if (what == "a listing that does not open") {
      // The other listing's match still stands.
      EXPECT_EQ(matches(result), std::vector<std::string>{"1:UTILS15.ZIP"});
    } else {
      EXPECT_EQ(result.out, "");
    }
  }
}

TEST_F(TavFind, HelpGoesToStandardOutput) {
  const RunResult result = find({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.rfind("Usage: tavfind [options] NAME...\n", 0), 0u);
  EXPECT_EQ(result.err, "");
  const RunResult version = find({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("tavfind ", 0), 0u);
}

TEST_F(TavFind, StaleSaysWhetherTavindexWouldRebuildAndWhy) {
  const long long listed = 1700000000;
  const auto make_current = [&] {
    for (const char* file :
         {"BBS/tavxh.dat", "LISTS/UPLOAD.LST", "LISTS/DIR1.LST", "LISTS/DIR2.LST"}) {
      set_mtime(host_.c(file), listed);
    }
    set_mtime(host_.c("BBS/xh.xdb"), listed + 60);
  };
  make_current();
  RunResult result = find({"--stale"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "index is current\n");
  EXPECT_EQ(result.err, "");

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string why;
  };
  const Case cases[] = {
      {"a listing is newer", [&] { set_mtime(host_.c("LISTS/DIR2.LST"), listed + 120); },
       "the listing C:\\LISTS\\DIR2.LST is not older than the index"},
      {"a listing is missing", [&] { std::filesystem::remove(host_.c("LISTS/DIR2.LST")); },
       "the listing C:\\LISTS\\DIR2.LST cannot be opened (the host file " +
           host_.c("LISTS/DIR2.LST") + ")"},
      {"the list is newer", [&] { set_mtime(host_.c("BBS/tavxh.dat"), listed + 120); },
       "the directory list C:\\BBS\\tavxh.dat is not older than the index"},
      {"the index is missing", [&] { std::filesystem::remove(host_.c("BBS/xh.xdb")); },
       "C:\\BBS\\xh.xdb is missing or cannot be opened"},
      {"a run died while it put its files in place", [&] { write_file(host_.c("BBS/xh.bak"), ""); },
       "a run ended while it put its files in place (C:\\BBS\\xh.bak is still there)"},
  };
  const std::string listing = read_file(host_.c("LISTS/DIR2.LST")).value_or("");
  const std::string index = read_file(host_.c("BBS/xh.xdb")).value_or("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    result = find({"--stale"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "index is out of date\n");
    EXPECT_EQ(result.err, "tavfind: " + c.why + "\n");
    write_file(host_.c("LISTS/DIR2.LST"), listing);
    write_file(host_.c("BBS/xh.xdb"), index);
    std::filesystem::remove(host_.c("BBS/xh.bak"));
    make_current();
  }

  EXPECT_EQ(find({"--stale", "X"}).exit_code, 2);
}

TEST_F(TavFind, StaleCountsAConferenceFileThatWouldRewriteTheList) {
  const long long listed = 1700000000;
  for (const char* file :
       {"BBS/tavxh.dat", "LISTS/UPLOAD.LST", "LISTS/DIR1.LST", "LISTS/DIR2.LST"}) {
    set_mtime(host_.c(file), listed);
  }
  set_mtime(host_.c("BBS/xh.xdb"), listed + 60);
  ASSERT_EQ(find({"--stale"}).out, "index is current\n");
  // A conference file naming no list: tavindex would write a list of one empty
  // line, renumbering every listing.
  host_.put("BBS/MAIN/CNAMES", "");
  set_mtime(host_.c("BBS/MAIN/CNAMES"), listed);
  const RunResult result = find({"--stale"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "index is out of date\n");
  EXPECT_FALSE(file_exists(host_.c("BBS/confdl.dat")));
}

// The index that tavindex itself builds: every record leads to its line.
TEST_F(TavFind, ReadsTheIndexThatTavindexBuilds) {
  std::string big = dos("FIRST.ZIP   100  01-01-94  At the start\n");
  pad_to(&big, 70000);
  big += dos("BIGFILE.ZIP 100  01-01-94  Past 64 KiB\n");
  host_.put("LISTS/DIR2.LST", big);
  std::remove(host_.c("BBS/xh.xdb").c_str());
  const RunResult built = host_.run("tavindex", {"/F"});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  const std::optional<std::string> index = read_file(host_.c("BBS/xh.xdb"));
  ASSERT_TRUE(index.has_value());

  const RunResult all = find({"*"});
  EXPECT_EQ(all.exit_code, 0);
  EXPECT_EQ(all.err, "");
  EXPECT_EQ(split_lines(all.out).size(), index->size() / 13);
  EXPECT_EQ(matches(find({"BIGFILE.ZIP"})), std::vector<std::string>{"2:BIGFILE.ZIP"});
  EXPECT_EQ(matches(find({"util*.zip"})), (std::vector<std::string>{"1:UTILS15.ZIP"}));
}

#if !defined(_WIN32)  // /dev/full and the POSIX shell
RunResult run_shell(const HostFixture& host, const std::vector<std::string>& args) {
  RunRequest request;
  request.program = "/bin/sh";
  request.args = args;
  request.env = host.env;
  request.cwd = host.c("BBS");
  return run_program(request);
}

TEST(TavFindOutput, OutputToAFullDeviceFailsWithExitTwoAndSaysSo) {
  HostFixture host;
  host.put_sample_host();
  ASSERT_EQ(host.run("tavindex", {"/F"}).exit_code, 0);
  for (const char* args : {"'*'", "--count '*'", "--help"}) {
    SCOPED_TRACE(args);
    const RunResult result =
        run_shell(host, {"-c", std::string("exec tavfind ") + args + " >/dev/full"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "tavfind: standard output: No space left on device\n");
  }
}

// tavindex /F rebuilds the sample host over and over, its directory list
// numbering two listings one way and then the other, while four readers look
// a name up: each answer is the one of the old pair or of the new one, never a
// "gone" from a new index read with the old list. One shell runs them all, so
// that the test's own process starts a single child.
TEST(TavFindOutput, ReadersDuringRebuildsGetTheAnswerOfOnePair) {
  HostFixture host;
  host.put_sample_host();
  const std::string dir_list = host.c("BBS/MAIN/DIR.LST");
  const std::optional<std::string> first_order = read_file(dir_list);
  ASSERT_TRUE(first_order.has_value());
  // DIR1 and DIR2 change places: listings 1 and 2 swap their numbers.
  std::vector<std::string> lines = split_lines(*first_order);
  ASSERT_GE(lines.size(), 3u);
  std::swap(lines[0], lines[1]);
  std::string other_order;
  for (const std::string& line : lines) {
    other_order += line + "\n";
  }
  write_file(host.c("order.1"), *first_order);
  write_file(host.c("order.2"), other_order);

  const auto answer = [&](const std::string& order) {
    write_file(dir_list, order);
    const RunResult built = host.run("tavindex", {"/F"});
    EXPECT_EQ(built.exit_code, 0) << built.out << built.err;
    const RunResult found = host.run("tavfind", {"UTIL*.ZIP"});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    return found.out;
  };
  write_file(host.c("answer.2"), answer(other_order));
  write_file(host.c("answer.1"), answer(*first_order));
  ASSERT_NE(read_file(host.c("answer.1")), read_file(host.c("answer.2")));

  const std::string script = R"(
    cd "$1" || exit 9
    PATH="$PATH:/usr/bin:/bin"
    reader() {
      n=0
      while [ $n -lt 300 ]; do
        tavfind 'UTIL*.ZIP' >out.$1 2>err.$1
        code=$?
        if [ $code -ne 0 ] || [ -s err.$1 ] ||
           ! { cmp -s out.$1 answer.1 || cmp -s out.$1 answer.2; }; then
          { echo "exit $code"; cat out.$1 err.$1; } >>wrong
        fi
        n=$((n + 1))
      done
    }
    ( runs=0
      while [ ! -e readers.done ] && [ $runs -lt 2000 ]; do
        cp order.$((runs % 2 + 1)) BBS/MAIN/DIR.LST
        tavindex /F >>index.out 2>&1 || echo "tavindex failed" >>wrong
        runs=$((runs + 1))
      done
      echo $runs >runs ) &
    writer=$!
    reader 1 & reader 2 & reader 3 & reader 4 &
    wait %2 %3 %4 %5
    : >readers.done
    wait $writer
  )";
  const RunResult run = run_shell(host, {"-c", script, "sh", host.c("")});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(read_file(host.c("wrong")).value_or(""), "");
  const std::string runs = read_file(host.c("runs")).value_or("0");
  EXPECT_GE(std::stoi(runs), 2) << "the readers never met a rebuild";
}
#endif

}  // namespace
}  // namespace tav::test
