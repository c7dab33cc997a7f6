#include "config/currency.h"

#include <gtest/gtest.h>

#include "support/test_util.h"

namespace tav {
namespace {

constexpr long long k2023Jan31At2300 = 1675206000;  // UTC
constexpr long long kMinute = 60;

struct CurrencyTest : ::testing::Test {
  test::TempDir dir;
  Environment env;
  CurrencyTest() { env.set("TAVDRIVE_C", dir / "c"); }

  DosFs fs() const { return DosFs(env, "/"); }
  void put(const std::string& rel, const std::string& bytes, long long stamp) {
    test::write_file(dir / ("c/" + rel), bytes);
    test::set_mtime(dir / ("c/" + rel), stamp);
  }
  int check() const { return index_is_current(fs(), "C:\\BBS"); }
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
    test::TempDir fresh;
    env.set("TAVDRIVE_C", fresh / "c");
    auto put_in = [&](const std::string& rel, const std::string& bytes, long long stamp) {
      test::write_file(fresh / ("c/" + rel), bytes);
      test::set_mtime(fresh / ("c/" + rel), stamp);
    };
    put_in("BBS/tavxh.dat", list_line("C:\\LISTS\\DIR1"), c.list_stamp);
    if (c.listing_exists) {
      put_in("LISTS/DIR1", "A.ZIP\r\n", c.listing_stamp);
    }
    if (c.index_exists) {
      put_in("BBS/xh.xdb", "", c.index_stamp);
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
      "\r\n",                         // an unfilled slot
      "C:\\LISTS\\DIR1\r\n",          // no two blanks: the line feed stays in the path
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

TEST(FileNewer, GivesTheDifferenceOfTheMinuteCounts) {
  test::TempDir dir;
  Environment env;
  env.set("TAVDRIVE_C", dir.path());
  test::write_file(dir / "a", "");
  test::write_file(dir / "b", "");
  test::set_mtime(dir / "a", k2023Jan31At2300 + 3 * kMinute + 59);
  test::set_mtime(dir / "b", k2023Jan31At2300);
  DosFs fs(env, "/");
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
