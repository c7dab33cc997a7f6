// tavfind --text and --since on threads: the listings and the parts of a cut
// listing read side by side give the sink what one thread gives, call for call;
// a stop or a refused match ends the search after a prefix of those calls; and
// a signal ends the program once what it printed is written, in whole lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "find/entry_search.h"
#include "find/find_fixture.h"
#include "find/find_in_memory.h"
#include "find/match_printer.h"
#include "support/memory_disk.h"
#include "support/test_util.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "e2e/faults_fixture.h"
#endif

namespace tav::test {
namespace {

// Every call the search made, in order, as text, with the listing's path;
// it refuses match number refuse_at (counted from 1).
class RefusingSink : public FindSink {
 public:
  explicit RefusingSink(bool wants_entries, std::size_t refuse_at = SIZE_MAX)
      : wants_entries_(wants_entries), refuse_at_(refuse_at) {}

  bool found(const FoundEntry& entry) override {
    std::string call = "found " + std::to_string(entry.listing) + " " + entry.where->path + " @" +
                       std::to_string(entry.position) + " [" + std::string(entry.file_name) + "] " +
                       entry.line;
    for (const std::string& line : entry.continuation) {
      call += " | " + line;
    }
    calls.push_back(call);
    return ++found_count < refuse_at_;
  }
  void problem(const std::string& text) override { calls.push_back("problem " + text); }
  bool wants_entries() const override { return wants_entries_; }

  std::vector<std::string> calls;
  std::size_t found_count = 0;

 private:
  bool wants_entries_;
  std::size_t refuse_at_;
};

// A part of 512 bytes, in listings of 4 KiB and more: the large listing is cut
// into dozens of parts.
constexpr ListingCuts kSmallCuts{4096, 512};
// Where the nominal edge of the large listing's third part lies.
constexpr std::size_t kEdge = 3 * 512;

// Entries of both styles, with dates of every shape, in the order of `seed`.
std::string listing_text(unsigned seed, std::size_t entries) {
  static const char* const kWords[] = {"modem",
                                       "Source",
                                       "DOS",
                                       "utility",
                                       "game",
                                       "B\x9A"
                                       "CHER",
                                       "zip",
                                       "terminal",
                                       "NETWORK",
                                       "\x87"
                                       "a"};
  static const char* const kDates[] = {"03-03-94", "1/5/1994",   "2001-12-24", "12-31-79",
                                       "13-01-95", "11/30/2003", "nodate"};
  std::string text = "               A heading line\r\n=================\r\n";
  unsigned state = seed * 2654435761u + 1;
  const auto next = [&state](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (std::size_t i = 0; i < entries; ++i) {
    text += "F" + std::to_string(seed) + "X" + std::to_string(i) + ".ZIP   " +
            std::to_string(next(90000)) + "  " + kDates[next(7)] + "  " + kWords[next(10)] + " " +
            kWords[next(10)] + "\r\n";
    const unsigned description = next(4);
    for (unsigned d = 0; d < description; ++d) {
      text += (next(2) == 0 ? "                          | " : "    \t");
      text += std::string(kWords[next(10)]) + " " + kWords[next(10)] + "\r\n";
    }
    if (next(9) == 0) {
      text += "  \t \r\n";  // blank: ends the description
    }
    if (next(13) == 0) {
      text += "LONG.ZIP  100  01-01-99  " + std::string(300, 'm') + " modem\r\n";  // past a piece
    }
  }
  return text;
}

// A host of many listings, one of them cut into many parts with an entry whose
// description lies past an edge, one whose text ends at a Ctrl-Z in a later
// part, one missing, one whose read fails in a later part.
class SideBySideSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string list;
    const auto add = [&](const std::string& name, const std::string& bytes) {
      const std::string path = "C:\\LISTS\\" + name;
      list += dir_line(path, "D:\\FILES\\", "Files") + "\r\n";
      if (!bytes.empty()) {
        host_.disk->put("/c/LISTS/" + name, bytes, 1700000000);
      }
    };
    for (unsigned i = 0; i < 24; ++i) {
      add("L" + std::to_string(i) + ".LST", listing_text(i, 3 + i * 7));
    }
    // The large one: an entry whose line ends past the edge of a part, so that
    // the part holds it and the next one begins with its description.
    std::string large = "                A heading\r\n";
    pad_to(&large, kEdge - 20);
    large +=
        "EDGE.ZIP  100  05-05-95  modem line past the edge\r\n"
        "                          | SOURCE first of three\r\n"
        "                          | second\r\n"
        "    third, then the rest\r\n"
        "=================\r\n";
    large += listing_text(100, 600);
    add("LARGE.LST", large);
    add("MISSING.LST", "");
    std::string ended = listing_text(101, 200);
    ended.insert(ended.size() / 2, "\x1A");
    add("ENDED.LST", ended);
    const std::string failing = listing_text(102, 300);
    add("FAILING.LST", failing);
    host_.disk->fail_reads_at("/c/LISTS/FAILING.LST", failing.size() * 2 / 3);
    for (unsigned i = 0; i < 8; ++i) {
      add("M" + std::to_string(i) + ".LST", listing_text(200 + i, 40));
    }
    host_.disk->put("/c/BBS/tavxh.dat", list, 1700000000);
    std::string err;
    ASSERT_TRUE(read_listing_table(fs_, "C:\\BBS\\tavxh.dat", &listings_, &err)) << err;
    ASSERT_GE(large.size(), 20 * kSmallCuts.part_bytes);
  }

  struct Outcome {
    SearchEnd end = SearchEnd::Done;
    std::vector<std::string> calls;
    FindCounts counts;
  };

  Outcome search(const EntryFilter& filter, ShowDescription description, bool wants_entries,
                 unsigned threads, StopCheck stop = {}, std::size_t refuse_at = SIZE_MAX) const {
    ListingSearch search{fs_, listings_, filter, description};
    search.threads = threads;
    search.cuts = kSmallCuts;
    search.stop = std::move(stop);
    RefusingSink sink(wants_entries, refuse_at);
    Outcome outcome;
    outcome.end = search_listings(search, sink, &outcome.counts);
    outcome.calls = sink.calls;
    return outcome;
  }

  MemoryHost host_;
  DosFs fs_ = host_.fs();
  std::vector<ListingLine> listings_;
};

EntryFilter filter_of(const std::string& text, const std::string& since,
                      const std::vector<std::string>& names = {}) {
  EntryFilter filter;
  filter.words = text_words(text);
  if (!since.empty()) {
    filter.since = parse_since_date(since);
  }
  for (const std::string& name : names) {
    filter.patterns.push_back(*parse_name_pattern(name));
  }
  return filter;
}

TEST_F(SideBySideSearch, ThreadsGiveTheSinkWhatOneThreadGives) {
  struct Case {
    const char* what;
    EntryFilter filter;
  } cases[] = {
      {"one word", filter_of("modem", "")},
      {"two words, one folded from CP437", filter_of("source \x81"
                                                     "ber",
                                                     "")},
      {"a date", filter_of("", "1995-01-01")},
      {"words and a date", filter_of("dos modem", "1994-03-03")},
      {"a word and names", filter_of("game", "", {"F1*", "LONG", "EDGE.ZIP"})},
      {"a date and a name", filter_of("", "2000-01-01", {"*.ZIP"})},
      {"a word that nothing holds", filter_of("xyzzy", "")},
  };
  for (const Case& c : cases) {
    for (ShowDescription description : {ShowDescription::No, ShowDescription::Yes}) {
      for (bool wants_entries : {true, false}) {
        SCOPED_TRACE(std::string(c.what) +
                     (description == ShowDescription::Yes ? ", descriptions" : "") +
                     (wants_entries ? "" : ", counted"));
        const Outcome one = search(c.filter, description, wants_entries, 1);
        EXPECT_EQ(one.end, SearchEnd::Done);
        // The missing listing and the failed read are told whatever was asked.
        EXPECT_EQ(one.counts.listing_errors, 2u);
        for (unsigned threads : {2u, 4u, 7u}) {
          SCOPED_TRACE(threads);
          const Outcome many = search(c.filter, description, wants_entries, threads);
          EXPECT_EQ(many.end, SearchEnd::Done);
          EXPECT_EQ(many.calls, one.calls);
          EXPECT_EQ(many.counts.matches, one.counts.matches);
          EXPECT_EQ(many.counts.listing_errors, one.counts.listing_errors);
        }
      }
    }
  }
}

TEST_F(SideBySideSearch, AnEntryTakesItsDescriptionPastThePartsEdge) {
  const Outcome many =
      search(filter_of("modem source", ""), ShowDescription::Yes, true, 4, {}, SIZE_MAX);
  const std::string edge = "found 24 C:\\LISTS\\LARGE.LST @";
  std::vector<std::string> found;
  for (const std::string& call : many.calls) {
    if (call.rfind(edge, 0) == 0 && call.find("[EDGE.ZIP]") != std::string::npos) {
      found.push_back(call.substr(call.find('[')));
    }
  }
  ASSERT_EQ(found.size(), 1u);
  // Its description, in the next part, is its own: the word SOURCE is there.
  EXPECT_EQ(found.front(),
            "[EDGE.ZIP] EDGE.ZIP  100  05-05-95  modem line past the edge"
            " |                           | SOURCE first of three"
            " |                           | second |     third, then the rest");
}

TEST_F(SideBySideSearch, AStopOrARefusedMatchEndsTheSearchAfterAPrefix) {
  const EntryFilter filter = filter_of("modem", "");
  const Outcome whole = search(filter, ShowDescription::Yes, true, 1);
  ASSERT_GT(whole.counts.matches, 100u);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    // The stop check says stop at its n-th call: nothing more is reported, and
    // what was reported is what one thread reports first, whole.
    for (unsigned n : {1u, 3u, 20u}) {
      SCOPED_TRACE(n);
      unsigned asked = 0;
      const Outcome stopped =
          search(filter, ShowDescription::Yes, true, threads, [&asked, n] { return ++asked >= n; });
      EXPECT_EQ(stopped.end, SearchEnd::Stopped);
      EXPECT_EQ(asked, n);
      ASSERT_LT(stopped.calls.size(), whole.calls.size());
      EXPECT_TRUE(std::equal(stopped.calls.begin(), stopped.calls.end(), whole.calls.begin()));
    }

    const Outcome refused = search(filter, ShowDescription::Yes, true, threads, {}, 50);
    EXPECT_EQ(refused.end, SearchEnd::Refused);
    std::size_t found = 0;
    for (const std::string& call : refused.calls) {
      found += call.rfind("found ", 0) == 0;
    }
    EXPECT_EQ(found, 50u);
    EXPECT_TRUE(std::equal(refused.calls.begin(), refused.calls.end(), whole.calls.begin()));
  }
}

// Prints every match it is given, and every problem in line with them: each
// match by itself, or, when the search's threads print, as they printed it;
// it refuses the refuse_at-th printed text (counted from 1).
class PrintSink : public FindSink {
 public:
  PrintSink(PrintForm form, ShownAs shown, bool threads_print, std::size_t refuse_at = SIZE_MAX)
      : printer_(form, shown), threads_print_(threads_print), refuse_at_(refuse_at) {}

  bool found(const FoundEntry& entry) override {
    printer_.print_found(entry, &text);
    return true;
  }
  const EntryPrinter* printer() const override { return threads_print_ ? &printer_ : nullptr; }
  bool printed(std::string_view printed) override {
    if (++printed_count == refuse_at_) {
      return false;
    }
    text += printed;
    return true;
  }
  void problem(const std::string& problem) override { text += "problem " + problem + "\n"; }

  std::string text;
  std::size_t printed_count = 0;

 private:
  MatchPrinter printer_;
  bool threads_print_;
  std::size_t refuse_at_;
};

TEST_F(SideBySideSearch, MatchesPrintedByTheThreadsAreTheBytesOfEachPrintedByItself) {
  // Listings with bytes of every kind in their paths, names and descriptions.
  std::vector<ListingLine> listings = listings_;
  const std::string hostile =
      "\x80\x9A"
      "ODEM.ZIP  100  01-02-95  modem \x1B[2J\"quoted\\\" \x7F\x9B\xFF\tTAB\r\n"
      "    | desc \x1B]0;title\x07 modem \xE4\x01\r\n"
      "CTRL.ZIP  100  1994-05-06  modem \x02\x1F\x7F end\r\n"
      "\t\x9B"
      "31m \\u0000 source\r\n" +
      listing_text(300, 50);
  // A path that names a file holds no control character; a files directory may.
  host_.disk->put("/c/LISTS/\x8E\x9B\xFF.LST", hostile, 1700000000);
  listings.push_back({"C:\\LISTS\\\x8E\x9B\xFF.LST", "D:\\\x1B[1m\\\x9B\xFF\"\\"});
  listings.push_back({"C:\\LISTS\\\x1B[7mNONE\x9B.LST", "\x07"});  // missing
  const struct Case {
    const char* what;
    EntryFilter filter;
    bool hostile_matches;  // entries of the hostile listing match
  } cases[] = {
      {"one word", filter_of("modem", ""), true},
      {"two words", filter_of("dos modem", ""), false},
      {"every dated entry", filter_of("", "1980-01-01"), true},
      {"a date and a name", filter_of("", "1995-01-01", {"*.ZIP"}), true},
  };
  for (const Case& c : cases) {
    for (ShowDescription description : {ShowDescription::No, ShowDescription::Yes}) {
      for (PrintForm form : {PrintForm::Lines, PrintForm::Json}) {
        for (ShownAs shown : {ShownAs::Bytes, ShownAs::Glyphs, ShownAs::Escaped}) {
          SCOPED_TRACE(std::string(c.what) +
                       (description == ShowDescription::Yes ? ", descriptions" : "") +
                       (form == PrintForm::Json ? ", JSON" : ", lines") + ", shown as " +
                       std::to_string(static_cast<int>(shown)));
          ListingSearch search{fs_, listings, c.filter, description};
          search.cuts = kSmallCuts;
          PrintSink each(form, shown, false);
          FindCounts each_counts;
          ASSERT_EQ(search_listings(search, each, &each_counts), SearchEnd::Done);
          ASSERT_GT(each_counts.matches, 0u);
          // The hostile listing is read; the one after it is missing.
          ASSERT_EQ(each.text.find("problem listing 36: "), std::string::npos);
          ASSERT_NE(each.text.find("problem listing 37: "), std::string::npos);
          if (c.hostile_matches) {
            ASSERT_NE(each.text.find(form == PrintForm::Json ? "{\"ref\":36," : "\n36\t"),
                      std::string::npos);
          }
          for (unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(threads);
            search.threads = threads;
            PrintSink printing(form, shown, true);
            FindCounts counts;
            EXPECT_EQ(search_listings(search, printing, &counts), SearchEnd::Done);
            EXPECT_EQ(printing.text, each.text);
            EXPECT_EQ(counts.matches, each_counts.matches);
            EXPECT_EQ(counts.listing_errors, each_counts.listing_errors);
          }
        }
      }
    }
  }
}

TEST_F(SideBySideSearch, AStopOrARefusalEndsThePrintedMatchesAfterAPrefixOfWholeOnes) {
  const EntryFilter filter = filter_of("modem", "");
  ListingSearch search{fs_, listings_, filter, ShowDescription::Yes};
  search.cuts = kSmallCuts;
  PrintSink each(PrintForm::Lines, ShownAs::Bytes, false);
  FindCounts each_counts;
  ASSERT_EQ(search_listings(search, each, &each_counts), SearchEnd::Done);
  const std::string& whole = each.text;
  // What was printed is what the whole search prints first, up to the end of
  // a match: the next line, if any, is no description line of it.
  const auto is_prefix_of_whole_matches = [&whole](const std::string& text) {
    return text.size() < whole.size() && whole.compare(0, text.size(), text) == 0 &&
           (text.empty() || text.back() == '\n') && whole.compare(text.size(), 3, "\t\t\t") != 0;
  };
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    search.threads = threads;
    for (unsigned n : {1u, 3u, 20u}) {
      SCOPED_TRACE(n);
      unsigned asked = 0;
      search.stop = [&asked, n] { return ++asked >= n; };
      PrintSink printing(PrintForm::Lines, ShownAs::Bytes, true);
      FindCounts counts;
      EXPECT_EQ(search_listings(search, printing, &counts), SearchEnd::Stopped);
      EXPECT_EQ(asked, n);
      EXPECT_TRUE(is_prefix_of_whole_matches(printing.text));
    }
    search.stop = {};
    PrintSink refusing(PrintForm::Lines, ShownAs::Bytes, true, 2);
    FindCounts counts;
    EXPECT_EQ(search_listings(search, refusing, &counts), SearchEnd::Refused);
    EXPECT_EQ(refusing.printed_count, 2u);
    EXPECT_FALSE(refusing.text.empty());
    EXPECT_TRUE(is_prefix_of_whole_matches(refusing.text));
  }
}

// A listing whose matches, printed, fill many of the pieces they are held in.
TEST(SideBySidePrinting, AListingOfManyMatchesIsPrintedWholeAndInOrder) {
  MemoryHost host;
  std::string list;
  std::vector<std::string> texts;
  for (unsigned i = 0; i < 3; ++i) {
    std::string text;
    for (unsigned entry = 0; entry < 6000 * (i + 1); ++entry) {
      text += "M" + std::to_string(i) + "X" + std::to_string(entry) +
              ".ZIP  100  01-02-95  A modem program\r\n                | " +
              std::string(entry % 97, 'd') + "\r\n";
    }
    const std::string name = "L" + std::to_string(i) + ".LST";
    host.disk->put("/c/LISTS/" + name, text, 1700000000);
    list += dir_line("C:\\LISTS\\" + name, "D:\\FILES\\", "Files") + "\r\n";
  }
  host.disk->put("/c/BBS/tavxh.dat", list, 1700000000);
  const DosFs fs = host.fs();
  std::vector<ListingLine> listings;
  std::string err;
  ASSERT_TRUE(read_listing_table(fs, "C:\\BBS\\tavxh.dat", &listings, &err)) << err;
  const EntryFilter filter = filter_of("modem", "");
  for (PrintForm form : {PrintForm::Lines, PrintForm::Json}) {
    SCOPED_TRACE(form == PrintForm::Json ? "JSON" : "lines");
    ListingSearch search{fs, listings, filter, ShowDescription::Yes};
    PrintSink each(form, ShownAs::Bytes, false);
    FindCounts each_counts;
    ASSERT_EQ(search_listings(search, each, &each_counts), SearchEnd::Done);
    ASSERT_EQ(each_counts.matches, 36000u);
    ASSERT_GT(each.text.size(), 4u << 20);
    search.threads = 3;
    PrintSink printing(form, ShownAs::Bytes, true);
    FindCounts counts;
    EXPECT_EQ(search_listings(search, printing, &counts), SearchEnd::Done);
    EXPECT_EQ(counts.matches, each_counts.matches);
    EXPECT_TRUE(printing.text == each.text);
  }
}

// One listing of 9,000 entries, N100000.ZIP on, each with a date and a word,
// and its index.
void put_nine_thousand_entries(FindInMemory* find) {
  std::string listing;
  std::vector<RecordFields> records;
  for (int i = 0; i < 9000; ++i) {
    const std::string name = "N" + std::to_string(100000 + i);
    records.push_back({name, 0, listing.size()});
    listing += name + ".ZIP  100  01-01-95  A file\r\n";
  }
  find->put("LISTS/ALL.LST", listing);
  find->put("BBS/tavxh.dat", dir_line("C:\\LISTS\\ALL.LST", "D:\\FILES\\", "All") + "\r\n");
  find->put("BBS/xh.xdb", index_bytes(records));
}

// A lookup by name asks the stop check too, every few thousand records, and
// what it reported before stands.
TEST(TavFindStop, EndsALookupByNameAfterAPrefixOfItsMatches) {
  FindInMemory find;
  put_nine_thousand_entries(&find);
  const FindOutcome whole = find.find({"N*"});
  ASSERT_EQ(whole.exit, FindExit::Found);
  ASSERT_EQ(split_lines(whole.out).size(), 9000u);

  std::ostringstream out;
  std::ostringstream err;
  FindStreams streams(out, err);
  int asked = 0;
  streams.stop = [&asked] { return ++asked >= 2; };
  EXPECT_EQ(run_tavfind({"N*"}, find.env, find.host.fs(), streams), FindExit::Interrupted);
  EXPECT_GE(asked, 2);
  const std::size_t printed = split_lines(out.str()).size();
  EXPECT_GE(printed, 4096u);
  EXPECT_LT(printed, 9000u);
  EXPECT_EQ(whole.out.compare(0, out.str().size(), out.str()), 0);
  EXPECT_EQ(err.str(), "");
}

// Memory that runs out while a lookup or a search goes on fails the run with
// exit 2 and a word of why, and what it wrote before stands; it used to end
// the program with an uncaught exception. The stop check, asked on the
// caller's thread as the work goes on, stands for the allocation that fails.
TEST(TavFindMemory, MemoryThatRunsOutFailsTheRunWithAMessage) {
  FindInMemory find;
  put_nine_thousand_entries(&find);
  const std::vector<std::vector<std::string>> queries = {
      {"N*"}, {"--count", "N*"}, {"--text", "file"}, {"--since", "1990-01-01"}};
  for (const std::vector<std::string>& args : queries) {
    SCOPED_TRACE(args[0]);
    const FindOutcome whole = find.find(args);
    ASSERT_EQ(whole.exit, FindExit::Found);
    for (const int fails_at : {1, 2}) {
      std::ostringstream out;
      std::ostringstream err;
      FindStreams streams(out, err);
      int asked = 0;
      streams.stop = [&asked, fails_at]() -> bool {
        if (++asked >= fails_at) {
          throw std::bad_alloc();
        }
        return false;
      };
      EXPECT_EQ(run_tavfind(args, find.env, find.host.fs(), streams), FindExit::Failed);
      EXPECT_GE(asked, 1);
      EXPECT_EQ(err.str(), "tavfind: not enough memory\n");
      EXPECT_EQ(whole.out.compare(0, out.str().size(), out.str()), 0);
    }
  }
}

#if !defined(_WIN32)
// tavfind as a process, its matches written in large writes: whole and in
// order to a pipe, and a full device fails it with exit 2 and the reason.
TEST(TavFindPrinting, ManyMatchesGoOutWholeOrFailOnAFullDevice) {
  MappedDrive drive;
  std::string list;
  std::vector<std::string> lines;
  for (int l = 0; l < 3; ++l) {
    std::string listing;
    for (int i = 0; i < 3000; ++i) {
      const std::string line = "MODEM" + std::to_string(i) + ".ZIP  1000  01-02-95  A modem " +
                               std::string(static_cast<std::size_t>(i % 200), 'x');
      listing += line + "\r\n";
      lines.push_back(std::to_string(l) + "\tC:\\LISTS\\L" + std::to_string(l) +
                      ".LST\tD:\\FILES\\\t" + line);
    }
    drive.put("LISTS/L" + std::to_string(l) + ".LST", listing);
    list += dir_line("C:\\LISTS\\L" + std::to_string(l) + ".LST", "D:\\FILES\\", "Files") + "\r\n";
  }
  drive.put("BBS/tavxh.dat", list);
  const std::map<std::string, std::string> env = {{"TAVDIR", "C:\\BBS"},
                                                  {"TAVDRIVE_C", drive.dir / "c"}};
  const RunResult piped = run_program({bin_path("tavfind"), {"--text", "modem"}, env, ""});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(split_lines(piped.out), lines);

  const RunResult full = run_program(
      {"/bin/sh", {"-c", "exec \"$0\" --text modem >/dev/full", bin_path("tavfind")}, env, ""});
  EXPECT_EQ(full.exit_code, 2);
  EXPECT_EQ(full.err, "tavfind: standard output: No space left on device\n");
}

// tavfind as a process: a listing far too large to read before the signal
// comes (a sparse file of 256 GiB), after one whose matches fill a few buffers
// of standard output.
TEST(TavFindSignal, StopsTheSearchWritesWholeLinesAndEndsByTheSignal) {
  MappedDrive drive;
  std::string small;
  for (int i = 0; i < 4000; ++i) {
    small += "MODEM" + std::to_string(i) + ".ZIP  1000  01-02-95  A modem program\r\n";
  }
  drive.put("LISTS/SMALL.LST", small);
  drive.put("BBS/tavxh.dat", dir_line("C:\\LISTS\\SMALL.LST", "D:\\FILES\\", "Small") + "\r\n" +
                                 dir_line("C:\\LISTS\\HUGE.LST", "D:\\FILES\\", "Huge") + "\r\n");
  const std::map<std::string, std::string> env = {{"TAVDIR", "C:\\BBS"},
                                                  {"TAVDRIVE_C", drive.dir / "c"}};
  // What the search prints of the small listing, the huge one not there yet.
  const RunResult before = run_program({bin_path("tavfind"), {"--text", "modem"}, env, ""});
  ASSERT_EQ(before.exit_code, 2) << before.err;
  ASSERT_GT(before.out.size(), 4 * 64 * 1024u);
  { std::ofstream huge(drive.c("LISTS/HUGE.LST")); }
  std::filesystem::resize_file(drive.c("LISTS/HUGE.LST"), std::uint64_t{256} << 30);

  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const std::string out_path = drive.dir / "out.txt";
    std::filesystem::remove(out_path);
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "exec \"$0\" \"$@\" >\"$OUT\"", bin_path("tavfind"), "--text", "modem"};
    request.env = env;
    request.env["OUT"] = out_path;
    Child child(request);
    // The first buffers of matches are out: the search runs.
    EXPECT_TRUE(wait_until(
        [&] {
          std::error_code ec;
          const std::uintmax_t size = std::filesystem::file_size(out_path, ec);
          return (!ec && size > 0) || !child.running();
        },
        milliseconds(20000)));
    child.send(sig);
    if (!wait_until([&] { return !child.running(); }, milliseconds(20000))) {
      ADD_FAILURE() << "tavfind still searches after signal " << sig;
      child.kill_group();
    }
    const RunResult r = child.wait();
    EXPECT_EQ(r.signal, sig);
    EXPECT_EQ(r.err, "");
    const std::string out = read_file(out_path).value_or("");
    // What it printed is there, flushed, as whole lines of what it prints.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(before.out.compare(0, out.size(), out), 0);
  }
  std::filesystem::remove(drive.c("LISTS/HUGE.LST"));
}
#endif

}  // namespace
}  // namespace tav::test
