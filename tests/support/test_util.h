#pragma once

// Helpers shared by the tests: temporary directories, files, and running the
// built programs with a controlled environment.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tav::test {

// A fresh directory per test, removed when the test passes and kept (with its
// path printed) when it fails.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// Writes bytes to a host file, creating parent directories.
void write_file(const std::string& path, const std::string& bytes);
// The bytes of a host file; nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
bool file_exists(const std::string& path);
void make_dirs(const std::string& path);
// Sets a file's modification time (seconds since 1970, UTC).
void set_mtime(const std::string& path, long long unix_seconds);
// All file names below `dir`, relative, sorted (directories not listed).
std::vector<std::string> list_files(const std::string& dir);
// Copies a directory tree.
void copy_tree(const std::string& from, const std::string& to);

struct RunResult {
  int exit_code = -1;   // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunRequest {
  std::string program;                       // host path of the binary
  std::vector<std::string> args;
  std::map<std::string, std::string> env;    // the whole environment of the child
  std::string cwd;                           // empty: the test's own
};

RunResult run_program(const RunRequest& request);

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

// Path of a built program (tavindex, sortf, tavfind).
std::string bin_path(const std::string& name);
// Path inside the source tree.
std::string source_path(const std::string& relative);

}  // namespace tav::test
