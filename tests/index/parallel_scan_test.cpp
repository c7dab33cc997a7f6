// The index run with its listings scanned side by side: whatever the number of
// threads, the run writes the bytes, makes the progress calls and gives the
// results that one thread gives, under read errors, full disks and stops too.

#include "index/parallel_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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
const std::string kOldIndex = "OLD INDEX....";

// A listing of `entries` entries named PREFIX0 and on, with continuation lines,
// headings and now and then a line longer than a piece.
std::string listing(const std::string& prefix, int entries) {
  std::string text = "NEW FILES\r\n";
  for (int i = 0; i < entries; ++i) {
    text += prefix + std::to_string(i) + ".ZIP  1234  01-01-94  A file\r\n";
    if (i % 3 == 0) {
      text += "   a second line\r\n";
    }
    if (i % 1000 == 7) {
      text += std::string(200, 'L') + "\r\n";
    }
  }
  return text;
}

// One listing in the host's list: its name under C:\LISTS, and its bytes, or
// none when there is no such file.
struct ListingFile {
  std::string name;
  std::optional<std::string> bytes;
};

// Listings of every size around a chunk's, some that do not open, many small
// ones, an empty slot, one cut by a Ctrl-Z, one with a NUL and a lone carriage
// return.
std::vector<ListingFile> many_listings() {
  std::vector<ListingFile> files;
  const int sizes[] = {0, 1, 4095, 4096, 4097, 9000, 3, 12000, 50, 2};
  for (int i = 0; i < 24; ++i) {
    const std::string name = "L" + std::to_string(i) + ".LST";
    if (i % 7 == 5) {
      files.push_back({name, std::nullopt});
      continue;
    }
    files.push_back({name, listing("F" + std::to_string(i) + "X", sizes[i % 10])});
  }
  // More than the listings in flight at once, most of them small.
  for (int i = 0; i < 80; ++i) {
    const std::string name = "S" + std::to_string(i) + ".LST";
    files.push_back({name, i % 9 == 4 ? std::nullopt : std::optional(listing(name, i % 4))});
  }
  files.push_back({"", std::nullopt});
  files.push_back({"CTRLZ.LST", listing("ZA", 5000) + "\x1A" + listing("ZB", 5000)});
  const char odd[] = "NUL.ZIP  1\0 x\r\nCR.ZIP  2\rX\r\n";
  files.push_back({"ODD.LST", std::string(odd, sizeof odd - 1) + listing("ODD", 10)});
  return files;
}

// What a run leaves and says.
struct Outcome {
  IndexRunResult result;
  std::map<std::string, std::string> home;
  std::vector<std::string> calls;
};

struct Fault {
  std::string read_error_in;  // a listing whose reads fail at its middle
  std::uint64_t disk_full_after = UINT64_MAX;
  std::uint64_t stop_at_entry = 0;  // 0: never
};

// Stops the run once the entry of that number has been shown.
class StoppingProgress : public RecordingProgress {
 public:
  StoppingProgress(std::uint64_t stop_at, bool* stop) : stop_at_(stop_at), stop_(stop) {}
  void show_entry(std::string_view base_name, std::uint32_t ref,
                  std::uint64_t found_count) override {
    if (found_count == stop_at_) {
      *stop_ = true;
    }
    RecordingProgress::show_entry(base_name, ref, found_count);
  }

 private:
  std::uint64_t stop_at_;
  bool* stop_;
};

Outcome run(const std::vector<ListingFile>& files, unsigned threads, bool opt_text,
            const Fault& fault = {}) {
  MemoryHost host;
  std::string list;
  for (const ListingFile& file : files) {
    const std::string path = file.name.empty() ? "" : "C:\\LISTS\\" + file.name;
    list += path + std::string(30, ' ') + "D:\\FILES\\  Title\r\n";
    if (file.bytes) {
      host.disk->put("/c/LISTS/" + file.name, *file.bytes, kLongAgo);
    }
  }
  host.disk->put("/c/BBS/tavxh.dat", list, kLongAgo);
  host.disk->put("/c/BBS/xh.xdb", kOldIndex, kLongAgo);
  if (!fault.read_error_in.empty()) {
    const std::string path = "/c/LISTS/" + fault.read_error_in;
    host.disk->fail_reads_at(path, host.disk->get(path).value_or("").size() / 2);
  }
  host.disk->fill_after(fault.disk_full_after);
  const DosFs fs = host.fs();
  FakeSortf sortf(fs, SortOutcome::Sorts);
  bool stop = false;
  StoppingProgress progress(fault.stop_at_entry, &stop);
  IndexRunContext ctx{fs,       "C:\\BBS", IndexRunOptions{opt_text}, ListSource::Current, sortf,
                      "/sortf", progress};
  ctx.scan_threads = threads;
  ctx.stop = [&stop] { return stop; };
  Outcome outcome;
  outcome.result = build_index(ctx);
  for (const std::string& name : host.disk->files_below("/c/BBS")) {
    outcome.home[name] = host.disk->get("/c/BBS/" + name).value_or("");
  }
  outcome.calls = std::move(progress.calls);
  return outcome;
}

void expect_same(const Outcome& one_thread, const Outcome& threaded) {
  EXPECT_EQ(one_thread.result.ok, threaded.result.ok);
  EXPECT_EQ(one_thread.result.failure, threaded.result.failure);
  EXPECT_EQ(one_thread.result.warnings, threaded.result.warnings);
  EXPECT_EQ(one_thread.result.found_count, threaded.result.found_count);
  EXPECT_EQ(one_thread.result.interrupted, threaded.result.interrupted);
  EXPECT_TRUE(one_thread.home == threaded.home);
  EXPECT_TRUE(one_thread.calls == threaded.calls)
      << one_thread.calls.size() << " calls on one thread, " << threaded.calls.size();
}

TEST(ParallelScan, GivesTheBytesCallsAndResultsOfOneThread) {
  const std::vector<ListingFile> files = many_listings();
  const struct {
    const char* why;
    bool opt_text;
    Fault fault;
  } cases[] = {
      {"every listing as it is", true, {}},
      {"without the name list", false, {}},
      {"a read error in the middle of a listing of three chunks", true, {"L15.LST"}},
      {"a read error in the last listing", true, {"ODD.LST"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome one_thread = run(files, 1, c.opt_text, c.fault);
    ASSERT_TRUE(one_thread.result.ok) << one_thread.result.failure;
    ASSERT_GT(one_thread.result.found_count, 3 * ScanChunk::kEntries);
    EXPECT_EQ(c.fault.read_error_in.empty(), one_thread.result.warnings.empty());
    for (unsigned threads : {2u, 8u}) {
      SCOPED_TRACE(threads);
      expect_same(one_thread, run(files, threads, c.opt_text, c.fault));
    }
  }
}

TEST(ParallelScan, AFullDiskFailsTheRunAsOnOneThreadAndKeepsTheOldIndex) {
  const std::vector<ListingFile> files = many_listings();
  const Outcome healthy = run(files, 1, /*opt_text=*/false);
  ASSERT_TRUE(healthy.result.ok) << healthy.result.failure;
  const std::uint64_t records = healthy.home.at("xh.xdb").size();
  for (std::uint64_t budget : {std::uint64_t{0}, records / 3, records - 1}) {
    SCOPED_TRACE(budget);
    const Fault fault{"", budget, 0};
    const Outcome one_thread = run(files, 1, /*opt_text=*/false, fault);
    EXPECT_FALSE(one_thread.result.ok);
    EXPECT_EQ(0u, one_thread.result.failure.rfind("C:\\BBS\\xh.tmp: ", 0))
        << one_thread.result.failure;
    const Outcome threaded = run(files, 4, /*opt_text=*/false, fault);
    EXPECT_EQ(one_thread.result.failure, threaded.result.failure);
    EXPECT_EQ(one_thread.home, threaded.home);
    EXPECT_EQ(kOldIndex, threaded.home.at("xh.xdb"));
  }
}

TEST(ParallelScan, AStopMidwayEndsTheRunAndLeavesNothingOfIt) {
  const std::vector<ListingFile> files = many_listings();
  const Outcome healthy = run(files, 1, /*opt_text=*/true);
  const std::uint64_t total = healthy.result.found_count;
  for (std::uint64_t stop_at :
       {std::uint64_t{1}, std::uint64_t{ScanChunk::kEntries + 1}, total / 2, total}) {
    SCOPED_TRACE(stop_at);
    const Outcome threaded = run(files, 4, /*opt_text=*/true, Fault{"", UINT64_MAX, stop_at});
    EXPECT_FALSE(threaded.result.ok);
    EXPECT_TRUE(threaded.result.interrupted);
    EXPECT_EQ((std::map<std::string, std::string>{{"tavxh.dat", threaded.home.at("tavxh.dat")},
                                                  {"xh.xdb", kOldIndex}}),
              threaded.home);
    // The entries shown are those of one thread, in order, up to about the stop.
    const auto entries_shown = static_cast<std::uint64_t>(
        std::count_if(threaded.calls.begin(), threaded.calls.end(),
                      [](const std::string& c) { return c.starts_with("entry"); }));
    EXPECT_GE(entries_shown, stop_at);
    EXPECT_LE(entries_shown, stop_at + ScanChunk::kEntries);
    ASSERT_LE(threaded.calls.size(), healthy.calls.size());
    const std::size_t shown_calls = threaded.calls.size() - 1;  // the last is "close"
    EXPECT_TRUE(std::equal(threaded.calls.begin(), threaded.calls.begin() + shown_calls,
                           healthy.calls.begin()));
    EXPECT_EQ("close", threaded.calls.back());
  }
}

}  // namespace
}  // namespace tav
