/*
 * Runs a preview on a copy of the sample host tree, checks that drive C: still lists the same
 * files, then does a real write and compares its tavxh.dat with the preview byte for byte, so the
 * preview must come first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "config/dir_list.h"
#include "support/test_util.h"

namespace tav {
namespace {

TEST(PreviewDirList, GivesTheBytesOfTheListWithoutTouchingAnyFile) {
  test::MappedDrive drive;
  const test::TempDir& dir = drive.dir;
  test::copy_tree(test::source_path("examples/host/c"), dir / "c");
  const DosFs& fs = drive.fs;

  const std::vector<std::string> before = test::list_files(dir / "c");
  const std::string preview = preview_dir_list(fs, "C:\\BBS").value_or("<none>");
  EXPECT_EQ(before, test::list_files(dir / "c"));  // no confdl.dat, no tavxh.dat

  std::string err;
  ASSERT_EQ(kDirListWritten, write_dir_list(fs, "C:\\BBS", &err)) << err;
  EXPECT_EQ(test::read_file(dir / "c/BBS/tavxh.dat"), preview);
  EXPECT_EQ(9, std::count(preview.begin(), preview.end(), '\n'));
}

}  // namespace
}  // namespace tav
