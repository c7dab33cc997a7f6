// The index run on a disk in memory, under the faults that a real disk shows
// only with devices, file-size limits or bad luck: the disk full at every byte
// the run writes, a read error within a listing, a listing taken away as it is
// opened, renames of the index and of the directory list that fail. Whatever
// happens, the old index and the old tavxh.dat stay together and no temporary
// is left, or the new ones are complete.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/dir_list.h"
#include "gobatch/go_batch.h"
#include "index/index_fakes.h"
#include "index/index_run.h"
#include "support/memory_disk.h"

namespace tav {
namespace {

using test::FakeSortf;
using test::MemoryHost;
using test::RecordingProgress;
using test::SortOutcome;

constexpr std::int64_t kLongAgo = 1600000000;

std::string conference_block(const std::string& list_path) {
  std::string block;
  for (int line = 1; line <= 33; ++line) {
    switch (line) {
      case 15:
        block += "C:\\UP\\UP.LST";
        break;
      case 16:
        block += "C:\\UP\\";
        break;
      case 31:
        block += list_path;
        break;
      default:
        block += "Line " + std::to_string(line);
        break;
    }
    block += "\r\n";
  }
  return block;
}

std::string dir_line(const std::string& listing, const std::string& files) {
  return listing + std::string(30 - listing.size(), ' ') + files +
         std::string(30 - files.size(), ' ') + "Files\r\n";
}

std::string listing(const std::string& prefix, int entries) {
  std::string text = "Files\r\n";
  for (int i = 0; i < entries; ++i) {
    text += prefix + std::to_string(100 + i) + ".ZIP  1234  01-01-94  A file\r\n";
  }
  return text;
}

// A host in memory with a complete old index, name list and tavxh.dat, and a
// conference file whose list has changed since: a run stages a new list.
struct MemoryRun {
  MemoryHost host;
  DosFs fs = host.fs();
  RecordingProgress progress;
  std::map<std::string, std::string> old_files;
  unsigned scan_threads = 0;  // as the run decides
  ListingCuts cuts;
  std::function<void()> before_sort;  // as the sort starts

  MemoryRun() {
    host.disk->put("/c/BBS/main/cnames", conference_block("C:\\LISTS\\CONF.LST"), kLongAgo);
    host.disk->put(
        "/c/LISTS/CONF.LST",
        dir_line("C:\\LISTS\\ONE.LST", "D:\\ONE\\") + dir_line("C:\\LISTS\\TWO.LST", "D:\\TWO\\"),
        kLongAgo);
    host.disk->put("/c/LISTS/ONE.LST", listing("ONE", 300), kLongAgo);
    host.disk->put("/c/LISTS/TWO.LST", listing("TWO", 700), kLongAgo);
    host.disk->put("/c/UP/UP.LST", listing("UP", 5), kLongAgo);
    host.disk->put("/c/BBS/tavxh.dat", "the old list\r\n", kLongAgo);
    host.disk->put("/c/BBS/xh.xdb", "OLD INDEX....", kLongAgo);
    host.disk->put("/c/BBS/xh.txt", "OLD\r\n", kLongAgo);
    host.disk->make_dirs("/c/WORK");
    for (const std::string& name : host.disk->files_below("/c/BBS")) {
      old_files[name] = host.disk->get("/c/BBS/" + name).value_or("");
    }
  }

  // The run as tavindex makes it once the host is locked: the list staged, the
  // listings scanned, sortf run, the new files put in place.
  IndexRunResult run() {
    std::string err;
    const DirListStatus staged = stage_dir_list(fs, "C:\\BBS", &err);
    const ListSource source =
        staged == DirListStatus::Staged ? ListSource::Staged : ListSource::Current;
    FakeSortf sortf(fs, SortOutcome::Sorts);
    sortf.before_run = before_sort;
    std::unique_ptr<GoBatchSink> go = make_go_batch(fs);
    const IndexRunContext ctx{
        .fs = fs,
        .home_dir = "C:\\BBS",
        .options = IndexRunOptions{.opt_text = true},
        .list_source = source,
        .runner = sortf,
        .sortf_program = "/bin/sortf",
        .progress = progress,
        .go = go.get(),
        .scan_threads = scan_threads,
        .listing_cuts = cuts,
    };
    IndexRunResult result = build_index(ctx);
    if (staged == DirListStatus::NotBuilt || staged == DirListStatus::NotWritten) {
      result.warnings.push_back("tavxh.dat was not rewritten: " + err);
    }
    return result;
  }

  std::map<std::string, std::string> home() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : host.disk->files_below("/c/BBS")) {
      files[name] = host.disk->get("/c/BBS/" + name).value_or("");
    }
    return files;
  }
};

// How a run scans its listings: as it decides (here on its own thread), or on
// threads with every listing cut into small parts.
struct ScanWay {
  const char* why;
  unsigned scan_threads;
  ListingCuts cuts;
};
const ScanWay kScanWays[] = {
    {"as the run decides", 0, {}},
    {"every listing cut into parts", 3, ListingCuts{1, 1021}},
};

// What a complete run on a healthy disk leaves in the home directory.
std::map<std::string, std::string> healthy_home() {
  MemoryRun healthy;
  const IndexRunResult result = healthy.run();
  EXPECT_TRUE(result.ok) << result.failure;
  return healthy.home();
}

// Fills the disk after every so many bytes of a run that scans as `way` says:
// the old files stay together, or the new ones are complete.
void disk_full_at_any_byte(const std::map<std::string, std::string>& new_home, const ScanWay& way) {
  std::uint64_t total = 0;
  {
    MemoryRun measure;
    measure.scan_threads = way.scan_threads;
    measure.cuts = way.cuts;
    ASSERT_TRUE(measure.run().ok);
    total = measure.host.disk->bytes_written();
  }
  ASSERT_GT(total, 0u);
  std::set<std::string> failures;
  for (std::uint64_t budget = 0; budget <= total;
       budget += std::max<std::uint64_t>(1, total / 97)) {
    SCOPED_TRACE("full after " + std::to_string(budget) + " of " + std::to_string(total));
    MemoryRun r;
    r.scan_threads = way.scan_threads;
    r.cuts = way.cuts;
    r.host.disk->fill_after(budget);
    const IndexRunResult result = r.run();
    const std::map<std::string, std::string> left = r.home();
    if (result.ok && left.at("tavxh.dat") == new_home.at("tavxh.dat")) {
      // The index and the list are new together; only the go batch may have
      // met the full disk, and it says so.
      EXPECT_TRUE(new_home.at("xh.xdb") == left.at("xh.xdb"));
      EXPECT_TRUE(new_home.at("xh.txt") == left.at("xh.txt"));
    } else if (result.ok) {
      // The new list could not be written: the run said so and indexed the
      // old one, which names no listing.
      EXPECT_EQ(r.old_files.at("tavxh.dat"), left.at("tavxh.dat"));
      EXPECT_EQ("", left.at("xh.xdb"));
      ASSERT_FALSE(result.warnings.empty());
      EXPECT_EQ(0u, result.warnings.back().rfind("tavxh.dat was not rewritten: ", 0));
    } else {
      failures.insert(result.failure.substr(0, result.failure.find(": ")));
      EXPECT_TRUE(r.old_files == left) << result.failure;
    }
    EXPECT_EQ(0u, left.count("tavxh.new"));
    for (const std::string& name : r.host.disk->files_below("/c")) {
      EXPECT_TRUE(name.rfind("WORK/", 0) != 0 || name == "WORK/go.bat" || name == "WORK/4go.bat")
          << name;
    }
  }
  // The sweep met the full disk in each file that the run writes.
  std::string seen;
  for (const std::string& failure : failures) {
    seen += failure + "; ";
  }
  // (The stand-in sort fails with its own code when $$temp meets the full disk.)
  for (const char* file : {"C:\\BBS\\xh.tmp", "C:\\BBS\\xhtxt.tmp", "sortf exited with code 3"}) {
    EXPECT_EQ(1u, failures.count(file)) << file << " not among " << seen;
  }
}

// The old index and name list are told to give back their cached pages before
// the sort takes memory, once, and keep their bytes until the new ones take
// their places; a run without an old index has nothing to give back of it and
// runs as ever.
TEST(IndexRunFaults, TheOldIndexGivesBackItsCachedPagesBeforeTheSort) {
  for (const bool has_old_index : {true, false}) {
    SCOPED_TRACE(has_old_index ? "an old index" : "no old index");
    MemoryRun r;
    if (!has_old_index) {
      ASSERT_EQ(0, r.host.disk->remove("/c/BBS/xh.xdb"));
    }
    std::uint64_t forgets_at_sort = 99;
    std::uint64_t name_list_forgets_at_sort = 99;
    std::optional<std::string> old_at_sort;
    r.before_sort = [&] {
      forgets_at_sort = r.host.disk->cache_forgets("/c/BBS/xh.xdb");
      name_list_forgets_at_sort = r.host.disk->cache_forgets("/c/BBS/xh.txt");
      old_at_sort = r.host.disk->get("/c/BBS/xh.xdb");
    };
    const IndexRunResult result = r.run();
    ASSERT_TRUE(result.ok) << result.failure;
    EXPECT_EQ(has_old_index ? 1u : 0u, forgets_at_sort);
    EXPECT_EQ(1u, name_list_forgets_at_sort);  // the run writes the name list
    EXPECT_EQ(has_old_index ? std::optional<std::string>("OLD INDEX....") : std::nullopt,
              old_at_sort);
    EXPECT_EQ((5 + 300 + 700) * kRecordSize, r.host.disk->get("/c/BBS/xh.xdb").value_or("").size());
  }
}

TEST(IndexRunFaults, TheDiskFullAtAnyByteKeepsTheOldFilesTogether) {
  const std::map<std::string, std::string> new_home = healthy_home();
  ASSERT_NE("the old list\r\n", new_home.at("tavxh.dat"));
  for (const ScanWay& way : kScanWays) {
    SCOPED_TRACE(way.why);
    disk_full_at_any_byte(new_home, way);
  }
}

TEST(IndexRunFaults, AReadErrorWithinAListingKeepsWhatCameBefore) {
  for (const ScanWay& way : kScanWays) {
    SCOPED_TRACE(way.why);
    MemoryRun r;
    r.scan_threads = way.scan_threads;
    r.cuts = way.cuts;
    const std::string listing_bytes = r.host.disk->get("/c/LISTS/TWO.LST").value_or("");
    const std::size_t cut = listing_bytes.find("TWO150");
    r.host.disk->fail_reads_at("/c/LISTS/TWO.LST", cut);
    const IndexRunResult result = r.run();
    ASSERT_TRUE(result.ok) << result.failure;
    // The conference block's line 18 comes into tavxh.dat as a listing path
    // that names nothing here; and the block's second upload pair, "Line 17"
    // and "Line 18", names no files directory that go.bat could change to.
    EXPECT_EQ((std::vector<std::string>{
                  "Line 18: No such file or directory (the host file /c/Line 18); the listing "
                  "was skipped",
                  "C:\\LISTS\\TWO.LST: Input/output error (the listing was indexed up to there)",
                  "listing 0 is left out of go.bat and 4go.bat: its files directory \"18\" does "
                  "not begin with a drive letter and a colon"}),
              result.warnings);
    // The entries before the bad byte are indexed: 5 uploads, 300 and 50.
    EXPECT_EQ((5 + 300 + 50) * kRecordSize, r.home().at("xh.xdb").size());
    // Cut, its parts read at offsets; whole, read from its start.
    EXPECT_EQ(way.scan_threads > 1, r.host.disk->positional_reads("/c/LISTS/TWO.LST") > 0);
  }
}

TEST(IndexRunFaults, MemoryThatRunsOutInAnyThreadFailsTheRunAndKeepsTheOldFiles) {
  // Single-threaded, the listing is read on the run's own thread; cut, its
  // parts are read on the scanning threads.
  for (const ScanWay& way : kScanWays) {
    SCOPED_TRACE(way.why);
    MemoryRun r;
    r.scan_threads = way.scan_threads;
    r.cuts = way.cuts;
    const std::string listing_bytes = r.host.disk->get("/c/LISTS/TWO.LST").value_or("");
    r.host.disk->run_out_of_memory_at("/c/LISTS/TWO.LST", listing_bytes.find("TWO650"));
    const IndexRunResult result = r.run();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.interrupted);
    EXPECT_TRUE(result.failure.starts_with("out of memory")) << result.failure;
    EXPECT_EQ(r.old_files, r.home());  // the old files, and no temporary
  }
}

TEST(IndexRunFaults, AListingTakenAwayAsItIsOpenedIsReadAsItWas) {
  const std::map<std::string, std::string> new_home = healthy_home();
  for (const ScanWay& way : kScanWays) {
    SCOPED_TRACE(way.why);
    MemoryRun r;
    r.scan_threads = way.scan_threads;
    r.cuts = way.cuts;
    r.host.disk->vanish_when_opened("/c/LISTS/TWO.LST");
    const IndexRunResult result = r.run();
    ASSERT_TRUE(result.ok) << result.failure;
    EXPECT_EQ(new_home.at("xh.xdb"), r.home().at("xh.xdb"));
    EXPECT_EQ(new_home.at("xh.txt"), r.home().at("xh.txt"));
    EXPECT_FALSE(r.host.disk->get("/c/LISTS/TWO.LST").has_value());
    EXPECT_EQ(way.scan_threads > 1, r.host.disk->positional_reads("/c/LISTS/TWO.LST") > 0);
  }
}

TEST(IndexRunFaults, ARenameThatFailsKeepsTheOldIndexAndListTogether) {
  struct Case {
    const char* target;
    std::string failure;
  };
  const std::string put_back = "; the files put in place before it were put back";
  const Case cases[] = {
      {"/c/BBS/xh.txt", "C:\\BBS\\xhtxt.tmp -> C:\\BBS\\xh.txt: Input/output error"},
      {"/c/BBS/xh.xdb", "C:\\BBS\\$$temp -> C:\\BBS\\xh.xdb: Input/output error" + put_back},
      {"/c/BBS/tavxh.dat",
       "C:\\BBS\\tavxh.new -> C:\\BBS\\tavxh.dat: Input/output error" + put_back},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    MemoryRun r;
    r.host.disk->fail_renames_to(c.target);
    const IndexRunResult result = r.run();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(c.failure, result.failure);
    const std::map<std::string, std::string> left = r.home();
    EXPECT_TRUE(r.old_files == left)
        << ::testing::PrintToString(r.host.disk->files_below("/c/BBS"));
  }
}

// Between the renames of the new index and of the new list, a second name of
// the old index stands beside them, the old index itself, or an empty file
// where there is none (no hard links, no old index): by it a reader knows that
// the two are changing. It goes once both are in place.
TEST(IndexRunFaults, BetweenItsRenamesTheRunShowsThatTheFilesAreChanging) {
  struct Case {
    const char* what;
    bool links_fail;
    bool old_index;
    std::string second_name;  // what stands at xh.bak as the list is renamed
  } cases[] = {
      {"hard links", false, true, "OLD INDEX...."},
      {"no hard links", true, true, ""},
      {"no old index", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRun r;
    if (c.links_fail) {
      r.host.disk->fail_links();
    }
    if (!c.old_index) {
      ASSERT_EQ(r.host.disk->remove("/c/BBS/xh.xdb"), 0);
    }
    std::optional<std::string> second_name;
    std::optional<std::string> index;
    r.host.disk->when_renamed_to("/c/BBS/tavxh.dat", [&] {
      second_name = r.host.disk->get("/c/BBS/xh.bak");
      index = r.host.disk->get("/c/BBS/xh.xdb");
    });
    const IndexRunResult result = r.run();
    ASSERT_TRUE(result.ok) << result.failure;
    EXPECT_EQ(second_name, c.second_name);
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(*index, "OLD INDEX....");  // the new index was in place by then
    EXPECT_FALSE(r.host.disk->get("/c/BBS/xh.bak").has_value());
    EXPECT_FALSE(r.host.disk->get("/c/BBS/xhtxt.bak").has_value());
  }
}

}  // namespace
}  // namespace tav
