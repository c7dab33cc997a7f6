#pragma once

#include <string>
#include <vector>

#include "platform/disk.h"

namespace tav {

// How a child program ended.
struct ExitStatus {
  enum class Kind { Exited, Signaled, NotStarted };
  Kind kind = Kind::NotStarted;
  int code = 0;       // exit code (Exited) or signal number (Signaled)
  std::string error;  // why it did not start (NotStarted)

  bool succeeded() const { return kind == Kind::Exited && code == 0; }
  // "exited with code 2", "was killed by signal 9 (Killed)", "could not be started: ..."
  std::string describe() const;
};

// Runs a program with an argument vector and waits for it. No shell is involved,
// so nothing in the arguments is expanded.
class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // `program` is a host path; `args` are the arguments after the program name.
  virtual ExitStatus run(const std::string& program, const std::vector<std::string>& args) = 0;
};

// Starts the program with this process's environment; standard streams are
// inherited. On Linux the program is killed when this process dies, however it
// dies, so a run that was killed takes its program with it.
// A stop (the check asked at every signal and every half second of the wait)
// ends the program too, by SIGTERM and after two seconds by SIGKILL, and the
// wait returns how it ended.
class PosixRunner : public ProgramRunner {
 public:
  explicit PosixRunner(StopCheck stop = nullptr) : stop_(std::move(stop)) {}
  ExitStatus run(const std::string& program, const std::vector<std::string>& args) override;

 private:
  StopCheck stop_;
};

// true when `host_path` names an executable regular file.
bool is_executable_file(const std::string& host_path);

}  // namespace tav
