// The Windows host's files: sharing, replacing a file that a reader holds
// open, files that a killed process leaves behind, the lock, CP437 names in
// UTF-16, native drive letters and the case-blind environment.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "dos/dos_fs.h"
#include "host/disk.h"
#include "host/environment.h"
#include "host/host_win32.h"
#include "support/test_util.h"

namespace tav {
namespace {

using test::TempDir;

std::wstring wide(const std::string& path) { return wide_from_cp437(path, TextKind::Path); }

// A handle of another program that reads `path`, sharing what `share` says.
HANDLE open_reader(const std::string& path, DWORD share) {
  return CreateFileW(wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

std::string read_handle(HANDLE h) {
  char buffer[64];
  DWORD got = 0;
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  ReadFile(h, buffer, sizeof buffer, &got, nullptr);
  return std::string(buffer, got);
}

// Whether this system renames over a file that others hold open with delete
// sharing (POSIX semantics, Windows 10 and later); Wine does not.
bool renames_over_open_files(const TempDir& dir) {
  test::write_file(dir / "probe.old", "old");
  test::write_file(dir / "probe.new", "new");
  HANDLE reader = open_reader(dir / "probe.old", FILE_SHARE_READ | FILE_SHARE_DELETE);
  HANDLE source =
      CreateFileW(wide(dir / "probe.new").c_str(), DELETE, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  const std::wstring to = wide(dir / "probe.old");
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t), 0);
  const DWORD flags = 0x1 | 0x2;  // replace if exists, POSIX semantics
  std::memcpy(buffer.data(), &flags, sizeof flags);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, to.data(), to.size() * sizeof(wchar_t));
  const bool renamed =
      SetFileInformationByHandle(source, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22), info,
                                 static_cast<DWORD>(buffer.size())) != 0;
  CloseHandle(source);
  CloseHandle(reader);
  std::filesystem::remove(dir / "probe.old");
  std::filesystem::remove(dir / "probe.new");
  return renamed;
}

int replace(const std::string& target, const std::string& bytes) {
  int errnum = 0;
  std::unique_ptr<OutputFile> out =
      host_disk()->create_replacement(target, DeviceTarget::Replace, "", &errnum);
  if (!out) {
    return errnum;
  }
  if (const int rc = out->write(bytes.data(), bytes.size()); rc != 0) {
    return rc;
  }
  return out->commit();
}

TEST(Win32Disk, FilesItReadsStayOpenToWritersAndToDeletion) {
  TempDir dir;
  test::write_file(dir / "LIST.LST", "entry\r\n");
  int errnum = 0;
  std::unique_ptr<InputFile> input = host_disk()->open_input(dir / "LIST.LST", &errnum);
  ASSERT_NE(nullptr, input) << errnum;
  // The board rewrites its listing, and then deletes it, while the run reads it.
  HANDLE writer =
      CreateFileW(wide(dir / "LIST.LST").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, writer) << GetLastError();
  CloseHandle(writer);
  EXPECT_NE(0, DeleteFileW(wide(dir / "LIST.LST").c_str())) << GetLastError();
  char buffer[16];
  std::size_t got = 0;
  EXPECT_EQ(0, input->read(buffer, sizeof buffer, &got));
  EXPECT_EQ("entry\r\n", std::string(buffer, got));
}

TEST(Win32Disk, AFileHeldWithoutDeleteSharingIsReplacedOnceItsReaderLetsGo) {
  TempDir dir;
  test::write_file(dir / "XH.XDB", "old");
  HANDLE reader = open_reader(dir / "XH.XDB", FILE_SHARE_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  std::thread lets_go([reader] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CloseHandle(reader);
  });
  EXPECT_EQ(0, replace(dir / "XH.XDB", "new"));
  lets_go.join();
  EXPECT_EQ("new", test::read_file(dir / "XH.XDB"));
  EXPECT_EQ((std::vector<std::string>{"XH.XDB"}), test::list_files(dir.path()));
}

TEST(Win32Disk, AFileHeldWithoutDeleteSharingThroughoutFailsTheReplaceAndStaysAsItWas) {
  TempDir dir;
  test::write_file(dir / "XH.XDB", "old");
  HANDLE reader = open_reader(dir / "XH.XDB", FILE_SHARE_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  EXPECT_EQ(EBUSY, replace(dir / "XH.XDB", "new"));
  EXPECT_EQ("old", read_handle(reader));
  CloseHandle(reader);
  EXPECT_EQ("old", test::read_file(dir / "XH.XDB"));
  EXPECT_EQ((std::vector<std::string>{"XH.XDB"}), test::list_files(dir.path()));
}

TEST(Win32Disk, AFileHeldWithDeleteSharingIsReplacedWhereTheSystemRenamesOverOpenFiles) {
  TempDir dir;
  const bool posix_rename = renames_over_open_files(dir);
  test::write_file(dir / "XH.XDB", "old");
  HANDLE reader = open_reader(dir / "XH.XDB", FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  const int rc = replace(dir / "XH.XDB", "new");
  // The reader goes on with the file it opened, whatever happens to the name.
  EXPECT_EQ("old", read_handle(reader));
  CloseHandle(reader);
  if (posix_rename) {
    EXPECT_EQ(0, rc);
    EXPECT_EQ("new", test::read_file(dir / "XH.XDB"));
  } else {
    EXPECT_EQ(EBUSY, rc);
    EXPECT_EQ("old", test::read_file(dir / "XH.XDB"));
  }
  EXPECT_EQ((std::vector<std::string>{"XH.XDB"}), test::list_files(dir.path()));
}

// Run as a child by the test below: makes a replacement and a scratch file in
// TAV_CHILD_DIR and ends at once, as a killed run does.
TEST(Win32DiskChild, EndsWithATemporaryAndAScratchFileOpen) {
  const char* dir = std::getenv("TAV_CHILD_DIR");
  if (dir == nullptr) {
    GTEST_SKIP() << "started by KilledRunsLeaveNoTemporaries only";
  }
  int errnum = 0;
  std::unique_ptr<OutputFile> out = host_disk()->create_replacement(
      std::string(dir) + "/XH.XDB", DeviceTarget::Replace, "", &errnum);
  std::unique_ptr<ScratchStore> scratch = host_disk()->create_scratch(dir, &errnum);
  if (out && scratch && out->write("new", 3) == 0 && scratch->append("runs", 4) == 0) {
    TerminateProcess(GetCurrentProcess(), 9);
  }
  FAIL() << "could not make the files: " << errnum;
}

TEST(Win32Disk, KilledRunsLeaveNoTemporaries) {
  TempDir dir;
  test::write_file(dir / "XH.XDB", "old");
  wchar_t self[MAX_PATH];
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, self, MAX_PATH));
  test::RunRequest request;
  request.program = cp437_from_wide(self, TextKind::Path);
  request.args = {"--gtest_filter=Win32DiskChild.*"};
  request.env = {{"TAV_CHILD_DIR", dir.path()}};
  const test::RunResult r = test::run_program(request);
  EXPECT_EQ(9, r.exit_code) << r.out << r.err;
  EXPECT_EQ("old", test::read_file(dir / "XH.XDB"));
  EXPECT_EQ((std::vector<std::string>{"XH.XDB"}), test::list_files(dir.path()));
}

TEST(Win32Disk, TheLockIsHeldOncePerHostAndRefusesADirectory) {
  TempDir dir;
  std::unique_ptr<HeldLock> first;
  std::unique_ptr<HeldLock> second;
  int errnum = 0;
  ASSERT_EQ(LockStatus::Taken, host_disk()->try_lock(dir / "TAVINDEX.LCK", &first, &errnum));
  EXPECT_EQ(LockStatus::Held, host_disk()->try_lock(dir / "TAVINDEX.LCK", &second, &errnum));
  first.reset();
  EXPECT_EQ(LockStatus::Taken, host_disk()->try_lock(dir / "TAVINDEX.LCK", &second, &errnum));
  test::make_dirs(dir / "DIR.LCK");
  EXPECT_EQ(LockStatus::Failed, host_disk()->try_lock(dir / "DIR.LCK", &first, &errnum));
}

TEST(Win32Disk, Cp437NamesAreTheirCharactersOnDisk) {
  TempDir dir;
  test::make_dirs(dir / "c");
  Environment env;
  env.set("TAVDRIVE_C", dir / "c");
  DosFs fs(env, dir / "c");
  std::string err;
  // 0x8E is Ä and 0xE1 is ß in CP437.
  ASSERT_TRUE(fs.write_file_atomic("C:\\\x8EPFEL.\xE1", "x", WriteMode::Binary, &err)) << err;
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(wide(dir / "c")) / L"\u00C4PFEL.\u00DF"));
  // Read back by any spelling of its case, as DOS matches names.
  EXPECT_EQ(dir / "c/\x8EPFEL.\xE1", fs.to_host("C:\\\x8Epfel.\xE1"));
  EXPECT_TRUE(fs.is_readable_file("C:\\\x8EPFEL.\xE1"));
}

TEST(Win32Text, PathsAsLongAsMaxPathAreGivenTheLongPathPrefix) {
  const std::string deep = "C:/" + std::string(150, 'A') + "/" + std::string(150, 'B');
  const std::wstring a(150, L'A');
  const std::wstring b(150, L'B');
  EXPECT_EQ(L"\\\\?\\C:\\" + a + L"\\" + b, system_path(deep));
  // Made whole first: the prefix takes every part as it stands.
  EXPECT_EQ(L"\\\\?\\C:\\" + a + L"\\" + b,
            system_path("C:/" + std::string(150, 'A') + "/./X/../" + std::string(150, 'B')));
  EXPECT_EQ(L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b,
            system_path("//server/share/" + std::string(150, 'A') + "/" + std::string(150, 'B')));
  EXPECT_EQ(L"C:\\BBS\\XH.XDB", system_path("C:/BBS/XH.XDB"));
}

// Wine keeps no limit of its own; on Windows without the long-path setting,
// these paths open only by the prefix.
TEST(Win32Disk, PathsPastTheOldLimitOfMaxPathWork) {
  TempDir dir;
  std::string host = dir / "c";
  std::string dos = "C:";
  test::make_dirs(host);
  for (int level = 0; level < 14; ++level) {
    const std::string part = "DIRECTORY.LEVEL" + std::to_string(level);
    host += "/" + part;
    dos += "\\" + part;
    // The test's own tools stop at MAX_PATH: the directories are made by hand.
    ASSERT_NE(0, CreateDirectoryW((L"\\\\?\\" + wide(host)).c_str(), nullptr)) << GetLastError();
  }
  ASSERT_GT(host.size(), std::size_t{MAX_PATH});
  Environment env;
  env.set("TAVDRIVE_C", dir / "c");
  DosFs fs(env, dir / "c");
  std::string err;
  ASSERT_TRUE(fs.write_file_atomic(dos + "\\XH.XDB", "new", WriteMode::Binary, &err)) << err;
  std::string bytes;
  EXPECT_EQ(ReadStatus::Ok, fs.read_file(dos + "\\xh.xdb", &bytes, &err)) << err;
  EXPECT_EQ("new", bytes);
  EXPECT_EQ(host + "/XH.XDB", fs.to_host("c:\\directory.level0\\" +
                                         dos.substr(dos.find("DIRECTORY.LEVEL1")) + "\\xh.xdb"));
  EXPECT_TRUE(fs.stamp_minutes(dos + "\\XH.XDB").has_value());
  std::unique_ptr<HeldLock> lock;
  EXPECT_EQ(LockStatus::Taken, fs.try_lock(dos + "\\TAVINDEX.LCK", &lock, &err)) << err;
  EXPECT_TRUE(fs.remove(dos + "\\XH.XDB", &err)) << err;
  EXPECT_FALSE(fs.is_readable_file(dos + "\\XH.XDB"));
}

TEST(Win32Disk, ALetterWithoutAMapIsTheNativeDriveAndTheWorkingDirectoryGivesTheCurrentOne) {
  Environment env;
  DosFs fs(env, "D:\\Board\\Files");
  EXPECT_EQ('D', fs.current_drive());
  EXPECT_EQ("D:/Board/Files/X.LST", fs.to_host("X.LST"));
  EXPECT_EQ("D:/BBS/X.LST", fs.to_host("\\BBS\\X.LST"));
  EXPECT_EQ("D:/BBS/X.LST", fs.to_host("/BBS/X.LST"));
  EXPECT_EQ("E:/X.LST", fs.to_host("E:X.LST"));
  EXPECT_EQ("C:/", fs.to_host("C:\\..\\.."));
  // A mapped drive that holds the working directory is current, as on Linux.
  env.set("TAVDRIVE_C", "D:\\Board");
  DosFs mapped(env, "d:/board/files");
  EXPECT_EQ('C', mapped.current_drive());
  EXPECT_EQ("D:/Board/files/X.LST", mapped.to_host("X.LST"));
}

// Windows opens a device wherever its name stands: no such name is opened for
// reading, and nothing is written at one or below one.
TEST(Win32Disk, DeviceNamesAreNeverOpenedNorWritten) {
  TempDir dir;
  test::write_file(dir / "c/BBS/tavxh.dat", "x");
  Environment env;
  env.set("TAVDRIVE_C", dir / "c");
  DosFs fs(env, dir / "c/BBS");
  for (const std::string name : {"CON", "nul.txt", "COM1.LST", "Aux", "CONIN$", "conout$", "LPT1",
                                 "PRN.DAT", "AUX\\tavxh.dat"}) {
    SCOPED_TRACE(name);
    const std::string path = "C:\\BBS\\" + name;
    std::string err;
    EXPECT_FALSE(fs.open_text(path, &err).has_value());
    EXPECT_EQ(path + ": " + DosFs::kDeviceProblem, err);
    std::string bytes;
    EXPECT_EQ(ReadStatus::Failed, fs.read_file(path, &bytes, &err));
    EXPECT_FALSE(fs.stamp_minutes(path).has_value());
    EXPECT_FALSE(fs.is_readable_file(path));
    const std::string written = path + ": " + DosFs::kDeviceNameProblem;
    EXPECT_FALSE(fs.create_new(path, WriteMode::Text, &err).has_value());
    EXPECT_EQ(written, err);
    EXPECT_FALSE(fs.write_file_atomic(path, "x", WriteMode::Text, &err));
    EXPECT_EQ(written, err);
    EXPECT_FALSE(fs.create_replacement(path, DeviceTarget::Replace, &err).has_value());
    EXPECT_EQ(written, err);
    std::unique_ptr<HeldLock> lock;
    EXPECT_EQ(LockStatus::Failed, fs.try_lock(path, &lock, &err));
    EXPECT_EQ(written, err);
    EXPECT_FALSE(fs.rename("C:\\BBS\\tavxh.dat", path, &err));
    EXPECT_EQ(written, err);
    EXPECT_EQ(written, fs.path_problem(path));
  }
  // A home whose outputs would be devices is named as such.
  EXPECT_EQ("C:\\BBS\\AUX\\xh.xdb: " + std::string(DosFs::kDeviceNameProblem),
            fs.path_problem("C:\\BBS\\AUX\\xh.xdb"));
  EXPECT_EQ("", fs.path_problem("C:\\BBS\\CONFIG.SYS"));
  EXPECT_EQ("x", test::read_file(dir / "c/BBS/tavxh.dat"));
}

// Started from a native folder while its letter is mapped to another one, the
// run is in that native folder: its drive-less names are there, and the
// letter names the mapped drive.
TEST(Win32Disk, AWorkingDirectoryOnAMappedLetterOutsideTheMapIsTheFolderItself) {
  Environment env;
  env.set("TAVDRIVE_C", "D:\\Board");
  DosFs fs(env, "C:\\TavNowhere\\Sysop\\Nightly");
  EXPECT_EQ(0, fs.current_drive());
  EXPECT_EQ("C:/TavNowhere/Sysop/Nightly/go.bat", fs.to_host("go.bat"));
  EXPECT_EQ("C:/TavNowhere/Sysop/go.bat", fs.to_host("..\\go.bat"));
  EXPECT_EQ("D:/Board/BBS/XH.XDB", fs.to_host("C:\\BBS\\XH.XDB"));
  EXPECT_EQ("E:/X.LST", fs.to_host("E:X.LST"));
  // Inside the mapped folder the mapped drive is current, as before.
  DosFs inside(env, "D:\\Board\\BBS");
  EXPECT_EQ('C', inside.current_drive());
  EXPECT_EQ("D:/Board/BBS/go.bat", inside.to_host("go.bat"));
}

TEST(Win32Environment, NamesAreCaseBlindAndValuesAreCp437) {
  ASSERT_NE(0, SetEnvironmentVariableW(L"TavTest_Home", L"C:\\\u00C4RGER"));
  const Environment env = Environment::from_process();
  EXPECT_EQ("C:\\\x8ERGER", env.get("TAVTEST_HOME"));
  EXPECT_EQ(env.get("PATH"), env.get("Path"));
  SetEnvironmentVariableW(L"TavTest_Home", nullptr);
}

TEST(Win32Text, CharactersOutsideCp437NameNoFile) {
  EXPECT_EQ(
      "A\x1A"
      "B",
      cp437_from_wide(L"A\u4E2DB"));
  EXPECT_EQ(std::string("C:/BBS/\x81"), cp437_from_wide(L"C:\\BBS\\\u00FC", TextKind::Path));
  EXPECT_EQ(L"C:\\BBS\\\u00FC", wide_from_cp437("C:/BBS/\x81", TextKind::Path));
  DosFs fs(Environment{}, "C:/");
  EXPECT_FALSE(fs.to_host("C:\\A\x1A"
                          "B")
                   .has_value());
}

// The attributes of a file, as the system gives them; 0 for none there.
DWORD attributes_of(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide(path).c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
}

constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The ways a run puts new content in the place of an old file.
struct ReplaceWay {
  const char* name;
  bool (*replace)(const DosFs& fs, std::string* err);
};

const ReplaceWay kReplaceWays[] = {
    // A replacement written beside the target and renamed over it (go.bat).
    {"write_file_atomic",
     [](const DosFs& fs, std::string* err) {
       return fs.write_file_atomic("C:\\TARGET", "new", WriteMode::Binary, err);
     }},
    // A temporary made new and renamed over the target ($$temp over xh.xdb).
    {"new temporary renamed over it",
     [](const DosFs& fs, std::string* err) {
       std::optional<FileWriter> out = fs.create_new("C:\\TEMP", WriteMode::Binary, err);
       return out && out->write("new") && out->close(err) &&
              fs.rename("C:\\TEMP", "C:\\TARGET", err);
     }},
    // A file removed and made new in its place (bat1).
    {"create_new",
     [](const DosFs& fs, std::string* err) {
       std::optional<FileWriter> out = fs.create_new("C:\\TARGET", WriteMode::Binary, err);
       return out && out->write("new") && out->close(err);
     }},
};

TEST(Win32Disk, AReplacedFileKeepsItsAttributesWhateverMadeIt) {
  for (const DWORD attributes :
       {DWORD{FILE_ATTRIBUTE_READONLY}, DWORD{FILE_ATTRIBUTE_HIDDEN},
        DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}}) {
    for (const ReplaceWay& way : kReplaceWays) {
      SCOPED_TRACE(std::string(way.name) + ", attributes " + std::to_string(attributes));
      test::MappedDrive drive;
      drive.put("TARGET", "old");
      ASSERT_NE(0, SetFileAttributesW(wide(drive.c("TARGET")).c_str(), attributes));
      std::string err;
      ASSERT_TRUE(way.replace(drive.fs, &err)) << err;
      EXPECT_EQ("new", test::read_file(drive.c("TARGET")));
      EXPECT_EQ(attributes, attributes_of(drive.c("TARGET")) & kKept);
      // Nothing is left beside it: no temporary that a read-only mark kept.
      EXPECT_EQ(std::vector<std::string>{"TARGET"}, test::list_files(drive.c("")));
      SetFileAttributesW(wide(drive.c("TARGET")).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}

TEST(Win32Disk, ANewFileHasNoneOfTheKeptAttributes) {
  for (const ReplaceWay& way : kReplaceWays) {
    SCOPED_TRACE(way.name);
    test::MappedDrive drive;
    std::string err;
    ASSERT_TRUE(way.replace(drive.fs, &err)) << err;
    EXPECT_EQ(0u, attributes_of(drive.c("TARGET")) & kKept);
  }
}

TEST(Win32Disk, AReadOnlyFileIsRemovedAndItsOtherNameStaysReadOnly) {
  test::MappedDrive drive;
  drive.put("XH.XDB", "old");
  ASSERT_NE(0, SetFileAttributesW(wide(drive.c("XH.XDB")).c_str(), FILE_ATTRIBUTE_READONLY));
  std::string err;
  ASSERT_TRUE(drive.fs.link("C:\\XH.XDB", "C:\\XH.BAK", &err)) << err;
  ASSERT_TRUE(drive.fs.remove("C:\\XH.BAK", &err)) << err;
  EXPECT_FALSE(test::file_exists(drive.c("XH.BAK")));
  EXPECT_EQ("old", test::read_file(drive.c("XH.XDB")));
  EXPECT_NE(0u, attributes_of(drive.c("XH.XDB")) & FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(drive.fs.remove("C:\\XH.XDB", &err)) << err;
  EXPECT_FALSE(test::file_exists(drive.c("XH.XDB")));
}

TEST(Win32Disk, AFailedRenameOverAReadOnlyFileKeepsItAsItWas) {
  test::MappedDrive drive;
  drive.put("XH.XDB", "old");
  ASSERT_NE(0, SetFileAttributesW(wide(drive.c("XH.XDB")).c_str(), FILE_ATTRIBUTE_READONLY));
  // A reader that shares nothing keeps the rename from happening.
  HANDLE reader = open_reader(drive.c("XH.XDB"), FILE_SHARE_READ);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  drive.put("NEW", "new");
  std::string err;
  EXPECT_FALSE(drive.fs.rename("C:\\NEW", "C:\\XH.XDB", &err));
  CloseHandle(reader);
  EXPECT_EQ("old", test::read_file(drive.c("XH.XDB")));
  EXPECT_NE(0u, attributes_of(drive.c("XH.XDB")) & FILE_ATTRIBUTE_READONLY);
  // The file that could not take its place is as it was, and goes.
  EXPECT_EQ(0u, attributes_of(drive.c("NEW")) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(drive.fs.remove("C:\\NEW", &err)) << err;
  SetFileAttributesW(wide(drive.c("XH.XDB")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace tav
