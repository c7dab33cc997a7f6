/*
 * Sets up a mapped drive with a list of listings, does an unforced dry run over it and compares
 * the whole report text.
 */
#include "run/dry_run.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_util.h"

namespace tav {
namespace {

TEST(DryRun, TellsEachListingByItsNumberAndSkipsALineWithoutTwoBlanks) {
  test::MappedDrive drive;
  drive.put("BBS/tavxh.dat",
            "C:\\LISTS\\ONE.LST  D:\\FILES\\\r\n"
            "\r\n"
            "C:\\LISTS\\ONE.LST\r\n"
            "C:\\LISTS\\GONE.LST  D:\\FILES\\\r\n");
  // The indented second line continues the description, hence 1 entry.
  drive.put("LISTS/ONE.LST", "A.ZIP     123  01-01-90  A file\r\n  its description\r\n");
  const DryRunReport report = dry_run(drive.fs, "C:\\BBS", /*forced=*/false, nullptr);
  EXPECT_TRUE(report.would_build);
  EXPECT_EQ(
      "a run would rebuild the index: C:\\BBS\\xh.xdb is missing or cannot be opened\n"
      "listing 0: C:\\LISTS\\ONE.LST: 1 entry\n"
      "listing 2: C:\\LISTS\\ONE.LST: no two blanks end its path in the list; skipped\n"
      "listing 3: skipped: C:\\LISTS\\GONE.LST: No such file or directory (the host file " +
          drive.c("LISTS/GONE.LST") +
          ")\n"
          "1 entry from 1 listing, 2 skipped; nothing was written\n",
      report.text);
}

}  // namespace
}  // namespace tav
