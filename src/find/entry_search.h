#pragma once

// The searches that read the listings themselves, not the index: entries by the
// words of their descriptions (--text) and by their dates (--since).
//
// An entry is a line that begins with a file's name (the listing scan's file
// entry test). Its description is the rest of its line after the name, and the
// lines that follow it that begin with a blank or a tab and hold more than
// blanks and tabs; the first other line ends it.
//
// An entry's date is the first blank-separated word after its name that is a
// date: M-D-YY, M/D/YY, M-D-YYYY, M/D/YYYY (month and day of one or two
// digits, one separator throughout) or YYYY-MM-DD, with a month of 1 to 12 and
// a day of 1 to 31. A two-digit year from 80 is 19xx, below it 20xx.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_fs.h"
#include "find/find_engine.h"
#include "find/listing_table.h"
#include "find/name_pattern.h"
#include "host/disk.h"
#include "index/parallel_scan.h"

namespace tav {

// A date as one number: year * 10000 + month * 100 + day.
using DateNumber = std::uint32_t;

// The date of a DATE argument, YYYY-MM-DD of a day that exists; nullopt for
// any other text.
std::optional<DateNumber> parse_since_date(std::string_view text);

// The word as an entry's date, or nullopt when it is none.
std::optional<DateNumber> parse_entry_date(std::string_view word);

// The date of an entry line, or nullopt when it has none.
std::optional<DateNumber> entry_date(std::string_view line);

// The byte in upper case, for ASCII and for the letters of code page 437 that
// have both cases there.
char fold_cp437(char c);

// The words of a --text argument (split at blanks and tabs), folded.
std::vector<std::string> text_words(std::string_view text);

// Whether a line continues the description of the entry above it.
bool is_description_line(std::string_view line);

// What an entry must have to match: every condition that is set.
struct EntryFilter {
  std::vector<std::string> words;     // folded; each in the entry line or a description line
  std::optional<DateNumber> since;    // the entry's date is this day or later
  std::vector<NamePattern> patterns;  // the file name matches one of them (empty: any)
};

struct ListingSearch {
  const DosFs& fs;
  const std::vector<ListingLine>& listings;
  const EntryFilter& filter;
  ShowDescription description = ShowDescription::No;
  // Threads that read the listings side by side; 0 or 1: every listing on the
  // caller's thread, one after the other.
  unsigned threads = 1;
  // Where the threads cut large listings into parts, as the index run cuts them.
  ListingCuts cuts = {};
  // Asked while the search runs; true: it ends as soon as it can (empty: never).
  StopCheck stop = {};
  // Every line goes through the matcher, with no look for the places where a
  // match may lie first: slower, with the same calls to the sink (the tests
  // hold the two readings side by side).
  bool line_by_line = false;
};

// How a search of the listings ended.
enum class SearchEnd {
  Done,     // every listing was read
  Refused,  // the sink refused a match
  Stopped,  // the stop check said so
};

// Reads every listing, in the order of tavxh.dat, and reports each entry that
// matches with its description lines (ShowDescription::Yes), in listing order
// and line order, whichever thread read it: the sink sees the same calls, in
// the same order, however many threads read. A listing that does not open or
// read is reported to the sink and counted; the others are still searched. To
// a sink with a printer (FindSink::printer) the matches come printed, by the
// threads that found them, whole matches in the same order, many at a time. A
// sink that refuses a match ends the search, as a stop does: what was reported
// stands, and a stop is seen within a few thousand lines of each thread, and
// every 20 ms while the caller's thread waits for one.
//
// The threads read listings, and the parts of a listing of
// ListingCuts::listing_bytes or more, side by side; an entry belongs to the
// part that holds its line, which reads on past its edge for the description
// lines below it. At most kSearchWindowParts parts and kSearchWindowBytes of
// listings are read ahead of the sink, so that the matches held for it stay
// within a few times that.
//
// Each buffer read is looked through first, sixteen bytes at a time, for the
// places where a match may lie. For words, the places of every word: the
// buffer's lines fall in blocks, a line that begins with neither a blank nor a
// tab and the lines below it that begin with one, and only the blocks where
// every word stands are read line by line, with the last block, whose entry
// may go on in the next buffer. For a date alone, the date-shaped words of
// that day or later: only the entries around them are read line by line, with
// the lines above a place back to its entry's own, and a buffer whose places
// lie close together is read line by line after its first few. A line with a
// NUL, a Ctrl-Z or a carriage return without its line feed, and the line at
// the buffer's end, are read piece by piece as ever.
SearchEnd search_listings(const ListingSearch& search, FindSink& sink, FindCounts* counts);

inline constexpr std::size_t kSearchWindowParts = 64;
inline constexpr std::uint64_t kSearchWindowBytes = 64 * 1024 * 1024;

}  // namespace tav
