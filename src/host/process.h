#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/disk.h"

namespace tav {

// How a child program ended.
struct ExitStatus {
  enum class Kind { Exited, Signaled, NotStarted };
  Kind kind = Kind::NotStarted;
  int code = 0;       // exit code (Exited) or signal number (Signaled)
  std::string error;  // why it did not start (NotStarted)

  bool succeeded() const { return kind == Kind::Exited && code == 0; }
  // "exited with code 2", "was killed by signal 9 (Killed)", "could not be started: ...".
  // Windows has no signals: a program ended by Ctrl-C or by a fault exits with a
  // status code, the 32 bits of its exit code as they stand in `code`, and reads
  // "exited with code 0xC000013A (ended by Ctrl-C)".
  std::string describe() const;
  // true when the program ended as Ctrl-C ends a program: killed by SIGINT, or
  // on Windows exited with 0xC000013A. A Ctrl-C reaches a run and its child
  // alike, and the child may end before the run has seen its own.
  bool ended_by_ctrl_c() const;
};

// Runs a program with an argument vector and waits for it. No shell is involved,
// so nothing in the arguments is expanded.
class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // `program` is a host path; `args` are the arguments after the program name.
  virtual ExitStatus run(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The host's runner, chosen by the build.
//
// On POSIX the program starts with this process's environment, and standard
// streams are inherited. On Linux the program is killed when this process dies,
// however it dies, so a run that was killed takes its program with it. A stop
// (the check asked at every signal and every half second of the wait) ends the
// program too, by SIGTERM and after two seconds by SIGKILL, and the wait returns
// how it ended.
//
// On Windows the program starts by CreateProcessW (no shell) with this
// process's environment; standard handles are inherited. It runs in a job object
// that ends it when the job's last handle closes, so a run that dies, however it
// dies, takes its program with it (where no job can be had, it runs without
// one). It runs in a process group of its own, so that a Ctrl-C at the console
// reaches this process alone. A stop (the check asked every 100 ms of the wait)
// ends the program too: it is sent a Ctrl-Break and gets child_stop_grace() (see
// process_win32.h) to end by itself before the job is ended, with the exit code
// of a Ctrl-C (0xC000013A); the wait returns how it ended.
class HostRunner : public ProgramRunner {
 public:
  explicit HostRunner(StopCheck stop = nullptr) : stop_(std::move(stop)) {}
  ExitStatus run(const std::string& program, const std::vector<std::string>& args) override;

 private:
  StopCheck stop_;
};

// true when `host_path` names an executable regular file. On Windows, which
// keeps no execute permission, any file that is not a directory.
bool is_executable_file(const std::string& host_path);

}  // namespace tav
