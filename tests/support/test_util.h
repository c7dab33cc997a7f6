#pragma once

// Helpers shared by the tests: temporary directories, files, and running the
// built programs with a controlled environment.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_fs.h"
#include "host/environment.h"

namespace tav::test {

// A fresh directory per test, removed when the test passes and kept (with its
// path printed) when it fails.
class TempDir {
 public:
  TempDir();
  // Inside `parent` rather than the system's temporary directory.
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// A directory in memory (/dev/shm) where there is one, else the system's
// temporary directory: for files of gigabytes, mostly holes, which a disk's
// page cache is slow to read and write the first time.
std::string memory_temp_root();

// Writes bytes to a host file, creating parent directories.
void write_file(const std::string& path, const std::string& bytes);
// The bytes of a host file; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
// Makes a file of `size` bytes that holds each of `pieces` (offset -> bytes) and
// zeros elsewhere, left as holes: a file of gigabytes takes a few blocks.
void write_sparse_file(const std::string& path, std::uint64_t size,
                       const std::map<std::uint64_t, std::string>& pieces);
// The `count` bytes of a host file from `offset`, fewer at its end; nullopt when
// it cannot be read.
std::optional<std::string> read_file_at(const std::string& path, std::uint64_t offset,
                                        std::size_t count);
bool file_exists(const std::string& path);
void make_dirs(const std::string& path);
// Sets a file's modification time (seconds since 1970, UTC).
void set_mtime(const std::string& path, long long unix_seconds);
// All file names below `dir`, relative, sorted (directories not listed).
std::vector<std::string> list_files(const std::string& dir);
// Copies a directory tree, or one file.
void copy_tree(const std::string& from, const std::string& to);

// Drive C: mapped to the directory c/ of a fresh temporary directory (made), as
// the program sees a host; `fs` stands in the host directory `cwd`.
struct MappedDrive {
  explicit MappedDrive(const std::string& cwd = "/");

  TempDir dir;
  Environment env;  // TAVDRIVE_C set
  DosFs fs;

  // The host path of a file on drive C:, given relative to its root.
  std::string c(const std::string& relative) const { return dir / ("c/" + relative); }
  // Writes a file on drive C:, making its directories.
  void put(const std::string& relative, const std::string& bytes) const;
};

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  // What the program wrote; on Windows, where the C library writes each "\n"
  // of the standard streams as "\r\n", with "\r\n" turned back into "\n".
  std::string out;
  std::string err;
};

struct RunRequest {
  std::string program;  // host path of the binary
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // the whole environment of the child
  std::string cwd;                         // empty: the test's own
};

// Under an emulator (the tests of a cross build), a program built for the
// tests' own machine is started through it.
RunResult run_program(const RunRequest& request);

// The file and arguments that execve starts for `program` and `args`: the
// program itself, or the emulator with the program as its first argument when
// the tests run under one (TAV_EMULATOR) and the program is built for the tests'
// own machine.
struct Launch {
  std::string file;
  std::vector<std::string> args;  // after argv[0], which is `file`
};
Launch launch_of(const std::string& program, const std::vector<std::string>& args);

// Whether the tests run under user-mode emulation. A built program that the
// tests start runs through the emulator; one that another program starts (a
// shell, or tavindex its sortf) runs natively, which the kernel refuses
// without the emulator registered with binfmt_misc: the tests start the
// programs of the build through launchers in TAV_BIN_DIR, but an installed copy
// cannot be started so.
#if defined(TAV_EMULATOR)
inline constexpr bool kUnderEmulator = true;
#else
inline constexpr bool kUnderEmulator = false;
#endif

// The argument and environment vectors of an execve call, owning their texts.
class ExecVectors {
 public:
  ExecVectors(const std::string& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env);
  char** argv() { return argv_.data(); }
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// A DOS text: each "\n" becomes "\r\n".
std::string dos(const std::string& text);

// Path of a built program (tavindex, sortf, tavfind), and the directory of
// them all (for PATH).
std::string bin_path(const std::string& name);
std::string bin_dir();
// Copies the built program `name` into the directory `dir`, for a test that runs
// it where the build tree may be out of reach (as another user), and gives the
// path to start. Where the programs run under an emulator, the copy is the
// program itself beside a launcher of that name that puts the emulator in front.
std::string copy_program(const std::string& name, const std::string& dir);
// Path inside the source tree.
std::string source_path(const std::string& relative);

}  // namespace tav::test
