#include "index/index_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "index/index_fakes.h"
#include "index/index_record.h"
#include "support/test_util.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tav {
namespace {

using test::FakeSortf;
using test::RecordingGoBatch;
using test::RecordingProgress;
using test::SortOutcome;
using test::TempDir;

constexpr const char* kSortfProgram = "/opt/tav/bin/sortf";

std::string pad(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// A line of tavxh.dat as the directory list writes it, without its CR LF.
std::string list_line(const std::string& listing, const std::string& files,
                      const std::string& title) {
  return pad(listing, 29) + pad(files, 29) + title;
}

std::string record(const std::string& name, std::uint32_t ref, std::uint64_t position) {
  RecordBytes bytes = encode_record(make_record(name, ref, position));
  return std::string(bytes.begin(), bytes.end());
}

const std::string kOldIndex = "OLD INDEX....";
const std::string kOldNames = "OLD\r\n";

// Drive C: is a temporary directory and the home directory is C:\BBS, with two
// listings, an empty slot and a listing that does not exist.
struct Host {
  test::MappedDrive drive;
  const TempDir& dir = drive.dir;
  const DosFs* fs = &drive.fs;
  RecordingProgress progress;
  RecordingGoBatch go;
  std::vector<std::string> lines;  // of tavxh.dat, without CR LF

  Host() {
    test::make_dirs(dir / "c/BBS/LISTS");
    lines = {list_line("C:\\BBS\\LISTS\\ONE.LST", "D:\\FILES\\ONE\\", "First"), "",
             list_line("C:\\BBS\\LISTS\\GONE.LST", "D:\\FILES\\GONE\\", "Not there"),
             list_line("C:\\BBS\\LISTS\\TWO.LST", "D:\\FILES\\TWO\\", "Second")};
    write_list();
    put("LISTS/ONE.LST", "ZETA.ZIP  1  x\r\n  desc\r\nALPHA.ARC  2\r\n");
    put("LISTS/TWO.LST", "NEW FILES\r\nALPHA.ZIP  3\r\n");
    put("xh.xdb", kOldIndex);
    put("xh.txt", kOldNames);
  }

  void put(const std::string& name, const std::string& bytes) {
    test::write_file(dir / ("c/BBS/" + name), bytes);
  }
  std::string get(const std::string& name) {
    return test::read_file(dir / ("c/BBS/" + name)).value_or("(missing)");
  }
  void write_list() {
    std::string bytes;
    for (const std::string& line : lines) {
      bytes += line + "\r\n";
    }
    put("tavxh.dat", bytes);
  }

  // What the run tells of the listing that does not exist.
  std::string gone_note() const {
    return "C:\\BBS\\LISTS\\GONE.LST: No such file or directory (the host file " +
           (dir / "c/BBS/LISTS/GONE.LST") + "); the listing was skipped";
  }

  IndexRunResult run(ProgramRunner& runner, bool opt_text, GoBatchSink* go_batch) {
    const IndexRunContext ctx{
        .fs = *fs,
        .home_dir = "C:\\BBS",
        .options = IndexRunOptions{.opt_text = opt_text},
        .list_source = ListSource::Current,
        .runner = runner,
        .sortf_program = kSortfProgram,
        .progress = progress,
        .go = go_batch,
    };
    return build_index(ctx);
  }
};

TEST(IndexRun, BuildsTheSortedIndexTheNameListAndCallsItsPartnersInOrder) {
  Host t;
  FakeSortf sortf(*t.fs, SortOutcome::Sorts);
  IndexRunResult result = t.run(sortf, /*opt_text=*/true, &t.go);
  ASSERT_TRUE(result.ok) << result.failure;
  EXPECT_EQ(3u, result.found_count);
  EXPECT_EQ((std::vector<std::string>{t.gone_note()}), result.warnings);
  EXPECT_FALSE(result.interrupted);

  // Sorted by the whole record: name, then listing number, then offset.
  EXPECT_EQ(record("ALPHA", 0, 24) + record("ALPHA", 3, 11) + record("ZETA", 0, 0),
            t.get("xh.xdb"));
  EXPECT_EQ("ZETA\r\nALPHA\r\nALPHA\r\n", t.get("xh.txt"));  // in the order found
  EXPECT_EQ(kSortfProgram, sortf.program());
  EXPECT_EQ((std::vector<std::string>{"C:\\BBS\\xh.tmp", "C:\\BBS\\$$temp", "/L13", "/Q"}),
            sortf.args());
  EXPECT_EQ((std::vector<std::string>{"open", "listing C:\\BBS\\LISTS\\ONE.LST", "entry ZETA 0 1",
                                      "entry ALPHA 0 2", "listing C:\\BBS\\LISTS\\TWO.LST",
                                      "entry ALPHA 3 3", "sorting", "close"}),
            t.progress.calls);
  // Every line reaches the go batch untouched, line feed included.
  EXPECT_EQ((std::vector<std::string>{"open", "entry 0 " + t.lines[0] + "\n", "entry 1 \n",
                                      "entry 2 " + t.lines[2] + "\n",
                                      "entry 3 " + t.lines[3] + "\n", "prepare", "finish"}),
            t.go.calls);
  EXPECT_EQ(
      (std::vector<std::string>{"LISTS/ONE.LST", "LISTS/TWO.LST", "tavxh.dat", "xh.txt", "xh.xdb"}),
      test::list_files(t.dir / "c/BBS"));
}

// The go batch is finished after the last rename: a run that dies from then on
// must find nothing of its own left in the home directory.
TEST(IndexRun, RemovesTheUnsortedRecordsBeforeTheNewIndexTakesItsPlace) {
  Host t;
  FakeSortf sortf(*t.fs, SortOutcome::Sorts);
  std::vector<std::string> files_at_finish;
  t.go.on_finish = [&] { files_at_finish = test::list_files(t.dir / "c/BBS"); };
  ASSERT_TRUE(t.run(sortf, /*opt_text=*/true, &t.go).ok);
  EXPECT_EQ(
      (std::vector<std::string>{"LISTS/ONE.LST", "LISTS/TWO.LST", "tavxh.dat", "xh.txt", "xh.xdb"}),
      files_at_finish);
}

TEST(IndexRun, WithoutTheTOptionTheNameListIsLeftAlone) {
  Host t;
  FakeSortf sortf(*t.fs, SortOutcome::Sorts);
  IndexRunResult result = t.run(sortf, /*opt_text=*/false, nullptr);
  ASSERT_TRUE(result.ok) << result.failure;
  EXPECT_EQ(kOldNames, t.get("xh.txt"));
  EXPECT_EQ(3 * kRecordSize, t.get("xh.xdb").size());
}

TEST(IndexRun, TheIndexCarriesTheTimeItsScanBegan) {
  // A listing changed while the run goes on is newer than the index it made, so
  // the next run rebuilds rather than taking the index for current.
  Host t;
  FakeSortf sortf(*t.fs, SortOutcome::Sorts);
  constexpr std::int64_t kScanStart = 1600000000;
  const IndexRunContext ctx{
      .fs = *t.fs,
      .home_dir = "C:\\BBS",
      .options = IndexRunOptions{},
      .list_source = ListSource::Current,
      .runner = sortf,
      .sortf_program = kSortfProgram,
      .progress = t.progress,
      .unix_now = [] { return kScanStart; },
  };
  IndexRunResult result = build_index(ctx);
  ASSERT_TRUE(result.ok) << result.failure;
  EXPECT_EQ((std::vector<std::string>{t.gone_note()}), result.warnings);
  EXPECT_EQ(minutes_since_1980(kScanStart), t.fs->stamp_minutes("C:\\BBS\\XH.XDB"));
}

TEST(IndexRun, ALineWithoutTwoBlanksIsToldAndSkippedAndKeepsItsNumber) {
  Host t;
  t.lines = {list_line("C:\\BBS\\LISTS\\ONE.LST", "D:\\FILES\\ONE\\", "First"), "",
             "C:\\BBS\\LISTS\\ONE.LST", list_line("C:\\BBS\\LISTS\\TWO.LST", "D:\\F\\", "Two")};
  t.write_list();
  FakeSortf sortf(*t.fs, SortOutcome::Sorts);
  IndexRunResult result = t.run(sortf, /*opt_text=*/false, nullptr);
  ASSERT_TRUE(result.ok) << result.failure;
  // The bare line names a listing that exists, but its line feed is part of the
  // path; the blank line is no listing and is not told.
  EXPECT_EQ((std::vector<std::string>{"C:\\BBS\\LISTS\\ONE.LST: no two blanks end the listing's "
                                      "path in tavxh.dat; the line was skipped"}),
            result.warnings);
  EXPECT_EQ(2u, result.listings_read);
  EXPECT_EQ(1u, result.listings_skipped);
  EXPECT_EQ(record("ALPHA", 0, 24) + record("ALPHA", 3, 11) + record("ZETA", 0, 0),
            t.get("xh.xdb"));
}

TEST(IndexRun, ALeftoverNameListOfAKilledRunIsRemoved) {
  Host t;
  t.put("xhtxt.tmp", "HALF\r\n");
  FakeSortf sortf(*t.fs, SortOutcome::Sorts);
  ASSERT_TRUE(t.run(sortf, /*opt_text=*/false, nullptr).ok);
  EXPECT_FALSE(test::file_exists(t.dir / "c/BBS/xhtxt.tmp"));
  EXPECT_EQ(kOldNames, t.get("xh.txt"));
}

TEST(IndexRun, PiecesOfALongListLineTakeListingNumbersOfTheirOwn) {
  Host t;
  // The first line is read as 119 characters and a piece of 12 (11 and the line
  // feed), which names no listing; the next line is listing 2.
  t.lines = {list_line("C:\\BBS\\LISTS\\ONE.LST", "D:\\FILES\\ONE\\", std::string(73, 'T')),
             list_line("C:\\BBS\\LISTS\\TWO.LST", "D:\\FILES\\TWO\\", "Second")};
  ASSERT_EQ(131u, t.lines[0].size());
  t.write_list();
  FakeSortf sortf(*t.fs, SortOutcome::Sorts);
  IndexRunResult result = t.run(sortf, /*opt_text=*/false, &t.go);
  ASSERT_TRUE(result.ok) << result.failure;
  EXPECT_EQ(record("ALPHA", 0, 24) + record("ALPHA", 2, 11) + record("ZETA", 0, 0),
            t.get("xh.xdb"));
  EXPECT_EQ((std::vector<std::string>{"open", "entry 0 " + t.lines[0].substr(0, 119),
                                      "entry 1 " + t.lines[0].substr(119) + "\n",
                                      "entry 2 " + t.lines[1] + "\n", "prepare", "finish"}),
            t.go.calls);
}

TEST(IndexRun, AnEmptyListGivesAnEmptyIndex) {
  Host t;
  t.put("tavxh.dat", "");
  FakeSortf sortf(*t.fs, SortOutcome::Sorts);
  IndexRunResult result = t.run(sortf, /*opt_text=*/true, nullptr);
  ASSERT_TRUE(result.ok) << result.failure;
  EXPECT_TRUE(sortf.ran());
  EXPECT_EQ("", t.get("xh.xdb"));
  EXPECT_EQ("", t.get("xh.txt"));
}

#if !defined(_WIN32)  // a link to /proc/self/mem fails at its first read
TEST(IndexRun, AListingThatFailsMidwayIsAWarning) {
  Host t;
  std::filesystem::remove(t.dir / "c/BBS/LISTS/ONE.LST");
  std::filesystem::create_symlink("/proc/self/mem", t.dir / "c/BBS/LISTS/ONE.LST");  // EIO at 0
  FakeSortf sortf(*t.fs, SortOutcome::Sorts);
  IndexRunResult result = t.run(sortf, /*opt_text=*/false, nullptr);
  ASSERT_TRUE(result.ok) << result.failure;
  EXPECT_EQ((std::vector<std::string>{
                "C:\\BBS\\LISTS\\ONE.LST: Input/output error (the listing was indexed up to there)",
                t.gone_note()}),
            result.warnings);
  EXPECT_EQ(record("ALPHA", 3, 11), t.get("xh.xdb"));
}
#endif

// A go batch that was asked for and cannot be written fails the run. Up to its
// preparation nothing has changed; only when the prepared pair cannot be put in
// place is the new index already there, and the failure says so.
TEST(IndexRun, AGoBatchThatFailsFailsTheRunAndSaysWhichIndexStands) {
  const std::string new_index =
      record("ALPHA", 0, 24) + record("ALPHA", 3, 11) + record("ZETA", 0, 0);
  struct Case {
    const char* why;
    bool opens, prepares, finishes;
    std::string failure;
    std::vector<std::string> calls_after_entries;
    bool new_index_stands;
  };
  const Case cases[] = {
      {"the fragments cannot be made",
       false,
       true,
       true,
       "go batch not written: bat1: Permission denied",
       {},
       false},
      {"the pair cannot be written",
       true,
       false,
       true,
       "go.bat not written: go.bat: No space left on device; the old index and batch files are "
       "kept",
       {"prepare"},
       false},
      {"the pair cannot be put in place",
       true,
       true,
       false,
       "go.bat not written: go.bat -> go.bat: Input/output error; the new index is in place",
       {"prepare", "finish"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Host t;
    FakeSortf sortf(*t.fs, SortOutcome::Sorts);
    t.go.opens = c.opens;
    t.go.prepares = c.prepares;
    t.go.finishes = c.finishes;
    IndexRunResult result = t.run(sortf, /*opt_text=*/false, &t.go);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.interrupted);
    // The sink's own words, with no prefix of the run's doubled in front.
    EXPECT_EQ(c.failure, result.failure);
    std::vector<std::string> calls = {"open"};
    if (c.opens) {
      for (std::size_t i = 0; i < t.lines.size(); ++i) {
        calls.push_back("entry " + std::to_string(i) + " " + t.lines[i] + "\n");
      }
    }
    calls.insert(calls.end(), c.calls_after_entries.begin(), c.calls_after_entries.end());
    EXPECT_EQ(calls, t.go.calls);  // nothing is written through a sink that did not open
    EXPECT_EQ(c.new_index_stands ? new_index : kOldIndex, t.get("xh.xdb"));
    EXPECT_EQ((std::vector<std::string>{"LISTS/ONE.LST", "LISTS/TWO.LST", "tavxh.dat", "xh.txt",
                                        "xh.xdb"}),
              test::list_files(t.dir / "c/BBS"));
  }
}

// A stop that comes while the go batch waits for another run's pair to go in
// place ends the run as a stop does, with the old index kept.
TEST(IndexRun, AStopWhileTheGoBatchWaitsEndsTheRunAsInterrupted) {
  Host t;
  FakeSortf sortf(*t.fs, SortOutcome::Sorts);
  bool stop = false;
  t.go.prepares = false;
  t.go.on_prepare = [&stop] { stop = true; };
  const IndexRunContext ctx{
      .fs = *t.fs,
      .home_dir = "C:\\BBS",
      .options = IndexRunOptions{},
      .list_source = ListSource::Current,
      .runner = sortf,
      .sortf_program = kSortfProgram,
      .progress = t.progress,
      .go = &t.go,
      .stop = [&stop] { return stop; },
  };
  IndexRunResult result = build_index(ctx);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.interrupted);
  EXPECT_EQ(kOldIndex, t.get("xh.xdb"));
  EXPECT_EQ("prepare", t.go.calls.back());
}

struct FailureCase {
  const char* why;
  SortOutcome sort;
  std::function<void(Host&)> arrange;
  std::string failure;
};

TEST(IndexRun, AFailedRunSaysWhatFailedAndKeepsTheOldIndexAndNameList) {
  auto nothing = [](Host&) {};
  const FailureCase cases[] = {
    {"sortf does not start", SortOutcome::NotStarted, nothing,
     "sortf could not be started: No such file or directory"},
    {"sortf exits 1", SortOutcome::ExitsOne, nothing, "sortf exited with code 1"},
#if defined(_WIN32)  // no names of signals there
    {"sortf is killed", SortOutcome::Killed, nothing, "sortf was killed by signal 9"},
#else
    {"sortf is killed", SortOutcome::Killed, nothing, "sortf was killed by signal 9 (Killed)"},
#endif
    {"sortf leaves a short output", SortOutcome::LeavesShort, nothing,
     "sortf left 13 bytes in C:\\BBS\\$$temp for 39 bytes of records"},
    {"sortf leaves no output", SortOutcome::LeavesNothing, nothing,
     "sortf left no C:\\BBS\\$$temp"},
    {"a stale output does not pass for the sort's", SortOutcome::LeavesNothing,
     [](Host& t) { t.put("$$temp", std::string(39, 'S')); }, "sortf left no C:\\BBS\\$$temp"},
    {"no list", SortOutcome::Sorts,
     [](Host& t) { std::filesystem::remove(t.dir / "c/BBS/tavxh.dat"); },
     "C:\\BBS\\tavxh.dat: No such file or directory"},
    {"the list is a directory", SortOutcome::Sorts,
     [](Host& t) {
       std::filesystem::remove(t.dir / "c/BBS/tavxh.dat");
       test::make_dirs(t.dir / "c/BBS/tavxh.dat");
     },
     "C:\\BBS\\tavxh.dat: Is a directory"},
#if !defined(_WIN32)
    {"the list cannot be read", SortOutcome::Sorts,
     [](Host& t) {
       std::filesystem::remove(t.dir / "c/BBS/tavxh.dat");
       std::filesystem::create_symlink("/proc/self/mem", t.dir / "c/BBS/tavxh.dat");
     },
     "C:\\BBS\\tavxh.dat: Input/output error"},
#endif
    {"the records cannot be created", SortOutcome::Sorts,
     [](Host& t) { test::make_dirs(t.dir / "c/BBS/xh.tmp"); }, "C:\\BBS\\xh.tmp: Is a directory"},
    // The sort program is found on PATH: another program of that name may stand
    // there, and its output is not taken on trust.
    {"sortf leaves the records out of order", SortOutcome::LeavesUnsorted, nothing,
     "C:\\BBS\\$$temp: record 1 is out of order; the sort program is not a working sortf"},
    {"sortf leaves other records", SortOutcome::LeavesOthers, nothing,
     "C:\\BBS\\$$temp: holds other records than the scan wrote; the sort program is not a "
     "working sortf"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.why);
    Host t;
    c.arrange(t);

    FakeSortf sortf(*t.fs, c.sort);
    IndexRunResult result = t.run(sortf, /*opt_text=*/true, &t.go);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(c.failure, result.failure);
    EXPECT_FALSE(result.interrupted);
    EXPECT_EQ(kOldIndex, t.get("xh.xdb"));
    EXPECT_EQ(kOldNames, t.get("xh.txt"));
    for (const char* temporary : {"xh.tmp", "xhtxt.tmp", "$$temp"}) {
      const auto status =
          std::filesystem::symlink_status(t.dir / ("c/BBS/" + std::string(temporary)));
      EXPECT_TRUE(!std::filesystem::exists(status) || std::filesystem::is_directory(status))
          << temporary << " was left behind";
    }
    EXPECT_EQ(std::find(t.go.calls.begin(), t.go.calls.end(), "finish"), t.go.calls.end());
    if (!t.progress.calls.empty()) {
      EXPECT_EQ("open", t.progress.calls.front());
      EXPECT_EQ("close", t.progress.calls.back());
    }
  }
}

#if !defined(_WIN32)
// Before the sort the old index is told to give back its cached pages: only a
// regular file at its name is opened for that, never a FIFO, a device or what
// a link leads to. Each is replaced as ever, and what a link leads to keeps
// its bytes.
TEST(IndexRun, OnlyARegularOldIndexIsOpenedBeforeTheSort) {
  struct Planted {
    const char* why;
    std::function<void(Host&)> plant;
  };
  const Planted cases[] = {
      {"a FIFO", [](Host& t) { ASSERT_EQ(0, mkfifo((t.dir / "c/BBS/xh.xdb").c_str(), 0644)); }},
      {"a link to a file elsewhere",
       [](Host& t) {
         std::filesystem::create_symlink(t.dir / "elsewhere", t.dir / "c/BBS/xh.xdb");
       }},
      {"a link to a device",
       [](Host& t) { std::filesystem::create_symlink("/dev/zero", t.dir / "c/BBS/xh.xdb"); }},
  };
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.why);
    Host t;
    test::write_file(t.dir / "elsewhere", "NOT AN INDEX");
    std::filesystem::remove(t.dir / "c/BBS/xh.xdb");
    c.plant(t);
    FakeSortf sortf(*t.fs, SortOutcome::Sorts);
    const IndexRunResult result = t.run(sortf, /*opt_text=*/false, nullptr);
    ASSERT_TRUE(result.ok) << result.failure;
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(t.dir / "c/BBS/xh.xdb")));
    EXPECT_EQ(record("ALPHA", 0, 24) + record("ALPHA", 3, 11) + record("ZETA", 0, 0),
              t.get("xh.xdb"));
    EXPECT_EQ("NOT AN INDEX", test::read_file(t.dir / "elsewhere"));
  }
}
#endif

// The last: a Ctrl-C ends the sort before the run has seen its own (on
// Windows the console's handler runs on a thread of its own, and may come late).
enum class StopAt { BeforeTheFirstListing, WithinAListing, DuringTheSort, SortEndsByCtrlCFirst };

// Stops the run when the first entry is shown.
class StoppingProgress : public RecordingProgress {
 public:
  explicit StoppingProgress(bool* stop) : stop_(stop) {}
  void show_entry(std::string_view base_name, std::uint32_t ref,
                  std::uint64_t found_count) override {
    if (found_count == 1) {
      *stop_ = true;
    }
    RecordingProgress::show_entry(base_name, ref, found_count);
  }

 private:
  bool* stop_;
};

TEST(IndexRun, AStopKeepsTheOldIndexAndRemovesTheTemporaryFiles) {
  for (StopAt when : {StopAt::BeforeTheFirstListing, StopAt::WithinAListing, StopAt::DuringTheSort,
                      StopAt::SortEndsByCtrlCFirst}) {
    SCOPED_TRACE(static_cast<int>(when));
    Host t;
    bool stop = false;
    FakeSortf sortf(*t.fs, when == StopAt::SortEndsByCtrlCFirst ? SortOutcome::EndedByCtrlC
                                                                : SortOutcome::Sorts);
    StoppingProgress stopping(&stop);
    RecordingProgress* progress = &t.progress;
    switch (when) {
      case StopAt::BeforeTheFirstListing:
        stop = true;
        break;
      case StopAt::WithinAListing: {
        std::string many;
        for (int i = 0; i < 10000; ++i) {
          many += "MANY.ZIP  1\r\n";
        }
        t.put("LISTS/ONE.LST", many);
        progress = &stopping;
        break;
      }
      case StopAt::DuringTheSort:
        sortf.before_run = [&stop] { stop = true; };
        break;
      case StopAt::SortEndsByCtrlCFirst:
        break;
    }
    const IndexRunContext ctx{
        .fs = *t.fs,
        .home_dir = "C:\\BBS",
        .options = IndexRunOptions{.opt_text = true},
        .list_source = ListSource::Current,
        .runner = sortf,
        .sortf_program = kSortfProgram,
        .progress = *progress,
        .go = &t.go,
        .stop = [&stop] { return stop; },
    };
    IndexRunResult result = build_index(ctx);

    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(when == StopAt::DuringTheSort || when == StopAt::SortEndsByCtrlCFirst, sortf.ran());
    if (when == StopAt::WithinAListing) {
      // Asked every few thousand lines: the listing is left before its end.
      const auto entries_shown =
          std::count_if(progress->calls.begin(), progress->calls.end(),
                        [](const std::string& c) { return c.starts_with("entry"); });
      EXPECT_LT(entries_shown, 10000);
    }
    EXPECT_EQ(kOldIndex, t.get("xh.xdb"));
    EXPECT_EQ(kOldNames, t.get("xh.txt"));
    EXPECT_EQ((std::vector<std::string>{"LISTS/ONE.LST", "LISTS/TWO.LST", "tavxh.dat", "xh.txt",
                                        "xh.xdb"}),
              test::list_files(t.dir / "c/BBS"));
    ASSERT_FALSE(progress->calls.empty());
    EXPECT_EQ("close", progress->calls.back());
    EXPECT_EQ(t.go.calls.end(), std::find(t.go.calls.begin(), t.go.calls.end(), "finish"));
  }
}

}  // namespace
}  // namespace tav
