#pragma once

// Sorting files of fixed-length records. Records are ordered by their bytes,
// compared as unsigned values over the whole record (memcmp order); for the
// 13-byte index records that is by name, then by the remaining bytes. Equal
// records are identical, so stability does not matter.
//
// In memory the sort is an MSD radix sort, one byte per pass, between the record
// buffer and a scratch buffer of the same size; small groups are finished by
// insertion. A large sort is shared by several threads: the groups that one
// pass leaves are sorted side by side. A file larger than the memory budget is
// cut into sorted runs, kept in an unnamed scratch file beside the output, and
// merged, in several passes when there are more runs than one pass can merge
// within the budget.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/dos_fs.h"

namespace tav {

inline constexpr std::uint64_t kDefaultSortMemoryBytes = 256ull << 20;
inline constexpr std::uint64_t kDefaultMergeWindowBytes = 4ull << 20;

// Told that the first `bytes` bytes of the data are in their final order. The
// calls come one at a time, from the sorting threads, each with a larger number
// than the one before; the last one gives the whole.
using SortedPrefix = std::function<void(std::size_t bytes)>;

// Sorts the `count` records of `record_len` bytes at `data`, in place. `scratch`
// holds count * record_len bytes; its content is lost. A large sort is shared by
// `threads` threads (0: one per usable CPU, at most 8); fewer when no more
// threads can be started. A shared sort takes the groups from the front, so
// that the sorted part grows from the start and can be written out while the
// rest is sorted: on_sorted, when given, hears of it.
void sort_records(char* data, char* scratch, std::size_t count, std::size_t record_len,
                  unsigned threads = 0, const SortedPrefix& on_sorted = {});
// The same with a scratch buffer of its own. data.size() is a multiple of record_len.
void sort_records(std::span<char> data, std::size_t record_len);

enum class SortStatus {
  Ok,
  InputFailed,   // the input cannot be opened or read
  BadInputSize,  // the input's size is not a multiple of the record length
  OutputFailed,  // the output or a scratch file cannot be written (a full disk among others)
  NoMemory,      // the sort buffers that the budget asks for cannot be had
  Interrupted,   // stop() answered true; nothing is left behind
};

struct SortJob {
  const DosFs* fs = nullptr;  // the files of the paths
  std::string in_name;        // DOS paths, as the user gave them; they may name one file
  std::string out_name;
  std::size_t record_len = 0;                         // at least 1
  std::uint64_t memory_bytes = kDefaultSortMemoryBytes;  // buffers, about; at least 1
  // The least buffer that one run gets in a merge: with memory_bytes it sets how
  // many runs one pass merges (2 to 256), and so the number of passes.
  std::uint64_t merge_window_bytes = kDefaultMergeWindowBytes;
  std::function<bool()> stop;                         // asked between chunks; may be empty
};

struct SortReport {
  std::uint64_t record_count = 0;
  std::size_t run_count = 0;    // sorted runs written to scratch; 0 when sorted in memory
  std::size_t merge_passes = 0;  // including the one that writes the output
};

// Sorts the records of the input file into the output file, which is replaced
// only when everything has succeeded: on failure an old output is untouched and
// no temporary or scratch file is left behind. Not Ok: *err says what failed, as
// "<name>: <reason>".
SortStatus sort_file(const SortJob& job, SortReport* report, std::string* err);

}  // namespace tav
