#pragma once

// Sorting a file of fixed-length records into another (sortf's work). Up to the
// memory budget the records are sorted in memory (record_sort.h) and written
// out as each large part is final; a larger file is cut into sorted runs, kept
// in an unnamed scratch file beside the output, and merged, in several passes
// when there are more runs than one pass can merge within the budget. The
// output is replaced only when everything has succeeded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dos/dos_fs.h"
#include "host/large_buffer.h"
#include "host/stop_check.h"

namespace tav {

inline constexpr std::uint64_t kDefaultSortMemoryBytes = 256ull << 20;
inline constexpr std::uint64_t kDefaultMergeWindowBytes = 4ull << 20;
// A regular input is read in pieces of this size, several threads reading side
// by side: the copy out of the page cache and the first touch of the fresh
// buffer are shared. Anything else (a pipe, a device) is read from its start to
// its end.
inline constexpr std::size_t kReadPieceBytes = std::size_t{4} << 20;
// A budget whose buffers cannot be had is halved, down to this, and the input
// that no longer fits is merged from runs: a sort that the memory allows at all
// does not fail for want of the budget asked for.
inline constexpr std::uint64_t kLeastSortMemoryBytes = std::uint64_t{64} << 10;

// The budget of a sort asked for `asked` bytes by a process that may have
// `limit` bytes of memory (memory_limit(); nullopt: no limit known): at most
// three quarters of that, the rest being left to the program, its output's
// page cache and the others on the machine, and at least
// kLeastSortMemoryBytes. An input sorted in memory takes little more than half
// its budget, runs and merges all of it; past the budget the input is merged
// from runs, so that a small machine or a group with a memory limit sorts it
// in the memory there is.
std::uint64_t sort_budget(std::uint64_t asked, std::optional<std::uint64_t> limit);

// The buffers of the sort; nullopt when the memory is not there.
using BufferSource = std::function<std::optional<LargeBuffer>(std::uint64_t bytes)>;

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
  std::string in_path;        // DOS paths, as the user gave them; they may name one file
  std::string out_path;
  std::size_t record_len = 0;                            // at least 1
  std::uint64_t memory_bytes = kDefaultSortMemoryBytes;  // buffers, about; at least 1
  // The least buffer that one run gets in a merge: with memory_bytes it sets how
  // many runs one pass merges (2 to 256), and so the number of passes.
  std::uint64_t merge_window_bytes = kDefaultMergeWindowBytes;
  StopCheck stop;        // asked between chunks; may be empty
  BufferSource buffers;  // empty: LargeBuffer::allocate
};

struct SortReport {
  std::uint64_t record_count = 0;
  std::size_t run_count = 0;     // sorted runs written to scratch; 0 when sorted in memory
  std::size_t merge_passes = 0;  // including the one that writes the output
  // What the buffers took at most: memory_bytes, or less when that could not be had.
  std::uint64_t memory_bytes = 0;
};

// Sorts the records of the input file into the output file, which is replaced
// only when everything has succeeded: on failure an old output is untouched and
// no temporary or scratch file is left behind. Not Ok: *err says what failed, as
// "<name>: <reason>". Any failure once stop() answers true (a wait that it
// ended among others) is Interrupted; memory that runs out anywhere, on any
// of the sort's threads, is NoMemory.
SortStatus sort_file(const SortJob& job, SortReport* report, std::string* err);

}  // namespace tav
