// tavindex against what others do to the host while it runs, end to end on the
// real disk: runs at once, links and FIFOs planted at the names it writes,
// scratch files that cannot be made, signals while it waits, a sort program
// that is not ours, a failed run after the directory list changed, and a
// working directory that is gone. Whatever happens, a run that reports success
// has left the right files, and one that fails has left the old ones.

// Symbolic links, FIFOs, signals and other users: POSIX hosts only (the
// Windows host has tests of its own).

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/faults_fixture.h"
#include "host/host_features_posix.h"

namespace tav::test {
namespace {

const std::string kLockHeld = "Index run failed: another run holds the host's lock";

// Every regular file under `dir` with its bytes, and every other entry by its
// kind: what a run changed, without opening a FIFO.
std::map<std::string, std::string> regular_snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      files[name] = "<link>";
    } else if (entry.is_regular_file()) {
      files[name] = read_file(entry.path().string()).value_or("?");
    } else if (!entry.is_directory()) {
      files[name] = "<special>";
    }
  }
  return files;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

struct HostSafety : Faults {
  std::string work() const { return host.dir() / "work"; }

  // The files that a clean run of the host as it stands now writes, from a copy.
  struct Outputs {
    std::string index;
    std::string names;
    std::string list;
  };
  Outputs reference_outputs() {
    HostFixture copy;
    copy_tree(host.c(""), copy.c(""));
    for (const std::string& name : kTemporaries) {
      std::filesystem::remove(copy.c(name));
    }
    RunResult r = copy.run("tavindex", {"/F", "/T"}, copy.dir().path());
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    return {read_file(copy.c("BBS/xh.xdb")).value_or(""),
            read_file(copy.c("BBS/xh.txt")).value_or(""),
            read_file(copy.c("BBS/tavxh.dat")).value_or("")};
  }

  void expect_outputs(const Outputs& expected) const {
    expect_index(expected.index, "the expected index");
    EXPECT_EQ(expected.names, read_file(host.c("BBS/xh.txt")).value_or("<none>"));
    EXPECT_EQ(expected.list, read_file(host.c("BBS/tavxh.dat")).value_or("<none>"));
  }
};

// ---------------------------------------------------------------------------
// Runs at once.

TEST_F(HostSafety, ASecondRunFailsAtOnceAndTouchesNothingWhileTheFirstHoldsTheLock) {
  make_host(500);
  const std::string content = listing("NB", 500);
  IgnoreSigpipe no_sigpipe;
  std::unique_ptr<Child> first;
  int fd = start_run_waiting_in_scan(&first, request({"/F", "/T", "/G"}));
  ASSERT_GE(fd, 0) << first->wait().err;

  const auto before = regular_snapshot(host.dir().path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/F", "/T", "/G"}, std::vector<std::string>{}}) {
    RunResult second = run(args);
    EXPECT_EQ(5, second.exit_code) << second.out << second.err;
    EXPECT_EQ(0u, second.out.rfind(kLockHeld, 0)) << second.out;
    EXPECT_EQ(before, regular_snapshot(host.dir().path()));
  }

  ASSERT_TRUE(write_all(fd, content));
  close(fd);
  RunResult r = first->wait();
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
}

TEST_F(HostSafety, ARunThatWasKilledLeavesNoLockBehind) {
  make_host(500);
  IgnoreSigpipe no_sigpipe;
  std::unique_ptr<Child> first;
  int fd = start_run_waiting_in_scan(&first, request({"/F"}));
  ASSERT_GE(fd, 0) << first->wait().err;
  first->kill_run();
  EXPECT_EQ(SIGKILL, first->wait().signal);
  close(fd);
  replace_fifo(listing("NB", 500));
  const std::string expected = reference_index();
  RunResult r = run({});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  expect_index(expected, "the new index");
  expect_no_temporaries();
}

TEST_F(HostSafety, RunsAtOnceNeverLeaveAWrongIndex) {
  make_host(60000);  // large enough for the runs to overlap
  const Outputs expected = reference_outputs();
  struct Rounds {
    int runs;
    int rounds;
  };
  int refused = 0;
  for (const Rounds& shape : {Rounds{2, 15}, Rounds{4, 8}}) {
    for (int round = 0; round < shape.rounds; ++round) {
      SCOPED_TRACE(std::to_string(shape.runs) + " runs, round " + std::to_string(round));
      host.put("BBS/xh.xdb", previous);
      make_index_stale();
      std::vector<std::unique_ptr<Child>> runs;
      for (int i = 0; i < shape.runs; ++i) {
        runs.push_back(std::make_unique<Child>(request({"/T", "/F"})));
      }
      int built = 0;
      for (std::unique_ptr<Child>& child : runs) {
        RunResult r = child->wait();
        if (r.exit_code == 0) {
          ++built;
        } else {
          EXPECT_EQ(5, r.exit_code) << r.out << r.err;
          EXPECT_EQ(0u, r.out.rfind(kLockHeld, 0)) << r.out;
          ++refused;
        }
      }
      EXPECT_GE(built, 1);
      expect_outputs(expected);
      expect_no_temporaries();
    }
  }
  std::printf("runs refused by the lock: %d\n", refused);
}

// Two hosts whose runs start in one working directory at once: each run keeps
// its own fragments, and the batch files left are one host's pair, whole.
TEST_F(HostSafety, TwoHostsRunAtOnceInOneWorkingDirectoryLeaveOneWholePair) {
  make_host(300);
  HostFixture other;
  other.put("BBS/main/cnames", conference_block("C:\\LISTS\\CONF.LST"));
  std::string other_list;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    other_list += dir_list_line("C:\\LISTS\\L" + n, "E:\\OTHER\\D" + n + "\\", "Other " + n);
    other.put("LISTS/L" + n, listing("O" + n, 20));
  }
  other.put("LISTS/CONF.LST", other_list);
  other.put("UP/UPLOAD.LST", listing("OU", 3));
  other.put("UP/PRIV.LST", listing("OP", 3));

  // Each host's pair, from a run of its own.
  SpawnRequest mine = request({"/F", "/G"});
  SpawnRequest theirs = mine;
  theirs.env = other.env;
  std::string pairs[2][2];
  for (int i = 0; i < 2; ++i) {
    RunResult r = run_request(i == 0 ? mine : theirs);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    pairs[i][0] = read_file(work() + "/go.bat").value_or("<none>");
    pairs[i][1] = read_file(work() + "/4go.bat").value_or("<none>");
  }
  ASSERT_NE(pairs[0][0], pairs[1][0]);
  ASSERT_NE(pairs[0][1], pairs[1][1]);

  int won[2] = {0, 0};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Who starts first changes from round to round.
    Child first(round % 2 == 0 ? mine : theirs);
    Child second(round % 2 == 0 ? theirs : mine);
    for (Child* child : {&first, &second}) {
      RunResult r = child->wait();
      EXPECT_EQ(0, r.exit_code) << r.out << r.err;
      EXPECT_EQ("", r.out);
    }
    const std::string go = read_file(work() + "/go.bat").value_or("<none>");
    const std::string four_go = read_file(work() + "/4go.bat").value_or("<none>");
    bool whole = false;
    for (int i = 0; i < 2; ++i) {
      if (go == pairs[i][0] && four_go == pairs[i][1]) {
        whole = true;
        ++won[i];
      }
    }
    EXPECT_TRUE(whole) << "go.bat:\n" << go << "\n4go.bat:\n" << four_go;
    expect_no_temporaries();
  }
  std::printf("pairs left by this host: %d, by the other: %d\n", won[0], won[1]);
}

// ---------------------------------------------------------------------------
// Names that others can plant.

TEST_F(HostSafety, LinksAtEveryNameTheRunWritesAreReplacedNeverWrittenThrough) {
  make_host(300);
  const Outputs expected = reference_outputs();
  // The index must be rebuilt and the list changed, so that every name is written.
  host.put("LISTS/CONF.LST", read_file(host.c("LISTS/CONF.LST")).value_or("") +
                                 dir_list_line("C:\\LISTS\\DIR3", "D:\\FILES\\3\\", "Three"));
  host.put("LISTS/DIR3", listing("T", 7));
  make_index_stale();
  const Outputs changed = reference_outputs();
  ASSERT_NE(expected.list, changed.list);

  const std::string victim = host.dir() / "victim";
  write_file(victim, "not the host's\n");
  const std::vector<std::string> home_names = {"xh.tmp",    "$$temp", "xhtxt.tmp", "confdl.dat",
                                               "tavxh.new", "xh.txt", "xh.xdb"};
  const std::vector<std::string> work_names = {"bat1", "bat2", "go.bat", "4go.bat"};
  for (const std::string& name : home_names) {
    std::filesystem::remove(host.c("BBS/" + name));
    std::filesystem::create_symlink(victim, host.c("BBS/" + name));
  }
  for (const std::string& name : work_names) {
    std::filesystem::create_symlink(victim, work() + "/" + name);
  }
  RunResult r = run({"/T", "/G"});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("not the host's\n", read_file(victim));
  expect_outputs(changed);
  for (const std::string name : {"xh.txt", "xh.xdb", "tavxh.dat"}) {
    EXPECT_FALSE(std::filesystem::is_symlink(host.c("BBS/" + name))) << name;
  }
  for (const std::string name : {"go.bat", "4go.bat"}) {
    EXPECT_FALSE(std::filesystem::is_symlink(work() + "/" + name)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(work() + "/" + name)) << name;
  }
  expect_no_temporaries();
  // Each link that was met is told of, in the operator's terms.
  for (const std::string name : {"xh.tmp", "xhtxt.tmp", "confdl.dat", "tavxh.new", "$$temp",
                                 "xh.txt", "xh.xdb", "bat1", "bat2", "go.bat", "4go.bat"}) {
    EXPECT_NE(std::string::npos, r.err.find(name + " was a symbolic link")) << name << "\n"
                                                                            << r.err;
  }
}

TEST_F(HostSafety, ALinkOrAFifoAtTheLockFileFailsTheRunAndTouchesNothing) {
  make_host(50);
  const std::string victim = host.dir() / "victim";
  write_file(victim, "not the host's\n");
  for (const char* kind : {"link", "fifo"}) {
    SCOPED_TRACE(kind);
    std::filesystem::remove(host.c("BBS/tavindex.lck"));
    if (std::string(kind) == "link") {
      std::filesystem::create_symlink(victim, host.c("BBS/tavindex.lck"));
    } else {
      ASSERT_EQ(0, mkfifo(host.c("BBS/tavindex.lck").c_str(), 0644));
    }
    const auto before = regular_snapshot(host.dir().path());
    RunResult r = run({"/T", "/G"});
    EXPECT_EQ(5, r.exit_code) << r.out << r.err;
    EXPECT_EQ(0u, r.out.rfind("Index run failed: the host's lock cannot be taken: "
                              "C:\\BBS\\tavindex.lck: ",
                              0))
        << r.out;
    EXPECT_EQ(before, regular_snapshot(host.dir().path()));
  }
}

TEST_F(HostSafety, FifosWhereFilesShouldBeAreReplacedWithoutWaiting) {
  make_host(300);
  const Outputs expected = reference_outputs();
  for (const std::string name : {"xh.tmp", "xhtxt.tmp", "confdl.dat", "xh.txt", "$$temp"}) {
    std::filesystem::remove(host.c("BBS/" + name));
    ASSERT_EQ(0, mkfifo(host.c("BBS/" + name).c_str(), 0644)) << name;
  }
  for (const std::string name : {"bat1", "go.bat", "4go.bat"}) {
    ASSERT_EQ(0, mkfifo((work() + "/" + name).c_str(), 0644)) << name;
  }
  Child child(request({"/T", "/G"}));
  ASSERT_TRUE(wait_until([&] { return !child.running(); }, milliseconds(20000)))
      << "the run waits on a FIFO";
  RunResult r = child.wait();
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  expect_outputs(expected);
  EXPECT_TRUE(std::filesystem::is_regular_file(work() + "/go.bat"));
  EXPECT_TRUE(std::filesystem::is_regular_file(work() + "/4go.bat"));
  // The fragments have no name: a FIFO at bat1 is neither opened nor taken away.
  EXPECT_TRUE(std::filesystem::is_fifo(work() + "/bat1"));
  std::filesystem::remove(work() + "/bat1");
  expect_no_temporaries();
}

// ---------------------------------------------------------------------------
// A scratch file that cannot be made.

TEST_F(HostSafety, AConfdlDatThatCannotBeMadeKeepsTheOldListAndSaysSo) {
  make_host(300);
  const std::string old_list = read_file(host.c("BBS/tavxh.dat")).value_or("");
  // A changed conference list that must not be half taken in.
  host.put("LISTS/CONF.LST", dir_list_line("C:\\LISTS\\DIR2", "D:\\FILES\\TWO\\", "Two"));
  make_dirs(host.c("BBS/confdl.dat"));
  make_index_stale();
  const std::string expected = reference_index([](HostFixture& copy) {
    std::filesystem::remove(copy.c("BBS/main/cnames"));  // the old list, as it stands
  });
  RunResult r = run({});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("tavxh.dat was not rewritten, the run goes on with the old list: the "
                       "conference file could not be used: C:\\BBS\\confdl.dat: Is a directory"))
      << r.err;
  EXPECT_EQ(old_list, read_file(host.c("BBS/tavxh.dat")));
  expect_index(expected, "the index of the old list");
}

// ---------------------------------------------------------------------------
// The index and its list change together.

TEST_F(HostSafety, AFailedRunAfterTheListChangedKeepsTheOldIndexAndTheOldList) {
  make_host(300);
  const std::string old_list = read_file(host.c("BBS/tavxh.dat")).value_or("");
  // A new conference directory list line in front renumbers every listing.
  host.put("LISTS/CONF.LST", dir_list_line("C:\\LISTS\\DIR3", "D:\\FILES\\3\\", "Three") +
                                 read_file(host.c("LISTS/CONF.LST")).value_or(""));
  host.put("LISTS/DIR3", listing("T", 7));
  make_index_stale();
  const Outputs changed = reference_outputs();
  ASSERT_NE(old_list, changed.list);

  for (const char* failure : {"exit 3", "kill -9 $$"}) {
    SCOPED_TRACE(failure);
    host.use_fake_sortf(failure);
    RunResult r = run({"/T"});
    expect_failed_run(r, "sortf");
    EXPECT_EQ(old_list, read_file(host.c("BBS/tavxh.dat")));
    EXPECT_FALSE(file_exists(host.c("BBS/tavxh.new")));
    expect_no_temporaries();
  }

  host.env["PATH"] = TAV_BIN_DIR;
  RunResult r = run({"/T"});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  expect_outputs(changed);
  // The list is older than the index, so the next run can call the index current.
  struct stat list_st;
  struct stat index_st;
  ASSERT_EQ(0, stat(host.c("BBS/tavxh.dat").c_str(), &list_st));
  ASSERT_EQ(0, stat(host.c("BBS/xh.xdb").c_str(), &index_st));
  EXPECT_LE(list_st.st_mtime, index_st.st_mtime);
  expect_no_temporaries();
}

TEST_F(HostSafety, AListThatCannotTakeItsPlaceBringsTheOldIndexBack) {
  make_host(300);
  host.put("LISTS/CONF.LST", dir_list_line("C:\\LISTS\\DIR3", "D:\\FILES\\3\\", "Three") +
                                 read_file(host.c("LISTS/CONF.LST")).value_or(""));
  host.put("LISTS/DIR3", listing("T", 7));
  make_index_stale();
  // sortf does its work, then makes the rename of the list fail: tavxh.dat
  // becomes a directory that holds a file.
  host.use_fake_sortf("'" + bin_path("sortf") + "' \"$@\" || exit $?\n" + "/bin/rm -f '" +
                      host.c("BBS/tavxh.dat") + "'\n/bin/mkdir -p '" + host.c("BBS/tavxh.dat/x") +
                      "'");
  RunResult r = run({});
  EXPECT_EQ(5, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("the files put in place before it were put back"))
      << r.out;
  // No index points into a list that numbers the listings otherwise.
  expect_index(previous, "the previous index");
  EXPECT_FALSE(file_exists(host.c("BBS/tavxh.new")));
  EXPECT_FALSE(file_exists(host.c("BBS/xh.bak")));
  EXPECT_FALSE(file_exists(host.c("BBS/xhtxt.bak")));
}

// ---------------------------------------------------------------------------
// Signals while the run waits.

TEST_F(HostSafety, AnInterruptEndsARunThatWaitsOnAListing) {
  make_host(100);
  // Every signal that would end the process ends the run as Ctrl-C does.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGRTMIN + 1}) {
    SCOPED_TRACE(sig);
    host.put("BBS/xh.xdb", previous);
    write_file(work() + "/go.bat", "old go\r\n");
    write_file(work() + "/4go.bat", "old 4go\r\n");
    const std::string fifo = host.c("LISTS/DIR2");
    std::filesystem::remove(fifo);
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    make_index_stale();
    // No /F: the currency check looks at the FIFO too, and must not wait on it.
    // No writer ever comes: the run waits in the scan until the signal.
    Child child(request({"/T", "/G"}));
    ASSERT_TRUE(wait_until([&] { return file_exists(host.c("BBS/xh.tmp")) || !child.running(); },
                           milliseconds(20000)));
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_TRUE(child.running()) << child.wait().out;
    child.send(sig);
    EXPECT_TRUE(wait_until([&] { return !child.running(); }, milliseconds(5000)))
        << "the run went on waiting after the signal";
    RunResult r = child.wait();
    EXPECT_EQ(sig, r.signal) << r.out << r.err;
    expect_index(previous, "the previous index");
    // The go batch of the interrupted run is gone, the old one stands.
    EXPECT_EQ("old go\r\n", read_file(work() + "/go.bat"));
    EXPECT_EQ("old 4go\r\n", read_file(work() + "/4go.bat"));
    expect_no_temporaries();
  }
}

TEST_F(HostSafety, AnInterruptDuringTheSortEndsTheSortToo) {
  make_host(100);
  const std::string pid_file = host.dir() / "sort.pid";
  // The stand-in sort ignores nothing: it sleeps until it is ended.
  host.use_fake_sortf("echo $$ > '" + pid_file + "'\nexec /bin/sleep 60");
  std::vector<int> signals = {SIGTERM};
#if defined(TAV_HAVE_PARENT_DEATH)
  signals.push_back(SIGKILL);  // only where the system ends a child with its parent
#endif
  for (int sig : signals) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(pid_file);
    Child child(request({"/F"}));
    ASSERT_TRUE(wait_until(
        [&] {
          return read_file(pid_file).value_or("").find('\n') != std::string::npos ||
                 !child.running();
        },
        milliseconds(20000)));
    const pid_t sort_pid = std::stoi(read_file(pid_file).value_or("0"));
    ASSERT_GT(sort_pid, 0);
    child.send(sig);
    EXPECT_TRUE(wait_until([&] { return !child.running(); }, milliseconds(5000)));
    // Killed outright, the run cannot end the sort itself: the system does.
    EXPECT_TRUE(wait_until([&] { return !process_exists(sort_pid); }, milliseconds(5000)))
        << "the sort runs on after its run ended";
    RunResult r = child.wait();
    EXPECT_EQ(sig, r.signal) << r.out << r.err;
    expect_index(previous, "the previous index");
    if (sig != SIGKILL) {
      expect_no_temporaries();
    }
  }
}

// ---------------------------------------------------------------------------
// A sort program that is not ours.

TEST_F(HostSafety, ASortThatLeavesTheWrongRecordsFailsTheRunAndKeepsTheIndex) {
  make_host(300);
  struct Case {
    const char* what;
    std::string script;
    const char* reason;
  };
  // The stand-in is handed DOS paths; it works on the host paths they name.
  const std::string in = "'" + host.c("BBS/xh.tmp") + "'";
  const std::string out = "'" + host.c("BBS/$$temp") + "'";
  const std::string real = "'" + bin_path("sortf") + "' \"$@\" || exit $?\n";
  const Case cases[] = {
      {"a copy, unsorted", "/bin/cat " + in + " > " + out, "is out of order"},
      {"sorted, one byte changed",
       real + "size=$(/usr/bin/stat -c %s " + out + ")\n" + "printf '\\377' | /bin/dd of=" + out +
           " bs=1 seek=$((size - 1)) conv=notrunc " + "2>/dev/null",
       "holds other records than the scan wrote"},
      {"the right records, left as a link to them elsewhere",
       real + "/bin/mv " + out + " '" + host.dir() / "elsewhere" + "' && /bin/ln -s '" +
           host.dir() / "elsewhere" + "' " + out,
       "as no regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.use_fake_sortf(c.script);
    RunResult r = run({"/T"});
    expect_failed_run(r, c.reason);
    expect_no_temporaries();
  }
}

// ---------------------------------------------------------------------------
// The working directory and the operator's words.

TEST_F(HostSafety, AWorkingDirectoryThatIsGoneFailsTheRunAndChangesNothing) {
  make_host(100);
  const std::string gone = host.dir() / "gone";
  make_dirs(gone);
  SpawnRequest s = request({"/G"});
  // The shell stands in the directory, removes it, and becomes the run.
  s.program = "/bin/sh";
  s.args = {"-c", "cd '" + gone + "' && /bin/rmdir '" + gone + "' && exec '" +
                      bin_path("tavindex") + "' /G"};
  RunResult r = run_request(s);
  EXPECT_EQ(5, r.exit_code) << r.out << r.err;
  EXPECT_EQ(
      "Index run failed: go batch not written: the working directory cannot be found (it may have "
      "been removed)\n",
      r.out);
  EXPECT_NE(std::string::npos, r.err.find("tavindex: go.bat and 4go.bat could not be written, so "
                                          "the run changed nothing"))
      << r.err;
  expect_index(previous, "the previous index");
  for (const char* name : {"bat1", "bat2", "go.bat", "4go.bat", "go.lck"}) {
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("/" + std::string(name))))
        << "/" << name;
  }
  expect_no_temporaries();
}

TEST_F(HostSafety, ATavdirThatNamesNoDirectoryIsToldInTheOperatorsWords) {
  struct Case {
    std::string tavdir;
    const char* hint;
  };
  const Case cases[] = {
      {"1:\\BBS",
       "tavindex: TAVDIR=1:\\BBS: 1:\\BBS\\tavxh.dat: names no file: \"1:\" is not a "
       "drive letter (A: to Z:)\n"},
      {"C:\\B\tBS",
       "tavindex: TAVDIR=C:\\B\tBS: C:\\B\tBS\\tavxh.dat: names no file: it holds "
       "a control character (0x09) at column 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tavdir);
    host.env["TAVDIR"] = c.tavdir;
    RunResult r = run({});
    EXPECT_EQ(3, r.exit_code);
    EXPECT_EQ("System not configured correctly\n", r.out);
    EXPECT_EQ(c.hint, r.err);
  }
}

}  // namespace
}  // namespace tav::test
