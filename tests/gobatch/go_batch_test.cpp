#include "gobatch/go_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/memory_disk.h"
#include "support/test_util.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tav {
namespace {

using test::TempDir;

std::string field(std::string text, std::size_t width) {
  if (text.size() < width) {
    text.append(width - text.size(), ' ');
  }
  return text;
}

// A tavxh.dat line as the index run reads it: listing path, files directory and
// title, each filled out with blanks to its columns, and the line feed.
std::string dat_line(const std::string& listing, const std::string& files,
                     const std::string& title = "Files") {
  return field(listing, 29) + field(files, 29) + field(title, 34) + "\n";
}

TEST(WriteGoEntry, WorkedExampleOfListingThree) {
  GoEntryLines lines =
      go_entry_lines(dat_line("C:\\LISTS\\DIR3.LST", "D:\\FILES\\UTILS\\", "Utilities"), 3);
  EXPECT_EQ("if %1 = 3 goto dir3\n", lines.bat1);
  EXPECT_EQ("if %1 = 3 cdd D:\\FILES\\UTILS\n", lines.four_go);
  EXPECT_EQ(":dir3\nD:\ncd \\FILES\\UTILS\ngoto end\n\n", lines.bat2);
  EXPECT_EQ("", lines.left_out);
}

TEST(WriteGoEntry, TargetDirectoryAndNumberCases) {
  const std::string long_dir =
      "D:\\FILES\\ARCHIVES\\BY_YEAR\\1994\\UTILITIES\\DISK_AND_FLOPPY_001\\";
  ASSERT_EQ(60u, long_dir.size() - 1);
  struct Case {
    const char* reason;
    std::string line;
    std::uint32_t ref;
    std::string number;
    std::string four_go;
    std::string bat2;
  };
  const Case cases[] = {
      {"an unfilled slot gives empty directory texts", "\n", 0, "0", "if %1 = 0 cdd \n",
       ":dir0\n\ncd \ngoto end\n\n"},
      {"a files directory without closing backslash keeps its last character",
       dat_line("C:\\L\\U.LST", "D:\\FILES\\UTILS"), 2, "2", "if %1 = 2 cdd D:\\FILES\\UTILS\n",
       ":dir2\nD:\ncd \\FILES\\UTILS\ngoto end\n\n"},
      {"a drive's root keeps its backslash", dat_line("C:\\L\\R.LST", "E:\\"), 3, "3",
       "if %1 = 3 cdd E:\\\n", ":dir3\nE:\ncd \\\ngoto end\n\n"},
      {"two-digit listing number", dat_line("C:\\L\\T.LST", "E:\\T\\"), 12, "12",
       "if %1 = 12 cdd E:\\T\n", ":dir12\nE:\ncd \\T\ngoto end\n\n"},
      {"a target directory of 60 characters is written whole, number intact",
       field("C:\\L\\LONG.LST", 29) + long_dir + "  Long\n", 123, "123",
       "if %1 = 123 cdd " + long_dir.substr(0, 60) + "\n",
       ":dir123\nD:\ncd " + long_dir.substr(2, 58) + "\ngoto end\n\n"},
      {"a listing path longer than the line is passed over whole",
       field("C:\\LISTS\\ARCHIVE\\BY_YEAR\\1994\\SPRING\\ALL_FILES.LST", 52) + "D:\\X\\  T\n", 4,
       "4", "if %1 = 4 cdd D:\\X\n", ":dir4\nD:\ncd \\X\ngoto end\n\n"},
      {"a last line without line feed", field("C:\\L\\E.LST", 29) + "D:\\E\\", 6, "6",
       "if %1 = 6 cdd D:\\E\n", ":dir6\nD:\ncd \\E\ngoto end\n\n"},
      {"a single blank at the end of the line is no part of the directory",
       "C:\\L\\B.LST D:\\B\\ \n", 8, "8", "if %1 = 8 cdd D:\\B\n",
       ":dir8\nD:\ncd \\B\ngoto end\n\n"},
      {"a listing path alone names no files directory", "C:\\L\\A.LST", 9, "9", "if %1 = 9 cdd \n",
       ":dir9\n\ncd \ngoto end\n\n"},
      {"a listing path and its line feed name no files directory", "C:\\L\\A.LST\n", 10, "10",
       "if %1 = 10 cdd \n", ":dir10\n\ncd \ngoto end\n\n"},
      {"blanks after the listing path name no files directory", "C:\\L\\A.LST    \n", 11, "11",
       "if %1 = 11 cdd \n", ":dir11\n\ncd \ngoto end\n\n"},
      {"a line feed ends the word of the listing path", "\nD:\\X\n", 13, "13",
       "if %1 = 13 cdd D:\\X\n", ":dir13\nD:\ncd \\X\ngoto end\n\n"},
      {"the number takes the low 16 bits, as the index records do",
       dat_line("C:\\L\\W.LST", "D:\\W\\"), 65536 + 7, "7", "if %1 = 7 cdd D:\\W\n",
       ":dir7\nD:\ncd \\W\ngoto end\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    GoEntryLines lines = go_entry_lines(c.line, c.ref);
    EXPECT_EQ("if %1 = " + c.number + " goto dir" + c.number + "\n", lines.bat1);
    EXPECT_EQ(c.four_go, lines.four_go);
    EXPECT_EQ(c.bat2, lines.bat2);
    EXPECT_EQ("", lines.left_out);
  }
}

TEST(WriteGoEntry, LinesMadeIntoTheLinesOfAnotherEntryAreTheirOwn) {
  // Each kind after each other kind: nothing of the entry before stays.
  const std::string kinds[] = {
      dat_line("C:\\L\\A.LST", "D:\\FILES\\A_LONGER_DIRECTORY\\"),
      "\n",
      dat_line("C:\\L\\B.LST", "D:\\BAD|DIR\\"),
      dat_line("C:\\L\\C.LST", "E:\\"),
      dat_line("C:\\L\\D.LST", "NODRIVE"),
      dat_line("C:\\L\\E.LST", "D:\\100%\\"),
  };
  GoEntryLines reused;
  std::uint32_t ref = 0;
  for (const std::string& first : kinds) {
    for (const std::string& second : kinds) {
      for (const std::string* line : {&first, &second}) {
        SCOPED_TRACE(first + " then " + second);
        go_entry_lines(*line, ref, &reused);
        const GoEntryLines fresh = go_entry_lines(*line, ref);
        EXPECT_EQ(fresh.bat1, reused.bat1);
        EXPECT_EQ(fresh.bat2, reused.bat2);
        EXPECT_EQ(fresh.four_go, reused.four_go);
        EXPECT_EQ(fresh.left_out, reused.left_out);
        ref = ref * 7 + 3;  // numbers of one and of several digits
      }
    }
  }
}

// Every files directory either goes into both batch files spelled so that
// COMMAND.COM and cmd.exe change to exactly it, or leaves its lines out with a
// hint that names it; "go N" then ends the batch instead of running on into
// the block of listing 0.
TEST(WriteGoEntry, DirectoriesAreWrittenSafelyOrLeftOutWithAHint) {
  struct Case {
    const char* reason;
    std::string files_dir;
    std::string written;  // the target as written; empty: left out
    std::string hint;     // what the hint says after the directory
  };
  const Case cases[] = {
      // Kept byte for byte.
      {"letters, digits and a dot", "D:\\FILES\\V1.0\\", "D:\\FILES\\V1.0", ""},
      {"the characters of DOS names that stand for themselves", "C:\\A_B-C$D#E'F(G)H@I{J}K~L+M\\",
       "C:\\A_B-C$D#E'F(G)H@I{J}K~L+M", ""},
      {"a lower-case drive and CP437 letters", "d:\\D\x8E\x99\\", "d:\\D\x8E\x99", ""},
      {"a path relative to the drive's directory", "D:FILES\\", "D:FILES", ""},
      // Written in the spelling that means the same to both.
      {"a percent sign is doubled", "C:\\100%\\", "C:\\100%%", ""},
      {"what would be a variable stays text", "C:\\%PATH%\\", "C:\\%%PATH%%", ""},
      {"a slash separates like a backslash", "D:/FILES/UTILS/", "D:\\FILES\\UTILS", ""},
      // Left out.
      {"a command separator under cmd.exe", "C:\\R&D\\", "",
       "holds \"&\", which separates commands under cmd.exe but not under COMMAND.COM"},
      {"cmd.exe's escape", "C:\\A^B\\", "",
       "holds \"^\", which escapes under cmd.exe and separates commands under 4DOS"},
      {"a redirection", "C:\\X>NUL\\", "", "holds \">\", which redirects a command"},
      {"an input redirection", "C:\\X<Y\\", "", "holds \"<\", which redirects a command"},
      {"a pipe", "C:\\A|FORMAT C:\\", "", "holds \"|\", which redirects a command"},
      {"a blank within", "C:\\MY FILES\\", "",
       "holds \" \", which ends an argument under COMMAND.COM"},
      {"a semicolon", "C:\\A;B\\", "", "holds \";\", which ends an argument under COMMAND.COM"},
      {"the no-break blank of CP437",
       "C:\\A\xFF"
       "B\\",
       "", "holds \"\\xFF\", the no-break blank, which ends an argument under cmd.exe"},
      {"a quote", "C:\\\"A\\", "",
       "holds \"\\x22\", which quotes under cmd.exe or 4DOS but not under COMMAND.COM"},
      {"a back quote", "C:\\`A`\\", "",
       "holds \"`\", which quotes under cmd.exe or 4DOS but not under COMMAND.COM"},
      {"delayed expansion", "C:\\NEW!\\", "",
       "holds \"!\", which cmd.exe expands when its delayed expansion is on"},
      {"a wildcard", "C:\\A*\\", "", "holds \"*\", which is a wildcard to cd or cdd"},
      {"a second colon", "C:\\A:B\\", "", "holds \":\", a colon after the drive's"},
      {"a control character", "C:\\A\x1B[2JB\\", "", "holds \"\\x1B\", a control character"},
      {"no drive letter", "\\FILES\\X\\", "", "does not begin with a drive letter and a colon"},
      {"no letter before the colon", "&:\\X\\", "",
       "does not begin with a drive letter and a colon"},
      {"longer than COMMAND.COM reads", "D:\\" + std::string(111, 'A') + "\\", "",
       "would give a line longer than the 127 characters that COMMAND.COM reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const GoEntryLines lines =
        go_entry_lines(field("C:\\L\\X.LST", 29) + c.files_dir + "  Title\n", 9);
    EXPECT_EQ("if %1 = 9 goto dir9\n", lines.bat1);
    if (!c.written.empty()) {
      EXPECT_EQ("if %1 = 9 cdd " + c.written + "\n", lines.four_go);
      EXPECT_EQ(
          ":dir9\n" + c.written.substr(0, 2) + "\ncd " + c.written.substr(2) + "\ngoto end\n\n",
          lines.bat2);
      EXPECT_EQ("", lines.left_out);
    } else {
      EXPECT_EQ("", lines.four_go);
      EXPECT_EQ(":dir9\ngoto end\n\n", lines.bat2);
      EXPECT_EQ(0u, lines.left_out.find(
                        "listing 9 is left out of go.bat and 4go.bat: its files directory \""))
          << lines.left_out;
      EXPECT_NE(std::string::npos, lines.left_out.find("\" " + c.hint)) << lines.left_out;
      for (char ch : lines.left_out) {
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "a raw byte in the hint: " << lines.left_out;
      }
    }
  }
  // The longest directory that fits: its 4go.bat line is 127 characters.
  const std::string longest = "D:\\" + std::string(110, 'A');
  const GoEntryLines fits = go_entry_lines(field("C:\\L\\X.LST", 29) + longest + "\\  T\n", 9);
  EXPECT_EQ(kLongestBatchLine + 1, fits.four_go.size()) << fits.left_out;
}

struct GoBatchTest : ::testing::Test {
  TempDir dir;
  DosFs fs{Environment(), dir.path()};

  std::string contents(const std::string& name) {
    return test::read_file(dir / name).value_or("<missing>");
  }
};

// The batch files of the two listings below, as DOS text.
const std::string kTwoListingsGo =
    "if %1 = 0 goto dir0\r\n"
    "if %1 = 1 goto dir1\r\n"
    ":dir0\r\n"
    "C:\r\n"
    "cd \\UP\r\n"
    "goto end\r\n"
    "\r\n"
    ":dir1\r\n"
    "D:\r\n"
    "cd \\FILES\r\n"
    "goto end\r\n"
    "\r\n"
    "\r\n"
    ":end\r\n";
const std::string kTwoListingsFourGo = "if %1 = 0 cdd C:\\UP\r\nif %1 = 1 cdd D:\\FILES\r\n";

void write_two_listings(GoBatchSink& go) {
  go.write_entry(dat_line("C:\\UP\\UPLOAD.LST", "C:\\UP\\", "Uploads"), 0);
  go.write_entry(dat_line("C:\\LISTS\\DIR1.LST", "D:\\FILES\\"), 1);
}

TEST_F(GoBatchTest, TwoListingsGiveGoBatByteForByte) {
  test::write_file(dir / "bat1", "stale\r\n");  // left by an earlier version
  test::write_file(dir / "go.bat", "old go\r\n");
  std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
  std::string err;
  ASSERT_TRUE(go->open(&err)) << err;
  write_two_listings(*go);
  ASSERT_TRUE(go->prepare(&err)) << err;
  EXPECT_EQ("old go\r\n", contents("go.bat"));  // nothing is in place before finish()
  ASSERT_TRUE(go->finish(&err)) << err;

  EXPECT_EQ(kTwoListingsGo, contents("go.bat"));
  EXPECT_EQ(kTwoListingsFourGo, contents("4go.bat"));
  EXPECT_EQ((std::vector<std::string>{"4go.bat", "go.bat", "go.lck"}),
            test::list_files(dir.path()));
  EXPECT_EQ("", contents("go.lck"));
  EXPECT_TRUE(go->notes().empty());
}

TEST_F(GoBatchTest, EmptyDirectoryListGivesOnlyTheEnd) {
  std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
  std::string err;
  ASSERT_TRUE(go->open(&err)) << err;
  ASSERT_TRUE(go->prepare(&err)) << err;
  ASSERT_TRUE(go->finish(&err)) << err;
  EXPECT_EQ("\r\n:end\r\n", contents("go.bat"));
  EXPECT_EQ("", contents("4go.bat"));
}

TEST_F(GoBatchTest, AListingLeftOutIsNamedAndGoNEndsTheBatch) {
  std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
  std::string err;
  ASSERT_TRUE(go->open(&err)) << err;
  go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
  go->write_entry(dat_line("C:\\L\\RD.LST", "C:\\R&D\\"), 1);
  ASSERT_TRUE(go->prepare(&err)) << err;
  ASSERT_TRUE(go->finish(&err)) << err;
  EXPECT_EQ(
      "if %1 = 0 goto dir0\r\nif %1 = 1 goto dir1\r\n"
      ":dir0\r\nD:\r\ncd \\A\r\ngoto end\r\n\r\n"
      ":dir1\r\ngoto end\r\n\r\n"
      "\r\n:end\r\n",
      contents("go.bat"));
  EXPECT_EQ("if %1 = 0 cdd D:\\A\r\n", contents("4go.bat"));
  EXPECT_EQ((std::vector<std::string>{"listing 1 is left out of go.bat and 4go.bat: its files "
                                      "directory \"C:\\R&D\\\" holds \"&\", which separates "
                                      "commands under cmd.exe but not under COMMAND.COM"}),
            go->notes());
}

TEST_F(GoBatchTest, WithoutAWorkingDirectoryNothingIsWritten) {
  const DosFs lost(Environment(), "");  // as when the working directory was removed
  std::unique_ptr<GoBatchSink> go = make_go_batch(lost);
  std::string err;
  EXPECT_FALSE(go->open(&err));
  EXPECT_EQ(
      "go batch not written: the working directory cannot be found (it may have been removed)",
      err);
  go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
  EXPECT_FALSE(go->prepare(&err));
  EXPECT_FALSE(go->finish(&err));
}

// Neither file is put in place when one cannot be written: the old pair stays
// whole, and nothing of the new one is left.
TEST_F(GoBatchTest, ABatchFileThatCannotBeWrittenKeepsTheOldPair) {
  for (const char* blocked : {"go.bat", "4go.bat"}) {
    SCOPED_TRACE(blocked);
    TempDir here;
    DosFs here_fs(Environment(), here.path());
    test::write_file(here / "go.bat", "old go\r\n");
    test::write_file(here / "4go.bat", "old 4go\r\n");
    std::filesystem::remove(here / blocked);
    std::filesystem::create_directory(here / blocked);
    std::unique_ptr<GoBatchSink> go = make_go_batch(here_fs);
    std::string err;
    ASSERT_TRUE(go->open(&err)) << err;
    go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
    EXPECT_FALSE(go->prepare(&err));
    EXPECT_EQ(std::string(blocked) + " not written: " + blocked + ": Is a directory", err);
    EXPECT_FALSE(go->finish(&err));
    EXPECT_TRUE(std::filesystem::is_empty(here / blocked));
    const std::string other = std::string(blocked) == "go.bat" ? "4go.bat" : "go.bat";
    EXPECT_EQ(other == "go.bat" ? "old go\r\n" : "old 4go\r\n", test::read_file(here / other));
    EXPECT_EQ((std::vector<std::string>{other, "go.lck"}), test::list_files(here.path()));
  }
}

// A disk that fills at any byte of the batch files: the run is told, and the
// old pair stands with nothing partial beside it.
TEST(GoBatchOnMemoryDisk, AFullDiskAtAnyByteLeavesTheOldPairWhole) {
  std::uint64_t complete_bytes = 0;
  for (std::uint64_t room = 0;; ++room) {
    SCOPED_TRACE(room);
    test::MemoryHost host;
    const DosFs fs = host.fs();
    host.disk->put("/c/go.bat", "old go\r\n", 1600000000);
    host.disk->put("/c/4go.bat", "old 4go\r\n", 1600000000);
    const std::uint64_t before = host.disk->bytes_written();
    host.disk->fill_after(room);
    std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
    std::string err;
    ASSERT_TRUE(go->open(&err)) << err;
    write_two_listings(*go);
    if (go->prepare(&err) && go->finish(&err)) {
      EXPECT_EQ(kTwoListingsGo, host.disk->get("/c/go.bat"));
      EXPECT_EQ(kTwoListingsFourGo, host.disk->get("/c/4go.bat"));
      complete_bytes = host.disk->bytes_written() - before;
      break;
    }
    EXPECT_NE(std::string::npos, err.find("No space left on device")) << err;
    EXPECT_EQ("old go\r\n", host.disk->get("/c/go.bat"));
    EXPECT_EQ("old 4go\r\n", host.disk->get("/c/4go.bat"));
    std::vector<std::string> files = host.disk->files_below("/c");
    std::erase(files, "go.lck");  // made only once the fragments are read back
    EXPECT_EQ((std::vector<std::string>{"4go.bat", "go.bat"}), files);
    ASSERT_LT(room, 4096u) << "the batch files never fit";
  }
  // The fragments and both batch files were all written.
  EXPECT_GT(complete_bytes, kTwoListingsGo.size() + kTwoListingsFourGo.size());
}

// A pair that cannot be put in place after the new index took its place: the
// one that was renamed fits the new tavxh.dat, and so does an old file that
// holds what this run wrote; any other old file is removed, and the hint says so.
TEST(GoBatchOnMemoryDisk, APairThatCannotBePutInPlaceLeavesNothingThatDoesNotFit) {
  struct Case {
    const char* why;
    const char* failing;  // the rename that fails
    bool old_pair_fits;   // the old files hold what this run writes
  };
  const Case cases[] = {
      {"go.bat fails, old files of another list", "/c/go.bat", false},
      {"4go.bat fails, old files of another list", "/c/4go.bat", false},
      {"go.bat fails, old files of the same list", "/c/go.bat", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::MemoryHost host;
    const DosFs fs = host.fs();
    const std::string old_go = c.old_pair_fits ? kTwoListingsGo : "old go\r\n";
    const std::string old_four_go = c.old_pair_fits ? kTwoListingsFourGo : "old 4go\r\n";
    host.disk->put("/c/go.bat", old_go, 1600000000);
    host.disk->put("/c/4go.bat", old_four_go, 1600000000);
    host.disk->fail_renames_to(c.failing);
    std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
    std::string err;
    ASSERT_TRUE(go->open(&err)) << err;
    write_two_listings(*go);
    ASSERT_TRUE(go->prepare(&err)) << err;
    EXPECT_FALSE(go->finish(&err));
    const std::string failed_name = std::string(c.failing).substr(3);
    EXPECT_EQ(0u, err.find(failed_name + " not written: ")) << err;
    const std::string other = failed_name == "go.bat" ? "/c/4go.bat" : "/c/go.bat";
    EXPECT_EQ(other == "/c/go.bat" ? kTwoListingsGo : kTwoListingsFourGo, host.disk->get(other));
    if (c.old_pair_fits) {
      EXPECT_EQ(old_go, host.disk->get(c.failing));
      EXPECT_TRUE(go->notes().empty());
    } else {
      EXPECT_EQ(std::nullopt, host.disk->get(c.failing));
      EXPECT_EQ((std::vector<std::string>{"the old " + failed_name +
                                          " was removed: it does not fit the new tavxh.dat"}),
                go->notes());
    }
    // No temporary is left, and the lock was let go: another writer takes it at once.
    std::vector<std::string> expected_files = {"4go.bat", "go.bat", "go.lck"};
    if (!c.old_pair_fits) {
      std::erase(expected_files, failed_name);
    }
    EXPECT_EQ(expected_files, host.disk->files_below("/c"));
    std::unique_ptr<GoBatchSink> next = make_go_batch(fs, [] { return true; });
    ASSERT_TRUE(next->open(&err)) << err;
    EXPECT_TRUE(next->prepare(&err)) << err;
  }
}

TEST_F(GoBatchTest, RunThatNeverFinishesLeavesTheOldFilesAndLetsTheLockGo) {
  test::write_file(dir / "go.bat", "old go\r\n");
  test::write_file(dir / "4go.bat", "old 4go\r\n");
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared);
    {
      std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
      std::string err;
      ASSERT_TRUE(go->open(&err)) << err;
      go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
      if (prepared) {
        ASSERT_TRUE(go->prepare(&err)) << err;
      }
    }
    EXPECT_EQ("old go\r\n", contents("go.bat"));
    EXPECT_EQ("old 4go\r\n", contents("4go.bat"));
    const std::vector<std::string> files = test::list_files(dir.path());
    EXPECT_TRUE(files == (std::vector<std::string>{"4go.bat", "go.bat"}) ||
                files == (std::vector<std::string>{"4go.bat", "go.bat", "go.lck"}));
  }
  std::unique_ptr<GoBatchSink> next = make_go_batch(fs, [] { return true; });
  std::string err;
  ASSERT_TRUE(next->open(&err)) << err;
  EXPECT_TRUE(next->prepare(&err)) << err;
}

// Two runs in one working directory: their fragments never mix, and the pair
// is put in place under the lock, so the last run's pair stands whole.
TEST_F(GoBatchTest, TwoRunsInOneDirectoryKeepTheirOwnFragmentsAndTheLastPairWins) {
  std::unique_ptr<GoBatchSink> first = make_go_batch(fs);
  std::promise<void> second_waits;
  std::atomic<bool> told{false};
  std::unique_ptr<GoBatchSink> second = make_go_batch(fs, [&] {
    if (!told.exchange(true)) {
      second_waits.set_value();
    }
    return false;
  });
  std::string err;
  ASSERT_TRUE(first->open(&err)) << err;
  ASSERT_TRUE(second->open(&err)) << err;
  // Entries of the two runs one after the other, as two processes write them.
  first->write_entry(dat_line("C:\\UP\\UPLOAD.LST", "C:\\UP\\", "Uploads"), 0);
  second->write_entry(dat_line("E:\\L\\OTHER.LST", "E:\\OTHER\\"), 0);
  first->write_entry(dat_line("C:\\LISTS\\DIR1.LST", "D:\\FILES\\"), 1);
  ASSERT_TRUE(first->prepare(&err)) << err;

  // The second waits for the lock while the first puts its pair in place.
  std::string second_err;
  std::future<bool> second_prepared =
      std::async(std::launch::async, [&] { return second->prepare(&second_err); });
  second_waits.get_future().wait();
  ASSERT_TRUE(first->finish(&err)) << err;
  ASSERT_TRUE(second_prepared.get()) << second_err;
  EXPECT_EQ(kTwoListingsGo, contents("go.bat"));
  EXPECT_EQ(kTwoListingsFourGo, contents("4go.bat"));

  ASSERT_TRUE(second->finish(&err)) << err;
  EXPECT_EQ("if %1 = 0 goto dir0\r\n:dir0\r\nE:\r\ncd \\OTHER\r\ngoto end\r\n\r\n\r\n:end\r\n",
            contents("go.bat"));
  EXPECT_EQ("if %1 = 0 cdd E:\\OTHER\r\n", contents("4go.bat"));
  EXPECT_EQ((std::vector<std::string>{"4go.bat", "go.bat", "go.lck"}),
            test::list_files(dir.path()));
}

TEST_F(GoBatchTest, ARunStoppedWhileAnotherHoldsTheLockLeavesThatRunsPair) {
  std::unique_ptr<GoBatchSink> first = make_go_batch(fs);
  std::unique_ptr<GoBatchSink> stopped = make_go_batch(fs, [] { return true; });
  std::string err;
  ASSERT_TRUE(first->open(&err)) << err;
  ASSERT_TRUE(stopped->open(&err)) << err;
  write_two_listings(*first);
  stopped->write_entry(dat_line("E:\\L\\OTHER.LST", "E:\\OTHER\\"), 0);
  ASSERT_TRUE(first->prepare(&err)) << err;
  EXPECT_FALSE(stopped->prepare(&err));
  EXPECT_EQ(
      "go.bat not written: another run holds go.lck, the lock of the batch files in the working "
      "directory",
      err);
  ASSERT_TRUE(first->finish(&err)) << err;
  EXPECT_EQ(kTwoListingsGo, contents("go.bat"));
  EXPECT_EQ(kTwoListingsFourGo, contents("4go.bat"));
}

#if !defined(_WIN32)  // symbolic links and FIFOs
TEST_F(GoBatchTest, LinksAtTheBatchFileNamesAreReplacedNeverWrittenThrough) {
  TempDir outside;
  const std::string victim = outside / "victim";
  test::write_file(victim, "not yours\n");
  for (const char* name : {"bat1", "bat2", "go.bat", "4go.bat"}) {
    std::filesystem::create_symlink(victim, dir / name);
  }
  std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
  std::string err;
  ASSERT_TRUE(go->open(&err)) << err;
  go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
  ASSERT_TRUE(go->prepare(&err)) << err;
  ASSERT_TRUE(go->finish(&err)) << err;

  EXPECT_EQ("not yours\n", test::read_file(victim));
  EXPECT_EQ((std::vector<std::string>{"4go.bat", "go.bat", "go.lck"}),
            test::list_files(dir.path()));
  for (const char* name : {"go.bat", "4go.bat"}) {
    EXPECT_FALSE(std::filesystem::is_symlink(dir / name)) << name;
  }
  EXPECT_EQ("if %1 = 0 cdd D:\\A\r\n", contents("4go.bat"));
  const std::vector<std::string> notes = go->notes();
  ASSERT_EQ(4u, notes.size());
  for (const char* name : {"bat1", "bat2", "go.bat", "4go.bat"}) {
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [name](const std::string& note) {
      return note.rfind(std::string(name) + " was a symbolic link", 0) == 0;
    })) << name;
  }
}

// The lock is never taken through a link, nor on a FIFO: the go batch fails
// and the old pair and what the link leads to are as they were.
TEST_F(GoBatchTest, ALinkOrAFifoAtTheLockFailsTheGoBatchAndTouchesNothing) {
  TempDir outside;
  const std::string victim = outside / "victim";
  test::write_file(victim, "not yours\n");
  for (const char* kind : {"link", "fifo"}) {
    SCOPED_TRACE(kind);
    TempDir here;
    DosFs here_fs(Environment(), here.path());
    test::write_file(here / "go.bat", "old go\r\n");
    if (std::string(kind) == "link") {
      std::filesystem::create_symlink(victim, here / "go.lck");
    } else {
      ASSERT_EQ(0, mkfifo((here / "go.lck").c_str(), 0666));
    }
    std::unique_ptr<GoBatchSink> go = make_go_batch(here_fs);
    std::string err;
    ASSERT_TRUE(go->open(&err)) << err;
    write_two_listings(*go);
    EXPECT_FALSE(go->prepare(&err));
    EXPECT_EQ(0u, err.find("go.bat not written: go.lck: ")) << err;
    EXPECT_FALSE(go->finish(&err));
    EXPECT_EQ("old go\r\n", test::read_file(here / "go.bat"));
    const auto lock = std::filesystem::symlink_status(here / "go.lck");
    EXPECT_TRUE(std::string(kind) == "link" ? std::filesystem::is_symlink(lock)
                                            : std::filesystem::is_fifo(lock));
    EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(here.path()),
                               std::filesystem::directory_iterator()));
  }
  EXPECT_EQ("not yours\n", test::read_file(victim));
}

// FIFOs that another user planted at the fragments' names are never opened:
// a reader on them gets nothing, and the batch files are written all the same.
TEST_F(GoBatchTest, FifosAtTheFragmentNamesAreNeverOpened) {
  std::vector<int> readers;
  for (const char* name : {"bat1", "bat2"}) {
    ASSERT_EQ(0, mkfifo((dir / name).c_str(), 0666));
    const int fd = ::open((dir / name).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    readers.push_back(fd);
  }
  std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
  std::string err;
  ASSERT_TRUE(go->open(&err)) << err;
  write_two_listings(*go);
  ASSERT_TRUE(go->prepare(&err)) << err;
  ASSERT_TRUE(go->finish(&err)) << err;
  EXPECT_EQ(kTwoListingsGo, contents("go.bat"));
  for (int fd : readers) {
    char byte;
    EXPECT_GE(0, ::read(fd, &byte, 1));  // no writer ever came: not a byte
    ::close(fd);
  }
}
#endif

}  // namespace
}  // namespace tav
