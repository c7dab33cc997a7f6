#include "gobatch/go_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_util.h"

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
      {"a files directory without drive letter", dat_line("C:\\L\\X.LST", "\\FILES\\X\\"), 1, "1",
       "if %1 = 1 cdd \\FILES\\X\n", ":dir1\n\\:\ncd ILES\\X\ngoto end\n\n"},
      {"the last character goes even when it is no backslash",
       dat_line("C:\\L\\U.LST", "D:\\FILES\\UTILS"), 2, "2", "if %1 = 2 cdd D:\\FILES\\UTIL\n",
       ":dir2\nD:\ncd \\FILES\\UTIL\ngoto end\n\n"},
      {"two-digit listing number", dat_line("C:\\L\\T.LST", "E:\\T\\"), 12, "12",
       "if %1 = 12 cdd E:\\T\n", ":dir12\nE:\ncd \\T\ngoto end\n\n"},
      {"a target directory of 60 characters is written whole, number intact",
       field("C:\\L\\LONG.LST", 29) + long_dir + "  Long\n", 123, "123",
       "if %1 = 123 cdd " + long_dir.substr(0, 60) + "\n",
       ":dir123\nD:\ncd " + long_dir.substr(2, 58) + "\ngoto end\n\n"},
      {"a listing path longer than the line is passed over whole",
       field("C:\\LISTS\\ARCHIVE\\BY_YEAR\\1994\\SPRING\\ALL_FILES.LST", 52) + "D:\\X\\  T\n", 4,
       "4", "if %1 = 4 cdd D:\\X\n", ":dir4\nD:\ncd \\X\ngoto end\n\n"},
      {"a percent sign is written as it stands", dat_line("C:\\L\\P.LST", "D:\\100%\\"), 5, "5",
       "if %1 = 5 cdd D:\\100%\n", ":dir5\nD:\ncd \\100%\ngoto end\n\n"},
      {"a last line without line feed", field("C:\\L\\E.LST", 29) + "D:\\E\\", 6, "6",
       "if %1 = 6 cdd D:\\E\n", ":dir6\nD:\ncd \\E\ngoto end\n\n"},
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
  }
}

struct GoBatchTest : ::testing::Test {
  TempDir dir;
  DosFs fs{Environment(), dir.path()};

  std::string contents(const std::string& name) {
    return test::read_file(dir / name).value_or("<missing>");
  }
};

TEST_F(GoBatchTest, TwoListingsGiveGoBatByteForByte) {
  test::write_file(dir / "bat1", "stale\r\n");
  test::write_file(dir / "go.bat", "old go\r\n");
  std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
  std::string err;
  ASSERT_TRUE(go->open(&err)) << err;
  go->write_entry(dat_line("C:\\UP\\UPLOAD.LST", "C:\\UP\\", "Uploads"), 0);
  go->write_entry(dat_line("C:\\LISTS\\DIR1.LST", "D:\\FILES\\"), 1);
  ASSERT_TRUE(go->finish(&err)) << err;

  EXPECT_EQ(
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
      ":end\r\n",
      contents("go.bat"));
  EXPECT_EQ("if %1 = 0 cdd C:\\UP\r\nif %1 = 1 cdd D:\\FILES\r\n", contents("4go.bat"));
  EXPECT_EQ((std::vector<std::string>{"4go.bat", "go.bat"}), test::list_files(dir.path()));
}

TEST_F(GoBatchTest, EmptyDirectoryListGivesOnlyTheEnd) {
  std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
  std::string err;
  ASSERT_TRUE(go->open(&err)) << err;
  ASSERT_TRUE(go->finish(&err)) << err;
  EXPECT_EQ("\r\n:end\r\n", contents("go.bat"));
  EXPECT_EQ("", contents("4go.bat"));
  EXPECT_EQ((std::vector<std::string>{"4go.bat", "go.bat"}), test::list_files(dir.path()));
}

TEST_F(GoBatchTest, FragmentThatCannotBeCreatedStopsTheGoBatch) {
  for (const std::string blocked : {"bat1", "bat2"}) {
    SCOPED_TRACE(blocked);
    TempDir here;
    DosFs here_fs(Environment(), here.path());
    test::write_file(here / "go.bat", "old go\r\n");
    test::write_file(here / "4go.bat", "old 4go\r\n");
    std::filesystem::create_directory(here / blocked);

    std::unique_ptr<GoBatchSink> go = make_go_batch(here_fs);
    std::string err;
    EXPECT_FALSE(go->open(&err));
    EXPECT_EQ(0u, err.find("go batch not written: " + blocked + ": Is a directory")) << err;
    go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
    std::string finish_err;
    EXPECT_FALSE(go->finish(&finish_err));
    EXPECT_EQ(err, finish_err);

    // Nothing was written through it, no fragment is left, and the earlier
    // batch files are as they were.
    EXPECT_TRUE(std::filesystem::is_empty(here / blocked));
    for (const std::string fragment : {"bat1", "bat2"}) {
      if (fragment != blocked) {
        EXPECT_FALSE(std::filesystem::exists(here / fragment)) << fragment;
      }
    }
    EXPECT_EQ("old go\r\n", test::read_file(here / "go.bat"));
    EXPECT_EQ("old 4go\r\n", test::read_file(here / "4go.bat"));
  }
}

TEST_F(GoBatchTest, ABatchFileThatCannotBeReplacedIsReportedAndTheOtherIsWritten) {
  struct Case {
    const char* blocked;
    const char* message;
    const char* other;
    const char* other_content;
  };
  const Case cases[] = {
      {"go.bat", "go.bat not written: go.bat: Is a directory", "4go.bat",
       "if %1 = 0 cdd D:\\A\r\n"},
      {"4go.bat", "4go.bat not written: 4go.bat: Is a directory", "go.bat",
       "if %1 = 0 goto dir0\r\n:dir0\r\nD:\r\ncd \\A\r\ngoto end\r\n\r\n\r\n:end\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocked);
    TempDir here;
    DosFs here_fs(Environment(), here.path());
    std::filesystem::create_directory(here / c.blocked);
    std::unique_ptr<GoBatchSink> go = make_go_batch(here_fs);
    std::string err;
    ASSERT_TRUE(go->open(&err)) << err;
    go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
    EXPECT_FALSE(go->finish(&err));
    EXPECT_EQ(c.message, err);
    EXPECT_EQ(c.other_content, test::read_file(here / c.other));
    EXPECT_TRUE(std::filesystem::is_empty(here / c.blocked));
    EXPECT_FALSE(test::file_exists(here / "bat1"));
    EXPECT_FALSE(test::file_exists(here / "bat2"));
  }
}

#if !defined(_WIN32)  // symbolic links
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
  ASSERT_TRUE(go->finish(&err)) << err;

  EXPECT_EQ("not yours\n", test::read_file(victim));
  EXPECT_EQ((std::vector<std::string>{"4go.bat", "go.bat"}), test::list_files(dir.path()));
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
#endif

TEST_F(GoBatchTest, WithoutAWorkingDirectoryNothingIsWritten) {
  const DosFs lost(Environment(), "");  // as when the working directory was removed
  std::unique_ptr<GoBatchSink> go = make_go_batch(lost);
  std::string err;
  EXPECT_FALSE(go->open(&err));
  EXPECT_EQ(
      "go batch not written: the working directory cannot be found (it may have been removed)",
      err);
  go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
  EXPECT_FALSE(go->finish(&err));
}

TEST_F(GoBatchTest, RunThatNeverFinishesLeavesNoFragmentsAndTheOldFiles) {
  test::write_file(dir / "go.bat", "old go\r\n");
  test::write_file(dir / "4go.bat", "old 4go\r\n");
  {
    std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
    std::string err;
    ASSERT_TRUE(go->open(&err)) << err;
    go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
  }
  EXPECT_EQ((std::vector<std::string>{"4go.bat", "go.bat"}), test::list_files(dir.path()));
  EXPECT_EQ("old go\r\n", contents("go.bat"));
  EXPECT_EQ("old 4go\r\n", contents("4go.bat"));
}

}  // namespace
}  // namespace tav
