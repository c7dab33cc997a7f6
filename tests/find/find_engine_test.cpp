// A name lookup over a listing read whole, in the parts the index run cuts it
// into and on several threads: the sink sees what one thread reading the
// listing from its start gives it, call for call, however the listing ends.

#include "find/find_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "find/find_fixture.h"
#include "find/match_printer.h"
#include "support/memory_disk.h"
#include "support/test_util.h"

namespace tav::test {
namespace {

// Parts of 512 bytes in listings of 4 KiB and more: the listing is cut into
// hundreds of parts.
constexpr ListingCuts kSmallCuts{4096, 512};
constexpr std::size_t kWrapBytes = 65536;  // what a record keeps of a position: 16 bits

// A listing past several wraps of 64 KiB, with the index records of its
// entries: entries with description lines, lines longer than a piece, NULs,
// bare line feeds, the same name at offsets 64 KiB apart, and records whose
// line has changed since (gone).
struct Listing {
  std::string bytes;
  std::vector<RecordFields> records;
};

Listing listing_of(std::size_t entries) {
  Listing listing;
  std::string& text = listing.bytes;
  text = "               A heading line\r\n=================\r\n";
  unsigned state = 12345;
  const auto next = [&state](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string base = "F" + std::to_string(i % 700);  // names come back 64 KiB on
    listing.records.push_back({base, 0, text.size()});
    const char* const extensions[] = {".ZIP", ".ARJ", "", ".LZH"};
    std::string name = base + extensions[next(4)];
    name.resize(13, ' ');  // the columns of a name and its extension
    text += name + std::to_string(next(90000)) + "  01-02-94  Words " + std::to_string(i) +
            (next(2) == 0 ? "\r\n" : "\n");
    for (unsigned d = next(4); d > 0; --d) {
      text += next(2) == 0 ? "                          | more\r\n" : "   + and\tmore\r\n";
    }
    switch (next(11)) {
      case 0:
        text += std::string(200, '-') + "\r\n";  // longer than a piece
        break;
      case 1:
        text += std::string("A NUL\0 in a line\r\n", 18);
        break;
      case 2:
        listing.records.push_back({"GONE" + std::to_string(i), 0, text.size()});
        text += "CHANGED.ZIP  100  01-01-94  Not the entry indexed\r\n";
        break;
      default:
        break;
    }
  }
  return listing;
}

// What a lookup gives its sink, and then its counts as one last line.
std::vector<std::string> recorded_run(const FindQuery& query, bool wants_entries) {
  RecordingSink sink(wants_entries);
  FindCounts counts;
  std::string err;
  EXPECT_TRUE(find_entries(query, sink, &counts, &err)) << err;
  sink.calls.push_back("matches " + std::to_string(counts.matches) + " gone " +
                       std::to_string(counts.gone) + " errors " +
                       std::to_string(counts.listing_errors));
  return sink.calls;
}

// What a lookup reads before its walk: the listings of C:\BBS\tavxh.dat and
// the candidates in C:\BBS\xh.xdb for the given names.
struct LookupInput {
  std::vector<ListingLine> listings;
  std::vector<NamePattern> patterns;
  Candidates candidates;
};

LookupInput read_lookup_input(const DosFs& fs, const std::vector<std::string>& names,
                              unsigned threads = 1) {
  LookupInput input;
  std::string err;
  EXPECT_TRUE(read_listing_table(fs, "C:\\BBS\\tavxh.dat", &input.listings, &err)) << err;
  for (const std::string& name : names) {
    input.patterns.push_back(*parse_name_pattern(name));
  }
  const std::optional<IndexFile> index = IndexFile::open(fs, "C:\\BBS\\xh.xdb", &err);
  EXPECT_TRUE(index) << err;
  if (index) {
    EXPECT_TRUE(read_candidates(*index, input.patterns, &input.candidates, &err, threads)) << err;
  }
  return input;
}

// What a lookup of `names` over the list and index in C:\BBS on `fs` gives its
// sink, as recorded_run records it.
std::vector<std::string> recorded_lookup(const DosFs& fs, const std::vector<std::string>& names,
                                         bool wants_entries, unsigned threads,
                                         ShowDescription description = ShowDescription::Yes,
                                         ListingCuts cuts = {}) {
  const LookupInput input = read_lookup_input(fs, names, threads);
  FindQuery query{
      fs, input.candidates, input.listings, "C:\\BBS\\tavxh.dat", input.patterns, description};
  query.threads = threads;
  query.cuts = cuts;
  return recorded_run(query, wants_entries);
}

// The candidates of overlapping patterns: each in index order with whether the
// record right before it in the index is the candidate before it (identical
// records side by side form a run only so), and the patterns that cover it.
TEST(Candidates, TellWhichFollowTheOneBeforeAndWhichPatternsCoverThem) {
  MemoryHost host;
  host.disk->put("/c/BBS/tavxh.dat", dir_line("C:\\LISTS\\A.LST", "D:\\FILES\\", "Files") + "\r\n",
                 1700000000);
  host.disk->put("/c/BBS/xh.xdb",
                 index_bytes({{"A1", 0, 10},
                              {"A1", 0, 10 + 65536},
                              {"A2", 0, 20},
                              {"B1", 0, 30},
                              {"BXY", 0, 40},
                              {"C1", 0, 50},
                              {"CXY", 0, 60}}),
                 1700000000);
  const LookupInput input = read_lookup_input(host.fs(), {"A*", "A1*", "C*", "B?"});
  const Candidates& candidates = input.candidates;
  struct Case {
    std::string name;
    bool follows;
    std::vector<std::size_t> patterns;
  };
  // BXY is passed over: "B?" cannot match a base name of three characters.
  const std::vector<Case> expected = {
      {"A1", false, {0, 1}}, {"A1", true, {0, 1}}, {"A2", true, {0}},
      {"B1", true, {3}},     {"C1", false, {2}},   {"CXY", true, {2}},
  };
  ASSERT_EQ(candidates.records.size(), expected.size());
  ASSERT_EQ(candidates.set_starts.size(), candidates.pattern_sets.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const IndexRecord record = decode_record(candidates.records[i].bytes);
    EXPECT_EQ(record.trimmed_name(), expected[i].name);
    EXPECT_EQ(candidates.records[i].follows, expected[i].follows);
    // The last set that starts at or before i covers it.
    std::size_t set = 0;
    while (set + 1 < candidates.set_starts.size() && candidates.set_starts[set + 1] <= i) {
      ++set;
    }
    ASSERT_LT(set, candidates.pattern_sets.size());
    EXPECT_EQ(candidates.pattern_sets[set], expected[i].patterns);
  }
}

// The candidates of a large index, read in pieces on one thread or side by
// side on several: every record that a pattern's range of the index covers
// and whose name field that pattern may match, in index order, each
// following the one before it where their records stand side by side, with
// the patterns that cover it; a read that fails in the middle fails the same
// way on every number of threads. Identical records (runs), names that no
// pattern can match and stretches that no pattern covers lie across the pieces.
TEST(Candidates, ReadInPiecesAreEveryCoveredRecordThatMayMatchInIndexOrder) {
  std::mt19937 random(7);
  std::vector<RecordFields> fields;
  for (std::size_t i = 0; i < 30000; ++i) {
    const std::string name = std::string(1, static_cast<char>('A' + random() % 5)) +
                             std::to_string(random() % (random() % 4 == 0 ? 10 : 100000));
    fields.push_back({name, static_cast<std::uint32_t>(random() % 3), random() % 70000});
  }
  const std::string bytes = index_bytes(fields);
  MemoryHost host;
  host.disk->put("/c/BBS/xh.xdb", bytes, 1700000000);
  const DosFs fs = host.fs();
  const auto parsed = [](const std::vector<std::string>& names) {
    std::vector<NamePattern> patterns;
    for (const std::string& name : names) {
      patterns.push_back(*parse_name_pattern(name));
    }
    return patterns;
  };
  // Each candidate as a line: its bytes, whether it follows, its patterns.
  const auto read = [&](const std::vector<NamePattern>& patterns, unsigned threads) {
    std::string err;
    const std::optional<IndexFile> index = IndexFile::open(fs, "C:\\BBS\\xh.xdb", &err);
    Candidates candidates;
    if (!index || !read_candidates(*index, patterns, &candidates, &err, threads)) {
      return std::vector<std::string>{"failed: " + err};
    }
    EXPECT_EQ(candidates.set_starts.size(), candidates.pattern_sets.size());
    std::vector<std::string> lines;
    std::size_t set = 0;
    for (std::size_t i = 0; i < candidates.records.size(); ++i) {
      while (set + 1 < candidates.set_starts.size() && candidates.set_starts[set + 1] <= i) {
        ++set;
      }
      const Candidate& candidate = candidates.records[i];
      std::string line(reinterpret_cast<const char*>(candidate.bytes.data()), kRecordSize);
      line += candidate.follows ? " follows:" : ":";
      for (const std::size_t p : candidates.pattern_sets.at(set)) {
        line += " " + std::to_string(p);
      }
      lines.push_back(line);
    }
    return lines;
  };
  // The same, record by record over the whole index.
  const auto expected = [&](const std::vector<NamePattern>& patterns) {
    std::vector<std::string> lines;
    std::size_t last = SIZE_MAX;
    for (std::size_t i = 0; i * kRecordSize < bytes.size(); ++i) {
      const std::string record = bytes.substr(i * kRecordSize, kRecordSize);
      std::array<char, kNameWidth> name;
      std::memcpy(name.data(), record.data(), kNameWidth);
      std::string covering;
      bool may_match = false;
      for (std::size_t p = 0; p < patterns.size(); ++p) {
        const IndexLookup lookup = index_lookup(patterns[p]);
        const bool covers =
            lookup.scan_all ||
            std::any_of(lookup.prefixes.begin(), lookup.prefixes.end(), [&](const std::string& f) {
              return std::string_view(name.data(), kNameWidth).starts_with(f.substr(0, kNameWidth));
            });
        if (covers) {
          covering += " " + std::to_string(p);
          may_match = may_match || name_field_may_match(patterns[p], name);
        }
      }
      if (may_match) {
        lines.push_back(record + (last != SIZE_MAX && last + 1 == i ? " follows:" : ":") +
                        covering);
        last = i;
      }
    }
    return lines;
  };
  for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
           {"*"}, {"A*", "A1*", "C?", "D12345"}, {"B1*", "*.ZIP", "E??"}, {"NOSUCH"}}) {
    SCOPED_TRACE(names.front());
    const std::vector<NamePattern> patterns = parsed(names);
    const std::vector<std::string> want = expected(patterns);
    if (names.front() == "NOSUCH") {
      ASSERT_TRUE(want.empty());
    } else {
      ASSERT_GT(want.size(), 100u);
    }
    for (const unsigned threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(read(patterns, threads), want);
    }
  }
  host.disk->fail_reads_at("/c/BBS/xh.xdb", 200000);
  const std::vector<std::string> failed = read(parsed({"*"}), 1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with("failed: ")) << failed[0];
  for (const unsigned threads : {3u, 8u}) {
    EXPECT_EQ(read(parsed({"*"}), threads), failed);
  }
}

class PartsOfAListing : public ::testing::Test {
 protected:
  // Every call the lookup of `names` makes, with `threads` reading the listing
  // `bytes` in parts.
  std::vector<std::string> lookup(const std::string& bytes,
                                  const std::vector<RecordFields>& records,
                                  const std::vector<std::string>& names, bool wants_entries,
                                  ShowDescription description, unsigned threads,
                                  std::uint64_t fail_reads_at = UINT64_MAX) {
    MemoryHost host;
    host.disk->put("/c/LISTS/BIG.LST", bytes, 1700000000);
    if (fail_reads_at != UINT64_MAX) {
      host.disk->fail_reads_at("/c/LISTS/BIG.LST", fail_reads_at);
    }
    host.disk->put("/c/BBS/tavxh.dat",
                   dir_line("C:\\LISTS\\BIG.LST", "D:\\FILES\\", "Files") + "\r\n", 1700000000);
    host.disk->put("/c/BBS/xh.xdb", index_bytes(records), 1700000000);
    return recorded_lookup(host.fs(), names, wants_entries, threads, description, kSmallCuts);
  }
};

// Several listings, each with records that send the lookups of '*' through a
// table read ahead on the threads, one missing, one whose read fails, one that
// is small.
TEST(TablesReadAhead, GiveTheSinkWhatOneThreadReadingInTurnGives) {
  const auto run = [](unsigned threads, ShowDescription description,
                      std::function<bool()> stop = {}) {
    MemoryHost host;
    std::string list;
    std::vector<RecordFields> records;
    for (std::uint32_t ref = 0; ref < 7; ++ref) {
      const std::string name = "L" + std::to_string(ref) + ".LST";
      list += dir_line("C:\\LISTS\\" + name, "D:\\FILES\\", "Files") + "\r\n";
      Listing listing = listing_of(ref == 3 ? 40 : 1000 + 400 * ref);
      for (RecordFields& record : listing.records) {
        record.ref = ref;
        records.push_back(record);
      }
      if (ref == 2) {
        continue;  // missing
      }
      host.disk->put("/c/LISTS/" + name, listing.bytes, 1700000000);
      if (ref == 5) {
        host.disk->fail_reads_at("/c/LISTS/" + name, listing.bytes.size() / 2);
      }
    }
    host.disk->put("/c/BBS/tavxh.dat", list, 1700000000);
    host.disk->put("/c/BBS/xh.xdb", index_bytes(records), 1700000000);
    const DosFs fs = host.fs();
    const LookupInput input = read_lookup_input(fs, {"*"});
    FindQuery query{
        fs, input.candidates, input.listings, "C:\\BBS\\tavxh.dat", input.patterns, description};
    query.threads = threads;
    // The larger listings cut, the others read whole, side by side.
    query.cuts = ListingCuts{250000, 4096};
    query.stop = std::move(stop);
    return recorded_run(query, true);
  };
  for (const ShowDescription description : {ShowDescription::No, ShowDescription::Yes}) {
    const std::vector<std::string> one = run(1, description);
    ASSERT_GT(one.size(), 5000u);
    for (unsigned threads : {2u, 5u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(run(threads, description), one);
    }
  }
}

TEST(TablesReadAhead, AStopWhileTheyAreReadEndsTheLookupWithNothingFound) {
  // Asked on the caller's thread alone, between the batches of listings: a
  // stop from its first or its second look ends the lookup before the walk.
  MemoryHost host;
  std::string list;
  std::vector<RecordFields> records;
  for (std::uint32_t ref = 0; ref < 40; ++ref) {
    const std::string name = "L" + std::to_string(ref) + ".LST";
    list += dir_line("C:\\LISTS\\" + name, "D:\\FILES\\", "Files") + "\r\n";
    Listing listing = listing_of(800);
    for (RecordFields& record : listing.records) {
      record.ref = ref;
      records.push_back(record);
    }
    host.disk->put("/c/LISTS/" + name, listing.bytes, 1700000000);
  }
  host.disk->put("/c/BBS/tavxh.dat", list, 1700000000);
  host.disk->put("/c/BBS/xh.xdb", index_bytes(records), 1700000000);
  const DosFs fs = host.fs();
  const LookupInput input = read_lookup_input(fs, {"*"});
  std::string err;
  for (const int stop_at : {1, 2}) {
    SCOPED_TRACE(stop_at);
    int asked = 0;
    bool on_other_thread = false;
    const std::thread::id caller = std::this_thread::get_id();
    FindQuery query{fs,
                    input.candidates,
                    input.listings,
                    "C:\\BBS\\tavxh.dat",
                    input.patterns,
                    ShowDescription::No};
    query.threads = 3;
    query.stop = [&] {
      on_other_thread = on_other_thread || std::this_thread::get_id() != caller;
      return ++asked >= stop_at;
    };
    RecordingSink sink(true);
    FindCounts counts;
    EXPECT_TRUE(find_entries(query, sink, &counts, &err)) << err;
    EXPECT_EQ(sink.calls, std::vector<std::string>{});
    EXPECT_EQ(counts.matches, 0u);
    EXPECT_EQ(asked, stop_at);
    EXPECT_FALSE(on_other_thread);
  }
}

TEST_F(PartsOfAListing, ThreadsGiveTheSinkWhatOneThreadGives) {
  const Listing listing = listing_of(3000);
  ASSERT_GT(listing.bytes.size(), 3 * 65536u);
  std::string ended = listing.bytes;
  ended[ended.size() / 2] = '\x1A';  // the text ends in a middle part
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
    std::uint64_t fail_reads_at = UINT64_MAX;
  } cases[] = {
      {"every name", listing.bytes, {"*"}},
      {"names and extensions", listing.bytes, {"F1*.ZIP", "F2?", "GONE*", "*.LZH"}},
      {"a Ctrl-Z halfway", ended, {"*"}},
      {"a read that fails in a later part", listing.bytes, {"*"}, listing.bytes.size() * 2 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool wants_entries : {true, false}) {
      for (const ShowDescription description : {ShowDescription::No, ShowDescription::Yes}) {
        const std::vector<std::string> one = lookup(c.bytes, listing.records, c.names,
                                                    wants_entries, description, 1, c.fail_reads_at);
        ASSERT_GT(one.size(), 1u);
        for (unsigned threads : {2u, 4u, 7u}) {
          SCOPED_TRACE(threads);
          EXPECT_EQ(lookup(c.bytes, listing.records, c.names, wants_entries, description, threads,
                           c.fail_reads_at),
                    one);
        }
      }
    }
  }
}

TEST_F(PartsOfAListing, EntriesPastACtrlZAreGoneWhicheverPartHoldsThem) {
  const Listing listing = listing_of(3000);
  // The Ctrl-Z at each of a few places, the first part's edge among them.
  for (const std::size_t at :
       {std::size_t{511}, std::size_t{512}, listing.bytes.size() / 3, listing.bytes.size() - 600}) {
    SCOPED_TRACE(at);
    std::string ended = listing.bytes;
    ended[at] = '\x1A';
    const std::vector<std::string> calls =
        lookup(ended, listing.records, {"*"}, true, ShowDescription::No, 4);
    std::size_t found = 0;
    for (const std::string& call : calls) {
      if (call.starts_with("found ")) {
        ++found;
        const std::uint64_t position = std::stoull(call.substr(call.find('@') + 1));
        EXPECT_LT(position, at) << call;
      }
    }
    std::size_t before = 0;
    for (const RecordFields& record : listing.records) {
      before += record.position < at && !record.name.starts_with("GONE");
    }
    // The entry cut short by the Ctrl-Z still stands, as its first piece.
    EXPECT_GE(found + 1, before);
    EXPECT_LE(found, before);
    EXPECT_EQ(calls, lookup(ended, listing.records, {"*"}, true, ShowDescription::No, 1));
  }
}

// The same listings on a disk in memory, which has no mappings to give, and on
// the host's disk, which maps the listings held whole (on POSIX): the sink sees the same
// calls, whether the lines are printed or only counted, on one thread or more.
TEST(HeldListings, MappedGiveTheSinkWhatListingsReadIntoMemoryGive) {
  MemoryHost memory;
  MappedDrive mapped;
  std::string list;
  std::vector<RecordFields> records;
  for (std::uint32_t ref = 0; ref < 4; ++ref) {
    const std::string name = "L" + std::to_string(ref) + ".LST";
    list += dir_line("C:\\LISTS\\" + name, "D:\\FILES\\", "Files") + "\r\n";
    std::string bytes = listing_of(1200 + 500 * ref).bytes;
    for (RecordFields record : listing_of(1200 + 500 * ref).records) {
      record.ref = ref;
      records.push_back(record);
    }
    if (ref == 3) {
      bytes[bytes.size() * 3 / 4] = '\x1A';  // the text ends before the file
    }
    memory.disk->put("/c/LISTS/" + name, bytes, 1700000000);
    mapped.put("LISTS/" + name, bytes);
  }
  for (const auto& [path, bytes] : {std::pair<std::string, std::string>{"BBS/tavxh.dat", list},
                                    {"BBS/xh.xdb", index_bytes(records)}}) {
    memory.disk->put("/c/" + path, bytes, 1700000000);
    mapped.put(path, bytes);
  }
  const DosFs memory_fs = memory.fs();
  const auto run = [](const DosFs& fs, bool wants_entries, ShowDescription description,
                      unsigned threads) {
    return recorded_lookup(fs, {"*", "F1*.ZIP"}, wants_entries, threads, description);
  };
  for (const bool wants_entries : {true, false}) {
    for (const ShowDescription description : {ShowDescription::No, ShowDescription::Yes}) {
      for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(wants_entries) + " " +
                     std::to_string(description == ShowDescription::Yes) + " " +
                     std::to_string(threads));
        const std::vector<std::string> read = run(memory_fs, wants_entries, description, threads);
        ASSERT_GT(read.size(), wants_entries ? 5000u : 1000u);  // the gone entries among them
        EXPECT_EQ(run(mapped.fs, wants_entries, description, threads), read);
      }
    }
  }
}

// A listing of random entries over several parts: lines ending in CR LF or in
// a line feed alone, lines about as long as a piece or longer, description
// lines, a name that comes back at an offset 64 KiB on (its run takes more
// than one line), records whose line is gone, and as asked a NUL, a Ctrl-Z, a
// lone carriage return or no line end at the end of the file.
Listing random_listing(unsigned seed, const std::string& oddity) {
  std::mt19937 random(seed);
  const auto pick = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  Listing listing;
  std::string& text = listing.bytes;
  text = "Filename        Size    Date    Description\r\n";
  std::vector<std::pair<std::string, std::uint64_t>> again;  // names to come back 64 KiB on
  const char* const extensions[] = {".ZIP", ".ARJ", "", ".LZH", ".TXT"};
  while (text.size() < 700000) {
    while (!again.empty() && text.size() >= again.front().second + kWrapBytes) {
      again.erase(again.begin());  // passed over by a long line
    }
    std::string base = "N" + std::to_string(pick(3000));
    if (!again.empty() && text.size() + 400 > again.front().second + kWrapBytes &&
        text.size() < again.front().second + kWrapBytes) {
      // A filler line up to the offset 64 KiB on, then the same name there.
      const std::size_t fill = again.front().second + kWrapBytes - text.size();
      text += fill >= 3 ? " |" + std::string(fill - 3, '-') + "\n" : std::string(fill, '\n');
      base = again.front().first;
      again.erase(again.begin());
    } else if (pick(200) == 0) {
      again.emplace_back(base, text.size());
    }
    listing.records.push_back({base, 0, text.size()});
    const char* const ends[] = {"\r\n", "\n"};
    std::string name = base + extensions[pick(5)];
    name.resize(13, ' ');
    if (pick(30) == 0) {
      // The name alone on its line: its line end ends the file name.
      text += base + extensions[pick(5)] + ends[pick(2)];
      continue;
    }
    text += name + std::to_string(pick(900000)) + "  01-02-94  Words";
    switch (pick(9)) {
      case 0:
        // As long as a piece, a little shorter or longer.
        text += std::string(130 + pick(40), 'w');
        break;
      case 1:
        text += std::string(300 + pick(30), 'v');  // cut into pieces
        break;
      default:
        break;
    }
    text += ends[pick(2)];
    for (unsigned d = pick(3); d > 0; --d) {
      text += std::string(31, ' ') + "| more" + ends[pick(2)];
    }
    if (pick(40) == 0) {
      listing.records.push_back({"GONE" + std::to_string(pick(100)), 0, text.size()});
      text += "CHANGED.ZIP  100  01-01-94  Not the entry indexed\r\n";
    }
  }
  const std::size_t middle = text.find('\n', text.size() / 2) + 1;
  if (oddity == "nul") {
    text.insert(middle + 3, 1, '\0');
  } else if (oddity == "ctrl-z") {
    text.insert(middle + 5, 1, '\x1A');
  } else if (oddity == "lone cr") {
    text.insert(middle + 7, 1, '\r');
  } else if (oddity == "cr at the end") {
    text += "LAST.ZIP  1  01-01-94  Cut\r";
    listing.records.push_back({"LAST", 0, text.size() - 27});
  } else if (oddity == "no line end") {
    text += "LAST.ZIP  1  01-01-94  Cut";
    listing.records.push_back({"LAST", 0, text.size() - 26});
  }
  return listing;
}

// The same random listings on the host's disk, whose listings are joined with
// their records straight from a view of their bytes, and on a disk in memory,
// which gives no view and has them read by the text reader as the index run
// reads them: the sink sees the same calls.
TEST(MappedJoin, GivesTheSinkWhatTheTextReaderGives) {
  for (const std::string oddity :
       {"", "no line end", "nul", "ctrl-z", "lone cr", "cr at the end"}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(oddity + " " + std::to_string(seed));
      const Listing listing = random_listing(seed, oddity);
      MemoryHost memory;
      MappedDrive mapped;
      const std::string list = dir_line("C:\\LISTS\\L0.LST", "D:\\FILES\\", "Files") + "\r\n";
      for (const auto& [path, bytes] : {std::pair<std::string, std::string>{"BBS/tavxh.dat", list},
                                        {"BBS/xh.xdb", index_bytes(listing.records)},
                                        {"LISTS/L0.LST", listing.bytes}}) {
        memory.disk->put("/c/" + path, bytes, 1700000000);
        mapped.put(path, bytes);
      }
      const DosFs memory_fs = memory.fs();
      const auto run = [](const DosFs& fs, const std::vector<std::string>& names,
                          bool wants_entries, unsigned threads) {
        return recorded_lookup(fs, names, wants_entries, threads, ShowDescription::Yes,
                               ListingCuts{250000, 4096});  // read on all the threads
      };
      for (const std::vector<std::string>& names :
           {std::vector<std::string>{"*"}, std::vector<std::string>{"N1*", "*.ZIP", "GONE*"}}) {
        for (const bool wants_entries : {true, false}) {
          for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(std::to_string(names.size()) + " patterns, entries " +
                         std::to_string(wants_entries) + ", threads " + std::to_string(threads));
            const std::vector<std::string> read = run(memory_fs, names, wants_entries, threads);
            ASSERT_GT(read.size(), wants_entries ? 1000u : 1u);
            EXPECT_EQ(run(mapped.fs, names, wants_entries, threads), read);
          }
        }
      }
    }
  }
}

// One name at the same offset in several wraps of 64 KiB of a listing: its
// records are identical and form one run, whose records take the name's lines
// in turn; a record past the lines is gone, and a line past the records is not
// given. Held in memory or mapped, counted or printed, on one thread or more.
TEST(RunsOfOneName, TakeTheLinesInTurnAndThoseLeftOverAreGone) {
  struct Case {
    std::size_t lines;
    std::size_t records;
  };
  for (const Case c : {Case{1, 1}, Case{3, 3}, Case{3, 5}, Case{4, 2}, Case{1, 3}}) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines, " + std::to_string(c.records) + " records");
    std::string text = "               A heading line\r\n";
    std::vector<RecordFields> records;
    std::size_t fillers = 0;
    const auto filler = [&] {
      records.push_back({"F" + std::to_string(fillers), 0, text.size()});
      text += "F" + std::to_string(fillers++) + ".ZIP     100  01-02-94  Filler\r\n";
    };
    std::vector<std::uint64_t> positions;
    const std::uint64_t offset = 5000;
    for (std::size_t j = 0; j < c.lines; ++j) {
      const std::uint64_t target = offset + j * kWrapBytes;
      while (text.size() + 40 < target) {
        filler();
      }
      text += std::string(target - text.size() - 2, '-') + "\r\n";
      positions.push_back(text.size());
      text += "SAME.ZIP     200  01-02-94  Copy " + std::to_string(j) + "\r\n";
    }
    for (std::size_t r = 0; r < c.records; ++r) {
      records.push_back({"SAME", 0, offset});
    }
    filler();
    MemoryHost memory;
    MappedDrive mapped;
    const std::string list = dir_line("C:\\LISTS\\L0.LST", "D:\\FILES\\", "Files") + "\r\n";
    for (const auto& [path, bytes] : {std::pair<std::string, std::string>{"BBS/tavxh.dat", list},
                                      {"BBS/xh.xdb", index_bytes(records)},
                                      {"LISTS/L0.LST", text}}) {
      memory.disk->put("/c/" + path, bytes, 1700000000);
      mapped.put(path, bytes);
    }
    const DosFs memory_fs = memory.fs();
    const std::size_t taken = std::min(c.lines, c.records);
    const std::size_t gone = c.records - taken;
    for (const DosFs* fs : std::vector<const DosFs*>{&memory_fs, &mapped.fs}) {
      for (const bool wants_entries : {true, false}) {
        for (const unsigned threads : {1u, 3u}) {
          SCOPED_TRACE(std::to_string(fs == &mapped.fs) + " " + std::to_string(wants_entries) +
                       " " + std::to_string(threads));
          const std::vector<std::string> calls =
              recorded_lookup(*fs, {"*"}, wants_entries, threads);
          std::vector<std::string> same;
          std::size_t found = 0;
          std::size_t gone_problems = 0;
          for (const std::string& call : calls) {
            found += call.rfind("found ", 0) == 0 ? 1 : 0;
            if (call.find("[SAME.ZIP]") != std::string::npos) {
              same.push_back(call);
            }
            if (call.rfind("problem ", 0) == 0 && call.find("SAME") != std::string::npos &&
                call.find("is gone") != std::string::npos) {
              ++gone_problems;
            }
          }
          std::vector<std::string> wanted;
          for (std::size_t j = 0; wants_entries && j < taken; ++j) {
            wanted.push_back("found 0 @" + std::to_string(positions[j]) +
                             " [SAME.ZIP] SAME.ZIP     200  01-02-94  Copy " + std::to_string(j));
          }
          EXPECT_EQ(same, wanted);
          EXPECT_EQ(found, wants_entries ? fillers + taken : 0);
          EXPECT_EQ(gone_problems, gone);
          EXPECT_EQ(calls.back(), "matches " + std::to_string(fillers + taken) + " gone " +
                                      std::to_string(gone) + " errors 0");
        }
      }
    }
  }
}

// A lookup over a listing of more entries than one thread's share of the
// tables (the candidates, the probes of each listing, the runs by ref and the
// runs of a listing by offset are each built in parts side by side past tens
// of thousands) and a small second listing, with records whose line is gone
// among them: on several threads the sink sees what it sees on one, and every
// entry is counted once.
TEST(TablesInParts, GiveTheSinkWhatOneThreadGives) {
  std::string big = "Filename        Size    Date    Description\r\n";
  std::vector<RecordFields> records;
  std::size_t entries = 0;
  std::size_t gone = 0;
  for (std::size_t i = 0; i < 140000; ++i) {
    const std::string base = "F" + std::to_string(i * 7919 % 1000003);
    records.push_back({base, 0, big.size()});
    big += base + ".ZIP  " + std::to_string(i) + "  01-02-94  Entry\r\n";
    ++entries;
    if (i % 9000 == 0) {
      records.push_back({"GONE" + std::to_string(i), 0, big.size()});
      big += "   | a description line, where no entry begins\r\n";
      ++gone;
    }
  }
  std::string small;
  for (std::size_t i = 0; i < 40; ++i) {
    records.push_back({"S" + std::to_string(i), 1, small.size()});
    small += "S" + std::to_string(i) + ".ARJ  1  01-02-94  Small\r\n";
    ++entries;
  }
  MemoryHost memory;
  MappedDrive mapped;
  const std::string list = dir_line("C:\\LISTS\\L0.LST", "D:\\FILES\\", "Files") + "\r\n" +
                           dir_line("C:\\LISTS\\L1.LST", "D:\\SMALL\\", "Small") + "\r\n";
  for (const auto& [path, bytes] : {std::pair<std::string, std::string>{"BBS/tavxh.dat", list},
                                    {"BBS/xh.xdb", index_bytes(records)},
                                    {"LISTS/L0.LST", big},
                                    {"LISTS/L1.LST", small}}) {
    memory.disk->put("/c/" + path, bytes, 1700000000);
    mapped.put(path, bytes);
  }
  const DosFs memory_fs = memory.fs();
  for (const DosFs* fs : std::vector<const DosFs*>{&memory_fs, &mapped.fs}) {
    for (const bool wants_entries : {true, false}) {
      SCOPED_TRACE(std::to_string(fs == &mapped.fs) + " " + std::to_string(wants_entries));
      // The large listing read in parts on all the threads.
      const ListingCuts cuts{1 << 20, 1 << 18};
      const std::vector<std::string> alone =
          recorded_lookup(*fs, {"*"}, wants_entries, 1, ShowDescription::No, cuts);
      ASSERT_FALSE(alone.empty());
      EXPECT_EQ(alone.back(), "matches " + std::to_string(entries) + " gone " +
                                  std::to_string(gone) + " errors 0");
      EXPECT_EQ(recorded_lookup(*fs, {"*"}, wants_entries, 4, ShowDescription::No, cuts), alone);
    }
  }
}

// A sink that prints its matches as tavfind does, in one transcript with its
// problems: by found() one match at a time, or by printed() in the texts that
// the threads of a lookup print. It refuses what is written from the match
// `refuse_at` on (counted from 1), and records anything it is asked after that.
class PrintedSink : public FindSink {
 public:
  PrintedSink(PrintForm form, std::size_t refuse_at)
      : printer_(form, ShownAs::Escaped), refuse_at_(refuse_at) {}

  bool found(const FoundEntry& entry) override {
    std::string text;
    printer_.print_found(entry, &text);
    return write(text);
  }
  const EntryPrinter* printer() const override { return &printer_; }
  bool printed(std::string_view text) override {
    ++printed_calls;
    return write(text);
  }
  void problem(const std::string& text) override {
    transcript += (refused ? "after the refusal: problem " : "problem ") + text + "\n";
  }

  std::string transcript;
  std::size_t matches = 0;  // whole matches written
  std::size_t printed_calls = 0;
  bool refused = false;

 private:
  bool write(std::string_view text) {
    transcript += refused ? "after the refusal: " : "";
    transcript.append(text);
    // A match is printed whole, its description lines with it: the first
    // line of one is the line that does not begin with a tab.
    for (const std::string& line : split_lines(std::string(text))) {
      matches += line.empty() || line[0] != '\t' ? 1 : 0;
    }
    refused = refused || matches >= refuse_at_;
    return !refused;
  }

  MatchPrinter printer_;
  std::size_t refuse_at_;
};

// A board of one large listing and a few small ones, in memory or on the
// host's disk (which maps the listings held whole), with gone records, NULs,
// long lines and description lines among its entries.
struct PrintedBoard {
  PrintedBoard() {
    std::string list;
    std::vector<RecordFields> records;
    for (std::uint32_t ref = 0; ref < 3; ++ref) {
      const std::string name = "L" + std::to_string(ref) + ".LST";
      list += dir_line("C:\\LISTS\\" + name, "D:\\FILES\\", "Files") + "\r\n";
      Listing listing = listing_of(ref == 0 ? 14000 : 1500 * ref);
      for (RecordFields& record : listing.records) {
        record.ref = ref;
        records.push_back(record);
      }
      memory.disk->put("/c/LISTS/" + name, listing.bytes, 1700000000);
      mapped.put("LISTS/" + name, listing.bytes);
    }
    for (const auto& [path, bytes] : {std::pair<std::string, std::string>{"BBS/tavxh.dat", list},
                                      {"BBS/xh.xdb", index_bytes(records)}}) {
      memory.disk->put("/c/" + path, bytes, 1700000000);
      mapped.put(path, bytes);
    }
  }

  MemoryHost memory;
  MappedDrive mapped;
};

struct PrintedRun {
  std::string transcript;  // with the counts as its last line
  std::size_t printed_calls = 0;
  std::size_t stop_asks = 0;
  bool asked_off_the_caller = false;
};

PrintedRun printed_run(const DosFs& fs, const std::vector<std::string>& names, PrintForm form,
                       ShowDescription description, unsigned threads,
                       std::size_t refuse_at = SIZE_MAX, std::size_t stop_at = SIZE_MAX) {
  const LookupInput input = read_lookup_input(fs, names);
  FindQuery query{
      fs, input.candidates, input.listings, "C:\\BBS\\tavxh.dat", input.patterns, description};
  query.threads = threads;
  PrintedRun run;
  const std::thread::id caller = std::this_thread::get_id();
  query.stop = [&] {
    run.asked_off_the_caller = run.asked_off_the_caller || std::this_thread::get_id() != caller;
    return ++run.stop_asks >= stop_at;
  };
  PrintedSink sink(form, refuse_at);
  FindCounts counts;
  std::string err;
  EXPECT_TRUE(find_entries(query, sink, &counts, &err)) << err;
  run.transcript = sink.transcript + "matches " + std::to_string(counts.matches) + " gone " +
                   std::to_string(counts.gone) + " errors " +
                   std::to_string(counts.listing_errors) + "\n";
  run.printed_calls = sink.printed_calls;
  return run;
}

// The threads of a lookup print the matches of parts of the records, and the
// caller writes their texts in index order, with the problems where they come
// when one thread prints every match in turn: the same bytes, in lines or in
// JSON, with description lines or without, held in memory or mapped.
TEST(PrintedLookup, ThreadsPrintTheBytesOfOneThreadInTheSameOrder) {
  const PrintedBoard board;
  const DosFs memory_fs = board.memory.fs();
  for (const DosFs* fs : {&memory_fs, &board.mapped.fs}) {
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"*"}, std::vector<std::string>{"F1*.ZIP", "GONE*", "*.LZH"}}) {
      for (const PrintForm form : {PrintForm::Lines, PrintForm::Json}) {
        for (const ShowDescription description : {ShowDescription::No, ShowDescription::Yes}) {
          SCOPED_TRACE(std::to_string(fs == &board.mapped.fs) + " " + names[0] + " " +
                       std::to_string(form == PrintForm::Json) + " " +
                       std::to_string(description == ShowDescription::Yes));
          const PrintedRun one = printed_run(*fs, names, form, description, 1);
          EXPECT_EQ(one.printed_calls, 0u);
          EXPECT_NE(one.transcript.find("is gone"), std::string::npos);
          for (const unsigned threads : {2u, 3u, 7u}) {
            SCOPED_TRACE(threads);
            const PrintedRun several = printed_run(*fs, names, form, description, threads);
            EXPECT_GT(several.printed_calls, 0u);  // the threads printed
            EXPECT_EQ(several.transcript, one.transcript);
          }
        }
      }
    }
  }
}

// A stop is asked on the caller's thread alone, before the same records as
// when one thread walks them: the lookup ends after the same whole matches.
TEST(PrintedLookup, AStopEndsTheThreadsAfterTheMatchesOneThreadPrints) {
  const PrintedBoard board;
  for (const std::size_t stop_at : {1u, 2u, 4u}) {
    SCOPED_TRACE(stop_at);
    const PrintedRun one = printed_run(board.mapped.fs, {"*"}, PrintForm::Lines,
                                       ShowDescription::Yes, 1, SIZE_MAX, stop_at);
    ASSERT_EQ(one.stop_asks, stop_at);
    for (const unsigned threads : {2u, 3u, 7u}) {
      SCOPED_TRACE(threads);
      const PrintedRun several = printed_run(board.mapped.fs, {"*"}, PrintForm::Lines,
                                             ShowDescription::Yes, threads, SIZE_MAX, stop_at);
      EXPECT_EQ(several.transcript, one.transcript);
      EXPECT_EQ(several.stop_asks, stop_at);
      EXPECT_FALSE(several.asked_off_the_caller);
    }
  }
}

// A sink that refuses a write ends the lookup: nothing is asked of it after,
// and what it took is whole matches, those that one thread prints first.
TEST(PrintedLookup, ARefusedWriteEndsTheThreadsAfterAWholeMatch) {
  const PrintedBoard board;
  const PrintedRun whole =
      printed_run(board.mapped.fs, {"*"}, PrintForm::Lines, ShowDescription::Yes, 1);
  for (const std::size_t refuse_at : {1u, 700u, 9000u}) {
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::to_string(refuse_at) + " " + std::to_string(threads));
      const PrintedRun refused = printed_run(board.mapped.fs, {"*"}, PrintForm::Lines,
                                             ShowDescription::Yes, threads, refuse_at);
      const std::string taken = refused.transcript.substr(0, refused.transcript.rfind("matches "));
      EXPECT_EQ(taken.find("after the refusal"), std::string::npos);
      ASSERT_LT(taken.size(), whole.transcript.size());
      EXPECT_EQ(whole.transcript.compare(0, taken.size(), taken), 0);
      // It ends where a match ends: the next line of the whole is another's.
      ASSERT_EQ(taken.back(), '\n');
      EXPECT_NE(whole.transcript[taken.size()], '\t');
      EXPECT_GE(std::count(taken.begin(), taken.end(), '\n'),
                static_cast<std::ptrdiff_t>(refuse_at));
    }
  }
}

}  // namespace
}  // namespace tav::test
