// tavfind --text and --since, read two ways: the places where a match may lie
// looked for first in the raw bytes of each buffer, and every line through the
// matcher. Over many random listings, heavy in the bytes that make the text
// differ from the bytes (carriage returns, NULs, Ctrl-Zs, lines longer than a
// piece) and in the bytes that the places are found by ('-', '/', digits, the
// words in both cases), with read errors and parts cut small, the sink sees the
// same calls from both.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "find/entry_search.h"
#include "find/find_fixture.h"
#include "support/memory_disk.h"

namespace tav::test {
namespace {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  unsigned below(unsigned n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<unsigned>(state_ % n);
  }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

// The words the listings hold and the searches ask for, in both cases: the
// CP437 letters among them fold as ASCII ones do.
const char* const kWords[] = {"modem",
                              "MODEM",
                              "Modem",
                              "mOdEm",
                              "dem",
                              "zip",
                              "ZIP",
                              "b\x81r",
                              "B\x9AR",
                              "\x87"
                              "a",
                              "\x80"
                              "A",
                              "door",
                              "mo",
                              "x",
                              "1-2-95",
                              "a-b",
                              "10/10/10"};
const char* const kDates[] = {"03-03-94",   "1/5/1994", "2001-12-24", "12-31-79", "13-01-95",
                              "11/30/2003", "1-1-80",   "02-30-99",   "1-2-3",    "2001/12/24",
                              "12-01/95",   "9-9-2009", "-1-95",      "1-01-00",  "12/31/99"};

// Bytes for the lines of noise, weighted to those that matter here.
char noise_byte(Random& random) {
  static const char kBytes[] = " \t\t\r\n\0--//0123456789mMoOdDeEzZ\x81\x9A\x87\x80|.aX";
  return kBytes[random.below(sizeof kBytes - 1)];
}

// How much of what the text does not give as it stands a listing holds: none,
// now and then, or much.
enum class Dirt { None, Some, Much };

std::string line_end(Random& random, Dirt dirt) {
  const unsigned r = random.below(dirt == Dirt::None ? 38 : dirt == Dirt::Some ? 400 : 40);
  return r < 30 ? "\r\n" : r < 38 ? "\n" : r % 2 == 0 ? "\r" : "\r\r\n";
}

std::string words(Random& random, unsigned count) {
  std::string text;
  for (unsigned i = 0; i < count; ++i) {
    text += random.below(3) == 0 ? "\t" : " ";
    text += random.below(4) == 0 ? random.pick(kDates) : random.pick(kWords);
  }
  return text;
}

// One line of a listing, line end and all.
std::string listing_line(Random& random, Dirt dirt) {
  const unsigned kind = random.below(dirt == Dirt::None ? 16 : dirt == Dirt::Some ? 17 : 20);
  std::string line;
  if (kind < 7) {  // an entry
    static const char* const kNames[] = {"A.ZIP",    "MODEM.ARJ", "F1-2.ZIP",  "ZZ9",
                                         "DOOR.EXE", "1-2-95",    "B\x9AR.TXT"};
    line = random.pick(kNames);
    line += std::string(1 + random.below(6), random.below(4) == 0 ? '\t' : ' ');
    line += std::to_string(random.below(100000)) + "  " + random.pick(kDates);
    line += words(random, random.below(5));
  } else if (kind < 13) {  // a description line
    line = random.below(2) == 0 ? std::string(4 + random.below(28), ' ') + "| " : "\t";
    line += words(random, 1 + random.below(5));
  } else if (kind < 14) {  // a line of blanks
    line = std::string(random.below(4), ' ') + "\t";
  } else if (kind < 15) {  // longer than a piece, or just as long
    const std::size_t size = random.below(2) == 0 ? 157 + random.below(4) : 160 + random.below(400);
    line = random.below(2) == 0 ? "LONG.ZIP  100  01-01-99 " : "  ";
    while (line.size() < size) {
      line += random.below(8) == 0 ? random.pick(kWords) : std::string(1, 'm');
    }
    line.resize(size);
  } else if (kind < 16) {
    line = "=====================";
  } else {  // noise
    const unsigned size = random.below(90);
    for (unsigned i = 0; i < size; ++i) {
      line += noise_byte(random);
    }
  }
  return line + line_end(random, dirt);
}

std::string listing(Random& random, std::size_t bytes) {
  const Dirt dirt = static_cast<Dirt>(random.below(3));
  std::string text;
  while (text.size() < bytes) {
    text += listing_line(random, dirt);
  }
  if (text.size() > 2 && random.below(3) == 0) {
    text.resize(text.size() - 1 - random.below(2));  // the last line without its end
  }
  if (!text.empty() && random.below(4) == 0) {
    text.insert(random.below(text.size()), 1, '\x1A');  // the text ends there
  }
  return text;
}

EntryFilter random_filter(Random& random) {
  EntryFilter filter;
  const unsigned kind = random.below(6);
  if (kind != 0) {
    for (unsigned i = 1 + random.below(kind < 3 ? 1 : 3); i > 0; --i) {
      const std::vector<std::string> folded = text_words(random.pick(kWords));
      filter.words.push_back(folded.front());
    }
  }
  if (kind == 0 || kind == 3 || random.below(4) == 0) {
    static const char* const kSince[] = {"1994-03-03", "1980-01-01", "2000-01-01",
                                         "2079-12-31", "1999-02-30", "1995-01-01"};
    filter.since = parse_since_date(random.pick(kSince)).value_or(19990228);
  }
  if (random.below(4) == 0) {
    static const char* const kPatterns[] = {"*.ZIP", "MODEM", "1-2-95", "A*", "LONG.ZIP"};
    filter.patterns.push_back(*parse_name_pattern(random.pick(kPatterns)));
  }
  return filter;
}

struct Outcome {
  SearchEnd end = SearchEnd::Done;
  std::vector<std::string> calls;
  FindCounts counts;
};

class EntrySearchPaths : public ::testing::Test {
 protected:
  // A host of listings of `seed`: small ones, one past a read buffer's size in
  // some seeds, and a read error in others.
  void make_host(unsigned seed) {
    Random random(seed);
    std::string list;
    const unsigned count = 3 + random.below(6);
    for (unsigned i = 0; i < count; ++i) {
      const std::string name = "L" + std::to_string(i) + ".LST";
      list += dir_line("C:\\LISTS\\" + name, "D:\\FILES\\", "Files") + "\r\n";
      const bool large = i == 0 && seed % 3 == 0;
      const std::string text = listing(
          random, large ? TextReader::buffer_bytes() + random.below(100000) : random.below(6000));
      host_.disk->put("/c/LISTS/" + name, text, 1700000000);
      if (random.below(10) == 0 && !text.empty()) {
        host_.disk->fail_reads_at("/c/LISTS/" + name, random.below(text.size()));
      }
    }
    host_.disk->put("/c/BBS/tavxh.dat", list, 1700000000);
    std::string err;
    listings_.clear();
    ASSERT_TRUE(read_listing_table(fs_, "C:\\BBS\\tavxh.dat", &listings_, &err)) << err;
  }

  // A host of one listing of `text`.
  void make_listing(const std::string& text) {
    host_.disk->put("/c/LISTS/L0.LST", text, 1700000000);
    host_.disk->put("/c/BBS/tavxh.dat",
                    dir_line("C:\\LISTS\\L0.LST", "D:\\FILES\\", "Files") + "\r\n", 1700000000);
    std::string err;
    listings_.clear();
    ASSERT_TRUE(read_listing_table(fs_, "C:\\BBS\\tavxh.dat", &listings_, &err)) << err;
  }

  Outcome search(const EntryFilter& filter, ShowDescription description, bool wants_entries,
                 unsigned threads, bool line_by_line) const {
    ListingSearch search{fs_, listings_, filter, description};
    search.threads = threads;
    search.cuts = ListingCuts{2048, 300};
    search.line_by_line = line_by_line;
    RecordingSink sink(wants_entries);
    Outcome outcome;
    outcome.end = search_listings(search, sink, &outcome.counts);
    outcome.calls = sink.calls;
    return outcome;
  }

  MemoryHost host_;
  DosFs fs_ = host_.fs();
  std::vector<ListingLine> listings_;
};

std::string described(const EntryFilter& filter) {
  std::string text = "words:";
  for (const std::string& word : filter.words) {
    text += " [" + word + "]";
  }
  if (filter.since) {
    text += " since " + std::to_string(*filter.since);
  }
  text += " patterns " + std::to_string(filter.patterns.size());
  return text;
}

TEST_F(EntrySearchPaths, GiveTheSinkTheSameCallsOnRandomListings) {
  std::uint64_t matches = 0;
  for (unsigned seed = 0; seed < 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    make_host(seed);
    Random random(seed + 1000);
    for (int round = 0; round < 6; ++round) {
      const EntryFilter filter = random_filter(random);
      const ShowDescription description =
          random.below(2) == 0 ? ShowDescription::Yes : ShowDescription::No;
      const bool wants_entries = random.below(4) != 0;
      const unsigned threads = random.below(2) == 0 ? 1 : 3;
      SCOPED_TRACE(described(filter) + (description == ShowDescription::Yes ? ", described" : "") +
                   (wants_entries ? "" : ", counted") + ", threads " + std::to_string(threads));
      const Outcome by_lines = search(filter, description, wants_entries, threads, true);
      const Outcome by_places = search(filter, description, wants_entries, threads, false);
      ASSERT_EQ(by_places.end, by_lines.end);
      ASSERT_EQ(by_places.calls, by_lines.calls);
      ASSERT_EQ(by_places.counts.matches, by_lines.counts.matches);
      ASSERT_EQ(by_places.counts.listing_errors, by_lines.counts.listing_errors);
      matches += by_lines.counts.matches;
    }
  }
  // The listings and the filters are such that many entries match.
  EXPECT_GT(matches, 1000u);
}

// Lines of entries that match no word below, and a heading: `size` bytes in
// all, line ends and all, 40 or more.
std::string filler(std::size_t size) {
  std::string text;
  for (int i = 0; size - text.size() > 40; ++i) {
    text += "F" + std::to_string(100000 + i) + ".ZIP  100  01-01-95  filler\r\n";
  }
  return text + std::string(size - text.size() - 2, '=') + "\r\n";
}

TEST_F(EntrySearchPaths, FindWordsAcrossTheEndOfABufferAndAtTheEdgesOfEntries) {
  // Each entry stands so that each of its bytes from `from` to `to` falls in
  // turn on the first byte of a read buffer, or of the second 64 KiB of one.
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // without their ends
    const char* words;
    std::size_t from, to;
    bool matches;
  } cases[] = {
      {"a word at the start of the entry",
       {"MODEM.ZIP  100  01-01-95  Fast", "    | a utility"},
       "modem utility",
       0,
       6,
       true},
      {"a word at the end of the entry",
       {"A.ZIP  100  01-01-95  Fast door", "    | a utility"},
       "utility door",
       28,
       50,
       true},
      {"words that overlap",
       {"B.ZIP  100  01-01-95  modemodem", "\t demo"},
       "demo modem mode emo",
       22,
       36,
       true},
      {"letters of code page 437 in the other case",
       {"C.ZIP  100  01-01-95  B\x9AR",
        "    | \x87"
        "a \x80"
        "A"},
       "b\x81r \x80"
       "a",
       22,
       35,
       true},
      {"a word below the line of blanks that ends the entry",
       {"D.ZIP  100  01-01-95  modem", "   ", "    | utility"},
       "modem utility",
       24,
       45,
       false},
      {"a word in the block of the next entry",
       {"E.ZIP  100  01-01-95  modem", "E2.ZIP  100  01-01-95", "    | utility"},
       "modem utility",
       24,
       60,
       false},
  };
  for (const Case& c : cases) {
    std::string entry;
    for (const std::string& line : c.lines) {
      entry += line + "\r\n";
    }
    EntryFilter filter;
    filter.words = text_words(c.words);
    for (const std::size_t edge : {TextReader::buffer_bytes(), std::size_t{64 * 1024}}) {
      for (std::size_t at = c.from; at <= c.to; ++at) {
        SCOPED_TRACE(std::string(c.what) + ", byte " + std::to_string(at) + " at " +
                     std::to_string(edge));
        // The words stand in the listing's first line too, which no entry
        // holds, so that they stand in the buffer more often than in the entry.
        const std::string head = "  utility modem modem utility B\x9AR emo\r\n";
        make_listing(head + filler(edge - at - head.size()) + entry + filler(100));
        for (const unsigned threads : {1u, 3u}) {
          const Outcome by_lines = search(filter, ShowDescription::Yes, true, threads, true);
          const Outcome by_places = search(filter, ShowDescription::Yes, true, threads, false);
          ASSERT_EQ(by_places.calls, by_lines.calls);
          ASSERT_EQ(by_lines.counts.matches, c.matches ? 1u : 0u);
          if (c.matches) {
            ASSERT_EQ(by_lines.calls.size(), 1u);
            EXPECT_NE(by_lines.calls[0].find("@" + std::to_string(edge - at) + " ["),
                      std::string::npos)
                << by_lines.calls[0];
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tav::test
