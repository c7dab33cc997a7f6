#pragma once

// The reader's view of xh.xdb: 13-byte records (see index/index_record.h), sorted
// by their unsigned bytes. Records are read where they are needed: a lookup by a
// name prefix is a binary search of a few probes and a read of the matching range,
// never a read of the whole index.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "find/random_file.h"
#include "index/index_record.h"

namespace tav {

// A range of record numbers, [begin, end).
struct RecordRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

class IndexFile {
 public:
  // Opens the index and checks its size. nullopt: *err says why (it cannot be
  // opened, or its size is not a multiple of 13).
  static std::optional<IndexFile> open(const DosFs& fs, std::string_view dos_path,
                                       std::string* err);

  std::uint64_t record_count() const { return count_; }
  // What was opened, as it was at the open.
  const PathInfo& info() const { return file_.info(); }

  // Reads records [first, first + n) as bytes into *bytes. false: *err says why.
  bool read_records(std::uint64_t first, std::uint64_t n, std::string* bytes,
                    std::string* err) const;

  // The records whose name begins with `prefix` (at most 8 bytes, compared as
  // unsigned bytes). false: *err says why.
  bool prefix_range(std::string_view prefix, RecordRange* range, std::string* err) const;

 private:
  // The first record in [low, high) whose name prefix compares at least (or,
  // with `past_equal`, greater than) `prefix`.
  bool bound(std::string_view prefix, bool past_equal, std::uint64_t low, std::uint64_t high,
             std::uint64_t* at, std::string* err) const;
  // The bytes of one record, read a page of records at a time: the probes of a
  // binary search share their first pages, and its last steps fall in one page.
  const char* probe(std::uint64_t record, std::string* err) const;

  static constexpr std::uint64_t kPageRecords = 256;
  static constexpr std::size_t kCachedPages = 64;

  RandomFile file_;
  std::uint64_t count_ = 0;
  mutable std::map<std::uint64_t, std::string> pages_;

  explicit IndexFile(RandomFile file) : file_(std::move(file)) {}
};

}  // namespace tav
