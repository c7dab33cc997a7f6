#pragma once

// What the end-to-end tests of tavindex under faults share: a child process of
// the test that can be killed at any moment with everything it started, waits
// with a deadline, listings fed through a FIFO, and a small host with a complete
// previous index whose listings have since changed.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "e2e/host_fixture.h"

namespace tav::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long long kLongAgo = 1600000000;     // 2020-09-13: the previous index
constexpr long long kLater = kLongAgo + 3600;  // the listings, changed since
constexpr uid_t kNobody = 65534;
inline const std::string kRunFailed = "Index run failed: ";

// ---------------------------------------------------------------------------
// A child process of the test in a process group of its own, so that it can be
// killed at any moment together with the sortf it runs. Its standard output and
// error are pipes, which a file size limit does not reach.

struct SpawnRequest {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string cwd;
  rlim_t file_size_limit = RLIM_INFINITY;  // bytes; RLIMIT_FSIZE of the child
  bool as_nobody = false;
};

class Child {
 public:
  explicit Child(const SpawnRequest& request) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << strerror(errno);
    }
    ExecVectors vectors(request.program, request.args, request.env);

    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      signal(SIGPIPE, SIG_DFL);
      struct rlimit no_core {};  // a run ended by SIGQUIT leaves no core behind
      setrlimit(RLIMIT_CORE, &no_core);
      if (request.file_size_limit != RLIM_INFINITY) {
        struct rlimit limit {
          request.file_size_limit, request.file_size_limit
        };
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
          _exit(124);
        }
      }
      if (request.as_nobody &&
          (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        _exit(125);
      }
      if (!request.cwd.empty() && chdir(request.cwd.c_str()) != 0) {
        _exit(126);
      }
      execve(request.program.c_str(), vectors.argv(), vectors.envp());
      _exit(127);
    }
    setpgid(pid_, pid_);  // also here, so that the group exists before any kill
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
  }

  ~Child() {
    if (!reaped_) {
      kill_group();
      wait();
    }
    close(out_fd_);
    close(err_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The run alone, as when it dies.
  void kill_run() { ::kill(pid_, SIGKILL); }
  // A signal to the run alone, as a user or a service manager sends it.
  void send(int sig) { ::kill(pid_, sig); }
  // The run and everything it started, as when the machine goes down.
  void kill_group() { ::kill(-pid_, SIGKILL); }

  bool running() {
    drain();
    if (reaped_) {
      return false;
    }
    int status = 0;
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      status_ = status;
      return false;
    }
    return true;
  }

  RunResult wait() {
    while (running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(-pid_, SIGKILL);  // a sortf left behind by a killed run
    drain();
    RunResult result;
    result.out = out_;
    result.err = err_;
    if (WIFEXITED(status_)) {
      result.exit_code = WEXITSTATUS(status_);
    } else if (WIFSIGNALED(status_)) {
      result.signal = WTERMSIG(status_);
    }
    return result;
  }

 private:
  // Takes what the child has written so far.
  void drain() {
    char chunk[4096];
    for (auto [fd, text] : {std::pair{out_fd_, &out_}, std::pair{err_fd_, &err_}}) {
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        text->append(chunk, static_cast<std::size_t>(n));
      }
    }
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

inline bool wait_until(const std::function<bool()>& done, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

// SIGPIPE ignored in the test while it feeds a listing through a FIFO to a run
// that it may kill.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() { old_ = signal(SIGPIPE, SIG_IGN); }
  ~IgnoreSigpipe() { signal(SIGPIPE, old_); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  void (*old_)(int) = SIG_DFL;
};

// The writing end of a FIFO, opened once a reader has opened the other end (the
// run has reached the listing). -1 when no reader came while `child` ran.
inline int open_fifo_writer(const std::string& path, Child& child) {
  int fd = -1;
  wait_until(
      [&] {
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0 || !child.running();
      },
      milliseconds(20000));
  if (fd >= 0) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

inline bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The host: one conference with an upload and a private upload pair and a
// conference directory list of two listings, so tavxh.dat holds four lines.

inline std::string pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

inline std::string conference_block(const std::string& list_path) {
  std::string block;
  for (int line = 1; line <= 33; ++line) {
    switch (line) {
      case 15:
        block += "C:\\UP\\UPLOAD.LST";
        break;
      case 16:
        block += "C:\\UP\\";
        break;
      case 18:
        block += "C:\\UP\\PRIV.LST";
        break;
      case 19:
        block += "C:\\PRIV\\";
        break;
      case 31:
        block += list_path;
        break;
      default:
        block += "Conference line " + std::to_string(line);
        break;
    }
    block += "\r\n";
  }
  return block;
}

inline std::string dir_list_line(const std::string& listing, const std::string& files,
                                 const std::string& title) {
  return pad(listing, 30) + pad(files, 30) + title + "\r\n";
}

// A listing of `entries` file entries named <prefix><number>.ZIP, with a heading
// and a description line now and then that are no entries.
inline std::string listing(const std::string& prefix, int entries) {
  std::string text = "Files of the host\r\n\r\n";
  char line[96];
  for (int i = 0; i < entries; ++i) {
    std::snprintf(line, sizeof line, "%s%06d.ZIP  %7d  01-01-90  File number %d\r\n",
                  prefix.c_str(), (i * 7919) % 1000000, i * 13, i);
    text += line;
    if (i % 10 == 0) {
      text += "                            continued description\r\n";
    }
  }
  return text;
}

inline const std::vector<std::string> kListings = {"LISTS/DIR1", "LISTS/DIR2", "UP/UPLOAD.LST",
                                                   "UP/PRIV.LST"};
inline const std::vector<std::string> kTemporaries = {"BBS/xh.tmp", "BBS/$$temp", "BBS/xhtxt.tmp",
                                                      "BBS/confdl.dat"};

struct Faults : ::testing::Test {
  HostFixture host;
  std::string previous;  // the index of the last complete run

  void SetUp() override { make_dirs(host.dir() / "work"); }

  void put_config() {
    host.put("BBS/main/cnames", conference_block("C:\\LISTS\\CONF.LST"));
    host.put("LISTS/CONF.LST", dir_list_line("C:\\LISTS\\DIR1", "D:\\FILES\\ONE\\", "One") +
                                   dir_list_line("C:\\LISTS\\DIR2", "D:\\FILES\\TWO\\", "Two"));
  }

  // DIR2 gets `big_entries`; the others a few, or one or two when `small`.
  void put_listings(const std::string& version, int big_entries, bool small = false) {
    host.put("LISTS/DIR1", listing(version + "A", small ? 2 : 40));
    host.put("LISTS/DIR2", listing(version + "B", big_entries));
    host.put("UP/UPLOAD.LST", listing(version + "C", small ? 1 : 5));
    host.put("UP/PRIV.LST", listing(version + "D", small ? 1 : 3));
  }

  // Puts a regular file in place of the FIFO of a run that waited in the scan.
  void replace_fifo(const std::string& content) {
    std::filesystem::remove(host.c("LISTS/DIR2"));
    host.put("LISTS/DIR2", content);
    make_index_stale();
  }

  // Every input stamped long after the index.
  void make_index_stale() {
    for (const std::string& name : list_files(host.c(""))) {
      set_mtime(host.c(name), kLater);
    }
    if (file_exists(host.c("BBS/xh.xdb"))) {
      set_mtime(host.c("BBS/xh.xdb"), kLongAgo);
    }
  }

  // A host with a complete index of version "P" whose listings have since
  // changed to version "N": the next run without F has to rebuild.
  void make_host(int big_entries) {
    put_config();
    put_listings("P", 20);
    RunResult first = run({"/F"});
    ASSERT_EQ(0, first.exit_code) << first.out << first.err;
    previous = read_file(host.c("BBS/xh.xdb")).value_or("");
    ASSERT_FALSE(previous.empty());
    put_listings("N", big_entries);
    make_index_stale();
  }

  SpawnRequest request(const std::vector<std::string>& args) const {
    SpawnRequest s;
    s.program = bin_path("tavindex");
    s.args = args;
    s.env = host.env;
    s.cwd = host.dir() / "work";
    return s;
  }

  RunResult run(const std::vector<std::string>& args) { return run_request(request(args)); }
  RunResult run_request(const SpawnRequest& s) {
    Child child(s);
    return child.wait();
  }

  // The index that a clean forced run builds from the host as it stands now, on a
  // copy with the built sortf.
  std::string reference_index(const std::function<void(HostFixture&)>& change = {}) {
    HostFixture copy;
    copy_tree(host.c(""), copy.c(""));
    for (const std::string& name : kTemporaries) {
      std::filesystem::remove(copy.c(name));
    }
    if (change) {
      change(copy);
    }
    RunResult r = copy.run("tavindex", {"/F"}, copy.dir().path());
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    return read_file(copy.c("BBS/xh.xdb")).value_or("");
  }

  std::string index() const { return read_file(host.c("BBS/xh.xdb")).value_or("<none>"); }

  // xh.xdb holds `expected`; a difference is shown by sizes and first record.
  void expect_index(const std::string& expected, const char* what) const {
    const std::string actual = index();
    if (actual == expected) {
      return;
    }
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
      ++at;
    }
    ADD_FAILURE() << "xh.xdb is not " << what << ": " << actual.size() << " bytes for "
                  << expected.size() << ", first difference in record " << at / 13 << " ("
                  << actual.substr(at / 13 * 13, 8) << " for " << expected.substr(at / 13 * 13, 8)
                  << ")";
  }

  // What the home directory holds besides the index, the name list, tavxh.dat,
  // the conference file and the lock file, which stays.
  std::vector<std::string> home_leftovers() const {
    std::vector<std::string> left;
    for (const std::string& name : list_files(host.c("BBS"))) {
      if (name != "xh.xdb" && name != "tavxh.dat" && name != "xh.txt" && name != "main/cnames" &&
          name != "tavindex.lck") {
        left.push_back(name);
      }
    }
    return left;
  }

  // The home directory and the working directory hold no temporary file (the
  // batch files' lock go.lck stays, as the host's does).
  void expect_no_temporaries() const {
    EXPECT_EQ(std::vector<std::string>{}, home_leftovers());
    for (const std::string& name : list_files(host.dir() / "work")) {
      EXPECT_TRUE(name == "go.bat" || name == "4go.bat" || name == "go.lck") << name;
    }
  }

  // A failed run: exit code 5, one line on standard output, the old index kept.
  void expect_failed_run(const RunResult& r, const std::string& reason) {
    EXPECT_EQ(5, r.exit_code) << r.out << r.err;
    EXPECT_EQ(0, r.out.rfind(kRunFailed, 0)) << r.out;
    EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(reason)) << r.out;
    expect_index(previous, "the previous index");
  }

  // The next ordinary run (no F, the built sortf) leaves `expected`: it rebuilds
  // when the index on disk is the previous one, and may call the new one current.
  // It writes the name list, as the killed runs do, which takes the place of any
  // unfinished name list that they left.
  void expect_next_run_builds(const std::string& expected) {
    host.env["PATH"] = TAV_BIN_DIR;
    const bool was_new = index() == expected;
    RunResult r = run({"/T"});
    if (was_new) {
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 4) << r.out << r.err;
    } else {
      EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    }
    expect_index(expected, "the new index");
    expect_no_temporaries();
    // Now the index is current: a further run must not rebuild, once a tavxh.dat
    // that the run rewrote is no longer stamped in the index's own minute.
    set_mtime(host.c("BBS/tavxh.dat"), kLater);
    EXPECT_EQ(4, run({}).exit_code);
  }

  // Starts a run whose listing DIR2 is a FIFO, so that the run waits inside the
  // scan of DIR2 until the test feeds it. Returns the writing end, or -1.
  int start_run_waiting_in_scan(std::unique_ptr<Child>* child, const SpawnRequest& s) {
    const std::string fifo = host.c("LISTS/DIR2");
    std::filesystem::remove(fifo);
    EXPECT_EQ(0, mkfifo(fifo.c_str(), 0644)) << strerror(errno);
    *child = std::make_unique<Child>(s);
    return open_fifo_writer(fifo, **child);
  }
};

}  // namespace tav::test
