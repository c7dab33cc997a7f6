// The main job on the sample host in examples/host, checked file by file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "e2e/host_fixture.h"
#include "index/index_record.h"

namespace tav::test {
namespace {

std::string pad(const std::string& text, std::size_t width) {
  return text + std::string(width - text.size(), ' ');
}

std::string list_line(const std::string& listing, const std::string& files,
                      const std::string& title) {
  return pad(listing, 29) + pad(files, 29) + title + "\r\n";
}

struct SampleHost : ::testing::Test {
  HostFixture host;
  void SetUp() override { host.put_sample_host(); }
};

TEST_F(SampleHost, BuildsTheListTheIndexTheNameListAndTheGoBatch) {
  RunResult r = host.run("tavindex", {"/T", "/G"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("", r.out);

  // Slot 0 takes the second distinct upload pair, slot 4 (after the first list)
  // the first; the Sysop conference names the main list again, which adds nothing.
  EXPECT_EQ(
      list_line("C:\\BBS\\LISTS\\PRIVUP.LST", "D:\\PRIVUP\\", pad("Private Uploads", 34)) +
          list_line("C:\\BBS\\LISTS\\DIR1.LST", "D:\\FILES\\UTILS\\", "Utilities") +
          list_line("C:\\BBS\\LISTS\\DIR2.LST", "D:\\FILES\\COMMS\\", "Communications") +
          list_line("C:\\BBS\\LISTS\\DIR3.LST", "D:\\FILES\\TEXT\\", "Text files and documents") +
          list_line("C:\\BBS\\LISTS\\UPLOAD.LST", "D:\\UPLOAD\\", pad("Uploads", 34)) +
          list_line("C:\\BBS\\LISTS\\PROG1.LST", "D:\\FILES\\PROG\\C\\", "C and C++ programming") +
          list_line("C:\\BBS\\LISTS\\PROG2.LST", "D:\\FILES\\PROG\\PASCAL\\",
                    "Pascal programming") +
          list_line("C:\\BBS\\LISTS\\GAMES1.LST", "D:\\FILES\\GAMES\\ARCADE\\", "Arcade games") +
          list_line("C:\\BBS\\LISTS\\GAMES2.LST", "D:\\FILES\\GAMES\\ADVENT\\", "Adventure games"),
      read_file(host.c("BBS/tavxh.dat")));

  const std::string names =
      "SYSOP ARCZIP22 VIEW90 CMDPLUS5 README UTILS15 DISKTEST 1ST TERM310 ZMOD12 FOSSIL5 "
      "MAILREAD MODEMFAQ BBSLIST ANSI NEWGAME FIXES CTUTOR SNIPPETS MAKEUTIL UTILS15 PASTUT "
      "TPUNITS ROCKS PADDLE CAVES DUNGEON2 ";
  std::string expected_txt;
  for (char ch : names) {
    expected_txt += ch == ' ' ? std::string("\r\n") : std::string(1, ch);
  }
  EXPECT_EQ(expected_txt, read_file(host.c("BBS/xh.txt")));

  std::string index = read_file(host.c("BBS/xh.xdb")).value_or("");
  ASSERT_EQ(27 * kRecordSize, index.size());
  std::vector<std::string> records;
  for (std::size_t at = 0; at < index.size(); at += kRecordSize) {
    records.push_back(index.substr(at, kRecordSize));
  }
  EXPECT_TRUE(std::is_sorted(records.begin(), records.end()));  // bytes compare unsigned here

  // UTILS15 stands in listing 1 (dir1.lst) and in listing 5 (Prog1.Lst).
  auto offset_in = [&](const std::string& listing, const std::string& line_start) {
    std::string bytes = read_file(host.c("BBS/LISTS/" + listing)).value_or("");
    return static_cast<std::uint32_t>(bytes.find("\r\n" + line_start) + 2);
  };
  auto encoded = [](const std::string& name, std::uint32_t ref, std::uint32_t offset) {
    RecordBytes b = encode_record(make_record(name, ref, offset));
    return std::string(b.begin(), b.end());
  };
  auto utils = std::equal_range(
      records.begin(), records.end(), std::string("UTILS15 "),
      [](const std::string& a, const std::string& b) { return a.compare(0, 8, b, 0, 8) < 0; });
  EXPECT_EQ(
      (std::vector<std::string>{encoded("UTILS15", 1, offset_in("dir1.lst", "UTILS15.ZIP")),
                                encoded("UTILS15", 5, offset_in("Prog1.Lst", "UTILS15.ZIP"))}),
      std::vector<std::string>(utils.first, utils.second));

  std::string go = read_file(host.c("BBS/go.bat")).value_or("");
  EXPECT_EQ(0u, go.find("if %1 = 0 goto dir0\r\nif %1 = 1 goto dir1\r\n"));
  EXPECT_NE(std::string::npos, go.find(":dir5\r\nD:\r\ncd \\FILES\\PROG\\C\r\ngoto end\r\n\r\n"));
  EXPECT_EQ(go.size() - 8, go.rfind("\r\n:end\r\n"));
  std::string four_go = read_file(host.c("BBS/4go.bat")).value_or("");
  EXPECT_NE(std::string::npos, four_go.find("if %1 = 5 cdd D:\\FILES\\PROG\\C\r\n"));
  for (const char* temporary :
       {"BBS/bat1", "BBS/bat2", "BBS/confdl.dat", "BBS/xh.tmp", "BBS/$$temp"}) {
    EXPECT_FALSE(file_exists(host.c(temporary))) << temporary;
  }

  // Nothing changed: the second run finds the index current and touches nothing.
  // (The list was written in the same minute as the index; make it older.)
  set_mtime(host.c("BBS/tavxh.dat"), kSampleHostTime);
  auto before = host.snapshot();
  RunResult again = host.run("tavindex", {"/T", "/G"});
  EXPECT_EQ(4, again.exit_code) << again.out << again.err;
  EXPECT_EQ("Index file is current\n", again.out);
  EXPECT_EQ(before, host.snapshot());
}

// The files of the sample host are the same bytes from every build: each
// processor and each choice of code paths (the vector paths on or off) must give
// what tests/e2e/sample_host_output/ holds, as the x86-64 build wrote it.
TEST_F(SampleHost, WritesTheSameBytesOnEveryBuild) {
  RunResult r = host.run("tavindex", {"/T", "/G"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  for (const char* name : {"xh.xdb", "xh.txt", "tavxh.dat", "go.bat", "4go.bat"}) {
    const std::optional<std::string> expected =
        read_file(source_path("tests/e2e/sample_host_output/") + name);
    ASSERT_TRUE(expected.has_value()) << name;
    EXPECT_EQ(*expected, read_file(host.c("BBS/") + name)) << name;
  }
}

}  // namespace
}  // namespace tav::test
