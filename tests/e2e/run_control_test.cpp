// End-to-end runs of tavindex: the checks in their order, each exit code with its
// message, the options, and what a run leaves alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "e2e/host_fixture.h"

namespace tav::test {
namespace {

constexpr long long kLongAgo = 1600000000;  // 2020-09-13, older than any run

const std::string kNoSortf = "SORTF must be on path for TAVINDEX to operate correctly\n";
const std::string kNoTavdir = "Environment variable TAVDIR must be set for TAVINDEX to operate\n";
const std::string kNotConfigured = "System not configured correctly\n";
const std::string kCurrent = "Index file is current\n";

// A tavxh.dat line as the configuration writes it.
std::string list_line(const std::string& listing, const std::string& files) {
  return listing + std::string(29 - listing.size(), ' ') + files +
         std::string(29 - files.size(), ' ') + "Files\n";
}

struct RunControl : ::testing::Test {
  HostFixture host;

  // A host without conference file whose index is current.
  void make_current_host() {
    host.put("BBS/tavxh.dat", dos(list_line("C:\\LISTS\\DIR1", "D:\\FILES\\")));
    host.put("LISTS/DIR1", dos("A.ZIP     123  01-01-90  A file\n"));
    host.put("BBS/xh.xdb", "");
    set_mtime(host.c("BBS/tavxh.dat"), kLongAgo);
    set_mtime(host.c("LISTS/DIR1"), kLongAgo);
  }
};

TEST_F(RunControl, TheSortfCheckComesFirst) {
  host.env.erase("TAVDIR");
  host.env["PATH"] = host.dir() / "nowhere";
  RunResult r = host.run("tavindex", {});
  EXPECT_EQ(1, r.exit_code);
  EXPECT_EQ(kNoSortf, r.out);
  host.env.erase("PATH");
  EXPECT_EQ(kNoSortf, host.run("tavindex", {}).out);
}

TEST_F(RunControl, TavdirMustBeSet) {
  host.env.erase("TAVDIR");
  RunResult r = host.run("tavindex", {"/F"});
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ(kNoTavdir, r.out);
}

TEST_F(RunControl, NeitherListNorConferenceFileIsNotConfiguredAlsoWithF) {
  for (const char* option : {"/T", "/F"}) {
    SCOPED_TRACE(option);
    RunResult r = host.run("tavindex", {option});
    EXPECT_EQ(3, r.exit_code);
    EXPECT_EQ(kNotConfigured, r.out);
    EXPECT_EQ("", r.err);
  }
  EXPECT_EQ((std::vector<std::string>{}), list_files(host.c("")));
}

TEST_F(RunControl, ADriveMappedToAFileOrToNothingGetsAHintThatNamesTheVariable) {
  host.put("board.img", "not a directory");
  struct Case {
    std::string root;
    std::string hint;
  };
  const Case cases[] = {
      {host.c("board.img"), ": not a folder (a file stands there)"},
      {host.c("gone"), ": no such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    host.env["TAVDRIVE_C"] = c.root;
    RunResult r = host.run("tavindex", {});
    EXPECT_EQ(3, r.exit_code);
    EXPECT_EQ(kNotConfigured, r.out);
    std::string shown = c.root;
#if defined(_WIN32)  // a Windows folder is shown with backslashes
    std::replace(shown.begin(), shown.end(), '/', '\\');
#endif
    EXPECT_EQ("tavindex: TAVDIR=C:\\BBS: TAVDRIVE_C=" + shown + c.hint + "\n", r.err);
  }
}

TEST_F(RunControl, ATavdirThatIsNoDirectoryGetsAHintThatNamesItsHostDirectory) {
  host.env["TAVDIR"] = "C:\\NOWHERE";
  RunResult r = host.run("tavindex", {});
  EXPECT_EQ(3, r.exit_code);
  EXPECT_EQ(kNotConfigured, r.out);
  EXPECT_EQ("tavindex: TAVDIR=C:\\NOWHERE: no such directory (the host directory " +
                host.c("NOWHERE") + ")\n",
            r.err);
}

TEST_F(RunControl, NoShellExpandsTheHomeDirectoryOrTheListingPaths) {
  // A shell would run the command substitutions, and make "$$temp" the
  // process id followed by "temp" (and cmd.exe would expand %PATH%).
  const std::string home = "BBS $(touch HOME)`touch TICK`;touch SEMI&&x^%PATH%";
  host.env["TAVDIR"] = "C:\\" + home;
  host.put(home + "/tavxh.dat", dos(list_line("C:\\LISTS\\$(touch LIST)", "D:\\FILES\\")));
  host.put("LISTS/$(touch LIST)", dos("A.ZIP     123  01-01-90  A file\n"));
  RunResult r = host.run("tavindex", {"/T"}, host.c(home));
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ(13u, read_file(host.c(home + "/xh.xdb")).value_or("").size());
  for (const char* planted : {"HOME", "TICK", "SEMI", "LIST"}) {
    EXPECT_FALSE(file_exists(host.c(home + "/" + planted))) << planted;
    EXPECT_FALSE(file_exists(host.c(planted))) << planted;
  }
}

TEST_F(RunControl, AListingThatCannotBeOpenedIsToldOnceWithItsHostFileAndWhy) {
  host.put("BBS/tavxh.dat", dos(list_line("C:\\LISTS\\DIR1", "D:\\FILES\\") +
                                list_line("C:\\LISTS\\GONE", "D:\\FILES\\") +
                                list_line("Q:\\LISTS\\DIR9", "D:\\FILES\\") +
                                list_line("C:\\LISTS\\GONE", "D:\\FILES\\")));
  host.put("LISTS/DIR1", dos("A.ZIP     123  01-01-90  A file\n"));
  RunResult r = host.run("tavindex", {});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("", r.out);
  std::string told = "tavindex: C:\\LISTS\\GONE: No such file or directory (the host file " +
                     host.c("LISTS/GONE") + "); the listing was skipped\n";
#if !defined(_WIN32)  // on Windows Q: is the native drive
  told +=
      "tavindex: Q:\\LISTS\\DIR9: drive Q: is not mapped; set TAVDRIVE_Q; the listing was "
      "skipped\n";
  // Without a terminal, the run's summary comes last; its time differs.
  told += "tavindex: indexed 1 entry from 1 listing (3 skipped) in 0.0 s\n";
  EXPECT_EQ(told, std::regex_replace(r.err, std::regex(R"( in [0-9]+\.[0-9] s\n)"), " in 0.0 s\n"));
#else
  EXPECT_EQ(told, r.err.substr(0, told.size()));
#endif
  EXPECT_EQ(13u, read_file(host.c("BBS/xh.xdb")).value_or("").size());  // the one entry
}

#if !defined(_WIN32)
TEST_F(RunControl, AMessageThatCannotBeWrittenFailsTheRunAndIsToldOnStandardError) {
  make_current_host();
  // Index file is current, written to a full disk.
  const Launch tavindex = launch_of(bin_path("tavindex"), {});
  RunRequest request{
      "/bin/sh", {"-c", "exec \"$@\" > /dev/full", "sh", tavindex.file}, host.env, host.c("BBS")};
  request.args.insert(request.args.end(), tavindex.args.begin(), tavindex.args.end());
  const RunResult r = run_program(request);
  EXPECT_EQ(5, r.exit_code) << r.out << r.err;
  EXPECT_EQ(
      "tavindex: standard output cannot be written (No space left on device); its message "
      "was: Index file is current\n",
      r.err);
}
#endif

TEST_F(RunControl, AnUnmappedDriveInTavdirGetsAHintOnStandardError) {
  host.env["TAVDIR"] = "E:\\BBS";
  RunResult r = host.run("tavindex", {});
  EXPECT_EQ(3, r.exit_code);
  EXPECT_EQ(kNotConfigured, r.out);
#if !defined(_WIN32)  // on Windows E: is the native drive, like any directory that is not there
  EXPECT_NE(std::string::npos, r.err.find("tavindex: "));
  EXPECT_NE(std::string::npos, r.err.find("set TAVDRIVE_E")) << r.err;
#endif
}

TEST_F(RunControl, HelpInEveryFormPrintsTheUsageAndWritesNothing) {
  host.put_sample_host();  // its index is out of date: a run would rebuild it
  const auto before = host.snapshot();
  for (const char* help : {"--help", "-h", "/H", "/?"}) {
    SCOPED_TRACE(help);
    RunResult r = host.run("tavindex", {help});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_TRUE(r.out.starts_with("Usage: tavindex ")) << r.out;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(before, host.snapshot());
  }
}

TEST_F(RunControl, ADryRunSaysWhatARunWouldDoAndWritesNothing) {
  host.put("BBS/tavxh.dat", dos(list_line("C:\\LISTS\\DIR1", "D:\\FILES\\") +
                                list_line("C:\\LISTS\\GONE", "D:\\FILES\\")));
  host.put("LISTS/DIR1", dos("A.ZIP     123  01-01-90  A file\n"
                             "  its description\n"
                             "B.ZIP     456  01-01-90  Another\n"));
  set_mtime(host.c("BBS/tavxh.dat"), kLongAgo);
  set_mtime(host.c("LISTS/DIR1"), kLongAgo);
  const auto before = host.snapshot();
  RunResult r = host.run("tavindex", {"--dry-run", "/T", "/G"});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ(
      "a run would rebuild the index: C:\\BBS\\xh.xdb is missing or cannot be opened\n"
      "listing 0: C:\\LISTS\\DIR1: 2 entries\n"
      "listing 1: skipped: C:\\LISTS\\GONE: No such file or directory (the host file " +
          host.c("LISTS/GONE") +
          ")\n"
          "2 entries from 1 listing, 1 skipped; nothing was written\n",
      r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(before, host.snapshot());  // not even the lock file

  // Built and current, the dry run says so with the run's exit code.
  host.put("BBS/tavxh.dat", dos(list_line("C:\\LISTS\\DIR1", "D:\\FILES\\")));
  set_mtime(host.c("BBS/tavxh.dat"), kLongAgo);
  ASSERT_EQ(0, host.run("tavindex", {}).exit_code);
  set_mtime(host.c("BBS/xh.xdb"), kLongAgo + 120);
  RunResult current = host.run("tavindex", {"--dry-run"});
  EXPECT_EQ(4, current.exit_code);
  EXPECT_EQ("the index is current: a run would change nothing (exit code 4)\n", current.out);
}

TEST_F(RunControl, AnEmptyTavdirNamesTheRootOfTheCurrentDrive) {
  host.env["TAVDIR"] = "";
  host.put("tavxh.dat", "");
  host.put("xh.xdb", "");
  set_mtime(host.c("tavxh.dat"), kLongAgo);
  RunResult r = host.run("tavindex", {});
  EXPECT_EQ(4, r.exit_code) << r.out << r.err;
  EXPECT_EQ(kCurrent, r.out);
}

#if !defined(_WIN32)  // a stand-in sortf as a shell script
TEST_F(RunControl, ACurrentIndexEndsTheRunAndLeavesEverythingAlone) {
  make_current_host();
  host.use_fake_sortf("touch \"$0.ran\"; exit 1");
  auto before = host.snapshot();
  RunResult r = host.run("tavindex", {"/T", "/G"});
  EXPECT_EQ(4, r.exit_code);
  EXPECT_EQ(kCurrent, r.out);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(before, host.snapshot());
  EXPECT_FALSE(file_exists(host.dir() / "fakebin/sortf.ran"));
  EXPECT_FALSE(file_exists(host.c("BBS/go.bat")));
}
#endif

TEST_F(RunControl, ANewerListingMakesTheRunRebuild) {
  make_current_host();
  host.put("LISTS/DIR1", dos("B.ZIP     123  01-01-90  A newer file\n"));
  RunResult r = host.run("tavindex", {});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("", r.out);
}

TEST_F(RunControl, TheFOptionRebuildsACurrentIndex) {
  make_current_host();
  RunResult r = host.run("tavindex", {"-f"});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("", r.out);
  // One record: A, blank fill, NUL, listing 0, offset 0.
  EXPECT_EQ(std::string("A       \0\0\0\0\0", 13), read_file(host.c("BBS/xh.xdb")));
  EXPECT_FALSE(file_exists(host.c("BBS/xh.txt")));
  EXPECT_FALSE(file_exists(host.c("BBS/go.bat")));
}

TEST_F(RunControl, TheConferenceFileRefreshesTheListEvenWhenTheIndexIsCurrent) {
  make_current_host();
  host.put("BBS/MAIN/CNAMES", "");  // no conference: the list becomes one empty line
  RunResult r = host.run("tavindex", {});
  EXPECT_EQ(dos("\n"), read_file(host.c("BBS/tavxh.dat")));
  // The new list is newer than the index, so the index is rebuilt.
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
}

TEST_F(RunControl, TheFOptionStillRefreshesTheListFromTheConferenceFile) {
  make_current_host();
  host.put("BBS/MAIN/CNAMES", "");
  RunResult r = host.run("tavindex", {"/F"});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ(dos("\n"), read_file(host.c("BBS/tavxh.dat")));
  EXPECT_EQ("", read_file(host.c("BBS/xh.xdb")));  // the one empty slot names no listing
}

#if !defined(_WIN32)  // a stand-in sortf as a shell script
TEST_F(RunControl, AFailedSortIsReportedAndKeepsTheOldIndex) {
  make_current_host();
  host.put("BBS/xh.xdb", "OLD INDEX....");
  host.use_fake_sortf("exit 3");
  RunResult r = host.run("tavindex", {"/F"});
  EXPECT_EQ(5, r.exit_code);
  EXPECT_EQ(0u, r.out.rfind("Index run failed: ", 0)) << r.out;
  EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
  EXPECT_EQ("OLD INDEX....", read_file(host.c("BBS/xh.xdb")));
}
#endif

TEST_F(RunControl, HelpAndVersionAreTheOnlyWordsTakenWhole) {
  RunResult help = host.run("tavindex", {"--help"});
  EXPECT_EQ(0, help.exit_code);
  EXPECT_NE(std::string::npos, help.out.find("Usage: tavindex"));
  RunResult version = host.run("tavindex", {"--version"});
  EXPECT_EQ(0, version.exit_code);
  EXPECT_EQ(0u, version.out.rfind("tavindex ", 0));
  // Anything else goes through the option rule: "-help" is an unknown letter.
  EXPECT_EQ(kNotConfigured, host.run("tavindex", {"-help"}).out);
}

}  // namespace
}  // namespace tav::test
