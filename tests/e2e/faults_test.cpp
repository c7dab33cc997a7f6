// tavindex under faults, end to end over a small host: the run killed at many
// points, a full disk, files and directories that cannot be used, sortf gone at
// sort time, and inputs of random bytes. Whatever happens, xh.xdb is the previous
// complete index or the new one byte for byte, a failed run says so with exit
// code 5, no temporary file stays behind once a run has ended by itself, and the
// next ordinary run builds the right index.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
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
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr long long kLongAgo = 1600000000;   // 2020-09-13: the previous index
constexpr long long kLater = kLongAgo + 3600;  // the listings, changed since
constexpr uid_t kNobody = 65534;
const std::string kRunFailed = "Index run failed: ";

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
      if (request.file_size_limit != RLIM_INFINITY) {
        struct rlimit limit{request.file_size_limit, request.file_size_limit};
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

  // The run alone, as when it dies; its sortf, if any, goes on.
  void kill_run() { ::kill(pid_, SIGKILL); }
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

bool wait_until(const std::function<bool()>& done, milliseconds timeout) {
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
int open_fifo_writer(const std::string& path, Child& child) {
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

bool write_all(int fd, const std::string& bytes) {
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

std::string pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string conference_block(const std::string& list_path) {
  std::string block;
  for (int line = 1; line <= 33; ++line) {
    switch (line) {
      case 15: block += "C:\\UP\\UPLOAD.LST"; break;
      case 16: block += "C:\\UP\\"; break;
      case 18: block += "C:\\UP\\PRIV.LST"; break;
      case 19: block += "C:\\PRIV\\"; break;
      case 31: block += list_path; break;
      default: block += "Conference line " + std::to_string(line); break;
    }
    block += "\r\n";
  }
  return block;
}

std::string dir_list_line(const std::string& listing, const std::string& files,
                          const std::string& title) {
  return pad(listing, 30) + pad(files, 30) + title + "\r\n";
}

// A listing of `entries` file entries named <prefix><number>.ZIP, with a heading
// and a description line now and then that are no entries.
std::string listing(const std::string& prefix, int entries) {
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

const std::vector<std::string> kListings = {"LISTS/DIR1", "LISTS/DIR2", "UP/UPLOAD.LST",
                                            "UP/PRIV.LST"};
const std::vector<std::string> kTemporaries = {"BBS/xh.tmp", "BBS/$$temp", "BBS/xhtxt.tmp",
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

  // The home directory and the working directory hold no temporary file.
  void expect_no_temporaries() const {
    EXPECT_EQ(std::vector<std::string>{}, home_leftovers());
    for (const std::string& name : list_files(host.dir() / "work")) {
      EXPECT_TRUE(name == "go.bat" || name == "4go.bat") << name;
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

// ---------------------------------------------------------------------------
// Killed runs.

TEST_F(Faults, KilledInsideTheScanKeepsThePreviousIndex) {
  make_host(2000);
  const std::string content = listing("NB", 2000);
  const std::string expected = reference_index();
  IgnoreSigpipe no_sigpipe;
  std::unique_ptr<Child> child;
  // /F: the currency check would open the FIFO first.
  int fd = start_run_waiting_in_scan(&child, request({"/F", "/T"}));
  ASSERT_GE(fd, 0) << child->wait().err;
  ASSERT_TRUE(write_all(fd, content.substr(0, content.size() / 2)));
  child->kill_run();
  RunResult r = child->wait();
  close(fd);
  EXPECT_EQ(SIGKILL, r.signal);
  expect_index(previous, "the previous index");

  replace_fifo(content);
  expect_next_run_builds(expected);
}

TEST_F(Faults, KilledWhileSortfRunsKeepsThePreviousIndex) {
  make_host(200);
  const std::string expected = reference_index();
  const std::string started = host.dir() / "sortf-started";
  // PATH leads only to the stand-in, so it uses shell builtins and full paths.
  host.use_fake_sortf(": > '" + started + "'\nexec /bin/sleep 60");
  Child child(request({}));
  ASSERT_TRUE(wait_until([&] { return file_exists(started) || !child.running(); },
                         milliseconds(20000)));
  ASSERT_TRUE(file_exists(started)) << child.wait().out;
  child.kill_run();
  RunResult r = child.wait();
  EXPECT_EQ(SIGKILL, r.signal);
  expect_index(previous, "the previous index");
  expect_next_run_builds(expected);
}

TEST_F(Faults, KilledBetweenTheSortAndTheRenameKeepsThePreviousIndex) {
  make_host(200);
  // sortf does its whole work, then the run dies before it takes the output.
  host.use_fake_sortf("'" + bin_path("sortf") + "' \"$@\" || exit $?\nkill -9 $PPID");
  Child child(request({"/T"}));
  RunResult r = child.wait();
  EXPECT_EQ(SIGKILL, r.signal);
  expect_index(previous, "the previous index");
  EXPECT_TRUE(file_exists(host.c("BBS/$$temp")));

  // The sorted file of the dead run must not pass for the next run's output:
  // a listing changes once more, and the next run indexes that.
  host.put("LISTS/DIR1", listing("QA", 33));
  make_index_stale();
  expect_next_run_builds(reference_index());
}

TEST_F(Faults, KilledAtAnyMomentLeavesTheOldOrTheNewIndex) {
  make_host(100000);
  const std::string expected = reference_index();
  ASSERT_NE(previous, expected);

  // How long a whole run takes here; the kills are spread over it and past it.
  const auto start = Clock::now();
  RunResult timing = run({"/F"});
  const auto whole = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  ASSERT_EQ(0, timing.exit_code) << timing.out << timing.err;

  int old_kept = 0;
  int new_kept = 0;
  constexpr int kPoints = 16;
  for (int point = 0; point <= kPoints; ++point) {
    const milliseconds delay = whole * point * 3 / (kPoints * 2);  // up to 1.5 runs
    SCOPED_TRACE("killed after " + std::to_string(delay.count()) + " ms of " +
                 std::to_string(whole.count()));
    host.put("BBS/xh.xdb", previous);
    make_index_stale();
    {
      Child child(request({"/T"}));
      std::this_thread::sleep_for(delay);
      child.kill_group();
      child.wait();
    }
    const std::string left = index();
    EXPECT_TRUE(left == previous || left == expected) << left.size() << " bytes";
    (left == previous ? old_kept : new_kept) += 1;
    expect_next_run_builds(expected);
  }
  std::printf("killed runs: %d kept the old index, %d had the new one\n", old_kept, new_kept);
}

// ---------------------------------------------------------------------------
// A full disk: every file that the run writes may meet it.

TEST_F(Faults, AFullDiskWhileTheRecordsAreWrittenFailsTheRun) {
  make_host(20000);  // 260 kB of records
  struct Case {
    const char* name;
    rlim_t limit;
    std::vector<std::string> args;
    const char* failed_file;
  };
  // The records are handed to the kernel a buffer behind the scan, so with the
  // name list beside them either file may be the first to show the limit.
  const Case cases[] = {
      {"records", 64 * 1024, {}, "xh.tmp"},
      {"records and names", 64 * 1024, {"/T", "/G"}, "tmp: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnRequest s = request(c.args);
    s.file_size_limit = c.limit;
    RunResult r = run_request(s);
    expect_failed_run(r, c.failed_file);
    expect_no_temporaries();
    EXPECT_FALSE(file_exists(host.dir() / "work/go.bat"));
  }
  expect_next_run_builds(reference_index());
}

TEST_F(Faults, AFullDiskWhileSortfWritesFailsTheRun) {
  make_host(20000);
  // sortf alone meets the full disk: its output may grow to 8 kB at most.
  host.use_fake_sortf("ulimit -f 16\nexec '" + bin_path("sortf") + "' \"$@\"");
  RunResult r = run({"/T"});
  expect_failed_run(r, "sortf");
  expect_no_temporaries();
  expect_next_run_builds(reference_index());
}

TEST_F(Faults, AFullDiskWhileTavxhDatIsWrittenKeepsTheOldList) {
  put_config();
  put_listings("P", 3, /*small=*/true);  // 7 records, 91 bytes
  ASSERT_EQ(0, run({"/F"}).exit_code);
  previous = index();
  // Three more listings make tavxh.dat grow from 314 to 507 bytes; the limit
  // lets 400 through.
  host.put("LISTS/CONF.LST", read_file(host.c("LISTS/CONF.LST")).value_or("") +
                                 dir_list_line("C:\\LISTS\\DIR3", "D:\\FILES\\3\\", "Three") +
                                 dir_list_line("C:\\LISTS\\DIR4", "D:\\FILES\\4\\", "Four") +
                                 dir_list_line("C:\\LISTS\\DIR5", "D:\\FILES\\5\\", "Five"));
  for (const char* name : {"LISTS/DIR3", "LISTS/DIR4", "LISTS/DIR5"}) {
    host.put(name, listing("PE", 1));
  }
  make_index_stale();
  const std::string old_list = read_file(host.c("BBS/tavxh.dat")).value_or("");

  SpawnRequest s = request({});
  s.file_size_limit = 400;
  RunResult r = run_request(s);
  // The run goes on with the list it has, and says why on standard error.
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_NE(std::string::npos, r.err.find("tavxh.dat was not rewritten")) << r.err;
  EXPECT_EQ(old_list, read_file(host.c("BBS/tavxh.dat")));
  expect_index(previous, "the previous index");  // the same four listings, the same records
  expect_no_temporaries();

  // Without the limit the new list is written and, being newer, rebuilds.
  expect_next_run_builds(reference_index());
  const std::string new_list = read_file(host.c("BBS/tavxh.dat")).value_or("");
  EXPECT_EQ(7, std::count(new_list.begin(), new_list.end(), '\n')) << new_list;
}

TEST_F(Faults, AFullDiskWithoutAnOldTavxhDatFailsTheRun) {
  make_host(20);
  std::filesystem::remove(host.c("BBS/tavxh.dat"));
  for (rlim_t limit : {rlim_t{1}, rlim_t{256}}) {
    SCOPED_TRACE(limit);
    SpawnRequest s = request({"/F"});
    s.file_size_limit = limit;
    RunResult r = run_request(s);
    expect_failed_run(r, "tavxh.dat");
    EXPECT_FALSE(file_exists(host.c("BBS/tavxh.dat")));
    expect_no_temporaries();
  }
  expect_next_run_builds(reference_index());
}

// ---------------------------------------------------------------------------
// Files and directories that cannot be used.

TEST_F(Faults, AListingThatIsADirectoryIsPassedOver) {
  make_host(50);
  std::filesystem::remove(host.c("LISTS/DIR2"));
  make_dirs(host.c("LISTS/DIR2"));
  const std::string expected = reference_index([](HostFixture& copy) {
    std::filesystem::remove(copy.c("LISTS/DIR2"));  // as if the listing were missing
  });
  RunResult r = run({"/T"});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  expect_index(expected, "the new index");
  // Only the four other listings' entries: no record carries listing number 2.
  EXPECT_EQ(0u, expected.size() % 13);
  for (std::size_t at = 0; at < expected.size(); at += 13) {
    EXPECT_NE(2, expected[at + 9]);
  }
  expect_no_temporaries();
}

TEST_F(Faults, ATavxhDatThatIsADirectoryFailsTheRunAndKeepsTheIndex) {
  make_host(50);
  std::filesystem::remove(host.c("BBS/tavxh.dat"));
  make_dirs(host.c("BBS/tavxh.dat"));
  RunResult r = run({"/T", "/G"});
  expect_failed_run(r, "tavxh.dat");
  EXPECT_NE(std::string::npos, r.err.find("tavxh.dat was not rewritten")) << r.err;
  EXPECT_EQ(std::vector<std::string>{}, list_files(host.c("BBS/tavxh.dat")));
  expect_no_temporaries();
  EXPECT_FALSE(file_exists(host.dir() / "work/go.bat"));
}

TEST_F(Faults, AConferenceFileThatIsADirectoryLeavesTheListAsItIs) {
  make_host(50);
  const std::string old_list = read_file(host.c("BBS/tavxh.dat")).value_or("");
  std::filesystem::remove(host.c("BBS/main/cnames"));
  make_dirs(host.c("BBS/main/cnames"));
  const std::string expected = reference_index();
  RunResult r = run({});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ(old_list, read_file(host.c("BBS/tavxh.dat")));
  expect_index(expected, "the new index");
}

TEST_F(Faults, AGoBatchFileThatCannotBeMadeLeavesTheIndexBuilt) {
  make_host(50);
  const std::string expected = reference_index();
  write_file(host.dir() / "work/go.bat", "old go\r\n");
  for (const char* blocked : {"4go.bat", "go.bat"}) {
    SCOPED_TRACE(blocked);
    const std::string path = host.dir() / (std::string("work/") + blocked);
    std::filesystem::remove(path);
    make_dirs(path);
    host.put("BBS/xh.xdb", previous);
    make_index_stale();
    RunResult r = run({"/G"});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find(std::string("tavindex: ") + blocked + " not written: "))
        << r.err;
    expect_index(expected, "the new index");
    EXPECT_FALSE(file_exists(host.dir() / "work/bat1"));
    EXPECT_FALSE(file_exists(host.dir() / "work/bat2"));
    std::filesystem::remove(path);
    write_file(host.dir() / "work/go.bat", "old go\r\n");
  }
}

// Runs as the user nobody, for whom permission bits count; skipped where the
// test cannot switch users.
struct FaultsAsNobody : Faults {
  void SetUp() override {
    Faults::SetUp();
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to run a child as nobody";
    }
    chmod(host.dir().path().c_str(), 0755);  // the host must be reachable
    // The build tree may lie where nobody cannot go: run copies of the programs.
    const std::string bin = host.dir() / "nobodybin";
    make_dirs(bin);
    for (const char* program : {"tavindex", "sortf"}) {
      std::filesystem::copy_file(bin_path(program), bin + "/" + program);
    }
    host.env["PATH"] = bin;
  }
  SpawnRequest nobody(const std::vector<std::string>& args) const {
    SpawnRequest s = request(args);
    s.program = host.dir() / "nobodybin/tavindex";
    s.as_nobody = true;
    return s;
  }
  void open_to_nobody(const std::string& path) const { chmod(path.c_str(), 0777); }
};

TEST_F(FaultsAsNobody, AHomeDirectoryThatCannotBeWrittenFailsTheRun) {
  make_host(50);
  open_to_nobody(host.dir() / "work");
  const std::string old_list = read_file(host.c("BBS/tavxh.dat")).value_or("");
  host.put("LISTS/CONF.LST", read_file(host.c("LISTS/CONF.LST")).value_or("") +
                                 dir_list_line("C:\\LISTS\\DIR3", "D:\\FILES\\3\\", "Three"));
  RunResult r = run_request(nobody({"/T"}));
  expect_failed_run(r, "xh.tmp");
  EXPECT_NE(std::string::npos, r.err.find("tavxh.dat was not rewritten")) << r.err;
  EXPECT_EQ(old_list, read_file(host.c("BBS/tavxh.dat")));
  expect_no_temporaries();
}

TEST_F(FaultsAsNobody, AListingThatCannotBeReadIsPassedOver) {
  make_host(50);
  open_to_nobody(host.dir() / "work");
  open_to_nobody(host.c("BBS"));
  chmod(host.c("LISTS/DIR1").c_str(), 0);
  const std::string expected = reference_index([](HostFixture& copy) {
    std::filesystem::remove(copy.c("LISTS/DIR1"));
  });
  RunResult r = run_request(nobody({}));
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  expect_index(expected, "the new index");
  expect_no_temporaries();
}

TEST_F(FaultsAsNobody, ATavxhDatThatCannotBeReadFailsTheRunAndKeepsTheIndex) {
  make_host(50);
  open_to_nobody(host.dir() / "work");
  open_to_nobody(host.c("BBS"));
  const std::string old_list = read_file(host.c("BBS/tavxh.dat")).value_or("");
  chmod(host.c("BBS/tavxh.dat").c_str(), 0);
  // The list is written anew from the conference file, keeping the operator's
  // file mode, so the index run cannot read it either: the run fails, says so,
  // and the index stays.
  RunResult r = run_request(nobody({}));
  expect_failed_run(r, "tavxh.dat");
  EXPECT_EQ(old_list, read_file(host.c("BBS/tavxh.dat")));
  expect_no_temporaries();

  // Without the conference file an unreadable list is no configuration at all.
  std::filesystem::remove(host.c("BBS/main/cnames"));
  r = run_request(nobody({"/F"}));
  EXPECT_EQ(3, r.exit_code) << r.out << r.err;
  EXPECT_EQ("System not configured correctly\n", r.out);
  expect_index(previous, "the previous index");
}

TEST_F(FaultsAsNobody, AWorkingDirectoryThatCannotBeWrittenLeavesOutTheGoBatch) {
  make_host(50);
  open_to_nobody(host.c("BBS"));
  write_file(host.dir() / "work/go.bat", "old go\r\n");
  const std::string expected = reference_index();
  RunResult r = run_request(nobody({"/G"}));
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.err.find("go batch not written")) << r.err;
  expect_index(expected, "the new index");
  EXPECT_EQ("old go\r\n", read_file(host.dir() / "work/go.bat"));
  expect_no_temporaries();
}

TEST_F(Faults, SortfGoneAtSortTimeFailsTheRun) {
  make_host(2000);
  const std::string content = listing("NB", 2000);
  const std::string own_sortf = host.dir() / "ownbin/sortf";
  make_dirs(host.dir() / "ownbin");
  std::filesystem::copy_file(bin_path("sortf"), own_sortf);
  host.env["PATH"] = host.dir() / "ownbin";

  IgnoreSigpipe no_sigpipe;
  std::unique_ptr<Child> child;
  int fd = start_run_waiting_in_scan(&child, request({"/F", "/T"}));
  ASSERT_GE(fd, 0) << child->wait().err;
  // The run has found sortf on PATH and is scanning; now sortf goes away.
  std::filesystem::remove(own_sortf);
  ASSERT_TRUE(write_all(fd, content));
  close(fd);
  RunResult r = child->wait();
  expect_failed_run(r, "sortf");
  expect_no_temporaries();

  replace_fifo(content);
  expect_next_run_builds(reference_index());
}

// ---------------------------------------------------------------------------
// Inputs of random bytes, huge lines and no line ends: the run completes, and two
// runs give the same files.

std::string random_bytes(std::mt19937& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(rng() & 0xFF);
  }
  return bytes;
}

// Printable text with the look of entries but no line feed at all.
std::string one_huge_line(std::mt19937& rng, std::size_t size, bool with_carriage_returns) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.   ";
  std::string text(size, ' ');
  for (std::size_t i = 0; i < size; ++i) {
    text[i] = (with_carriage_returns && rng() % 40 == 0) ? '\r' : alphabet[rng() % alphabet.size()];
  }
  return text;
}

TEST_F(Faults, RandomInputsGiveTheSameFilesTwice) {
  struct Case {
    const char* name;
    std::function<void(Faults&, std::mt19937&)> spoil;
  };
  const Case cases[] = {
      {"listings of random bytes",
       [](Faults& t, std::mt19937& rng) {
         for (const std::string& name : kListings) {
           t.host.put(name, random_bytes(rng, 100000));
         }
       }},
      {"a listing of one 1 MB line",
       [](Faults& t, std::mt19937& rng) { t.host.put("LISTS/DIR2", one_huge_line(rng, 1 << 20, false)); }},
      {"a listing with carriage returns and no line feed",
       [](Faults& t, std::mt19937& rng) { t.host.put("UP/UPLOAD.LST", one_huge_line(rng, 300000, true)); }},
      {"a conference directory list of random bytes",
       [](Faults& t, std::mt19937& rng) { t.host.put("LISTS/CONF.LST", random_bytes(rng, 20000)); }},
      {"a conference file of random bytes",
       [](Faults& t, std::mt19937& rng) { t.host.put("BBS/main/cnames", random_bytes(rng, 50000)); }},
      {"a conference file of one huge line",
       [](Faults& t, std::mt19937& rng) { t.host.put("BBS/main/cnames", one_huge_line(rng, 1 << 20, false)); }},
      {"a tavxh.dat of random bytes and no conference file",
       [](Faults& t, std::mt19937& rng) {
         std::filesystem::remove(t.host.c("BBS/main/cnames"));
         t.host.put("BBS/tavxh.dat", random_bytes(rng, 20000));
       }},
  };
  const std::vector<std::string> outputs = {"c/BBS/tavxh.dat", "c/BBS/xh.xdb", "c/BBS/xh.txt",
                                            "work/go.bat", "work/4go.bat"};
  std::uint32_t seed = 20240601;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(host.c(""));
    std::filesystem::remove_all(host.dir() / "work");
    make_dirs(host.dir() / "work");
    put_config();
    put_listings("R", 30);
    std::mt19937 rng(seed++);
    c.spoil(*this, rng);

    std::vector<std::string> first;
    for (int round = 0; round < 2; ++round) {
      RunResult r = run({"/F", "/T", "/G"});
      ASSERT_EQ(0, r.exit_code) << r.out << r.err;
      EXPECT_EQ("", r.out);
      std::vector<std::string> files;
      for (const std::string& name : outputs) {
        files.push_back(read_file(host.dir() / name).value_or("<none>"));
      }
      if (round == 0) {
        first = files;
      } else {
        EXPECT_EQ(first, files);
      }
    }
    const std::string records = index();
    ASSERT_EQ(0u, records.size() % 13);
    for (std::size_t at = 13; at < records.size(); at += 13) {
      EXPECT_LE(records.compare(at - 13, 13, records, at, 13), 0) << "unsorted at " << at;
    }
    expect_no_temporaries();
  }
}

}  // namespace
}  // namespace tav::test
