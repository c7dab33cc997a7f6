#include "sortf/sortf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_util.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include "e2e/faults_fixture.h"
#endif

namespace tav {
namespace {

// Three index records, unsorted, and the same sorted.
const std::string kUnsorted = std::string("UTILS15 \0\5\0\x2C\1", 13) +
                              std::string("ARC     \0\0\1\0\0", 13) +
                              std::string("README  \0\1\0\7\0", 13);
const std::string kSorted = std::string("ARC     \0\0\1\0\0", 13) +
                            std::string("README  \0\1\0\7\0", 13) +
                            std::string("UTILS15 \0\5\0\x2C\1", 13);

// A host with drive C: holding DATA\XH.TMP (unsorted records), DATA\BAD.TMP (a
// size that is no multiple of 13) and an old DATA\$$TEMP.
class Sortf : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(dir_ / "DATA/XH.TMP", kUnsorted);
    test::write_file(dir_ / "DATA/BAD.TMP", std::string(20, 'x'));
    test::write_file(dir_ / "DATA/$$TEMP", "old");
  }

  test::RunResult run(const std::vector<std::string>& args, const std::string& cwd = "") {
    test::RunRequest request;
    request.program = test::bin_path("sortf");
    request.args = args;
    request.env = {{"TAVDRIVE_C", dir_.path()}};
    request.cwd = cwd.empty() ? dir_.path() : cwd;
    return test::run_program(request);
  }

  test::TempDir dir_;
};

TEST_F(Sortf, SortsIntoTheOutputGivenByDosPaths) {
  struct Case {
    std::vector<std::string> args;
    std::string cwd;  // below the drive root
    std::string out;  // expected on standard output
    std::string result_file;
  };
  [[maybe_unused]] const std::string host_in = dir_ / "DATA/XH.TMP";
  const Case cases[] = {
    // The existing $$TEMP is replaced and keeps its name.
    {{"c:\\data\\xh.tmp", "C:\\Data\\$$temp", "/L13", "/Q"}, "", "", "DATA/$$TEMP"},
    {{"c:\\data\\xh.tmp", "C:\\Data\\$$temp", "-l13", "-q"}, "", "", "DATA/$$TEMP"},
    {{"xh.tmp", "$$temp", "/L13"}, "DATA", "sorted 3 records\n", "DATA/$$TEMP"},
    {{"C:\\DATA\\XH.TMP", "c:\\data\\xh.tmp", "/l13"}, "", "sorted 3 records\n", "DATA/XH.TMP"},
#if !defined(_WIN32)  // a host path: on Windows C: is the mapped drive
    {{host_in, host_in, "/L13", "/Q"}, "", "", "DATA/XH.TMP"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    SetUp();
    test::RunResult r = run(c.args, c.cwd.empty() ? "" : dir_ / c.cwd);
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(kSorted, test::read_file(dir_ / c.result_file));
    EXPECT_EQ((std::vector<std::string>{"DATA/$$TEMP", "DATA/BAD.TMP", "DATA/XH.TMP"}),
              test::list_files(dir_.path()));
  }
}

TEST_F(Sortf, FailsWithAMessageAndLeavesEverythingAsItWas) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
    {{"c:\\data\\bad.tmp", "c:\\data\\$$temp", "/L13", "/Q"},
     3,
     "sortf: c:\\data\\bad.tmp: size 20 is not a multiple of the record length 13\n"},
    {{"c:\\data\\none.tmp", "c:\\data\\$$temp", "/L13"},
     3,
     "sortf: c:\\data\\none.tmp: No such file or directory\n"},
#if !defined(_WIN32)  // on Windows D: is the native drive
    {{"d:\\xh.tmp", "c:\\data\\$$temp", "/L13"},
     3,
     "sortf: d:\\xh.tmp: drive D: is not mapped; set TAVDRIVE_D\n"},
#endif
    {{"c:\\data\\xh.tmp", "c:\\nodir\\$$temp", "/L13"},
     4,
     "sortf: c:\\nodir\\$$temp: No such file or directory\n"},
    {{"c:\\data\\xh.tmp", "c:\\data", "/L13"}, 4, "sortf: c:\\data: Is a directory\n"},
    {{"c:\\data\\xh.tmp", "c:\\data\\$$temp", "/L13", "/X"}, 2, "sortf: unknown option /X\n"},
    {{"c:\\data\\xh.tmp", "c:\\data\\$$temp", "/Q"},
     2,
     "sortf: the record length is missing: give /Ln\n"},
    {{"c:\\data\\xh.tmp"}, 2, "sortf: expected IN OUT /Ln [/Mm] [/Q] (sortf --help tells more)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    test::RunResult r = run(c.args);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("old", test::read_file(dir_ / "DATA/$$TEMP"));
    EXPECT_EQ(kUnsorted, test::read_file(dir_ / "DATA/XH.TMP"));
    EXPECT_EQ((std::vector<std::string>{"DATA/$$TEMP", "DATA/BAD.TMP", "DATA/XH.TMP"}),
              test::list_files(dir_.path()));
  }
}

#if !defined(_WIN32)  // /dev/full
TEST_F(Sortf, AMessageThatCannotBeWrittenFailsTheSortAndSaysSo) {
  // The records are sorted into OUT; the line that says so goes to a full disk.
  const test::Launch sortf =
      test::launch_of(test::bin_path("sortf"), {"c:\\data\\xh.tmp", "c:\\data\\$$temp", "/L13"});
  test::RunRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", "exec \"$@\" > /dev/full", "sh", sortf.file};
  request.args.insert(request.args.end(), sortf.args.begin(), sortf.args.end());
  request.env = {{"TAVDRIVE_C", dir_.path()}};
  request.cwd = dir_.path();
  const test::RunResult r = test::run_program(request);
  EXPECT_EQ(4, r.exit_code);
  EXPECT_EQ(
      "sortf: standard output cannot be written (No space left on device); the output was "
      "sorted\n",
      r.err);
  EXPECT_EQ(kSorted, test::read_file(dir_ / "DATA/$$TEMP"));
}
#endif

#if !defined(_WIN32)  // a file-size limit from the shell
TEST_F(Sortf, ReportsAFullDiskAndLeavesNoTemporaryFile) {
  // A file-size limit of 512 bytes makes every longer write fail, as a full
  // disk does: the output's temporary file with the whole input in memory, the
  // scratch file of the runs with an input beyond a 1 MiB budget.
  std::vector<std::string> names;
  std::string big;
  for (int i = 0; i < 100000; ++i) {
    names.push_back(std::to_string((i * 7919) % 100000));
    names.back().resize(13, ' ');
    big += names.back();
  }
  std::sort(names.begin(), names.end());
  std::string big_sorted;
  for (const std::string& name : names) {
    big_sorted += name;
  }
  test::write_file(dir_ / "DATA/BIG.TMP", big);
  const std::string sortf = test::bin_path("sortf");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"c:\\data\\big.tmp", "c:\\data\\$$temp", "/L13", "/Q"},
       "sortf: c:\\data\\$$temp: File too large\n"},
      {{"c:\\data\\big.tmp", "c:\\data\\$$temp", "/L13", "/M1", "/Q"},
       "sortf: scratch file beside c:\\data\\$$temp: File too large\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    test::RunRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", sortf};
    request.args.insert(request.args.end(), c.args.begin(), c.args.end());
    request.env = {{"TAVDRIVE_C", dir_.path()}};
    request.cwd = dir_.path();
    test::RunResult r = test::run_program(request);
    EXPECT_EQ(4, r.exit_code);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ("old", test::read_file(dir_ / "DATA/$$TEMP"));
    EXPECT_EQ(
        (std::vector<std::string>{"DATA/$$TEMP", "DATA/BAD.TMP", "DATA/BIG.TMP", "DATA/XH.TMP"}),
        test::list_files(dir_.path()));
  }
  // Without the limit the same input sorts, in memory and in runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    test::RunResult r = run(c.args);
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(big_sorted, test::read_file(dir_ / "DATA/$$TEMP"));
  }
}
#endif

#if !defined(_WIN32)  // two sorts started from one shell
TEST_F(Sortf, TwoSortsIntoOneOutputLeaveOneWholeResult) {
  // Two inputs of many records each, so that the sorts overlap; each temporary
  // of the output is a file of its own, never a name that the other takes over.
  std::string first;
  std::string second;
  for (int i = 0; i < 40000; ++i) {
    std::string a = "A" + std::to_string((i * 7919LL) % 40000);
    std::string b = "B" + std::to_string((i * 104729LL) % 40000);
    a.resize(13, ' ');
    b.resize(13, ' ');
    first += a;
    second += b;
  }
  test::write_file(dir_ / "DATA/ONE.TMP", first);
  test::write_file(dir_ / "DATA/TWO.TMP", second);
  const auto sorted = [](const std::string& bytes) {
    std::vector<std::string> records;
    for (std::size_t at = 0; at < bytes.size(); at += 13) {
      records.push_back(bytes.substr(at, 13));
    }
    std::sort(records.begin(), records.end());
    std::string out;
    for (const std::string& record : records) {
      out += record;
    }
    return out;
  };
  const std::string first_sorted = sorted(first);
  const std::string second_sorted = sorted(second);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Both at once, from one shell; each exit code is kept in a file.
    test::RunRequest request;
    request.program = "/bin/sh";
    request.args = {"-c",
                    "(\"$0\" 'C:\\DATA\\ONE.TMP' 'C:\\DATA\\OUT' /L13 /Q; echo $? > one.rc) &"
                    "(\"$0\" 'C:\\DATA\\TWO.TMP' 'C:\\DATA\\OUT' /L13 /Q; echo $? > two.rc) &"
                    "wait",
                    test::bin_path("sortf")};
    request.env = {{"TAVDRIVE_C", dir_.path()}};
    request.cwd = dir_.path();
    const test::RunResult r = test::run_program(request);
    EXPECT_EQ("", r.err);
    EXPECT_EQ("0\n", test::read_file(dir_ / "one.rc"));
    EXPECT_EQ("0\n", test::read_file(dir_ / "two.rc"));
    std::filesystem::remove(dir_ / "one.rc");
    std::filesystem::remove(dir_ / "two.rc");
    const std::string out = test::read_file(dir_ / "DATA/OUT").value_or("");
    EXPECT_TRUE(out == first_sorted || out == second_sorted) << out.size() << " bytes";
    EXPECT_EQ((std::vector<std::string>{"DATA/$$TEMP", "DATA/BAD.TMP", "DATA/ONE.TMP", "DATA/OUT",
                                        "DATA/TWO.TMP", "DATA/XH.TMP"}),
              test::list_files(dir_.path()));
  }
}

#endif

#if !defined(_WIN32)  // links of other owners
TEST_F(Sortf, ALinkAtTheOutputIsReplacedUnlessItIsOursAndLeadsToADevice) {
  const std::string victim = dir_ / "victim";
  test::write_file(victim, "not yours");
  // A link of our own to a regular file: the link gives way to the sorted file.
  std::filesystem::remove(dir_ / "DATA/$$TEMP");
  std::filesystem::create_symlink(victim, dir_ / "DATA/$$TEMP");
  test::RunResult r = run({"c:\\data\\xh.tmp", "c:\\data\\$$temp", "/L13", "/Q"});
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("not yours", test::read_file(victim));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "DATA/$$TEMP"));
  EXPECT_EQ(kSorted, test::read_file(dir_ / "DATA/$$TEMP"));

  // A link of our own to a device, as /dev/stdout is: written through.
  std::filesystem::remove(dir_ / "DATA/$$TEMP");
  std::filesystem::create_symlink("/dev/null", dir_ / "DATA/$$TEMP");
  r = run({"c:\\data\\xh.tmp", "c:\\data\\$$temp", "/L13", "/Q"});
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "DATA/$$TEMP"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  // The same link planted by someone else is replaced, never followed.
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a link another owner";
  }
  ASSERT_EQ(0, lchown((dir_ / "DATA/$$TEMP").c_str(), 65534, 65534));
  r = run({"c:\\data\\xh.tmp", "c:\\data\\$$temp", "/L13", "/Q"});
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "DATA/$$TEMP"));
  EXPECT_EQ(kSorted, test::read_file(dir_ / "DATA/$$TEMP"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}
#endif

#if !defined(_WIN32)  // FIFOs, signals, /dev and address-space limits

// AddressSanitizer reserves terabytes of address space: no limit of it fits.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Whether the process holds the file at `path` open.
bool holds_open(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(entry.path(), link_ec) == path) {
      return true;
    }
  }
  return false;
}

// Where sortf waits when it is sent a signal.
enum class Wait {
  InputWithoutWriter,      // its input a FIFO that no program writes
  InputWhoseWriterIsMute,  // its input a FIFO whose writer writes nothing
  OutputWithoutReader,     // its output a FIFO that no program reads
};

class SortfWaiting : public Sortf {
 protected:
  // Starts sortf where it waits, as `wait` says, sends it `sig` once it waits
  // there, and gives how it ended. Core dumps are off: SIGQUIT and SIGXCPU
  // would leave a core file.
  test::RunResult signal_while_waiting(Wait wait, int sig) {
    const std::string fifo = dir_ / "DATA/FIFO";
    EXPECT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const bool input_fifo = wait != Wait::OutputWithoutReader;
    test::SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c",
                    "ulimit -c 0 && exec \"$0\" \"$@\"",
                    test::bin_path("sortf"),
                    input_fifo ? "c:\\data\\fifo" : "c:\\data\\xh.tmp",
                    input_fifo ? "c:\\data\\$$temp" : "c:\\data\\fifo",
                    "/L13",
                    "/Q"};
    request.env = {{"TAVDRIVE_C", dir_.path()}};
    request.cwd = dir_.path();
    test::IgnoreSigpipe no_sigpipe;
    test::Child child(request);
    int writer = -1;
    if (wait == Wait::InputWhoseWriterIsMute) {
      writer = test::open_fifo_writer(fifo, child);
      EXPECT_GE(writer, 0);
    }
    // Its input open, sortf waits on it, or (the input read) on the output.
    const std::string opened = input_fifo ? fifo : dir_ / "DATA/XH.TMP";
    EXPECT_TRUE(
        test::wait_until([&] { return holds_open(child.pid(), opened) || !child.running(); },
                         test::milliseconds(20000)));
    child.send(sig);
    if (!test::wait_until([&] { return !child.running(); }, test::milliseconds(20000))) {
      ADD_FAILURE() << "sortf still waits after signal " << sig;
      child.kill_group();
    }
    const test::RunResult r = child.wait();
    if (writer >= 0) {
      close(writer);
    }
    std::filesystem::remove(fifo);
    return r;
  }
};

TEST_F(SortfWaiting, EndsByTheSignalThatStopsItWhereverItWaits) {
  const std::pair<Wait, const char*> waits[] = {
      {Wait::InputWithoutWriter, "an input FIFO without a writer"},
      {Wait::InputWhoseWriterIsMute, "an input FIFO whose writer is mute"},
      {Wait::OutputWithoutReader, "an output FIFO without a reader"},
  };
  for (const auto& [wait, why] : waits) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(why) + ", signal " + std::to_string(sig));
      const test::RunResult r = signal_while_waiting(wait, sig);
      EXPECT_EQ(sig, r.signal);
      EXPECT_EQ("", r.err);
      EXPECT_EQ("old", test::read_file(dir_ / "DATA/$$TEMP"));
      EXPECT_EQ((std::vector<std::string>{"DATA/$$TEMP", "DATA/BAD.TMP", "DATA/XH.TMP"}),
                test::list_files(dir_.path()));
    }
  }
}

TEST_F(SortfWaiting, EndsByAnyOtherSignalThatEndsAProgramAndLeavesNothing) {
  // Each signal whose default ends the process (SIGXFSZ aside, which is
  // ignored so that a file-size limit fails a write): the clean-up is that of
  // SIGTERM, and the process ends by the signal it was sent.
  for (int sig : {SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGQUIT}) {
    SCOPED_TRACE(sig);
    const test::RunResult r = signal_while_waiting(Wait::InputWithoutWriter, sig);
    EXPECT_EQ(sig, r.signal);
    EXPECT_EQ("old", test::read_file(dir_ / "DATA/$$TEMP"));
    EXPECT_EQ((std::vector<std::string>{"DATA/$$TEMP", "DATA/BAD.TMP", "DATA/XH.TMP"}),
              test::list_files(dir_.path()));
  }
}

// /dev/stdout is the system's link to /proc/self/fd/1: a sortf that renamed
// its output over it would have broken it for every program. Put back, so
// that a broken sortf breaks one test and not the machine.
void expect_dev_stdout_intact() {
  std::error_code ec;
  const bool intact = std::filesystem::is_symlink("/dev/stdout", ec) &&
                      std::filesystem::read_symlink("/dev/stdout", ec) == "/proc/self/fd/1";
  EXPECT_TRUE(intact) << "/dev/stdout was replaced";
  if (!intact && geteuid() == 0) {
    std::filesystem::remove("/dev/stdout", ec);
    std::filesystem::create_symlink("/proc/self/fd/1", "/dev/stdout", ec);
  }
}

TEST_F(Sortf, WritesStandardOutputAndTheSystemsDevicesThrough) {
  ASSERT_TRUE(std::filesystem::is_symlink("/dev/stdout")) << "no /dev/stdout link here";
  std::filesystem::create_symlink("/dev/null", dir_ / "DATA/NULL.LNK");
  const std::string missing_device = "/dev/tav-sortf-test-" + std::to_string(getpid());
  struct Case {
    std::string script;  // "$0" is sortf; run in the drive's root
    int exit_code;
    std::string out;  // on standard output (a pipe)
    std::string err;
    std::string file;  // what OUT.BIN holds afterwards ("-": no such file)
    const char* why;
  };
  const Case cases[] = {
      {"exec \"$0\" c:\\\\data\\\\xh.tmp /dev/stdout /L13 > OUT.BIN", 0, "", "", kSorted,
       "standard output sent to a file: the count is left out"},
      {"exec \"$0\" c:\\\\data\\\\xh.tmp /dev/stdout /L13 /Q > OUT.BIN", 0, "", "", kSorted,
       "the same, quiet"},
      {"exec \"$0\" c:\\\\data\\\\xh.tmp /dev/stdout /L13", 0, kSorted, "", "-",
       "standard output a pipe"},
      {"exec \"$0\" c:\\\\data\\\\xh.tmp c:\\\\data\\\\null.lnk /L13 /Q", 0, "", "", "-",
       "a link of ours to /dev/null"},
      {"exec \"$0\" c:\\\\data\\\\xh.tmp /dev/stdout /L13 /Q > /dev/full", 4, "",
       "sortf: /dev/stdout: No space left on device\n", "-", "standard output sent to /dev/full"},
      {"exec \"$0\" c:\\\\data\\\\xh.tmp " + missing_device + " /L13 /Q", 4, "",
       "sortf: " + missing_device + ": No such file or directory\n", "-",
       "a name in /dev that is not there is not made"},
      {"ulimit -f 1 && exec \"$0\" c:\\\\data\\\\big.tmp /dev/stdout /L13 /Q > OUT.BIN", 4, "",
       "sortf: /dev/stdout: File too large\n", "",
       "a file reached through /dev/stdout that cannot take the output is emptied again"},
  };
  test::write_file(dir_ / "DATA/BIG.TMP", std::string(13 * 1000, 'x'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::RunRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", c.script, test::bin_path("sortf")};
    request.env = {{"TAVDRIVE_C", dir_.path()}};
    request.cwd = dir_.path();
    const test::RunResult r = test::run_program(request);
    expect_dev_stdout_intact();
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.file == "-" ? std::nullopt : std::optional<std::string>(c.file),
              test::read_file(dir_ / "OUT.BIN"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "DATA/NULL.LNK"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(missing_device)));
    EXPECT_EQ("old", test::read_file(dir_ / "DATA/$$TEMP"));
    EXPECT_EQ(kUnsorted, test::read_file(dir_ / "DATA/XH.TMP"));
    std::filesystem::remove(dir_ / "OUT.BIN");
  }
}

TEST_F(Sortf, SortsInRunsWhenItsMemoryIsShortAndFailsCleanlyWhenNoneIsLeft) {
  if (kAddressSanitizer || test::kUnderEmulator) {
    GTEST_SKIP() << "the address space is the sanitizer's or the emulator's";
  }
  // A million records: the sort in memory takes 26 MB of buffers, more than
  // the limit of the address space leaves.
  std::vector<std::string> records;
  std::string big;
  for (int i = 0; i < 1000000; ++i) {
    records.push_back(std::to_string((i * 7919LL) % 1000003));
    records.back().resize(13, ' ');
    big += records.back();
  }
  std::sort(records.begin(), records.end());
  std::string big_sorted;
  for (const std::string& record : records) {
    big_sorted += record;
  }
  test::write_file(dir_ / "DATA/BIG.TMP", big);
  // Two records of 64 MiB: not one of them fits.
  test::write_sparse_file(dir_ / "DATA/HUGE.TMP", std::uint64_t{128} << 20, {{0, "x"}});
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
    const char* why;
  };
  const Case cases[] = {
      {{"c:\\data\\big.tmp", "c:\\data\\$$temp", "/L13", "/Q"},
       0,
       "",
       "less memory: sorted in runs"},
      {{"c:\\data\\huge.tmp", "c:\\data\\$$temp", "/L67108864", "/Q"},
       5,
       "sortf: not enough memory for 134217728 bytes of sort buffers, the least that the sort can "
       "do with\n",
       "no room for one record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::write_file(dir_ / "DATA/$$TEMP", "old");
    test::RunRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "ulimit -v 20000 && exec \"$0\" \"$@\"", test::bin_path("sortf")};
    request.args.insert(request.args.end(), c.args.begin(), c.args.end());
    request.env = {{"TAVDRIVE_C", dir_.path()}};
    request.cwd = dir_.path();
    const test::RunResult r = test::run_program(request);
    EXPECT_EQ(c.exit_code, r.exit_code);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.exit_code == 0 ? big_sorted : "old", test::read_file(dir_ / "DATA/$$TEMP"));
    EXPECT_EQ((std::vector<std::string>{"DATA/$$TEMP", "DATA/BAD.TMP", "DATA/BIG.TMP",
                                        "DATA/HUGE.TMP", "DATA/XH.TMP"}),
              test::list_files(dir_.path()));
  }
}

#endif

TEST_F(Sortf, PrintsItsUsageOnRequest) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"/?"}}) {
    test::RunResult r = run(args);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.rfind("Usage: sortf IN OUT /Ln [/Mm] [/Q]\n", 0)) << r.out;
    EXPECT_EQ("", r.err);
  }
}

TEST(SortfArgs, ReadsPathsAndOptions) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::size_t record_len;
    std::uint64_t memory_mib;
    bool quiet;
    std::string err;
  };
  const Case cases[] = {
      {{"IN", "OUT", "/L13"}, true, 13, 256, false, ""},
      {{"IN", "OUT", "-l1", "-Q", "/m64"}, true, 1, 64, true, ""},
      {{"-IN", "/OUT", "/L7", "/L9"}, true, 9, 256, false, ""},  // paths come first
      {{"IN", "OUT", "/L1073741824"}, true, 1073741824, 256, false, ""},
      {{"IN", "OUT", "/L"}, false, 0, 0, false, "bad record length in /L: give 1 to 1073741824"},
      {{"IN", "OUT", "/L0"}, false, 0, 0, false, "bad record length in /L0: give 1 to 1073741824"},
      {{"IN", "OUT", "/L13x"},
       false,
       0,
       0,
       false,
       "bad record length in /L13x: give 1 to 1073741824"},
      {{"IN", "OUT", "/L-1"},
       false,
       0,
       0,
       false,
       "bad record length in /L-1: give 1 to 1073741824"},
      {{"IN", "OUT", "/L1073741825"},
       false,
       0,
       0,
       false,
       "bad record length in /L1073741825: give 1 to 1073741824"},
      {{"IN", "OUT", "/L99999999999999999999999"},
       false,
       0,
       0,
       false,
       "bad record length in /L99999999999999999999999: give 1 to 1073741824"},
      {{"IN", "OUT", "/L13", "/M0"},
       false,
       0,
       0,
       false,
       "bad memory size in /M0: give 1 to 1048576 (MiB)"},
      {{"IN", "OUT", "/L13", "/Qx"}, false, 0, 0, false, "unknown option /Qx"},
      {{"IN", "OUT", "/L13", "L13"},
       false,
       0,
       0,
       false,
       "unexpected argument \"L13\": options begin with / or -"},
      {{"IN", "OUT", "/L13", "/"},
       false,
       0,
       0,
       false,
       "unexpected argument \"/\": options begin with / or -"},
      {{"IN", "OUT"}, false, 0, 0, false, "the record length is missing: give /Ln"},
      {{}, false, 0, 0, false, "expected IN OUT /Ln [/Mm] [/Q] (sortf --help tells more)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SortfArgs parsed;
    std::string err;
    ASSERT_EQ(c.ok, parse_sortf_args(c.args, &parsed, &err));
    EXPECT_EQ(c.err, err);
    if (c.ok) {
      EXPECT_EQ(c.args[0], parsed.in_path);
      EXPECT_EQ(c.args[1], parsed.out_path);
      EXPECT_EQ(c.record_len, parsed.record_len);
      EXPECT_EQ(c.memory_mib, parsed.memory_mib);
      EXPECT_EQ(c.quiet, parsed.quiet);
      EXPECT_FALSE(parsed.help);
    }
  }
}

TEST(SortfArgs, TakesHelpBeforeAnythingElse) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"/?"},
        std::vector<std::string>{"IN", "OUT", "/X", "-?"}}) {
    SortfArgs parsed;
    std::string err;
    EXPECT_TRUE(parse_sortf_args(args, &parsed, &err));
    EXPECT_TRUE(parsed.help);
  }
}

}  // namespace
}  // namespace tav
