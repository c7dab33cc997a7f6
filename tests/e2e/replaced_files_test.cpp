// The files a run replaces, end to end on the real disk: each keeps the mode,
// the owner and the group of the file it replaces; a file that root makes new
// belongs to the owner of its directory; a run as another user keeps what it
// may and gives nobody a right that the old file did not; a pipe planted at
// sortf's output name is replaced, never opened; and each hint of a link that
// was replaced is said once.

#if !defined(_WIN32)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/faults_fixture.h"

namespace tav::test {
namespace {

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
  return st;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

struct ReplacedFiles : Faults {
  std::string work() const { return host.dir() / "work"; }

  // The outputs of a run with /T /G: host paths, those of the home directory
  // first.
  std::vector<std::string> outputs() const {
    return {host.c("BBS/xh.xdb"), host.c("BBS/xh.txt"), host.c("BBS/tavxh.dat"), work() + "/go.bat",
            work() + "/4go.bat"};
  }

  // A complete run with every output written, then a changed list, so that the
  // next run replaces each of them.
  void make_host_with_outputs() {
    make_host(50);
    RunResult r = run({"/F", "/T", "/G"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    change_list();
  }

  void change_list() {
    host.put("LISTS/CONF.LST", read_file(host.c("LISTS/CONF.LST")).value_or("") +
                                   dir_list_line("C:\\LISTS\\DIR3", "D:\\FILES\\3\\", "Three"));
    host.put("LISTS/DIR3", listing("T", 7));
    make_index_stale();
  }
};

TEST_F(ReplacedFiles, EveryOutputKeepsTheModeOfTheFileItReplaces) {
  make_host_with_outputs();
  const mode_t modes[] = {0640, 0600, 0604, 0660, 0440};
  for (std::size_t i = 0; i < outputs().size(); ++i) {
    ASSERT_EQ(0, ::chmod(outputs()[i].c_str(), modes[i])) << outputs()[i];
  }
  const std::string old_index = index();
  RunResult r = run({"/T", "/G"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  ASSERT_NE(old_index, index());
  for (std::size_t i = 0; i < outputs().size(); ++i) {
    EXPECT_EQ(modes[i], stat_of(outputs()[i]).st_mode & 07777) << outputs()[i];
  }
  expect_no_temporaries();
}

TEST_F(ReplacedFiles, ARunAsRootKeepsTheOwnerAndGroupOfEveryOutput) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can run on files of another user";
  }
  make_host_with_outputs();
  for (const std::string& path : outputs()) {
    ASSERT_EQ(0, ::chown(path.c_str(), kNobody, kNobody)) << path;
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640)) << path;
  }
  RunResult r = run({"/T", "/G"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  for (const std::string& path : outputs()) {
    const struct stat st = stat_of(path);
    EXPECT_EQ(kNobody, st.st_uid) << path;
    EXPECT_EQ(kNobody, st.st_gid) << path;
    EXPECT_EQ(0640u, st.st_mode & 07777) << path;
  }
}

// In a working directory that others may write, a go.bat that another user
// left there is not kept as theirs: they would own, and could change, the
// batch file that the run writes and the board then runs.
TEST_F(ReplacedFiles, ABatchFileThatAnotherUserLeftInASharedDirectoryIsNotKeptAsTheirs) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can run on files of another user";
  }
  make_host_with_outputs();
  ASSERT_EQ(0, ::chmod(work().c_str(), 01777));  // as /tmp is, and owned by root
  for (const std::string& path : {work() + "/go.bat", work() + "/4go.bat"}) {
    ASSERT_EQ(0, ::chown(path.c_str(), kNobody, kNobody)) << path;
    ASSERT_EQ(0, ::chmod(path.c_str(), 0666)) << path;
  }
  const mode_t mask = ::umask(022);
  RunResult r = run({"/T", "/G"});
  ::umask(mask);
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  for (const std::string& path : {work() + "/go.bat", work() + "/4go.bat"}) {
    const struct stat st = stat_of(path);
    EXPECT_EQ(0u, st.st_uid) << path;  // the directory's owner
    EXPECT_EQ(0644u, st.st_mode & 07777) << path;
  }
  // The same files left by the directory's own user keep their owner.
  ASSERT_EQ(0, ::chown(work().c_str(), kNobody, kNobody));
  change_list();
  r = run({"/T", "/G"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  for (const std::string& path : {work() + "/go.bat", work() + "/4go.bat"}) {
    ASSERT_EQ(0, ::chown(path.c_str(), kNobody, kNobody)) << path;
  }
  change_list();
  r = run({"/T", "/G"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ(kNobody, stat_of(work() + "/go.bat").st_uid);
}

TEST_F(ReplacedFiles, ARunAsRootGivesNewFilesToTheOwnerOfTheirDirectory) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can run on files of another user";
  }
  put_config();
  put_listings("N", 30);
  for (const std::string& dir : std::vector<std::string>{host.c("BBS"), work()}) {
    ASSERT_EQ(0, ::chown(dir.c_str(), kNobody, kNobody)) << dir;
  }
  RunResult r = run({"/F", "/T", "/G"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  std::vector<std::string> made = outputs();
  made.push_back(host.c("BBS/tavindex.lck"));
  for (const std::string& path : made) {
    const struct stat st = stat_of(path);
    EXPECT_EQ(kNobody, st.st_uid) << path;
    EXPECT_EQ(kNobody, st.st_gid) << path;
  }
}

// A run as a user who may not give files away: the outputs become its own, and
// a group they can no longer have gets no more than others had.
TEST_F(ReplacedFiles, ARunAsAnotherUserNarrowsTheGroupItCannotKeep) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a child as nobody";
  }
  make_host_with_outputs();
  ::chmod(host.dir().path().c_str(), 0755);  // the host must be reachable
  const std::string bin = host.dir() / "nobodybin";
  make_dirs(bin);
  for (const char* program : {"tavindex", "sortf"}) {
    copy_program(program, bin);
  }
  host.env["PATH"] = bin;
  for (const std::string& dir : std::vector<std::string>{host.c("BBS"), work()}) {
    ASSERT_EQ(0, ::chown(dir.c_str(), kNobody, kNobody)) << dir;
  }
  // Root's files, readable by root's group only, writable by nobody through
  // the directory.
  for (const std::string& path : outputs()) {
    ASSERT_EQ(0, ::chown(path.c_str(), 0, 0)) << path;
    ASSERT_EQ(0, ::chmod(path.c_str(), 0664)) << path;
  }
  ASSERT_EQ(0, ::chmod(host.c("BBS/xh.xdb").c_str(), 0640));
  SpawnRequest s = request({"/T", "/G"});
  s.program = bin + "/tavindex";
  s.as_nobody = true;
  RunResult r = run_request(s);
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  for (const std::string& path : outputs()) {
    const struct stat st = stat_of(path);
    EXPECT_EQ(kNobody, st.st_uid) << path;
    EXPECT_NE(0u, st.st_gid) << path;
    // The group bits follow the others' bits: 0664 gives 0644, 0640 gives 0600.
    EXPECT_EQ(path == host.c("BBS/xh.xdb") ? 0600u : 0644u, st.st_mode & 07777) << path;
  }
}

TEST_F(ReplacedFiles, SortfReplacesAPipeThatAnotherUserPlantedAtItsOutput) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can make a pipe of another user";
  }
  put_config();
  write_file(host.c("BBS/records"), "bbbbbbbbbbbbbaaaaaaaaaaaaa");
  const std::string out = host.c("BBS/$$temp");
  ASSERT_EQ(0, ::mkfifo(out.c_str(), 0666));
  ASSERT_EQ(0, ::chown(out.c_str(), kNobody, kNobody));
  // The other user reads the pipe: a sort that wrote through it would give
  // them the records, and one that waited for a reader would hang.
  const int reader = ::open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader);
  SpawnRequest s = request({"C:\\BBS\\records", "C:\\BBS\\$$temp", "/L13", "/Q"});
  s.program = bin_path("sortf");
  Child child(s);
  ASSERT_TRUE(wait_until([&] { return !child.running(); }, milliseconds(20000)))
      << "sortf waits on the planted pipe";
  RunResult r = child.wait();
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  char byte;
  EXPECT_GE(0, ::read(reader, &byte, 1)) << "the records went through the planted pipe";
  ::close(reader);
  ASSERT_TRUE(S_ISREG(stat_of(out).st_mode));
  EXPECT_EQ("aaaaaaaaaaaaabbbbbbbbbbbbb", read_file(out));
}

TEST_F(ReplacedFiles, SortfKeepsTheModeAndOwnerOfTheOutputItReplaces) {
  put_config();
  write_file(host.c("BBS/records"), "bbbbbbbbbbbbbaaaaaaaaaaaaa");
  write_file(host.c("BBS/sorted"), "old");
  ASSERT_EQ(0, ::chmod(host.c("BBS/sorted").c_str(), 0640));
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(0, ::chown(host.c("BBS/sorted").c_str(), kNobody, kNobody));
  }
  RunResult r = run_request([&] {
    SpawnRequest s = request({"C:\\BBS\\records", "C:\\BBS\\sorted", "/L13", "/Q"});
    s.program = bin_path("sortf");
    return s;
  }());
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("aaaaaaaaaaaaabbbbbbbbbbbbb", read_file(host.c("BBS/sorted")));
  const struct stat st = stat_of(host.c("BBS/sorted"));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  if (as_root) {
    EXPECT_EQ(kNobody, st.st_uid);
    EXPECT_EQ(kNobody, st.st_gid);
  }
}

TEST_F(ReplacedFiles, TheHintOfALinkThatWasReplacedIsSaidOncePerName) {
  make_host_with_outputs();
  const std::string victim = host.dir() / "victim";
  write_file(victim, "not the host's\n");
  for (const std::string name : {"tavxh.dat", "xh.xdb", "xh.txt"}) {
    std::filesystem::remove(host.c("BBS/" + name));
    std::filesystem::create_symlink(victim, host.c("BBS/" + name));
  }
  std::filesystem::remove(work() + "/go.bat");
  std::filesystem::create_symlink(victim, work() + "/go.bat");
  RunResult r = run({"/F", "/T", "/G"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("not the host's\n", read_file(victim));
  for (const std::string name :
       {"C:\\BBS\\tavxh.dat", "C:\\BBS\\xh.xdb", "C:\\BBS\\xh.txt", "go.bat"}) {
    EXPECT_EQ(1u, count_of(r.err, name + " was a symbolic link")) << name << "\n" << r.err;
  }
}

// The run holds its home directory from the moment it takes the lock: the
// temporaries go from the directory it opened, wherever that has been moved.
TEST_F(ReplacedFiles, AHomeDirectoryRenamedAwayDuringARunKeepsNoTemporary) {
  make_host(50);
  const IgnoreSigpipe quiet;
  std::unique_ptr<Child> child;
  const int writer = start_run_waiting_in_scan(&child, request({"/T"}));
  ASSERT_LE(0, writer) << "the run never reached the listing";
  // xh.tmp and xhtxt.tmp are made; the operator moves the home directory away.
  const std::string moved = host.c("BBS.moved");
  ASSERT_TRUE(file_exists(host.c("BBS/xh.tmp")));
  std::filesystem::rename(host.c("BBS"), moved);
  write_all(writer, listing("N", 30));
  ::close(writer);
  RunResult r = child->wait();
  EXPECT_EQ(5, r.exit_code) << r.out << r.err;
  const std::vector<std::string> kept = {"main/cnames", "tavindex.lck", "tavxh.dat", "xh.xdb"};
  EXPECT_EQ(kept, list_files(moved));
  EXPECT_EQ(previous, read_file(moved + "/xh.xdb"));
}

}  // namespace
}  // namespace tav::test

#else  // _WIN32: attributes, where POSIX has modes and owners

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "e2e/host_fixture.h"
#include "host/host_win32.h"

namespace tav::test {
namespace {

struct ReplacedFilesOnWindows : ::testing::Test {
  HostFixture host;

  void SetUp() override {
    std::string why;
    ASSERT_TRUE(host.put_built_sample_host_with_a_new_entry(&why)) << why;
  }
  void TearDown() override {
    for (const char* name : {"BBS/xh.xdb", "BBS/xh.txt", "BBS/xh.bak", "BBS/xhtxt.bak"}) {
      SetFileAttributesW(wide(name).c_str(), FILE_ATTRIBUTE_NORMAL);  // the directory can go
    }
  }

  std::wstring wide(const std::string& relative) const {
    return wide_from_cp437(host.c(relative), TextKind::Path);
  }
  DWORD attributes(const std::string& relative) const {
    const DWORD got = GetFileAttributesW(wide(relative).c_str());
    return got == INVALID_FILE_ATTRIBUTES ? 0 : got;
  }
  bool make_read_only(const std::string& relative) const {
    return SetFileAttributesW(wide(relative).c_str(),
                              attributes(relative) | FILE_ATTRIBUTE_READONLY) != 0;
  }
};

TEST_F(ReplacedFilesOnWindows, AReadOnlyIndexIsReplacedByAReadOnlyIndexAndNoBackupStays) {
  ASSERT_TRUE(make_read_only("BBS/xh.xdb"));
  ASSERT_TRUE(make_read_only("BBS/xh.txt"));
  const std::string old_index = read_file(host.c("BBS/xh.xdb")).value_or("");
  RunResult r = host.run("tavindex", {"/T"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_NE(old_index, read_file(host.c("BBS/xh.xdb")));
  EXPECT_NE(0u, attributes("BBS/xh.xdb") & FILE_ATTRIBUTE_READONLY);
  EXPECT_NE(0u, attributes("BBS/xh.txt") & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(file_exists(host.c("BBS/xh.bak")));
  EXPECT_FALSE(file_exists(host.c("BBS/xhtxt.bak")));
}

// A run killed while the old files had their second names leaves them: read-only,
// and each one the same file as the index or the name list.
TEST_F(ReplacedFilesOnWindows, ReadOnlyBackupsThatAKilledRunLeftGoWithTheNextRun) {
  ASSERT_TRUE(make_read_only("BBS/xh.xdb"));
  ASSERT_TRUE(make_read_only("BBS/xh.txt"));
  ASSERT_NE(0, CreateHardLinkW(wide("BBS/xh.bak").c_str(), wide("BBS/xh.xdb").c_str(), nullptr));
  ASSERT_NE(0, CreateHardLinkW(wide("BBS/xhtxt.bak").c_str(), wide("BBS/xh.txt").c_str(), nullptr));
  RunResult r = host.run("tavindex", {"/T"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_FALSE(file_exists(host.c("BBS/xh.bak")));
  EXPECT_FALSE(file_exists(host.c("BBS/xhtxt.bak")));
  EXPECT_NE(0u, attributes("BBS/xh.xdb") & FILE_ATTRIBUTE_READONLY);
  EXPECT_NE(0u, attributes("BBS/xh.txt") & FILE_ATTRIBUTE_READONLY);
}

}  // namespace
}  // namespace tav::test

#endif
