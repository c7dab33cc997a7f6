#pragma once

// Sorting fixed-length records in memory. Records are ordered by their bytes,
// compared as unsigned values over the whole record (memcmp order); for the
// 13-byte index records that is by name, then by the remaining bytes. Equal
// records are identical, so stability does not matter.
//
// The sort is an MSD radix sort (radix_sort.h), one byte per pass, between the
// record buffer and a scratch buffer of the same size; small groups are
// finished by insertion. A large sort is shared by several threads: the groups
// that one pass leaves are sorted side by side.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace tav {

// Told that the first `bytes` bytes of the data are in their final order. The
// calls come one at a time, from the sorting threads, each with a larger number
// than the one before; the last one gives the whole.
using SortedPrefix = std::function<void(std::size_t bytes)>;

// The threads that a large sort shares out its work to: one per usable CPU, at
// most 8 (the passes are bound by memory, and more add little).
unsigned default_sort_threads();

// Sorts the `count` records of `record_len` bytes at `data`, in place. `scratch`
// holds count * record_len bytes; its content is lost. A large sort is shared by
// `threads` threads (0: one per usable CPU, at most 8); fewer when no more
// threads can be started. A shared sort takes the groups from the front, so
// that the sorted part grows from the start and can be written out while the
// rest is sorted: on_sorted, when given, hears of it.
void sort_records(char* data, char* scratch, std::size_t count, std::size_t record_len,
                  unsigned threads = 0, const SortedPrefix& on_sorted = {});
// Sorts records that lie in `groups` (their counts, one group after another at
// `data`): every record of a group sorts before those of the groups after it,
// and the records of a group share their first `depth` bytes, as a first pass
// of the radix sort leaves them. Little scratch space is needed: a group that
// fits in a thread's share of `scratch` (scratch_bytes / threads, at least two
// records) is sorted there, a larger one is dealt by its next byte in place.
// The groups are shared by `threads` threads (at least 1); on_sorted hears of
// the sorted part as sort_records tells it.
void sort_record_groups(char* data, std::size_t record_len, std::span<const std::size_t> groups,
                        std::size_t depth, char* scratch, std::size_t scratch_bytes,
                        unsigned threads, const SortedPrefix& on_sorted = {});
// The same with a scratch buffer of its own. data.size() is a multiple of record_len.
void sort_records(std::span<char> data, std::size_t record_len);

}  // namespace tav
