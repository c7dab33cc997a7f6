#include "dos/dos_fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_disk.h"
#include "support/test_util.h"

namespace tav {
namespace {

using test::MemoryDisk;
using test::TempDir;

struct DosFsTest : ::testing::Test {
  TempDir dir;
  Environment env;

  void SetUp() override {
    test::write_file(dir / "c/BBS/Main/CNAMES", "x");
    test::write_file(dir / "c/BBS/tavxh.dat", "y");
    test::write_file(dir / "d/Files/readme.txt", "z");
    env.set("TAVDRIVE_C", dir / "c");
    env.set("TAVDRIVE_D", dir / "d/");
  }
};

TEST_F(DosFsTest, MapsDrivesAndMatchesNamesWithoutCase) {
  DosFs fs(env, "/");
  EXPECT_EQ(dir / "c/BBS/Main/CNAMES", fs.to_host("C:\\BBS\\main\\cnames"));
  EXPECT_EQ(dir / "c/BBS/Main/CNAMES", fs.to_host("c:/bbs/MAIN/Cnames   "));
  EXPECT_EQ(dir / "d/Files/readme.txt", fs.to_host("D:\\FILES\\README.TXT"));
  // Missing components are taken as spelled.
  EXPECT_EQ(dir / "c/BBS/NEW/X.TXT", fs.to_host("C:\\bbs\\NEW\\X.TXT"));
  EXPECT_EQ(dir / "c", fs.to_host("C:\\"));
}

// Names as the disk spells them, on a disk that tells "Two" from "TWO".
TEST(DosFsResolve, APathThatStandsAsSpelledKeepsItsSpellingAndOthersAreMatched) {
  std::shared_ptr<MemoryDisk> disk = MemoryDisk::create();
  disk->put("/host/c/BBS/Main/CNAMES", "x", 0);
  disk->put("/host/c/BBS/tavxh.dat", "y", 0);
  disk->put("/host/c/Two/a.txt", "1", 0);
  disk->put("/host/c/TWO/b.txt", "2", 0);
  Environment env;
  env.set("TAVDRIVE_C", "/host/c");
  const DosFs fs(env, "/host/c", disk, DriveRules::Mapped);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\BBS\\Main\\CNAMES", "/host/c/BBS/Main/CNAMES"},  // a file as spelled
      {"C:\\BBS\\Main", "/host/c/BBS/Main"},                 // a directory as spelled
      {"C:\\Two\\a.txt", "/host/c/Two/a.txt"},               // the spelling that stands wins
      {"C:\\TWO\\b.txt", "/host/c/TWO/b.txt"},
      {"C:\\two\\a.txt", "/host/c/TWO/a.txt"},  // else the smallest match, the rest as spelled
      {"C:\\BBS\\TAVXH.DAT", "/host/c/BBS/tavxh.dat"},  // its directory stands, the file is matched
      {"C:\\BBS\\new.txt", "/host/c/BBS/new.txt"},  // a file to be made, in a directory that stands
      {"C:\\bbs", "/host/c/BBS"},                   // one part, matched in the root
      {"C:\\none", "/host/c/none"},
      {"C:\\BBS\\tavxh.dat\\x", "/host/c/BBS/tavxh.dat/x"},  // below a file, nothing stands
      {"C:\\bbs\\MAIN\\none\\CNAMES", "/host/c/BBS/Main/none/CNAMES"},
      {"C:\\bbs\\main\\cnames", "/host/c/BBS/Main/CNAMES"},
  };
  for (const auto& [dos, host] : cases) {
    EXPECT_EQ(host, fs.to_host(dos)) << dos;
  }
}

#if !defined(_WIN32)
// A link on the way stands as the link, whether it leads to a directory or to nothing.
TEST_F(DosFsTest, ALinkOnThePathIsTakenAsItStands) {
  std::filesystem::create_directory_symlink(dir / "c/BBS/Main", dir / "c/Linked");
  std::filesystem::create_symlink(dir / "c/gone", dir / "c/BBS/dangling");
  DosFs fs(env, "/");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Linked\\CNAMES", "c/Linked/CNAMES"},    {"C:\\linked\\cnames", "c/Linked/CNAMES"},
      {"C:\\BBS\\dangling", "c/BBS/dangling"},      {"C:\\bbs\\DANGLING", "c/BBS/dangling"},
      {"C:\\BBS\\dangling\\x", "c/BBS/dangling/x"},
  };
  for (const auto& [dos, host] : cases) {
    EXPECT_EQ(dir / host, fs.to_host(dos)) << dos;
  }
}
#endif

TEST_F(DosFsTest, DotDotNeverClimbsAboveTheDriveRoot) {
  DosFs fs(env, "/");
  EXPECT_EQ(dir / "c/BBS/tavxh.dat", fs.to_host("C:\\..\\..\\..\\BBS\\TAVXH.DAT"));
  EXPECT_EQ(dir / "c/x", fs.to_host("C:\\BBS\\..\\..\\x"));
}

TEST_F(DosFsTest, UnmappedDriveAndControlCharactersNameNoFile) {
  DosFs fs(env, "/");
  std::string err;
  EXPECT_FALSE(fs.to_host("C:\\BBS\\tavxh.dat\n").has_value());
  EXPECT_FALSE(fs.is_readable_file("C:\\BBS\\tavxh.dat\n"));
  Environment empty_mapping = env;
  empty_mapping.set("TAVDRIVE_C", "");
#if defined(_WIN32)
  // Windows has drives of its own: a letter without a mapping is the native one.
  EXPECT_EQ("E:/X", fs.to_host("E:\\X", &err)) << err;
  EXPECT_EQ("C:/", DosFs(empty_mapping, "/").to_host("C:\\"));
#else
  EXPECT_FALSE(fs.to_host("E:\\X", &err).has_value());
  EXPECT_NE(std::string::npos, err.find("set TAVDRIVE_E")) << err;
  EXPECT_FALSE(fs.open_text("E:\\X", &err).has_value());
  EXPECT_FALSE(DosFs(empty_mapping, "/").to_host("C:\\BBS").has_value());
#endif
}

// The two drive rules on one in-memory disk, whatever host the suite runs on:
// the mapped drives of POSIX, and the native drives of Windows, where a letter
// without a mapping is the host's own, a path from the root stays on the
// current drive, host names are case-blind and device names are no outputs.
TEST(DosFsDriveRules, EachRuleResolvesPathsItsOwnWay) {
  struct Case {
    const char* dos_path;
    std::optional<std::string> mapped;  // nullopt: names no file
    std::optional<std::string> native;
  };
  const Case cases[] = {
      {"C:\\BBS\\TAVXH.DAT", "/host/c/BBS/tavxh.dat", "/host/c/BBS/tavxh.dat"},
      {"E:\\X", std::nullopt, "E:/X"},  // a drive without a mapping
      // With '/' first: a host path where drives are mapped, the current drive's
      // root where they are native.
      {"/BBS/TAVXH.DAT", "/BBS/TAVXH.DAT", "/host/c/BBS/tavxh.dat"},
      {"\\BBS\\TAVXH.DAT", "/host/c/BBS/tavxh.dat", "/host/c/BBS/tavxh.dat"},
      {"tavxh.dat", "/host/c/BBS/tavxh.dat", "/host/c/BBS/tavxh.dat"},
  };
  std::shared_ptr<MemoryDisk> disk = MemoryDisk::create();
  disk->put("/host/c/BBS/tavxh.dat", "x", 0);
  Environment env;
  env.set("TAVDRIVE_C", "/host/c");
  const DosFs mapped(env, "/host/c/BBS", disk, DriveRules::Mapped);
  const DosFs native(env, "/host/c/BBS", disk, DriveRules::Native);
  for (const Case& c : cases) {
    EXPECT_EQ(c.mapped, mapped.to_host(c.dos_path)) << c.dos_path;
    EXPECT_EQ(c.native, native.to_host(c.dos_path)) << c.dos_path;
  }
}

TEST(DosFsDriveRules, OnlyNativeDrivesMatchAWorkingDirectoryWithoutCase) {
  std::shared_ptr<MemoryDisk> disk = MemoryDisk::create();
  disk->make_dirs("/host/c/BBS");
  Environment env;
  env.set("TAVDRIVE_C", "/Host/C");
  EXPECT_EQ(0, DosFs(env, "/host/c/BBS", disk, DriveRules::Mapped).current_drive());
  EXPECT_EQ('C', DosFs(env, "/host/c/BBS", disk, DriveRules::Native).current_drive());
}

TEST(DosFsDriveRules, OnlyNativeDrivesRefuseADeviceNameAsAnOutput) {
  std::shared_ptr<MemoryDisk> disk = MemoryDisk::create();
  disk->make_dirs("/host/c/BBS");
  Environment env;
  env.set("TAVDRIVE_C", "/host/c");
  for (const char* name : {"C:\\BBS\\AUX", "C:\\BBS\\nul.txt", "C:\\BBS\\COM1"}) {
    std::string err;
    const DosFs native(env, "/host/c/BBS", disk, DriveRules::Native);
    EXPECT_FALSE(native.write_file_atomic(name, "x", WriteMode::Binary, &err)) << name;
    EXPECT_NE(std::string::npos, err.find(name)) << err;
    const DosFs mapped(env, "/host/c/BBS", disk, DriveRules::Mapped);
    EXPECT_TRUE(mapped.write_file_atomic(name, "x", WriteMode::Binary, &err)) << name << err;
  }
}

TEST_F(DosFsTest, WorkingDirectoryInsideADriveMakesItCurrent) {
  DosFs fs(env, dir / "c/BBS");
  EXPECT_EQ('C', fs.current_drive());
  EXPECT_EQ(dir / "c/BBS/tavxh.dat", fs.to_host("TAVXH.DAT"));
  EXPECT_EQ(dir / "c/BBS/Main/CNAMES", fs.to_host("main\\cnames"));
  EXPECT_EQ(dir / "c/x", fs.to_host("\\x"));
  EXPECT_EQ(dir / "c/x", fs.to_host("..\\..\\..\\x"));
  // Another drive is at its root.
  EXPECT_EQ(dir / "d/Files", fs.to_host("D:files"));
}

TEST_F(DosFsTest, TheLongestMappedRootHoldingTheWorkingDirectoryWins) {
  env.set("TAVDRIVE_E", dir / "c/BBS");
  DosFs fs(env, dir / "c/BBS/Main");
  EXPECT_EQ('E', fs.current_drive());
  EXPECT_EQ(dir / "c/BBS/Main/CNAMES", fs.to_host("cnames"));
}

#if !defined(_WIN32)  // a Windows working directory is always on a drive
TEST_F(DosFsTest, WithoutACurrentDrivePathsAreHostPaths) {
  DosFs fs(env, dir.path());
  EXPECT_EQ(0, fs.current_drive());
  EXPECT_EQ(dir / "c/BBS/tavxh.dat", fs.to_host("c\\bbs\\TAVXH.DAT"));
  EXPECT_EQ(dir / "c/BBS/tavxh.dat", fs.to_host(dir.path() + "\\C\\BBS\\tavxh.dat"));
}
#endif

TEST_F(DosFsTest, CreatingAFileKeepsTheNameOfACaseInsensitiveMatch) {
  DosFs fs(env, "/");
  std::string err;
  std::optional<FileWriter> out = fs.create_new("C:\\BBS\\TAVXH.DAT", WriteMode::Text, &err);
  ASSERT_TRUE(out.has_value()) << err;
  EXPECT_TRUE(out->write("A\nB\n"));
  EXPECT_TRUE(out->close(&err)) << err;
  EXPECT_EQ("A\r\nB\r\n", test::read_file(dir / "c/BBS/tavxh.dat"));
  EXPECT_EQ((std::vector<std::string>{"Main/CNAMES", "tavxh.dat"}),
            test::list_files(dir / "c/BBS"));
}

TEST_F(DosFsTest, ADirectoryIsNeverAFile) {
  DosFs fs(env, "/");
  std::string err;
  EXPECT_FALSE(fs.open_text("C:\\BBS", &err).has_value());
  EXPECT_FALSE(fs.is_readable_file("C:\\BBS\\MAIN"));
  EXPECT_FALSE(fs.stamp_minutes("C:\\BBS").has_value());
  EXPECT_FALSE(fs.file_size("C:\\BBS").has_value());
}

#if !defined(_WIN32)  // device nodes and named pipes
// A character or block device is never read, under its own name or through a
// link: the reads of most never end. A named pipe is read.
TEST_F(DosFsTest, ADeviceIsNeverOpenedForReadingAndAPipeIs) {
  std::filesystem::create_symlink("/dev/zero", dir / "c/BBS/ZERO.LST");
  std::filesystem::create_symlink("/dev/tty", dir / "c/BBS/TTY.LST");
  ASSERT_EQ(0, mkfifo((dir / "c/BBS/PIPE.LST").c_str(), 0644));
  DosFs fs(env, "/");
  struct Case {
    std::string path;
    const char* what;
  };
  const Case devices[] = {
      {"C:\\BBS\\ZERO.LST", "a link to /dev/zero"},
      {"C:\\BBS\\TTY.LST", "a link to a terminal (this process may have none)"},
      {"/dev/null", "a device by its host name"},
      {"/dev/zero", "one that never ends"},
  };
  for (const Case& c : devices) {
    SCOPED_TRACE(c.path + ": " + c.what);
    std::string err;
    EXPECT_FALSE(fs.open_text(c.path, &err).has_value());
    EXPECT_EQ(c.path + ": " + DosFs::kDeviceProblem, err);
    EXPECT_FALSE(fs.open_binary(c.path, &err).has_value());
    std::string bytes;
    EXPECT_EQ(ReadStatus::Failed, fs.read_file(c.path, &bytes, &err));
    EXPECT_EQ(c.path + ": " + DosFs::kDeviceProblem, err);
    // The currency check takes it for a listing that cannot be opened.
    EXPECT_FALSE(fs.stamp_minutes(c.path).has_value());
    EXPECT_FALSE(fs.is_readable_file(c.path));
  }
  std::string err;
  std::optional<TextReader> pipe = fs.open_text("C:\\BBS\\PIPE.LST", &err);
  EXPECT_TRUE(pipe.has_value()) << err;
  EXPECT_TRUE(fs.stamp_minutes("C:\\BBS\\PIPE.LST").has_value());
}
#endif

TEST_F(DosFsTest, SaysWhyAMappedDriveHoldsNoFolder) {
  test::write_file(dir / "file", "x");
  env.set("TAVDRIVE_E", dir / "file");
  env.set("TAVDRIVE_F", dir / "missing");
  DosFs fs(env, dir / "c/BBS");
  EXPECT_EQ("", fs.drive_problem("C:\\BBS\\tavxh.dat"));
  EXPECT_EQ("", fs.drive_problem("tavxh.dat"));  // the current drive, C:
  std::string e_map = "TAVDRIVE_E=" + dir / "file";
  std::string f_map = "TAVDRIVE_F=" + dir / "missing";
#if defined(_WIN32)
  std::replace(e_map.begin(), e_map.end(), '/', '\\');
  std::replace(f_map.begin(), f_map.end(), '/', '\\');
#endif
  EXPECT_EQ(e_map + ": not a folder (a file stands there)", fs.drive_problem("E:\\BBS"));
  EXPECT_EQ(f_map + ": no such folder", fs.drive_problem("f:\\BBS\\tavxh.dat"));
}

TEST_F(DosFsTest, StampsAreMinutesSince1980) {
  DosFs fs(env, "/");
  test::set_mtime(dir / "c/BBS/tavxh.dat", 315532800 + 90 * 60 + 59);
  EXPECT_EQ(90, fs.stamp_minutes("C:\\BBS\\TAVXH.DAT"));
  test::set_mtime(dir / "c/BBS/tavxh.dat", 1000);
  EXPECT_EQ(0, fs.stamp_minutes("C:\\BBS\\TAVXH.DAT"));
  EXPECT_FALSE(fs.stamp_minutes("C:\\BBS\\NONE").has_value());
  // Real minutes: 31 January 23:00 is earlier than 1 February 00:30.
  EXPECT_LT(minutes_since_1980(1675206000), minutes_since_1980(1675211400));
}

TEST_F(DosFsTest, AtomicWriteReplacesTheTargetAndLeavesNoTemporary) {
  DosFs fs(env, "/");
  std::string err;
#if !defined(_WIN32)
  chmod((dir / "c/BBS/tavxh.dat").c_str(), 0640);
#endif
  ASSERT_TRUE(fs.write_file_atomic("C:\\BBS\\TAVXH.DAT", "one\n", WriteMode::Text, &err)) << err;
  EXPECT_EQ("one\r\n", test::read_file(dir / "c/BBS/tavxh.dat"));
#if !defined(_WIN32)  // the permissions it replaces are kept
  struct stat st;
  ASSERT_EQ(0, stat((dir / "c/BBS/tavxh.dat").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777);
#endif
  EXPECT_EQ((std::vector<std::string>{"Main/CNAMES", "tavxh.dat"}),
            test::list_files(dir / "c/BBS"));
  EXPECT_FALSE(fs.write_file_atomic("C:\\NODIR\\X", "x", WriteMode::Binary, &err));
  EXPECT_NE(std::string::npos, err.find("C:\\NODIR\\X")) << err;
}

TEST_F(DosFsTest, RenameRemoveAndReadFile) {
  DosFs fs(env, "/");
  std::string bytes;
  std::string err;
  EXPECT_EQ(ReadStatus::Ok, fs.read_file("D:\\FILES\\README.TXT", &bytes, &err));
  EXPECT_EQ("z", bytes);
  EXPECT_EQ(ReadStatus::NotFound, fs.read_file("D:\\FILES\\NONE.TXT", &bytes, &err));
  EXPECT_TRUE(fs.rename("D:\\FILES\\README.TXT", "D:\\FILES\\NEW.TXT", &err)) << err;
  EXPECT_EQ(std::optional<std::uint64_t>(1), fs.file_size("D:\\FILES\\NEW.TXT"));
  EXPECT_TRUE(fs.remove("D:\\FILES\\NEW.TXT", &err));
  EXPECT_FALSE(fs.remove("D:\\FILES\\NEW.TXT", &err));
  EXPECT_NE(std::string::npos, err.find("No such file")) << err;
}

}  // namespace
}  // namespace tav
