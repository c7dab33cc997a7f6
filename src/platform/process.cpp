#include "platform/process.h"

#include <errno.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace tav {

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return static_cast<unsigned>(count);
    }
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

std::string ExitStatus::describe() const {
  switch (kind) {
    case Kind::Exited:
      return "exited with code " + std::to_string(code);
    case Kind::Signaled:
      return "was killed by signal " + std::to_string(code) + " (" + strsignal(code) + ")";
    case Kind::NotStarted:
      break;
  }
  return "could not be started: " + error;
}

ExitStatus PosixRunner::run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  // The child starts with default signal handling, whatever this process set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  ExitStatus status;
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    status.kind = ExitStatus::Kind::NotStarted;
    status.error = strerror(rc);
    return status;
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      status.kind = ExitStatus::Kind::NotStarted;
      status.error = strerror(errno);
      return status;
    }
  }
  if (WIFEXITED(wstatus)) {
    status.kind = ExitStatus::Kind::Exited;
    status.code = WEXITSTATUS(wstatus);
  } else {
    status.kind = ExitStatus::Kind::Signaled;
    status.code = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  }
  return status;
}

bool is_executable_file(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(host_path.c_str(), X_OK) == 0;
}

}  // namespace tav
