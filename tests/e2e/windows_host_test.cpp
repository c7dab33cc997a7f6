// tavindex.exe on the sample host while the board holds its files open, and
// with the Windows forms of PATH and of the environment's names.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "dos/dos_fs.h"
#include "dos/dos_path.h"
#include "e2e/host_fixture.h"
#include "host/host_win32.h"

namespace tav::test {
namespace {

// The DLLs that the import table of a program names, as written there.
std::vector<std::string> imported_dlls(const std::string& program) {
  const std::string image = read_file(program).value_or("");
  const auto u16 = [&image](std::size_t at) -> std::uint32_t {
    return at + 2 <= image.size() ? static_cast<std::uint8_t>(image[at]) |
                                        static_cast<std::uint8_t>(image[at + 1]) << 8
                                  : 0;
  };
  const auto u32 = [&u16](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const std::size_t nt = u32(0x3C);
  const std::size_t sections = u16(nt + 6);
  const std::size_t optional = nt + 24;
  const std::size_t section_table = optional + u16(nt + 20);
  // PE32+: the data directories begin 112 bytes into the optional header; the
  // import table is the second.
  const std::uint32_t imports = u32(optional + 112 + 8);
  const auto file_offset = [&](std::uint32_t rva) -> std::size_t {
    for (std::size_t i = 0; i < sections; ++i) {
      const std::size_t header = section_table + 40 * i;
      const std::uint32_t start = u32(header + 12);
      if (rva >= start && rva < start + u32(header + 16)) {
        return u32(header + 20) + (rva - start);
      }
    }
    return image.size();
  };
  std::vector<std::string> names;
  for (std::size_t at = file_offset(imports); at + 20 <= image.size(); at += 20) {
    const std::uint32_t name = u32(at + 12);
    if (name == 0) {
      break;
    }
    const std::size_t from = file_offset(name);
    names.push_back(image.substr(from, image.find('\0', from) - from));
  }
  return names;
}

// A letter that names no drive of this machine, or 0 when every one does.
char missing_drive() {
  for (char letter = 'Q'; letter <= 'Y'; ++letter) {
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
    if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) {
      return letter;
    }
  }
  return 0;
}

// A home that cannot be used gets its reason, as on Linux.
TEST(WindowsHints, AHomeOnADriveThatIsNoFolderIsNamedWithTheReason) {
  HostFixture host;
  host.put_sample_host();
  write_file(host.dir() / "a file", "x");
  const char letter = missing_drive();
  ASSERT_NE(0, letter) << "every letter names a drive here";
  struct Case {
    std::string tavdir;
    std::string map;  // TAVDRIVE_C, or "" for none
    std::string hint;
  };
  std::string file = host.dir() / "a file";
  std::string missing = host.dir() / "no folder";
  std::replace(file.begin(), file.end(), '/', '\\');
  std::replace(missing.begin(), missing.end(), '/', '\\');
  const Case cases[] = {
      {std::string(1, letter) + ":\\BBS", host.c(""),
       std::string("drive ") + letter + ": does not exist on this machine (map it with TAVDRIVE_" +
           letter + ")"},
      {"C:\\BBS", file, "TAVDRIVE_C=" + file + ": not a folder (a file stands there)"},
      {"C:\\BBS", missing, "TAVDRIVE_C=" + missing + ": no such folder"},
      {"C:\\BBS\\AUX", host.c(""),
       std::string("C:\\BBS\\AUX\\tavxh.dat: ") + DosFs::kDeviceNameProblem},
      {"C:\\BBS", "\\\\tavindex-no-such-server\\board",
       "TAVDRIVE_C=\\\\tavindex-no-such-server\\board: the share cannot be reached, or holds no "
       "such folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tavdir + " " + c.map);
    host.env["TAVDIR"] = c.tavdir;
    host.env["TAVDRIVE_C"] = c.map;
    const RunResult r = host.run("tavindex", {}, host.dir().path());
    EXPECT_EQ(3, r.exit_code) << r.out << r.err;
    EXPECT_EQ("tavindex: TAVDIR=" + c.tavdir + ": " + c.hint + "\n", r.err);
  }
}

// A console program that loads user32 or gdi32 (shell32 brings both) is a
// window program to Windows, and its console handler never hears of a logoff
// or a shutdown: the run would end without its clean-up.
TEST(WindowsPrograms, LoadNoLibraryThatMakesThemWindowPrograms) {
  for (const std::string program : {"tavindex", "sortf", "tavfind"}) {
    SCOPED_TRACE(program);
    const std::vector<std::string> dlls = imported_dlls(bin_path(program));
    EXPECT_NE(dlls.end(), std::find_if(dlls.begin(), dlls.end(),
                                       [](const std::string& dll) {
                                         return equal_nocase(dll, "KERNEL32.dll");
                                       }))
        << "the import table was not read";
    for (const std::string& dll : dlls) {
      for (const char* window_library : {"USER32.dll", "GDI32.dll", "SHELL32.dll"}) {
        EXPECT_FALSE(equal_nocase(dll, window_library)) << dll;
      }
    }
  }
}

// The arguments come from the C runtime's parse of the wide command line:
// blanks and CP437 names arrive as they were given.
TEST(WindowsPrograms, TakeTheirArgumentsAsTheyWereGiven) {
  TempDir dir;
  const std::string records = "BBBBBBBBBBBBBAAAAAAAAAAAAA";
  write_file(dir / "in file.dat", records);
  RunRequest request;
  request.program = bin_path("sortf");
  request.args = {dir / "in file.dat", dir / "\x8E out.dat", "/L13", "/Q"};
  request.env = {{"SystemRoot", std::getenv("SystemRoot") ? std::getenv("SystemRoot") : ""}};
  const RunResult r = run_program(request);
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  std::ifstream sorted(std::filesystem::path(wide_from_cp437(dir / "\x8E out.dat", TextKind::Path)),
                       std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(sorted)),
                          std::istreambuf_iterator<char>());
  EXPECT_EQ("AAAAAAAAAAAAABBBBBBBBBBBBB", bytes);
}

struct WindowsHost : ::testing::Test {
  HostFixture host;
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(host.put_built_sample_host_with_a_new_entry(&why)) << why;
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

TEST_F(WindowsHost, AReaderThatSharesDeleteIsWaitedForWhereTheSystemCannotRenameOverIt) {
  HANDLE reader = hold("BBS/xh.txt", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  const std::string names_before = read_file(host.c("BBS/xh.txt")).value_or("");
  // The board's reader lets go while the run waits for it (or, where the
  // system renames over open files, whenever it likes).
  std::thread lets_go([reader] {
    Sleep(500);
    CloseHandle(reader);
  });
  RunResult r = host.run("tavindex", {"/T"});
  lets_go.join();
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_NE(names_before, read_file(host.c("BBS/xh.txt")));
  EXPECT_FALSE(file_exists(host.c("BBS/xh.bak")));
  EXPECT_FALSE(file_exists(host.c("BBS/xhtxt.bak")));
}

TEST_F(WindowsHost, AReaderThatSharesDeleteThroughoutEitherNeverStopsTheRunOrFailsItCleanly) {
  const std::map<std::string, std::pair<std::string, long long>> before = host.snapshot();
  HANDLE reader = hold("BBS/xh.xdb", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  RunResult r = host.run("tavindex", {"/T"});
  CloseHandle(reader);
  // Where the system renames over open files (current Windows on NTFS) the
  // run succeeds; where it cannot (older systems, Wine), it waits for the
  // reader as for one that shares nothing, and then fails before anything
  // is changed.
  if (r.exit_code == 0) {
    EXPECT_NE(before, host.snapshot());
  } else {
    EXPECT_EQ(5, r.exit_code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("in use by another program")) << r.out;
    EXPECT_EQ(before, host.snapshot());
  }
  EXPECT_FALSE(file_exists(host.c("BBS/xh.bak")));
}

// The nightly job starts in a folder of its own on the drive whose letter the
// board's map gives to its own folder: the go batch is written where the job
// stands.
TEST_F(WindowsHost, TheGoBatchIsWrittenInTheWorkingDirectoryWhenItsLetterIsMappedElsewhere) {
  const std::string letter = host.dir().path().substr(0, 1);
  host.env.erase("TAVDRIVE_C");
  host.env["TAVDRIVE_" + letter] = host.c("");
  host.env["TAVDIR"] = letter + ":\\BBS";
  const std::string work = host.dir() / "nightly";
  make_dirs(work);
  RunResult r = host.run("tavindex", {"/T", "/G"}, work);
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  // No hint: only the summary of a run without a window.
  EXPECT_TRUE(r.err.starts_with("tavindex: indexed ")) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_NE(std::string::npos, read_file(work + "/go.bat").value_or("").find(":dir0\r\n"));
  EXPECT_TRUE(file_exists(work + "/4go.bat"));
  EXPECT_FALSE(file_exists(host.c("go.bat")));
  EXPECT_FALSE(file_exists(host.c("BBS/go.bat")));
}

// As its command prompt does, Windows drops the quotes of a PATH entry.
TEST_F(WindowsHost, AQuotedPathEntryIsSearchedWithoutItsQuotes) {
  host.env["PATH"] = host.dir() / "nothing here;\"" + bin_dir() + "\"";
  const RunResult r = host.run("tavindex", {"/T"});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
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
