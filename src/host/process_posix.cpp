#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/host_features_posix.h"
#include "host/process.h"
#include "host/signals.h"
#include "host/signals_posix.h"
#if defined(TAV_HAVE_PARENT_DEATH)
#include <sys/prctl.h>
#endif

#include <chrono>
#include <optional>

extern char** environ;

namespace tav {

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

bool ExitStatus::ended_by_ctrl_c() const { return kind == Kind::Signaled && code == SIGINT; }

namespace {

// Signals that the child starts with at their default action, whatever this
// process set: a caught signal goes back to its default at exec anyway, but an
// ignored one (SIGXFSZ, SIGPIPE) would stay ignored.
constexpr int kChildDefaults[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE, SIGCHLD};

// How long a child that was asked to end by SIGTERM gets before SIGKILL.
constexpr auto kTermGrace = std::chrono::seconds(2);

extern "C" void note_child(int) {}

// Starts the program with `mask` as its signal mask. On Linux the child is tied
// to this process: should this process die, even by SIGKILL, the child is
// killed too, so a sort never runs on for a run that is gone.
int start_child(const std::string& program, char** argv, const sigset_t& mask, pid_t* pid) {
#if defined(TAV_HAVE_PARENT_DEATH)
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    return errno;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here to execve.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
      _exit(127);  // the parent died before the tie was made
    }
    for (int sig : kChildDefaults) {
      signal(sig, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execve(program.c_str(), argv, environ);
    _exit(127);
  }
  *pid = child;
  return 0;
#else
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kChildDefaults) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const int rc = posix_spawn(pid, program.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc;
#endif
}

}  // namespace

ExitStatus HostRunner::run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text;
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  // The signals that end the wait are blocked, and let through only inside
  // pselect: one that arrives at any moment ends the wait at once, never lost
  // between a look at the flag and the wait.
  struct sigaction on_child {};
  on_child.sa_handler = note_child;
  sigemptyset(&on_child.sa_mask);
  on_child.sa_flags = SA_NOCLDSTOP;
  struct sigaction old_child {};
  sigaction(SIGCHLD, &on_child, &old_child);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  for (int sig : ending_signals()) {
    sigaddset(&watched, sig);
  }
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &watched, &old_mask);

  ExitStatus status;
  pid_t pid = -1;
  if (const int rc = start_child(program, argv.data(), old_mask, &pid); rc != 0) {
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGCHLD, &old_child, nullptr);
    status.kind = ExitStatus::Kind::NotStarted;
    status.error = strerror(rc);
    return status;
  }

  // A stop of this run ends the child too: SIGTERM, then SIGKILL.
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> kill_at;
  bool killed = false;
  int wstatus = 0;
  for (;;) {
    const pid_t got = waitpid(pid, &wstatus, WNOHANG);
    if (got == pid) {
      break;
    }
    if (got < 0 && errno != EINTR) {
      status.kind = ExitStatus::Kind::NotStarted;
      status.error = strerror(errno);
      pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
      sigaction(SIGCHLD, &old_child, nullptr);
      return status;
    }
    if (stop_requested(stop_) && !kill_at) {
      ::kill(pid, SIGTERM);
      kill_at = Clock::now() + kTermGrace;
    }
    if (kill_at && !killed && Clock::now() >= *kill_at) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    // A step, also without a signal: the wait never rests on one alone.
    timespec step{0, kill_at ? 50'000'000L : 500'000'000L};
    pselect(0, nullptr, nullptr, nullptr, &step, &old_mask);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGCHLD, &old_child, nullptr);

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
