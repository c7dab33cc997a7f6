#include "find/index_file.h"

#include <algorithm>
#include <cstring>

namespace tav {
namespace {

// Compares the first prefix.size() bytes of a record's name with the prefix,
// as unsigned bytes: the order in which the index is sorted.
int compare_prefix(const char* name, std::string_view prefix) {
  return std::memcmp(name, prefix.data(), prefix.size());
}

}  // namespace

std::optional<IndexFile> IndexFile::open(const DosFs& fs, std::string_view dos_path,
                                         std::string* err) {
  std::optional<RandomFile> file = RandomFile::open(fs, dos_path, err);
  if (!file) {
    return std::nullopt;
  }
  if (file->size() % kRecordSize != 0) {
    if (err != nullptr) {
      *err = std::string(dos_path) + ": size " + std::to_string(file->size()) +
             " is not a multiple of " + std::to_string(kRecordSize) + " (a damaged index)";
    }
    return std::nullopt;
  }
  IndexFile index(std::move(*file));
  index.count_ = index.file_.size() / kRecordSize;
  return index;
}

bool IndexFile::read_records(std::uint64_t first, std::uint64_t n, std::string* bytes,
                             std::string* err) const {
  const std::size_t want = static_cast<std::size_t>(n * kRecordSize);
  bytes->resize(want);
  std::size_t got = 0;
  if (!file_.read_at(first * kRecordSize, want, bytes->data(), &got, err)) {
    return false;
  }
  if (got != want) {
    // The index shrank under us: it is being replaced.
    if (err != nullptr) {
      *err = file_.name() + ": the index changed while it was read";
    }
    return false;
  }
  return true;
}

const char* IndexFile::probe(std::uint64_t record, std::string* err) const {
  const std::uint64_t page = record / kPageRecords;
  auto found = pages_.find(page);
  if (found == pages_.end()) {
    if (pages_.size() == kCachedPages) {
      pages_.clear();
    }
    const std::uint64_t first = page * kPageRecords;
    std::string bytes;
    if (!read_records(first, std::min(kPageRecords, count_ - first), &bytes, err)) {
      return nullptr;
    }
    found = pages_.emplace(page, std::move(bytes)).first;
  }
  return found->second.data() + (record % kPageRecords) * kRecordSize;
}

bool IndexFile::bound(std::string_view prefix, bool past_equal, std::uint64_t low,
                      std::uint64_t high, std::uint64_t* at, std::string* err) const {
  while (low < high) {
    const std::uint64_t mid = low + (high - low) / 2;
    const char* record = probe(mid, err);
    if (record == nullptr) {
      return false;
    }
    const int order = compare_prefix(record, prefix);
    if (order < 0 || (past_equal && order == 0)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  *at = low;
  return true;
}

bool IndexFile::prefix_range(std::string_view prefix, RecordRange* range, std::string* err) const {
  prefix = prefix.substr(0, std::min(prefix.size(), kNameWidth));
  return bound(prefix, /*past_equal=*/false, 0, count_, &range->begin, err) &&
         bound(prefix, /*past_equal=*/true, range->begin, count_, &range->end, err);
}

}  // namespace tav
