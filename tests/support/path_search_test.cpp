#include "support/path_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_util.h"

namespace tav {
namespace {

struct PathSearchTest : ::testing::Test {
  test::TempDir dir;
  void put_program(const std::string& sub) {
    test::write_file(dir / (sub + "/sortf"), "#!/bin/sh\n");
    chmod((dir / (sub + "/sortf")).c_str(), 0755);
  }
  int search(const std::string& path, std::string* found) {
    Environment env;
    env.set("PATH", path);
    return find_on_path(env, "sortf", found);
  }
};

// PATH's separator: ':', on Windows ';'.
const std::string kSep(1, kPathListSeparator);

TEST_F(PathSearchTest, TheFirstEntryHoldingTheProgramWins) {
  put_program("util");
  test::make_dirs(dir / "dos");
  std::string found = "untouched";
  EXPECT_EQ(1, search(dir / "dos" + kSep + dir / "util", &found));
  EXPECT_EQ(dir / "util", found);
  put_program("dos");
  EXPECT_EQ(0, search(dir / "dos" + kSep + dir / "util", &found));
  EXPECT_EQ(dir / "dos", found);
}

TEST_F(PathSearchTest, EntriesAreCountedAsTheFieldSplitGivesThem) {
  put_program("util");
  std::string found;
  EXPECT_EQ(2, search(dir / "dos" + kSep + kSep + dir / "util", &found));  // empty entry counts
  EXPECT_EQ(1,
            search(dir / "dos" + kSep + dir / "util" + kSep, &found));  // a trailing one adds none
  EXPECT_EQ(0, search(dir / "util/", &found));
}

TEST(PathList, SplitsAsEachSystemReadsPath) {
  using V = std::vector<std::string>;
  struct Case {
    PathListStyle style;
    const char* value;
    V entries;
    const char* why;
  };
  const Case cases[] = {
      {PathListStyle::Posix, "/bin:/usr/bin", V{"/bin", "/usr/bin"}, ""},
      {PathListStyle::Posix, "/bin::/x", V{"/bin", "", "/x"}, "two together give an empty one"},
      {PathListStyle::Posix, "/bin:", V{"/bin"}, "a trailing one adds none"},
      {PathListStyle::Posix, "", V{""}, "empty"},
      {PathListStyle::Posix, "\"/q\":/x", V{"\"/q\"", "/x"}, "quotes are a name's own here"},
      {PathListStyle::Windows, "C:\\BIN;D:\\X", V{"C:\\BIN", "D:\\X"}, ""},
      {PathListStyle::Windows, "\"C:\\TAVINDEX\";C:\\DOS", V{"C:\\TAVINDEX", "C:\\DOS"},
       "the quotes are dropped"},
      {PathListStyle::Windows, "\"C:\\A;B\";C:\\DOS", V{"C:\\A;B", "C:\\DOS"},
       "a separator between quotes is the entry's"},
      {PathListStyle::Windows, "C:\\Pro\"gram Fi\"les;X", V{"C:\\Program Files", "X"},
       "quotes inside an entry"},
      {PathListStyle::Windows, "\"C:\\OPEN;X", V{"C:\\OPEN;X"}, "an open quote runs to the end"},
      {PathListStyle::Windows, "C:\\BIN;;D:\\X;", V{"C:\\BIN", "", "D:\\X"}, ""},
      {PathListStyle::Windows, "a:b", V{"a:b"}, "no split on ':'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + ": " + c.why);
    EXPECT_EQ(c.entries, split_path_list(c.value, c.style));
  }
}

TEST_F(PathSearchTest, FindsNothingWithoutAMatchingEntry) {
  std::string found = "untouched";
  Environment no_path;
  EXPECT_EQ(kNotOnPath, find_on_path(no_path, "sortf", &found));
  EXPECT_EQ(kNotOnPath, search("", &found));
#if !defined(_WIN32)  // Windows has no execute permission
  test::write_file(dir / "plain/sortf", "not executable");
  EXPECT_EQ(kNotOnPath, search(dir / "plain", &found));
#endif
  test::make_dirs(dir / "isdir/sortf");
  EXPECT_EQ(kNotOnPath, search(dir / "isdir", &found));
  EXPECT_EQ("untouched", found);
}

}  // namespace
}  // namespace tav
