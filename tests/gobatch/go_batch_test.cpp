#include "gobatch/go_batch.h"

#include <gtest/gtest.h>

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
      write_go_entry(dat_line("C:\\LISTS\\DIR3.LST", "D:\\FILES\\UTILS\\", "Utilities"), 3);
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
    GoEntryLines lines = write_go_entry(c.line, c.ref);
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

TEST_F(GoBatchTest, FileThatCannotBeCreatedStopsTheGoBatch) {
  for (const std::string blocked : {"bat1", "bat2", "4go.bat"}) {
    SCOPED_TRACE(blocked);
    TempDir here;
    DosFs here_fs(Environment(), here.path());
    test::write_file(here / "go.bat", "old go\r\n");
    if (blocked != "4go.bat") {
      test::write_file(here / "4go.bat", "old 4go\r\n");
    }
    std::filesystem::create_directory(here / blocked);

    std::unique_ptr<GoBatchSink> go = make_go_batch(here_fs);
    std::string err;
    EXPECT_FALSE(go->open(&err));
    EXPECT_NE(std::string::npos, err.find(blocked + ":")) << err;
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
    if (blocked != "4go.bat") {
      EXPECT_EQ("old 4go\r\n", test::read_file(here / "4go.bat"));
    }
  }
}

TEST_F(GoBatchTest, GoBatThatCannotBeCreatedIsReported) {
  std::filesystem::create_directory(dir / "go.bat");
  std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
  std::string err;
  ASSERT_TRUE(go->open(&err)) << err;
  go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
  EXPECT_FALSE(go->finish(&err));
  EXPECT_NE(std::string::npos, err.find("go.bat not written: go.bat:")) << err;
  EXPECT_EQ("if %1 = 0 cdd D:\\A\r\n", contents("4go.bat"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "go.bat"));
  EXPECT_FALSE(test::file_exists(dir / "bat1"));
  EXPECT_FALSE(test::file_exists(dir / "bat2"));
}

TEST_F(GoBatchTest, WriteErrorsAreReportedAtTheEnd) {
  if (!test::file_exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full";
  }
  struct Case {
    const char* full;        // the file that lands on a full disk
    const char* message;     // what finish() says
    bool go_bat_is_written;  // a complete go.bat can still be put together
  };
  const Case cases[] = {
      {"bat2", "go.bat not written: bat2:", false},
      {"4go.bat", "4go.bat is incomplete: 4go.bat:", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    TempDir here;
    DosFs here_fs(Environment(), here.path());
    test::write_file(here / "go.bat", "old go\r\n");
    std::filesystem::create_symlink("/dev/full", here / c.full);

    std::unique_ptr<GoBatchSink> go = make_go_batch(here_fs);
    std::string err;
    ASSERT_TRUE(go->open(&err)) << err;
    go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
    EXPECT_FALSE(go->finish(&err));
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
    EXPECT_EQ(c.go_bat_is_written
                  ? "if %1 = 0 goto dir0\r\n:dir0\r\nD:\r\ncd \\A\r\ngoto end\r\n\r\n\r\n:end\r\n"
                  : "old go\r\n",
              test::read_file(here / "go.bat"));
    EXPECT_FALSE(std::filesystem::exists(here / "bat1"));
    EXPECT_FALSE(std::filesystem::is_symlink(here / "bat2"));
  }
}

TEST_F(GoBatchTest, RunThatNeverFinishesLeavesNoFragments) {
  {
    std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
    std::string err;
    ASSERT_TRUE(go->open(&err)) << err;
    go->write_entry(dat_line("C:\\L\\A.LST", "D:\\A\\"), 0);
  }
  EXPECT_EQ((std::vector<std::string>{"4go.bat"}), test::list_files(dir.path()));
}

}  // namespace
}  // namespace tav
