// tavindex.exe on the sample host while the board holds its files open, and
// with the Windows forms of PATH and of the environment's names.

#if defined(_WIN32)

#include <gtest/gtest.h>
#include <windows.h>

#include "e2e/host_fixture.h"
#include "platform/win32_host.h"

namespace tav::test {
namespace {

struct WindowsHost : ::testing::Test {
  HostFixture host;
  void SetUp() override {
    host.put_sample_host();
    RunResult first = host.run("tavindex", {"/T"});
    ASSERT_EQ(0, first.exit_code) << first.out << first.err;
    // A listing changed since: the next run rebuilds.
    set_mtime(host.c("BBS/tavxh.dat"), kSampleHostTime);
    set_mtime(host.c("BBS/xh.xdb"), kSampleHostTime + 60);
    set_mtime(host.c("BBS/xh.txt"), kSampleHostTime + 60);
    put("BBS/LISTS/DIR1.LST", read_file(host.c("BBS/LISTS/DIR1.LST")).value_or("") +
                                  "NEWFILE.ZIP    100  01-01-95  Arrived today\r\n");
  }
  void put(const std::string& relative, const std::string& bytes) { host.put(relative, bytes); }
  HANDLE hold(const std::string& relative, DWORD share) {
    return CreateFileW(wide_from_cp437(host.c(relative), TextKind::Path).c_str(), GENERIC_READ,
                       share, nullptr, OPEN_EXISTING, 0, nullptr);
  }
};

TEST_F(WindowsHost, AnIndexHeldOpenWithoutDeleteSharingFailsTheRunAndKeepsEverything) {
  const std::map<std::string, std::pair<std::string, long long>> before = host.snapshot();
  HANDLE reader = hold("BBS/xh.xdb", FILE_SHARE_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  RunResult r = host.run("tavindex", {"/T"});
  CloseHandle(reader);
  EXPECT_EQ(5, r.exit_code) << r.out << r.err;
  EXPECT_EQ(0u, r.out.rfind("Index run failed: ", 0)) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("in use by another program")) << r.out;
  // The index, its name list and the list are the old ones, and nothing is left
  // behind but the lock file, which is never removed.
  EXPECT_EQ(before, host.snapshot());
}

TEST_F(WindowsHost, ReadersThatShareDeleteNeverStopARun) {
  HANDLE reader = hold("BBS/xh.txt", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  const std::string names_before = read_file(host.c("BBS/xh.txt")).value_or("");
  RunResult r = host.run("tavindex", {"/T"});
  CloseHandle(reader);
  // Where the system renames over open files (Windows 10 and later) the run
  // succeeds; where it cannot (older systems, Wine), it fails cleanly.
  if (r.exit_code == 0) {
    EXPECT_NE(names_before, read_file(host.c("BBS/xh.txt")));
  } else {
    EXPECT_EQ(5, r.exit_code) << r.out << r.err;
    EXPECT_EQ(names_before, read_file(host.c("BBS/xh.txt")));
  }
}

TEST_F(WindowsHost, PathIsSplitOnSemicolonsAndItsNameIsCaseBlind) {
  host.env.erase("PATH");
  host.env["Path"] = host.dir() / "nothing here;" + bin_dir();
  RunResult r = host.run("tavindex", {"/T"});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  host.env["Path"] = host.dir() / "nothing here;" + host.dir() / "nor here";
  r = host.run("tavindex", {"/T", "/F"});
  EXPECT_EQ(1, r.exit_code) << r.out << r.err;
}

}  // namespace
}  // namespace tav::test

#endif  // defined(_WIN32)
