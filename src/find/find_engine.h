#pragma once

// Looks names up in the index and finds their entry lines in the listings.
//
// A record keeps only the low 16 bits of its listing number and of its line's
// byte position, so its entry line is the first piece of text, at a position
// offset + k * 65536 in a listing ref + j * 65536 (in that order), that the index
// run would take for a file entry with the record's name. Identical records (the
// same name at positions that differ by multiples of 65536) lie side by side in
// the sorted index; the n-th of them takes the n-th such line. A record whose
// listing holds no such line any more is reported as gone, never matched to
// another line.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "find/huge_vector.h"
#include "find/index_file.h"
#include "find/listing_table.h"
#include "find/name_pattern.h"
#include "index/parallel_scan.h"

namespace tav {

enum class ShowDescription { No, Yes };

struct FoundEntry {
  std::uint32_t listing = 0;              // line of tavxh.dat, from 0
  const ListingLine* where = nullptr;     // its path and files directory
  std::uint64_t position = 0;             // raw byte position of the entry line
  std::string_view file_name;             // the entry's first word
  std::string line;                       // the entry line, without its line end
  std::vector<std::string> continuation;  // with ShowDescription::Yes
};

// A match of a search of the listings as it lies in the bytes read: its line,
// then its description lines, one after another in `text`, each ending at its
// entry of `ends`.
struct EntryView {
  std::uint64_t position = 0;         // raw byte position of the entry line
  std::size_t name_size = 0;          // of the entry's first word, at the start of `text`
  std::string_view text;              // the lines, without their line ends
  std::span<const std::size_t> ends;  // one for the entry line, one for each description line
};

// The printed form of matches, which the threads of a search of the listings
// write as they find them.
class EntryPrinter {
 public:
  virtual ~EntryPrinter() = default;
  // Appends to *head what the printed form of every match of the listing
  // begins with.
  virtual void listing_head(std::uint32_t listing, const ListingLine& where,
                            std::string* head) const = 0;
  // Appends the printed form of `entry`, `head` being its listing's, to *out.
  // Called by several threads at once.
  virtual void print(std::string_view head, const EntryView& entry, std::string* out) const = 0;
};

class FindSink {
 public:
  virtual ~FindSink() = default;
  // false: the search ends here (the output cannot be written).
  virtual bool found(const FoundEntry& entry) = 0;
  // false: the matches are only counted, and found() is never called.
  virtual bool wants_entries() const { return true; }
  // A sink that prints its matches may give a search of the listings, and a
  // lookup whose threads walk the records side by side, their printer: its
  // matches then come to printed() in their printed form, whole matches in
  // order, in place of the calls of found() (nullptr: to found()). A lookup
  // prints a match so only where its name is the start of its entry line.
  virtual const EntryPrinter* printer() const { return nullptr; }
  // false: the search ends here (the output cannot be written).
  virtual bool printed(std::string_view /*text*/) { return true; }
  // A problem that leaves the other matches standing, in one line.
  virtual void problem(const std::string& text) = 0;
};

struct FindCounts {
  std::uint64_t matches = 0;
  std::uint64_t gone = 0;            // records whose line is no longer there
  std::uint64_t listing_errors = 0;  // listings that did not open or read
};

// What a search takes from the index: the records that the patterns may match,
// in index order, each with whether it is the record right after the candidate
// before it, and the patterns that cover it. Once they are read the index can
// be closed, before any listing is opened. A candidate takes 14 bytes: a scan
// of the whole index holds one for every record, in memory that is fresh.
struct Candidate {
  // Left unset: the candidates of a scan are each written once, on the thread
  // that reads their piece of the index, not cleared first on the caller's.
  Candidate() {}  // not "= default", which a resize() would clear them by
  RecordBytes bytes;
  bool follows;  // the record before it in the index is the candidate before it
};

static_assert(sizeof(Candidate) == kRecordSize + 1);

struct Candidates {
  HugeVector<Candidate> records;
  // The candidates from set_starts[s] on, up to set_starts[s + 1], are covered
  // by the patterns pattern_sets[s] (numbers of patterns).
  std::vector<std::vector<std::size_t>> pattern_sets;
  std::vector<std::size_t> set_starts;
};

// false when the index cannot be read; *err says why. The index is read in
// pieces side by side on up to `threads` threads (0 or 1: the caller's alone).
bool read_candidates(const IndexFile& index, const std::vector<NamePattern>& patterns,
                     Candidates* out, std::string* err, unsigned threads = 1);

struct FindQuery {
  const DosFs& fs;
  const Candidates& candidates;
  const std::vector<ListingLine>& listings;
  std::string_view list_path;  // tavxh.dat, for messages
  const std::vector<NamePattern>& patterns;
  ShowDescription description = ShowDescription::No;
  // Asked every few thousand records; true: the search ends there, as when the
  // sink refuses a match (empty: never).
  std::function<bool()> stop = {};
  // Threads that read a listing read whole, in parts as the index run cuts it
  // (`cuts`), side by side, and that walk the records over the listings so
  // read in parts, side by side; 0 or 1: the caller's thread alone. The stop
  // check and the sink are asked on the caller's thread alone.
  unsigned threads = 1;
  ListingCuts cuts = {};
};

// Reports every match, in index order, once even when several patterns match it.
// false on a problem that leaves no answer to trust: a record names a listing
// number that tavxh.dat has no line for; *err says why. A sink that refuses a
// match ends the search (true).
bool find_entries(const FindQuery& query, FindSink& sink, FindCounts* counts, std::string* err);

// Whether a line continues the description of the entry above it: it begins
// with a blank, a tab, '|' or '+' and holds more than blanks and tabs. Such a
// line is never a file entry.
bool is_continuation_line(std::string_view line);

}  // namespace tav
