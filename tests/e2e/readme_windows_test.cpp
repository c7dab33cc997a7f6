// The README's Windows examples, run as written: its first `bat` block is the
// nightly batch file, saved where the README says and run by cmd.exe on the
// sample host put at C:\BBS. Only under Wine, where C: is the test's own
// prefix: on a real Windows the example's folders would be the machine's own.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <regex>

#include "e2e/readme_blocks.h"
#include "support/test_util.h"

namespace tav::test {
namespace {

constexpr long long kLongAgo = 1600000000;  // 2020-09-13

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::vector<Block> bat_blocks() {
  std::vector<Block> blocks;
  for (Block& block : fenced_blocks(readme())) {
    if (block.info == "bat") {
      blocks.push_back(std::move(block));
    }
  }
  return blocks;
}

// The file the README names for its batch: the last `X:\...` in backquotes
// before the block.
std::string batch_file_named_before(int line_number) {
  std::istringstream in(readme());
  std::string named;
  int number = 0;
  const std::regex path("`([A-Z]:\\\\[^`]+\\.BAT)`");
  for (std::string line; std::getline(in, line) && ++number < line_number;) {
    for (std::sregex_iterator it(line.begin(), line.end(), path), end; it != end; ++it) {
      named = (*it)[1];
    }
  }
  return named;
}

std::string system_dir() {
  wchar_t dir[MAX_PATH];
  const UINT length = GetSystemDirectoryW(dir, MAX_PATH);
  std::string text;
  for (UINT i = 0; i < length; ++i) {
    text += static_cast<char>(dir[i]);
  }
  return text;
}

TEST(ReadmeWindows, TheNightlyBatchFileBuildsTheIndexAndThenFindsItCurrent) {
  if (!under_wine()) {
    GTEST_SKIP() << "it would write C:\\BBS and C:\\TAVINDEX of this machine";
  }
  const std::vector<Block> blocks = bat_blocks();
  ASSERT_FALSE(blocks.empty()) << "README.md has no bat block";
  const std::string batch = batch_file_named_before(blocks.front().first_line);
  ASSERT_EQ("C:\\TAVINDEX\\NIGHTLY.BAT", batch);
  // The block is the batch file that the zip ships, and no example of
  // cmd.exe quotes as a POSIX shell does.
  std::string shipped;
  for (const std::string& line : blocks.front().lines) {
    shipped += line + "\n";
  }
  EXPECT_EQ(read_file(source_path("dist/windows/NIGHTLY.BAT")), shipped);
  for (const Block& block : blocks) {
    for (const std::string& line : block.lines) {
      EXPECT_EQ(std::string::npos, line.find('\'')) << line;
    }
  }
  // What an earlier run of this test left (it marks what it makes) goes; a
  // C:\BBS of anyone else's is left alone.
  std::error_code ec;
  for (const char* dir : {"C:/BBS", "C:/TAVINDEX"}) {
    if (std::filesystem::exists(std::string(dir) + "/.tavtest")) {
      std::filesystem::remove_all(dir, ec);
    }
    if (std::filesystem::exists(dir)) {
      GTEST_SKIP() << dir << " exists already in this prefix";
    }
  }

  copy_tree(source_path("examples/host/c/BBS"), "C:/BBS");
  for (const std::string& name : list_files("C:/BBS")) {  // listings of long ago
    set_mtime("C:/BBS/" + name, kLongAgo);
  }
  make_dirs("C:/TAVINDEX");
  write_file("C:/BBS/.tavtest", "");
  write_file("C:/TAVINDEX/.tavtest", "");
  for (const char* program : {"tavindex", "sortf", "tavfind"}) {
    copy_program(program, "C:/TAVINDEX");
  }
  std::string text;
  for (const std::string& line : blocks.front().lines) {
    text += line + "\r\n";
  }
  write_file("C:/TAVINDEX/NIGHTLY.BAT", text);

  RunRequest request;
  request.program = system_dir() + "\\cmd.exe";
  request.args = {"/c", batch};
  const std::string windows = system_dir().substr(0, system_dir().rfind('\\'));
  request.env = {{"SystemRoot", windows},
                 {"windir", windows},
                 {"ComSpec", request.program},
                 {"PATH", system_dir() + ";" + windows}};
  RunResult r = run_program(request);
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("", r.out);
  for (const char* name : {"xh.xdb", "xh.txt", "tavxh.dat", "go.bat", "4go.bat"}) {
    EXPECT_EQ(read_file(source_path("tests/e2e/sample_host_output/") + name),
              read_file(std::string("C:/BBS/") + name))
        << name;
  }

  // A night later, nothing changed: exit code 4, and the batch says nothing
  // of a failure.
  set_mtime("C:/BBS/tavxh.dat", kLongAgo);
  r = run_program(request);
  EXPECT_EQ(4, r.exit_code) << r.out << r.err;
  EXPECT_EQ("Index file is current\n", r.out);

  // The Task Scheduler line starts that same file.
  ASSERT_GE(blocks.size(), 3u);
  ASSERT_FALSE(blocks[1].lines.empty());
  EXPECT_NE(std::string::npos, blocks[1].lines.front().find("/tr " + batch))
      << blocks[1].lines.front();

  // The lines typed at the prompt find what the README's Linux example finds.
  std::string typed;
  for (const std::string& line : blocks[2].lines) {
    typed += line + "\r\n";
  }
  write_file("C:/TAVINDEX/TYPED.BAT", "@echo off\r\n" + typed);
  RunRequest prompt = request;
  prompt.args = {"/c", "C:\\TAVINDEX\\TYPED.BAT"};
  r = run_program(prompt);
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ(
      "1\tC:\\BBS\\LISTS\\DIR1.LST\tD:\\FILES\\UTILS\\\tUTILS15.ZIP     30012  03-03-94  "
      "Assorted small utilities\n"
      "5\tC:\\BBS\\LISTS\\PROG1.LST\tD:\\FILES\\PROG\\C\\\tUTILS15.ZIP     30012  03-03-94  "
      "Assorted small utilities (source)\n"
      "23\n",
      r.out);

  // A failure before the index run (here exit code 3) is told as one.
  std::filesystem::rename("C:/BBS/MAIN", "C:/BBS/MAIN.OFF", ec);
  std::filesystem::remove("C:/BBS/tavxh.dat", ec);
  r = run_program(request);
  EXPECT_EQ(3, r.exit_code) << r.out << r.err;
  EXPECT_EQ(
      "System not configured correctly\n"
      "The index run failed with exit code 3; the old index is kept.\n",
      r.out);

  std::filesystem::remove_all("C:/BBS", ec);
  std::filesystem::remove_all("C:/TAVINDEX", ec);
}

}  // namespace
}  // namespace tav::test
