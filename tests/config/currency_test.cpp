#include "config/currency.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "config/dir_list.h"
#include "support/test_util.h"

namespace tav {
namespace {

constexpr long long k2023Jan31At2300 = 1675206000;  // UTC
constexpr long long kMinute = 60;

struct CurrencyTest : ::testing::Test {
  std::unique_ptr<test::MappedDrive> drive = std::make_unique<test::MappedDrive>();

  void put(const std::string& rel, const std::string& bytes, long long stamp) {
    drive->put(rel, bytes);
    test::set_mtime(drive->c(rel), stamp);
  }
  int check() const { return index_is_current(drive->fs, "C:\\BBS"); }
};

// tavxh.dat as the configuration writes it: path filled out to 29 columns.
std::string list_line(const std::string& path) {
  return path + std::string(29 - path.size(), ' ') + "D:\\FILES\\                    Files\r\n";
}

TEST_F(CurrencyTest, AnIndexNewerThanEveryListingAndTheListIsCurrent) {
  const long long t = k2023Jan31At2300;
  put("BBS/tavxh.dat", list_line("C:\\LISTS\\DIR1") + list_line("c:\\lists\\dir2"), t);
  put("LISTS/DIR1", "A.ZIP\r\n", t - 5 * kMinute);
  put("LISTS/DIR2", "B.ZIP\r\n", t);
  put("BBS/xh.xdb", "", t + kMinute);
  EXPECT_EQ(kIndexCurrent, check());
}

TEST_F(CurrencyTest, AnyStaleOrMissingPieceMakesTheIndexNotCurrent) {
  const long long t = k2023Jan31At2300;
  struct Case {
    const char* why;
    long long index_stamp;
    long long listing_stamp;
    long long list_stamp;
    bool listing_exists;
    bool index_exists;
  } cases[] = {
      {"listing stamped in the same minute", t + 30, t, t - kMinute, true, true},
      {"listing missing", t + kMinute, t, t, false, true},
      {"index missing", 0, t, t, true, false},
      {"tavxh.dat newer than the index", t + kMinute, t, t + 2 * kMinute, true, true},
      // 31 January 23:00 is earlier than 1 February 00:30 on the real clock.
      {"listing of the next month's first day", t, t + 90 * kMinute, t - kMinute, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    drive = std::make_unique<test::MappedDrive>();
    put("BBS/tavxh.dat", list_line("C:\\LISTS\\DIR1"), c.list_stamp);
    if (c.listing_exists) {
      put("LISTS/DIR1", "A.ZIP\r\n", c.listing_stamp);
    }
    if (c.index_exists) {
      put("BBS/xh.xdb", "", c.index_stamp);
    }
    EXPECT_EQ(kIndexNotCurrent, check());
  }
}

TEST_F(CurrencyTest, AMissingIndexIsNeverCurrentEvenWithAnEmptyList) {
  put("BBS/tavxh.dat", "", k2023Jan31At2300);
  EXPECT_EQ(kIndexNotCurrent, check());
  put("BBS/xh.xdb", "", k2023Jan31At2300 + kMinute);
  EXPECT_EQ(kIndexCurrent, check());
}

TEST_F(CurrencyTest, LinesThatNameNoOpenableFileMakeTheIndexNotCurrent) {
  const long long t = k2023Jan31At2300;
  put("LISTS/DIR1", "A.ZIP\r\n", t - kMinute);
  put("BBS/xh.xdb", "", t + kMinute);
  const std::string lines[] = {
      "\r\n",                 // an unfilled slot
      "C:\\LISTS\\DIR1\r\n",  // no two blanks: the line feed stays in the path
      "C:\\LISTS\\DIR1 D:\\FILES\\\r\n",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    put("BBS/tavxh.dat", list_line("C:\\LISTS\\DIR1") + line, t - kMinute);
    EXPECT_EQ(kIndexNotCurrent, check());
  }
  put("BBS/tavxh.dat", list_line("C:\\LISTS\\DIR1"), t - kMinute);
  EXPECT_EQ(kIndexCurrent, check());
}

TEST_F(CurrencyTest, AnUnreadableListIsNotCurrent) {
  put("BBS/xh.xdb", "", k2023Jan31At2300);
  EXPECT_EQ(kIndexNotCurrent, check());
}

TEST_F(CurrencyTest, ARunWouldRebuildForAChangedListOrAnUnfinishedPlacing) {
  // A current index, and a conference file that gives its list: one conference
  // directory list of one listing, and both upload pairs, so no slot is empty.
  const long long t = k2023Jan31At2300;
  const std::map<int, std::string> lines = {{15, "C:\\UP\\PUB.LST"},
                                            {16, "C:\\UP\\"},
                                            {18, "C:\\UP\\PRIV.LST"},
                                            {19, "C:\\PRIV\\"},
                                            {31, "C:\\LISTS\\CONF.LST"}};
  std::string conferences;
  for (int line = 1; line <= 33; ++line) {
    conferences += (lines.count(line) != 0 ? lines.at(line) : "x") + "\r\n";
  }
  put("UP/PUB.LST", "B.ZIP\r\n", t);
  put("UP/PRIV.LST", "C.ZIP\r\n", t);
  put("BBS/main/cnames", conferences, t);
  put("LISTS/CONF.LST", "C:\\LISTS\\DIR1                D:\\FILES\\                    Files\r\n",
      t);
  put("LISTS/DIR1", "A.ZIP\r\n", t);
  put("BBS/tavxh.dat", preview_dir_list(drive->fs, "C:\\BBS").value_or("?"), t);
  put("BBS/xh.xdb", "", t + kMinute);
  ASSERT_EQ(kIndexCurrent, check());
  EXPECT_FALSE(index_would_rebuild(drive->fs, "C:\\BBS"));

  struct Case {
    const char* why;
    const char* file;
    std::string bytes;
  };
  const Case cases[] = {
      {"the conference file gives another list", "BBS/tavxh.dat", "an older list\r\n"},
      {"a run died with the old index kept aside", "BBS/xh.bak", "old"},
      {"a run died with the old name list kept aside", "BBS/xhtxt.bak", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string before = test::read_file(drive->c(c.file)).value_or("");
    const bool existed = test::file_exists(drive->c(c.file));
    put(c.file, c.bytes, t);
    EXPECT_TRUE(index_would_rebuild(drive->fs, "C:\\BBS"));
    if (existed) {
      put(c.file, before, t);
    } else {
      std::filesystem::remove(drive->c(c.file));
    }
    EXPECT_FALSE(index_would_rebuild(drive->fs, "C:\\BBS"));
  }
}

TEST(FileNewer, GivesTheDifferenceOfTheMinuteCounts) {
  test::MappedDrive drive;
  drive.put("a", "");
  drive.put("b", "");
  test::set_mtime(drive.c("a"), k2023Jan31At2300 + 3 * kMinute + 59);
  test::set_mtime(drive.c("b"), k2023Jan31At2300);
  const DosFs& fs = drive.fs;
  std::int64_t difference = 0;
  EXPECT_EQ(1, file_newer(fs, "C:\\A", "C:\\B", &difference));
  EXPECT_EQ(3, difference);
  EXPECT_EQ(0, file_newer(fs, "C:\\B", "C:\\A", &difference));
  EXPECT_EQ(-3, difference);
  EXPECT_EQ(-1, file_newer(fs, "C:\\A", "C:\\NONE", &difference));
  EXPECT_EQ(-1, difference);
  EXPECT_EQ(-1, file_minutes(fs, "C:\\NONE"));
}

}  // namespace
}  // namespace tav
