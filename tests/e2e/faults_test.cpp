// tavindex under faults, end to end over a small host: the run killed at many
// points, a full disk, files and directories that cannot be used, sortf gone at
// sort time, and inputs of random bytes. Whatever happens, xh.xdb is the previous
// complete index or the new one byte for byte, a failed run says so with exit
// code 5, no temporary file stays behind once a run has ended by itself, and the
// next ordinary run builds the right index.

// The runs are forked and killed by signals: POSIX hosts only.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "e2e/faults_fixture.h"

namespace tav::test {
namespace {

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
  ASSERT_TRUE(
      wait_until([&] { return file_exists(started) || !child.running(); }, milliseconds(20000)));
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

// A go batch that was asked for and cannot be written fails the run before
// anything changes: the old index, tavxh.dat and batch files still fit each other.
TEST_F(Faults, AGoBatchFileThatCannotBeMadeFailsTheRunAndKeepsTheOldFiles) {
  make_host(50);
  write_file(host.dir() / "work/go.bat", "old go\r\n");
  write_file(host.dir() / "work/4go.bat", "old 4go\r\n");
  for (const char* blocked : {"4go.bat", "go.bat"}) {
    SCOPED_TRACE(blocked);
    const std::string path = host.dir() / (std::string("work/") + blocked);
    const std::string old = read_file(path).value_or("");
    std::filesystem::remove(path);
    make_dirs(path);
    RunResult r = run({"/G"});
    expect_failed_run(r, std::string(blocked) + " not written: " + blocked +
                             ": Is a directory; the old index and batch files are kept");
    EXPECT_NE(std::string::npos, r.err.find("tavindex: go.bat and 4go.bat could not be written"))
        << r.err;
    const char* other = std::string(blocked) == "go.bat" ? "work/4go.bat" : "work/go.bat";
    EXPECT_EQ(std::string(blocked) == "go.bat" ? "old 4go\r\n" : "old go\r\n",
              read_file(host.dir() / other));
    std::filesystem::remove(path);
    write_file(path, old);
    expect_no_temporaries();
  }
  expect_next_run_builds(reference_index());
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
      copy_program(program, bin);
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
  const std::string expected =
      reference_index([](HostFixture& copy) { std::filesystem::remove(copy.c("LISTS/DIR1")); });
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

TEST_F(FaultsAsNobody, AScratchFileLeftByRootKeepsTheOldListAndSaysSo) {
  make_host(50);
  open_to_nobody(host.dir() / "work");
  // A home that others may write to, as /tmp is: the sticky bit keeps nobody
  // from removing root's leftover confdl.dat, while the job's own files are its.
  chmod(host.c("BBS").c_str(), 01777);
  for (const char* own : {"BBS/xh.xdb", "BBS/tavxh.dat"}) {
    ASSERT_EQ(0, chown(host.c(own).c_str(), kNobody, kNobody)) << own;
  }
  write_file(host.c("BBS/confdl.dat"), "left by root\r\n");
  chmod(host.c("BBS/confdl.dat").c_str(), 0644);
  const std::string old_list = read_file(host.c("BBS/tavxh.dat")).value_or("");
  host.put("LISTS/CONF.LST", dir_list_line("C:\\LISTS\\DIR2", "D:\\FILES\\TWO\\", "Two"));
  make_index_stale();
  RunResult r = run_request(nobody({}));
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.err.find("C:\\BBS\\confdl.dat: Operation not permitted")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("the run goes on with the old list")) << r.err;
  EXPECT_EQ(old_list, read_file(host.c("BBS/tavxh.dat")));
  EXPECT_EQ("left by root\r\n", read_file(host.c("BBS/confdl.dat")));
}

TEST_F(FaultsAsNobody, AWorkingDirectoryThatCannotBeWrittenFailsTheRunBeforeItChanges) {
  make_host(50);
  open_to_nobody(host.c("BBS"));
  write_file(host.dir() / "work/go.bat", "old go\r\n");
  RunResult r = run_request(nobody({"/G"}));
  expect_failed_run(r, "go batch not written: bat1: Permission denied");
  EXPECT_EQ(std::string::npos, r.out.find("not written: go batch not written")) << r.out;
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
       [](Faults& t, std::mt19937& rng) {
         t.host.put("LISTS/DIR2", one_huge_line(rng, 1 << 20, false));
       }},
      {"a listing with carriage returns and no line feed",
       [](Faults& t, std::mt19937& rng) {
         t.host.put("UP/UPLOAD.LST", one_huge_line(rng, 300000, true));
       }},
      {"a conference directory list of random bytes",
       [](Faults& t, std::mt19937& rng) {
         t.host.put("LISTS/CONF.LST", random_bytes(rng, 20000));
       }},
      {"a conference file of random bytes",
       [](Faults& t, std::mt19937& rng) {
         t.host.put("BBS/main/cnames", random_bytes(rng, 50000));
       }},
      {"a conference file of one huge line",
       [](Faults& t, std::mt19937& rng) {
         t.host.put("BBS/main/cnames", one_huge_line(rng, 1 << 20, false));
       }},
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
