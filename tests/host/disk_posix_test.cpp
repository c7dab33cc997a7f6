// The POSIX Disk on a real disk: what a file that takes another's place keeps
// of it (mode, owner, group), who owns a file that root makes new, and what a
// write through a pipe at an output name opens.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "dos/dos_fs.h"
#include "host/disk.h"
#include "support/test_util.h"

namespace tav {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

constexpr uid_t kNobody = 65534;

// The umask of a test, put back at its end.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
  return st;
}

// The ways a run puts new content in the place of an old file, each given the
// DOS path of the target on drive C: and the content.
using Replace = std::function<bool(const DosFs&, const std::string&, std::string*)>;

struct Way {
  const char* name;
  Replace replace;
};

const Way kWays[] = {
    // A replacement written beside the target and renamed over it (go.bat,
    // tavxh.dat, sortf's output over a file).
    {"write_file_atomic",
     [](const DosFs& fs, const std::string& target, std::string* err) {
       return fs.write_file_atomic(target, "new\n", WriteMode::Binary, err);
     }},
    // A temporary made new and renamed over the target (xh.tmp, $$temp and
    // xhtxt.tmp over xh.xdb and xh.txt).
    {"new temporary renamed over it",
     [](const DosFs& fs, const std::string& target, std::string* err) {
       const std::string temp = "C:\\tmpfile";
       std::optional<FileWriter> out = fs.create_new(temp, WriteMode::Binary, err);
       return out && out->write("new\n") && out->close(err) && fs.rename(temp, target, err);
     }},
    // A file removed and made new in its place (confdl.dat, bat1, bat2).
    {"create_new",
     [](const DosFs& fs, const std::string& target, std::string* err) {
       std::optional<FileWriter> out = fs.create_new(target, WriteMode::Binary, err);
       return out && out->write("new\n") && out->close(err);
     }},
};

TEST(PosixDisk, AReplacedFileKeepsItsModeWhateverTheUmaskAndWhateverMadeIt) {
  const ScopedUmask mask(022);
  for (const mode_t mode : {0640, 0600, 0604, 0444, 0660}) {
    for (const Way& way : kWays) {
      SCOPED_TRACE(std::string(way.name) + " over mode " + std::to_string(mode));
      test::MappedDrive drive;
      drive.put("target", "old\n");
      ASSERT_EQ(0, ::chmod(drive.c("target").c_str(), mode));
      std::string err;
      ASSERT_TRUE(way.replace(drive.fs, "C:\\target", &err)) << err;
      EXPECT_EQ("new\n", read_file(drive.c("target")));
      EXPECT_EQ(mode, stat_of(drive.c("target")).st_mode & 07777);
    }
  }
}

TEST(PosixDisk, ANewFileTakesTheUmasksMode) {
  const ScopedUmask mask(027);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    test::MappedDrive drive;
    std::string err;
    ASSERT_TRUE(way.replace(drive.fs, "C:\\target", &err)) << err;
    EXPECT_EQ(0640u, stat_of(drive.c("target")).st_mode & 07777);
  }
}

TEST(PosixDisk, AReplacedFileKeepsItsOwnerAndGroupWhenRootReplacesIt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another user";
  }
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    test::MappedDrive drive;
    drive.put("target", "old\n");
    ASSERT_EQ(0, ::chown(drive.c("target").c_str(), kNobody, kNobody));
    ASSERT_EQ(0, ::chmod(drive.c("target").c_str(), 0640));
    std::string err;
    ASSERT_TRUE(way.replace(drive.fs, "C:\\target", &err)) << err;
    const struct stat st = stat_of(drive.c("target"));
    EXPECT_EQ(kNobody, st.st_uid);
    EXPECT_EQ(kNobody, st.st_gid);
    EXPECT_EQ(0640u, st.st_mode & 07777);
  }
}

TEST(PosixDisk, AFileThatRootMakesNewBelongsToTheOwnerOfItsDirectory) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file to another user";
  }
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    test::MappedDrive drive;
    ASSERT_EQ(0, ::chown(drive.c("").c_str(), kNobody, kNobody));
    std::string err;
    ASSERT_TRUE(way.replace(drive.fs, "C:\\target", &err)) << err;
    const struct stat st = stat_of(drive.c("target"));
    EXPECT_EQ(kNobody, st.st_uid);
    EXPECT_EQ(kNobody, st.st_gid);
  }
  // A directory of root's own gives root's files, as before.
  test::MappedDrive drive;
  std::string err;
  ASSERT_TRUE(drive.fs.write_file_atomic("C:\\target", "new\n", WriteMode::Binary, &err)) << err;
  EXPECT_EQ(0u, stat_of(drive.c("target")).st_uid);
}

// A pipe at the name of an output that the caller writes through (sortf's OUT).
struct PipeAtOutput : ::testing::Test {
  test::MappedDrive drive;
  std::string fifo = drive.c("out");
  int stop_asks = 0;
  int stop_after = 1 << 30;  // asks of the stop check before it says stop

  void SetUp() override { ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644)); }

  std::shared_ptr<const Disk> disk() {
    return host_disk([this] { return ++stop_asks > stop_after; });
  }
};

TEST_F(PipeAtOutput, AnotherUsersPipeIsReplacedNeverOpened) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a pipe to another user";
  }
  ASSERT_EQ(0, ::chown(fifo.c_str(), kNobody, kNobody));
  // A reader that the other user holds open would take whatever is written.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader);
  int errnum = 0;
  std::unique_ptr<OutputFile> out =
      disk()->create_replacement(fifo, DeviceTarget::WriteThrough, "", &errnum);
  ASSERT_NE(nullptr, out) << errnum;
  ASSERT_EQ(0, out->write("sorted\n", 7));
  ASSERT_EQ(0, out->commit());
  char byte;
  EXPECT_GE(0, ::read(reader, &byte, 1)) << "the planted pipe was written";
  ::close(reader);
  EXPECT_EQ(0, stop_asks) << "the write waited on the planted pipe";
  ASSERT_TRUE(S_ISREG(stat_of(fifo).st_mode));
  EXPECT_EQ("sorted\n", read_file(fifo));
}

TEST_F(PipeAtOutput, TheCallersOwnPipeIsWrittenThrough) {
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, reader);
  int errnum = 0;
  std::unique_ptr<OutputFile> out =
      disk()->create_replacement(fifo, DeviceTarget::WriteThrough, "", &errnum);
  ASSERT_NE(nullptr, out) << errnum;
  ASSERT_EQ(0, out->write("sorted\n", 7));
  ASSERT_EQ(0, out->commit());
  char got[16] = {};
  EXPECT_EQ(7, ::read(reader, got, sizeof got));
  EXPECT_STREQ("sorted\n", got);
  EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
  ::close(reader);
}

TEST_F(PipeAtOutput, AWaitForAReaderOfTheCallersOwnPipeEndsWithTheStop) {
  stop_after = 3;
  int errnum = 0;
  std::unique_ptr<OutputFile> out =
      disk()->create_replacement(fifo, DeviceTarget::WriteThrough, "", &errnum);
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(EINTR, errnum);
  EXPECT_GT(stop_asks, stop_after);
  EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode));
}

TEST_F(PipeAtOutput, APipeIsReplacedWhenTheCallerAsksForAReplacement) {
  int errnum = 0;
  std::unique_ptr<OutputFile> out =
      disk()->create_replacement(fifo, DeviceTarget::Replace, "", &errnum);
  ASSERT_NE(nullptr, out) << errnum;
  ASSERT_EQ(0, out->commit());
  EXPECT_TRUE(S_ISREG(stat_of(fifo).st_mode));
  EXPECT_EQ(0, stop_asks);
}

// A temporary that the run reads back (the sort's output, confdl.dat): what
// another user put at its name is refused at once, never read or waited on.
TEST(DosFsOwnFiles, AFileReadBackIsRefusedWhenSomethingElseStandsAtItsName) {
  test::MappedDrive drive;
  drive.put("own", "records");
  ASSERT_EQ(0, ::mkfifo(drive.c("pipe").c_str(), 0644));
  // A writer that holds the pipe open and never writes: a read would wait.
  const int silent = ::open(drive.c("pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_LE(0, silent);
  ASSERT_EQ(0, ::symlink("/dev/zero", drive.c("device").c_str()));
  test::make_dirs(drive.c("dir"));
  struct Row {
    const char* name;
    bool opens;
  };
  for (const Row& row : {Row{"own", true}, Row{"pipe", false}, Row{"device", false},
                         Row{"dir", false}, Row{"missing", false}}) {
    SCOPED_TRACE(row.name);
    const std::string dos_path = std::string("C:\\") + row.name;
    std::string err;
    std::optional<BinaryReader> binary = drive.fs.open_own_binary(dos_path, &err);
    EXPECT_EQ(row.opens, binary.has_value()) << err;
    std::optional<TextReader> text = drive.fs.open_own_text(dos_path, &err);
    EXPECT_EQ(row.opens, text.has_value()) << err;
    if (!row.opens) {
      EXPECT_EQ(0u, err.rfind(dos_path + ": ", 0)) << err;
    }
  }
  ::close(silent);
}

}  // namespace
}  // namespace tav
