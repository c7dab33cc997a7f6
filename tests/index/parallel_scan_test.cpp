// The index run with its listings scanned side by side, and large listings cut
// into parts that are scanned side by side: whatever the number of threads and
// wherever the cuts fall, the run writes the bytes, makes the progress calls and
// gives the results that one thread gives, under read errors, full disks and
// stops too.

#include "index/parallel_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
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
  std::uint64_t positional_reads = 0;  // of the listings: their parts' reads
};

struct Fault {
  std::string read_error_in = "";  // a listing whose reads fail at its middle
  std::uint64_t disk_full_after = UINT64_MAX;
  std::uint64_t stop_at_entry = 0;  // 0: never
  // Where in read_error_in the reads fail, when not at its middle.
  std::optional<std::uint64_t> read_error_at = std::nullopt;
  std::string vanishing = "";  // a listing taken away as it is opened
};

// Every listing cut, and into parts of `part_bytes`.
ListingCuts cut_into(std::uint64_t part_bytes) { return ListingCuts{1, part_bytes}; }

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
            const Fault& fault = {}, ListingCuts cuts = {}) {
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
    host.disk->fail_reads_at(
        path, fault.read_error_at.value_or(host.disk->get(path).value_or("").size() / 2));
  }
  if (!fault.vanishing.empty()) {
    host.disk->vanish_when_opened("/c/LISTS/" + fault.vanishing);
  }
  host.disk->fill_after(fault.disk_full_after);
  const DosFs fs = host.fs();
  FakeSortf sortf(fs, SortOutcome::Sorts);
  bool stop = false;
  StoppingProgress progress(fault.stop_at_entry, &stop);
  const IndexRunContext ctx{
      .fs = fs,
      .home_dir = "C:\\BBS",
      .options = IndexRunOptions{.opt_text = opt_text},
      .list_source = ListSource::Current,
      .runner = sortf,
      .sortf_program = "/sortf",
      .progress = progress,
      .stop = [&stop] { return stop; },
      .scan_threads = threads,
      .listing_cuts = cuts,
  };
  Outcome outcome;
  outcome.result = build_index(ctx);
  for (const ListingFile& file : files) {
    if (!file.name.empty()) {
      outcome.positional_reads += host.disk->positional_reads("/c/LISTS/" + file.name);
    }
  }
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
      {"a read error in the middle of a listing of three chunks",
       true,
       {.read_error_in = "L15.LST"}},
      {"a read error in the last listing", true, {.read_error_in = "ODD.LST"}},
      {"a listing taken away as it is opened", true, {.vanishing = "L13.LST"}},
  };
  // No listing cut; the larger ones cut, the others whole; every one cut.
  const ListingCuts cuts[] = {{}, {100000, 30011}, cut_into(997)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Outcome one_thread = run(files, 1, c.opt_text, c.fault);
    ASSERT_TRUE(one_thread.result.ok) << one_thread.result.failure;
    ASSERT_GT(one_thread.result.found_count, 3 * ScanChunk::kEntries);
    // The listings that are not there are told of too (and must come in the
    // same order from the threads).
    const auto read_errors = std::count_if(
        one_thread.result.warnings.begin(), one_thread.result.warnings.end(),
        [](const std::string& w) { return w.ends_with("(the listing was indexed up to there)"); });
    EXPECT_EQ(c.fault.read_error_in.empty() ? 0 : 1, read_errors);
    EXPECT_EQ(0u, one_thread.positional_reads);
    for (const ListingCuts& cut : cuts) {
      SCOPED_TRACE("cut at " + std::to_string(cut.listing_bytes) + " into parts of " +
                   std::to_string(cut.part_bytes));
      for (unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        const Outcome threaded = run(files, threads, c.opt_text, c.fault, cut);
        expect_same(one_thread, threaded);
        EXPECT_EQ(cut.part_bytes<100000, threaded.positional_reads> 0);
      }
    }
  }
}

// Listings of one kind of text: what a cut may fall in or next to.
std::string entry(int i) { return "E" + std::to_string(i) + ".ZIP  1234  01-01-94  A file"; }

std::string lines_of(int count, const std::string& line_end) {
  std::string text = "NEW FILES" + line_end;
  for (int i = 0; i < count; ++i) {
    text += entry(i) + line_end;
    if (i % 4 == 1) {
      text += "   a second line" + line_end;
    }
  }
  return text;
}

// Lines of `chars` characters, each a run of entries padded to whole pieces:
// every piece of them is an entry, at an offset inside the line.
std::string long_lines(int count, std::size_t chars) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string line;
    for (int j = 0; line.size() < chars; ++j) {
      std::string head = entry(i * 1000 + j);
      head.resize(kListingPieceChars, '.');
      line += head;
    }
    line.resize(chars);
    text += line + "\r\n" + entry(i) + "\r\n";
  }
  return text;
}

// `text` with the byte at `at` (in range) made `c`.
std::string with_byte(std::string text, std::size_t at, char c) {
  text.at(at) = c;
  return text;
}

// The offset at which part k of `text` begins, cut into parts of `part_bytes`,
// or its size when it has no line of its own: right after the first line feed
// from k * part_bytes - 1 on.
std::size_t part_start(const std::string& text, std::size_t k, std::size_t part_bytes) {
  if (k == 0) {
    return 0;
  }
  const std::size_t lf = text.find('\n', k * part_bytes - 1);
  return lf == std::string::npos ? text.size() : lf + 1;
}

// The texts of one cut listing, each for the size of its parts, and where the
// reads of it fail, when they do.
struct CutCase {
  const char* why;
  std::function<std::string(std::size_t part_bytes)> text;
  std::function<std::optional<std::size_t>(const std::string&, std::size_t)> read_error_at =
      [](const std::string&, std::size_t) { return std::nullopt; };
};

const std::vector<CutCase>& cut_cases() {
  static const std::vector<CutCase> cases = [] {
    const std::string crlf = lines_of(240, "\r\n");
    const std::string big = lines_of(2000, "\r\n");  // offsets past 65535
    std::vector<CutCase> c;
    c.push_back({"CR LF lines", [=](std::size_t) { return crlf; }});
    c.push_back({"LF lines", [](std::size_t) { return lines_of(240, "\n"); }});
    c.push_back({"offsets past 65535", [=](std::size_t) { return big; }});
    c.push_back({"lines longer than a part", [](std::size_t) { return long_lines(6, 2000); }});
    c.push_back({"a Ctrl-Z in the first part", [=](std::size_t part) {
                   return with_byte(crlf, std::min(part / 2, crlf.size() - 1), '\x1A');
                 }});
    c.push_back({"a Ctrl-Z in the middle",
                 [=](std::size_t) { return with_byte(crlf, crlf.size() / 2, '\x1A'); }});
    c.push_back({"a Ctrl-Z in the last part",
                 [=](std::size_t) { return with_byte(crlf, crlf.size() - 5, '\x1A'); }});
    c.push_back({"a Ctrl-Z where the second part begins", [=](std::size_t part) {
                   return with_byte(crlf, std::min(part_start(crlf, 1, part), crlf.size() - 1),
                                    '\x1A');
                 }});
    c.push_back({"a Ctrl-Z at the nominal edge of the third part", [=](std::size_t part) {
                   return with_byte(crlf, std::min(2 * part, crlf.size() - 1), '\x1A');
                 }});
    c.push_back({"a Ctrl-Z for the line feed before the second part", [=](std::size_t part) {
                   return with_byte(crlf, std::min(part_start(crlf, 1, part), crlf.size()) - 1,
                                    '\x1A');
                 }});
    c.push_back(
        {"bare carriage returns, also right before each nominal edge", [=](std::size_t part) {
           std::string text = crlf;
           for (std::size_t at = part - 1; at < text.size(); at += part) {
             text[at] = '\r';
           }
           for (std::size_t at = 7; at < text.size(); at += 61) {
             text[at] = '\r';
           }
           return text;
         }});
    c.push_back({"carriage returns in runs and at line ends",
                 [](std::size_t) { return lines_of(200, "\r\r\r\n") + "\r\r"; }});
    c.push_back(
        {"NULs in lines, in runs and right before each nominal edge", [=](std::size_t part) {
           std::string text = crlf;
           for (std::size_t at = part - 1; at < text.size(); at += part) {
             text[at] = '\0';
           }
           text.replace(text.size() / 3, 300, std::string(300, '\0'));
           for (std::size_t at = 2; at < text.size(); at += 97) {
             text[at] = '\0';
           }
           return text;
         }});
    c.push_back({"an empty last line", [=](std::size_t) { return crlf + "\r\n"; }});
    c.push_back({"no line feed at the end", [=](std::size_t) { return crlf + entry(7); }});
    c.push_back({"a carriage return at the end", [=](std::size_t) { return crlf + "X.ZIP 1\r"; }});
    c.push_back({"no line feed at all", [](std::size_t) { return lines_of(100, "\r"); }});
    c.push_back({"one line feed, first", [](std::size_t) { return "\n" + lines_of(100, "\r"); }});
    c.push_back({"one line feed, last", [](std::size_t) { return lines_of(100, "\r") + "\n"; }});
    c.push_back({"nothing", [](std::size_t) { return std::string(); }});
    c.push_back({"one entry without a line feed", [](std::size_t) { return entry(1); }});
    c.push_back({"a read error in a middle part", [=](std::size_t) { return crlf; },
                 [](const std::string& text, std::size_t) { return text.size() / 2; }});
    c.push_back(
        {"a read error where the second part begins", [=](std::size_t) { return crlf; },
         [](const std::string& text, std::size_t part) { return part_start(text, 1, part); }});
    c.push_back({"a read error where the second part looks for its start",
                 [=](std::size_t) { return crlf; },
                 [](const std::string&, std::size_t part) { return part - 1; }});
    c.push_back({"a read error in the first byte", [=](std::size_t) { return crlf; },
                 [](const std::string&, std::size_t) { return 0; }});
    c.push_back({"a read error in the last part", [=](std::size_t) { return big; },
                 [](const std::string& text, std::size_t) { return text.size() - 3; }});
    return c;
  }();
  return cases;
}

TEST(ParallelScan, ACutListingGivesTheBytesCallsAndResultsOfOneThread) {
  for (const CutCase& c : cut_cases()) {
    SCOPED_TRACE(c.why);
    for (std::size_t part : {1, 2, 3, 64, 158, 159, 160, 161, 1000, 4099, 70000}) {
      const std::string text = c.text(part);
      // Some ten thousand parts at most: one test, not a marathon.
      if (text.size() / part > 10000) {
        continue;
      }
      SCOPED_TRACE("parts of " + std::to_string(part) + " of " + std::to_string(text.size()));
      const std::vector<ListingFile> files = {{"ONE.LST", text}};
      Fault fault;
      if (const std::optional<std::size_t> at = c.read_error_at(text, part)) {
        fault.read_error_in = "ONE.LST";
        fault.read_error_at = std::min(*at, text.size() - 1);  // one part: its last byte
      }
      const Outcome one_thread = run(files, 1, /*opt_text=*/true, fault);
      ASSERT_TRUE(one_thread.result.ok) << one_thread.result.failure;
      EXPECT_EQ(fault.read_error_at.has_value(), !one_thread.result.warnings.empty());
      for (unsigned threads : {2u, 5u}) {
        SCOPED_TRACE(threads);
        const Outcome threaded = run(files, threads, /*opt_text=*/true, fault, cut_into(part));
        expect_same(one_thread, threaded);
        // It was cut: its parts were read at offsets.
        EXPECT_EQ(text.size() > part, threaded.positional_reads > 0);
      }
    }
  }
}

// What a scan of one listing wrote and showed, and its result.
struct Scanned {
  ScanResult result;
  std::string records, names;
  std::vector<std::string> calls;
  bool operator==(const Scanned&) const = default;
};

// Scans the listing that `reader` reads, on this thread or cut into parts of
// `part_bytes` on `threads` threads.
Scanned scan_one(TextReader reader, unsigned threads, std::uint64_t part_bytes) {
  MemoryHost host;
  host.disk->make_dirs("/c/BBS");
  const DosFs fs = host.fs();
  std::string err;
  std::optional<FileWriter> index = fs.create_new("C:\\BBS\\I", WriteMode::Binary, &err);
  std::optional<FileWriter> names = fs.create_new("C:\\BBS\\N", WriteMode::Binary, &err);
  EXPECT_TRUE(index && names) << err;
  RecordingProgress progress;
  ScanOutput out(*index, &*names, progress);
  Scanned scanned;
  if (threads == 1) {
    scanned.result = scan_listing(std::move(reader), "C:\\L.LST", out, &err);
  } else {
    ParallelScan scan(threads, /*with_names=*/true, cut_into(part_bytes));
    scan.add("C:\\L.LST", 0, std::move(reader));
    scanned.result = scan.finish_oldest(out, &err);
  }
  EXPECT_TRUE(index->close(&err) && names->close(&err)) << err;
  scanned.records = host.disk->get("/c/BBS/I").value_or("?");
  scanned.names = host.disk->get("/c/BBS/N").value_or("?");
  scanned.calls = std::move(progress.calls);
  return scanned;
}

TEST(ParallelScan, AListingThatGrowsOrShrinksAfterItsOpenIsReadAsOneThreadReadsIt) {
  const std::string text = lines_of(300, "\r\n");
  const std::size_t middle = text.find("E150.ZIP");
  const struct {
    const char* why;
    std::string bytes;
    std::uint64_t size_at_open;
  } cases[] = {
      {"lines added", text + lines_of(50, "\r\n"), text.size()},
      {"a line that goes on", text.substr(0, middle + 3), middle + 3},  // cut in its name
      {"cut short in a line", text.substr(0, middle + 3), text.size()},
      {"cut short at a line's end", text.substr(0, middle), text.size()},
      {"emptied", "", text.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto reader = [&] {
      return TextReader(TextReader::input_of_bytes(c.bytes, c.size_at_open), "C:\\L.LST");
    };
    const Scanned one_thread = scan_one(reader(), 1, 0);
    EXPECT_EQ(ScanResult::Scanned, one_thread.result);
    for (std::uint64_t part : {1, 100, 1000}) {
      SCOPED_TRACE(part);
      EXPECT_TRUE(one_thread == scan_one(reader(), 3, part));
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
    const Fault fault{.disk_full_after = budget};
    const Outcome one_thread = run(files, 1, /*opt_text=*/false, fault);
    EXPECT_FALSE(one_thread.result.ok);
    EXPECT_EQ(0u, one_thread.result.failure.rfind("C:\\BBS\\xh.tmp: ", 0))
        << one_thread.result.failure;
    for (const ListingCuts& cuts : {ListingCuts{}, cut_into(1013)}) {
      const Outcome threaded = run(files, 4, /*opt_text=*/false, fault, cuts);
      EXPECT_EQ(one_thread.result.failure, threaded.result.failure);
      EXPECT_EQ(one_thread.home, threaded.home);
      EXPECT_EQ(kOldIndex, threaded.home.at("xh.xdb"));
    }
  }
}

TEST(ParallelScan, AStopMidwayEndsTheRunAndLeavesNothingOfIt) {
  const struct {
    const char* why;
    std::vector<ListingFile> files;
    ListingCuts cuts;
  } hosts[] = {
      {"many listings", many_listings(), {}},
      {"one listing in parts", {{"ONE.LST", listing("ONE", 30000)}}, cut_into(4096)},
  };
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.why);
    const Outcome healthy = run(h.files, 1, /*opt_text=*/true);
    const std::uint64_t total = healthy.result.found_count;
    ASSERT_GT(total, 3 * ScanChunk::kEntries);
    for (std::uint64_t stop_at :
         {std::uint64_t{1}, std::uint64_t{ScanChunk::kEntries + 1}, total / 2, total}) {
      SCOPED_TRACE(stop_at);
      const Outcome threaded =
          run(h.files, 4, /*opt_text=*/true, Fault{.stop_at_entry = stop_at}, h.cuts);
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
}

}  // namespace
}  // namespace tav
