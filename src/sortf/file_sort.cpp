#include "sortf/file_sort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cassert>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/large_buffer.h"
#include "sortf/record_sort.h"
#include "sortf/side_by_side.h"

namespace tav {
namespace {

// A merge gives each run a buffer of at least merge_window_bytes, so that the
// runs are read in long sequential pieces; the budget then limits how many runs
// one pass can merge.
constexpr std::size_t kMaxFanIn = 256;

std::string no_memory(std::uint64_t bytes) {
  return "not enough memory for " + std::to_string(bytes) +
         " bytes of sort buffers, the least that the sort can do with";
}

std::string bad_size(const std::string& name, std::uint64_t size, std::size_t record_len) {
  return name + ": size " + std::to_string(size) + " is not a multiple of the record length " +
         std::to_string(record_len);
}

std::optional<LargeBuffer> buffer_of(const SortJob& job, std::uint64_t bytes) {
  return job.buffers ? job.buffers(bytes) : LargeBuffer::allocate(bytes);
}

std::string scratch_name(const SortJob& job) { return "scratch file beside " + job.out_path; }

// Reads up to `len` bytes of the input (a regular file) at `offset` into `buf`;
// *got < len only at the end of the file. false: *err says why, as the one read
// of it all would have said (the failure nearest the start). Below two pieces
// one read does it all.
bool read_side_by_side(const BinaryReader& input, std::uint64_t offset, char* buf, std::size_t len,
                       std::size_t* got, std::string* err) {
  struct Piece {
    std::size_t got = 0;
    bool failed = false;
    std::string err;
  };
  const std::size_t piece_count = (len + kReadPieceBytes - 1) / kReadPieceBytes;
  std::vector<Piece> pieces(std::max<std::size_t>(piece_count, 1));
  // Reads piece i to its end, or to the end of the file.
  const auto read_piece = [&](std::size_t i) {
    Piece& piece = pieces[i];
    const std::size_t begin = i * kReadPieceBytes;
    const std::size_t want = std::min(len - begin, kReadPieceBytes);
    while (piece.got < want) {
      std::size_t n = 0;
      if (!input.read_at(offset + begin + piece.got, buf + begin + piece.got, want - piece.got, &n,
                         &piece.err)) {
        piece.failed = true;
        return;
      }
      if (n == 0) {
        return;
      }
      piece.got += n;
    }
  };
  if (piece_count < 2) {
    read_piece(0);
  } else {
    std::atomic<std::size_t> next{0};
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(default_sort_threads(), piece_count));
    sort_detail::run_side_by_side(threads, [&](unsigned) {
      for (std::size_t i = next++; i < piece_count; i = next++) {
        read_piece(i);
      }
    });
  }
  // As one read would have gone: up to the first failure, or the first piece
  // that the end of the file cut short.
  *got = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].failed) {
      *err = pieces[i].err;
      return false;
    }
    *got += pieces[i].got;
    if (pieces[i].got < std::min(len - i * kReadPieceBytes, kReadPieceBytes)) {
      break;
    }
  }
  return true;
}

// --- The whole input in memory ---------------------------------------------

// The scratch space of a sort in memory, in records: an eighth of the input,
// shared by the threads, at least kLeastScratchRecords each (all of a small
// input). It also takes the input's pieces as they are read.
constexpr std::size_t kLeastScratchRecords = 4096;
// The records of an input sorted in memory are dealt in groups of first bytes,
// each of kLeastGroupBytes at least, as many as twice the sort's threads, up
// to kMaxDealGroups: each group costs one more read of the input from the page
// cache, which weighs more against the fresh memory it saves where fewer
// threads share it.
constexpr std::uint64_t kMaxDealGroups = 8;
constexpr std::uint64_t kLeastGroupBytes = std::uint64_t{16} << 20;

struct InMemoryPlan {
  unsigned threads = 1;
  std::size_t scratch_records = 0;  // all threads'
};

InMemoryPlan plan_in_memory(std::uint64_t count) {
  InMemoryPlan plan;
  const std::uint64_t pieces = (count + kLeastScratchRecords - 1) / kLeastScratchRecords;
  plan.threads = static_cast<unsigned>(std::clamp<std::uint64_t>(
      std::min<std::uint64_t>(pieces / 16, default_sort_threads()), 1, default_sort_threads()));
  const std::uint64_t least = std::uint64_t{kLeastScratchRecords} * plan.threads;
  plan.scratch_records =
      static_cast<std::size_t>(std::min(count, std::max<std::uint64_t>(count / 8, least)));
  return plan;
}

enum class DealStatus { Dealt, Changed, Failed };

// What a pass that did not deal makes of a sort in memory: its input could not
// be read, or it changed under the sort (no status: the sort starts afresh).
std::optional<SortStatus> undealt(DealStatus status) {
  if (status == DealStatus::Failed) {
    return SortStatus::InputFailed;
  }
  return std::nullopt;
}

// The records of an input sorted in memory, dealt by their first byte a group
// of first bytes at a time: each pass reads the whole input, each thread its
// slice piece by piece into its share of `pieces`, and copies the records of
// the group to their places in one buffer of the group's size. A first pass
// counts the first bytes. Only that buffer and the pieces are taken besides
// the page cache, and the buffer is used again by every group: fresh memory,
// which the kernel must clear, costs more than the input read once more from
// the page cache. Changed: the input is not the `count` records it was
// (shorter, longer, or other records than the count found); nothing can be
// said of the buffer then. Failed: *err says why, as the read nearest the start
// said.
class InputDeal {
 public:
  InputDeal(const BinaryReader& input, std::uint64_t count, std::size_t n, char* pieces,
            std::size_t piece_records, unsigned threads)
      : input_(input),
        count_(count),
        n_(n),
        pieces_(pieces),
        piece_records_(piece_records),
        threads_(threads),
        slice_((count + threads - 1) / threads),
        slices_(threads) {}

  // Counts the records of each first byte: counts()[b].
  DealStatus count_first_bytes(std::string* err) {
    run_pass([n = n_](Slice& s, const char* piece, std::size_t records) {
      std::bitset<256> first_bytes;
      for (std::size_t i = 0; i < records; ++i) {
        const auto b = static_cast<unsigned char>(piece[i * n]);
        ++s.counts[b];
        first_bytes.set(b);
      }
      s.first_bytes.push_back(first_bytes);
    });
    const DealStatus status = outcome(err);
    for (std::size_t b = 0; b < 256; ++b) {
      counts_[b] = 0;
      for (const Slice& s : slices_) {
        counts_[b] += s.counts[b];
      }
    }
    return status;
  }
  const std::array<std::size_t, 256>& counts() const { return counts_; }

  // Deals the records whose first byte is in [first, last) into `data`, which
  // holds them all: bucket by bucket, each slice's part of a bucket after those
  // of the slices before it.
  DealStatus deal(unsigned first, unsigned last, char* data, std::string* err) {
    // A record of another group is copied too, to a place of its own that
    // never moves: the copy costs less than the branch that would skip it.
    std::size_t at = 0;
    for (Slice& s : slices_) {
      s.aside.resize(n_);
      for (unsigned b = 0; b < 256; ++b) {
        s.place[b] = s.aside.data();
        s.step[b] = 0;
        s.end[b] = nullptr;
      }
    }
    for (unsigned b = first; b < last; ++b) {
      for (Slice& s : slices_) {
        s.place[b] = data + at * n_;
        s.step[b] = n_;
        at += s.counts[b];
        s.end[b] = data + at * n_;
      }
    }
    const auto take = [&](const auto fixed_len, Slice& s, const char* piece, std::size_t records) {
      const std::size_t n = fixed_len == 0 ? n_ : fixed_len;
      for (std::size_t i = 0; i < records; ++i) {
        const char* rec = piece + i * n;
        const auto b = static_cast<unsigned char>(rec[0]);
        if (s.place[b] == s.end[b]) {
          s.changed = true;  // other records than the count found
          return;
        }
        std::memcpy(s.place[b], rec, n);
        s.place[b] += s.step[b];
      }
    };
    std::bitset<256> group;
    for (unsigned b = first; b < last; ++b) {
      group.set(b);
    }
    if (n_ == 13) {
      run_pass(
          [&](Slice& s, const char* piece, std::size_t records) {
            take(std::integral_constant<std::size_t, 13>{}, s, piece, records);
          },
          &group);
    } else {
      run_pass(
          [&](Slice& s, const char* piece, std::size_t records) {
            take(std::integral_constant<std::size_t, 0>{}, s, piece, records);
          },
          &group);
    }
    if (DealStatus status = outcome(err); status != DealStatus::Dealt) {
      return status;
    }
    for (const Slice& s : slices_) {
      for (unsigned b = first; b < last; ++b) {
        if (s.place[b] != s.end[b]) {
          return DealStatus::Changed;
        }
      }
    }
    return DealStatus::Dealt;
  }

  // Nothing past the records that the count found.
  DealStatus check_end(std::string* err) const {
    char ahead = 0;
    std::size_t probe = 0;
    if (!input_.read_at(count_ * n_, &ahead, 1, &probe, err)) {
      return DealStatus::Failed;
    }
    return probe == 0 ? DealStatus::Dealt : DealStatus::Changed;
  }

 private:
  struct Slice {
    std::array<std::size_t, 256> counts{};
    // Where the next record of each first byte goes, how far the place then
    // moves, and where the first byte's part of the group's buffer ends (no
    // place of a byte outside the group).
    std::array<char*, 256> place{};
    std::array<std::size_t, 256> step{};
    std::array<char*, 256> end{};
    std::string aside;                          // one record: where those of other groups go
    std::vector<std::bitset<256>> first_bytes;  // those of each piece, as counted
    bool changed = false;
    bool failed = false;
    std::uint64_t failed_at = 0;
    std::string err;
  };

  std::uint64_t slice_begin(unsigned t) const {
    return std::min<std::uint64_t>(count_, t * slice_);
  }

  // Every thread reads its slice piece by piece, giving each piece to `take`.
  template <typename Take>
  void run_pass(const Take& take, const std::bitset<256>* group = nullptr) {
    for (Slice& s : slices_) {
      s.changed = false;
      s.failed = false;
    }
    sort_detail::run_side_by_side(threads_, [&](unsigned t) {
      Slice& s = slices_[t];
      char* piece = pieces_ + static_cast<std::size_t>(t) * piece_records_ * n_;
      std::size_t index = 0;
      for (std::uint64_t at = slice_begin(t); at < slice_begin(t + 1) && !s.changed; ++index) {
        const std::size_t records = static_cast<std::size_t>(
            std::min<std::uint64_t>(piece_records_, slice_begin(t + 1) - at));
        // A piece that holds no record of the group is not read again (most
        // of them, when the input is nearly in order already).
        if (group != nullptr && index < s.first_bytes.size() &&
            (s.first_bytes[index] & *group).none()) {
          at += records;
          continue;
        }
        std::size_t got = 0;
        while (got < records * n_) {
          std::size_t more = 0;
          if (!input_.read_at(at * n_ + got, piece + got, records * n_ - got, &more, &s.err)) {
            s.failed = true;
            s.failed_at = at * n_ + got;
            return;
          }
          if (more == 0) {
            s.changed = true;  // shorter than it was
            return;
          }
          got += more;
        }
        take(s, piece, records);
        at += records;
      }
    });
  }

  DealStatus outcome(std::string* err) const {
    const Slice* first_failure = nullptr;
    bool changed = false;
    for (const Slice& s : slices_) {
      if (s.failed && (first_failure == nullptr || s.failed_at < first_failure->failed_at)) {
        first_failure = &s;
      }
      changed = changed || s.changed;
    }
    if (first_failure != nullptr) {
      *err = first_failure->err;
      return DealStatus::Failed;
    }
    return changed ? DealStatus::Changed : DealStatus::Dealt;
  }

  const BinaryReader& input_;
  const std::uint64_t count_;
  const std::size_t n_;
  char* const pieces_;
  const std::size_t piece_records_;
  const unsigned threads_;
  const std::uint64_t slice_;
  std::vector<Slice> slices_;
  std::array<std::size_t, 256> counts_{};
};

// The first bytes of a sort in memory in groups of consecutive ones, each of at
// most `target` records unless one first byte alone has more: {first, last}
// pairs, in order, with the records of each.
struct ByteGroup {
  unsigned first = 0;
  unsigned last = 0;  // one past
  std::size_t records = 0;
};

std::vector<ByteGroup> group_first_bytes(const std::array<std::size_t, 256>& counts,
                                         std::size_t target) {
  std::vector<ByteGroup> groups;
  ByteGroup group;
  for (unsigned b = 0; b < 256; ++b) {
    if (group.records > 0 && group.records + counts[b] > target) {
      groups.push_back(group);
      group = ByteGroup{b, b, 0};
    }
    group.last = b + 1;
    group.records += counts[b];
  }
  if (group.records > 0) {
    groups.push_back(group);
  }
  return groups;
}

struct Run {
  std::uint64_t offset = 0;  // bytes into the scratch file
  std::uint64_t bytes = 0;
};

using Sink = std::function<bool(const char*, std::size_t, std::string*)>;

// One run being merged: a window of its records in memory.
struct RunCursor {
  char* buf = nullptr;
  std::size_t pos = 0;
  std::size_t end = 0;
  std::uint64_t next_offset = 0;  // in the scratch file
  std::uint64_t left = 0;         // bytes not yet read
};

class Merger {
 public:
  // `memory_bytes`: the budget, as the sort of the runs had it. *memory: the
  // buffer of the merges before, kept for the next ones, which read and write
  // in pages already there rather than in new ones the kernel must clear.
  Merger(const ScratchFile& file, const SortJob& job, std::uint64_t memory_bytes,
         std::optional<LargeBuffer>* memory)
      : file_(file), n_(job.record_len), memory_bytes_(memory_bytes), job_(job), memory_(*memory) {}

  std::size_t fan_in() const {
    std::uint64_t k = memory_bytes_ / std::max<std::uint64_t>(job_.merge_window_bytes, 1);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(k, 2, kMaxFanIn));
  }

  // Merges the runs into `sink`. Not Ok: *err says why.
  SortStatus merge(const std::vector<Run>& runs, const Sink& sink, std::string* err) {
    const std::size_t k = runs.size();
    // k input windows and one output window share the budget; windows that
    // cannot be had are made smaller, down to one record each.
    std::uint64_t window = memory_bytes_ / (k + 1) / n_ * n_;
    window = std::max<std::uint64_t>(window, n_);
    if (memory_ && memory_->size() / (k + 1) / n_ * n_ >= window) {
      window = memory_->size() / (k + 1) / n_ * n_;  // no smaller than a merge before
    } else {
      memory_.reset();  // too small: given back before a larger one is asked for
      memory_ = buffer_of(job_, window * (k + 1));
      while (!memory_ && window > n_) {
        window = std::max<std::uint64_t>(window / 2 / n_ * n_, n_);
        memory_ = buffer_of(job_, window * (k + 1));
      }
    }
    if (!memory_) {
      *err = no_memory(window * (k + 1));
      return SortStatus::NoMemory;
    }
    LargeBuffer* const memory = &*memory_;
    window_ = static_cast<std::size_t>(window);
    cursors_.assign(k, RunCursor{});
    heap_.clear();
    for (std::size_t i = 0; i < k; ++i) {
      RunCursor& c = cursors_[i];
      c.buf = memory->data() + i * window_;
      c.next_offset = runs[i].offset;
      c.left = runs[i].bytes;
      if (!refill(&c, err)) {
        return SortStatus::OutputFailed;
      }
      if (c.end > 0) {
        heap_.push_back(i);
        sift_up(heap_.size() - 1);
      }
    }
    char* out = memory->data() + k * window_;
    std::size_t out_used = 0;
    while (!heap_.empty()) {
      RunCursor& c = cursors_[heap_[0]];
      std::memcpy(out + out_used, c.buf + c.pos, n_);
      out_used += n_;
      if (out_used == window_) {
        if (stop_requested(job_.stop)) {
          return SortStatus::Interrupted;
        }
        if (!sink(out, out_used, err)) {
          return SortStatus::OutputFailed;
        }
        out_used = 0;
      }
      c.pos += n_;
      if (c.pos == c.end) {
        if (!refill(&c, err)) {
          return SortStatus::OutputFailed;
        }
        if (c.end == 0) {
          heap_[0] = heap_.back();
          heap_.pop_back();
        }
      }
      if (!heap_.empty()) {
        sift_down(0);
      }
    }
    if (out_used > 0 && !sink(out, out_used, err)) {
      return SortStatus::OutputFailed;
    }
    return SortStatus::Ok;
  }

 private:
  bool refill(RunCursor* c, std::string* err) {
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(c->left, window_));
    c->pos = 0;
    c->end = take;
    if (take == 0) {
      return true;
    }
    if (!file_.read_at(c->next_offset, c->buf, take, err)) {
      return false;
    }
    c->next_offset += take;
    c->left -= take;
    return true;
  }

  bool less(std::size_t a, std::size_t b) const {
    const RunCursor& x = cursors_[a];
    const RunCursor& y = cursors_[b];
    return std::memcmp(x.buf + x.pos, y.buf + y.pos, n_) < 0;
  }

  void sift_up(std::size_t i) {
    while (i > 0) {
      std::size_t parent = (i - 1) / 2;
      if (!less(heap_[i], heap_[parent])) {
        break;
      }
      std::swap(heap_[i], heap_[parent]);
      i = parent;
    }
  }

  void sift_down(std::size_t i) {
    const std::size_t size = heap_.size();
    for (;;) {
      std::size_t smallest = i;
      std::size_t left = 2 * i + 1;
      if (left < size && less(heap_[left], heap_[smallest])) {
        smallest = left;
      }
      if (left + 1 < size && less(heap_[left + 1], heap_[smallest])) {
        smallest = left + 1;
      }
      if (smallest == i) {
        return;
      }
      std::swap(heap_[i], heap_[smallest]);
      i = smallest;
    }
  }

  const ScratchFile& file_;
  std::size_t n_;
  std::uint64_t memory_bytes_;
  const SortJob& job_;
  std::size_t window_ = 0;
  std::vector<RunCursor> cursors_;
  std::vector<std::size_t> heap_;
  std::optional<LargeBuffer>& memory_;
};

// Writes the runs, merged, to the output; with more runs than one pass can merge,
// groups of runs are merged into longer runs in a second scratch file first.
SortStatus merge_to_output(ScratchFile runs_file, std::vector<Run> runs, const SortJob& job,
                           ReplacementFile* output, SortReport* report, std::string* err) {
  std::optional<ScratchFile> other;
  ScratchFile* from = &runs_file;
  std::optional<LargeBuffer> memory;
  for (;;) {
    Merger merger(*from, job, report->memory_bytes, &memory);
    const std::size_t fan_in = merger.fan_in();
    ++report->merge_passes;
    if (runs.size() <= fan_in) {
      Sink sink = [output](const char* data, std::size_t len, std::string* e) {
        return output->write(data, len, e);
      };
      return merger.merge(runs, sink, err);
    }
    if (!other) {
      other = job.fs->create_scratch_beside(job.out_path, scratch_name(job), err);
      if (!other) {
        return SortStatus::OutputFailed;
      }
    }
    ScratchFile* to = from == &runs_file ? &*other : &runs_file;
    if (!to->clear(err)) {
      return SortStatus::OutputFailed;
    }
    std::vector<Run> merged;
    for (std::size_t first = 0; first < runs.size(); first += fan_in) {
      std::size_t last = std::min(runs.size(), first + fan_in);
      std::vector<Run> group(runs.begin() + static_cast<std::ptrdiff_t>(first),
                             runs.begin() + static_cast<std::ptrdiff_t>(last));
      Run run{to->size(), 0};
      Sink sink = [to](const char* data, std::size_t len, std::string* e) {
        return to->append(data, len, e);
      };
      SortStatus status = merger.merge(group, sink, err);
      if (status != SortStatus::Ok) {
        return status;
      }
      run.bytes = to->size() - run.offset;
      merged.push_back(run);
    }
    runs = std::move(merged);
    from = to;
  }
}

// Sorts the `bytes` bytes of records at `data` with `sort`, which tells the
// sorted part as it grows, and writes them to `output`, each large sorted part
// as soon as it is final. false: *err says why.
bool sort_into_output(char* data, std::size_t bytes, ReplacementFile* output, std::string* err,
                      const std::function<void(const SortedPrefix&)>& sort) {
  constexpr std::size_t kWritePieceBytes = 1 << 20;  // fewer system calls than parts
  std::size_t written = 0;
  bool write_failed = false;
  const SortedPrefix write_sorted = [&](std::size_t sorted) {
    if (write_failed || (sorted - written < kWritePieceBytes && sorted < bytes)) {
      return;
    }
    if (!output->write(data + written, sorted - written, err)) {
      write_failed = true;
      return;
    }
    written = sorted;
    output->start_writeback();
  };
  sort(write_sorted);
  return !write_failed;
}

// Writes a sorted group to the output on a thread of its own while the next
// is dealt and sorted; on this one where no thread can be started.
class GroupWriter {
 public:
  explicit GroupWriter(ReplacementFile& output) : output_(output) {}
  GroupWriter(const GroupWriter&) = delete;
  GroupWriter& operator=(const GroupWriter&) = delete;
  ~GroupWriter() { join(); }

  // Starts the write of `len` bytes at `data`, which stay as they are until wait().
  void start(const char* data, std::size_t len) {
    const auto write = [this, data, len] {
      try {
        ok_ = output_.write(data, len, &err_);
        if (ok_) {
          output_.start_writeback();
        }
      } catch (...) {
        failure_ = std::current_exception();  // thrown again by wait()
      }
    };
    try {
      thread_ = std::thread(write);
    } catch (const std::system_error&) {
      write();
    }
  }
  // Waits for the write started last. false: *err says why it failed.
  bool wait(std::string* err) {
    join();
    if (failure_) {
      std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    if (!ok_) {
      *err = err_;
    }
    return ok_;
  }

 private:
  void join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  ReplacementFile& output_;
  std::thread thread_;
  bool ok_ = true;
  std::string err_;
  std::exception_ptr failure_;
};

// A regular input of `size` bytes sorted in memory, when the budget holds it:
// its records are dealt by their first byte straight from the input, a group of
// first bytes at a time (a share of the records for each two threads, an
// eighth at least, 16 MiB at least), into one of two buffers of the largest
// group's size; each group is sorted there, with an eighth of the input as
// scratch, and written out while the next one is dealt and sorted in the other
// buffer. nullopt when it is not for this sort: the budget is too small, its
// buffers cannot be had, or the input changed as it was read; the sort goes on
// in chunks then, from the start of the input, into a fresh output.
std::optional<SortStatus> sort_whole_input(const SortJob& job, const BinaryReader& input,
                                           std::uint64_t size, ReplacementFile* output, bool* wrote,
                                           SortReport* report, std::string* err) {
  const std::size_t n = job.record_len;
  const std::uint64_t count = size / n;
  const std::uint64_t memory_bytes = std::max<std::uint64_t>(job.memory_bytes, 1);
  if (count < 2 || memory_bytes / 2 / n < count) {
    return std::nullopt;
  }
  const InMemoryPlan plan = plan_in_memory(count);
  const std::uint64_t scratch_bytes = std::uint64_t{plan.scratch_records} * n;
  std::optional<LargeBuffer> scratch = buffer_of(job, scratch_bytes);
  if (!scratch) {
    return std::nullopt;
  }
  if (stop_requested(job.stop)) {
    return SortStatus::Interrupted;
  }
  InputDeal deal(input, count, n, scratch->data(), plan.scratch_records / plan.threads,
                 plan.threads);
  if (const DealStatus dealt = deal.count_first_bytes(err); dealt != DealStatus::Dealt) {
    return undealt(dealt);
  }
  const std::uint64_t deal_groups =
      std::clamp<std::uint64_t>(std::uint64_t{2} * plan.threads, 2, kMaxDealGroups);
  const std::vector<ByteGroup> groups = group_first_bytes(
      deal.counts(),
      static_cast<std::size_t>(std::min<std::uint64_t>(
          count, std::max<std::uint64_t>(count / deal_groups, kLeastGroupBytes / n))));
  std::size_t largest = 0;
  for (const ByteGroup& group : groups) {
    largest = std::max(largest, group.records);
  }
  // Two buffers, so that one group is written while the next is dealt and sorted.
  std::optional<LargeBuffer> data[2];
  for (std::size_t i = 0; i < std::min<std::size_t>(groups.size(), 2); ++i) {
    data[i] = buffer_of(job, std::uint64_t{largest} * n);
    if (!data[i]) {
      return std::nullopt;
    }
  }
  report->memory_bytes = memory_bytes;
  report->record_count = count;
  GroupWriter writer(*output);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const ByteGroup& group = groups[i];
    char* const records = data[i % 2]->data();
    if (stop_requested(job.stop)) {
      return SortStatus::Interrupted;
    }
    if (const DealStatus dealt = deal.deal(group.first, group.last, records, err);
        dealt != DealStatus::Dealt) {
      return undealt(dealt);
    }
    if (stop_requested(job.stop)) {
      return SortStatus::Interrupted;
    }
    const std::span<const std::size_t> counts(deal.counts().data() + group.first,
                                              group.last - group.first);
    *wrote = true;
    if (groups.size() == 1) {
      // The sorted part goes out as it grows, while the rest is sorted.
      const auto sort = [&](const SortedPrefix& on_sorted) {
        sort_record_groups(records, n, counts, 1, scratch->data(), scratch->size(), plan.threads,
                           on_sorted);
      };
      if (!sort_into_output(records, group.records * n, output, err, sort)) {
        return SortStatus::OutputFailed;
      }
      continue;
    }
    sort_record_groups(records, n, counts, 1, scratch->data(), scratch->size(), plan.threads);
    if (!writer.wait(err)) {
      return SortStatus::OutputFailed;
    }
    writer.start(records, group.records * n);
  }
  if (!writer.wait(err)) {
    return SortStatus::OutputFailed;
  }
  if (const DealStatus dealt = deal.check_end(err); dealt != DealStatus::Dealt) {
    return undealt(dealt);
  }
  return SortStatus::Ok;
}

SortStatus sort_in_chunks(const SortJob& job, BinaryReader& input_file,
                          std::optional<std::uint64_t> known_size, ReplacementFile* output,
                          SortReport* report, std::string* err);

// An old output is replaced at the end: its pages in the cache are given back
// before the sort takes memory, as a copy over it gets them back when it
// empties it, so that the buffers and the new output take them rather than
// pages the system has had free for a while, which a virtual machine may have
// handed back to its host and takes back slowly. Only a regular file at the
// name, never what a link there leads to, and never the input itself.
void give_back_old_output_pages(const SortJob& job, const BinaryReader& input) {
  if (!job.fs->is_plain_file(job.out_path)) {
    return;
  }
  const std::optional<PositionalReader> old = job.fs->open_positional(job.out_path, nullptr);
  if (!old) {
    return;
  }
  const PathInfo& in = input.info();
  const PathInfo& out = old->info();
  const bool known = in.volume != 0 || in.file_id != 0;
  if (known && (in.volume != out.volume || in.file_id != out.file_id)) {
    old->forget_cached();
  }
}

SortStatus sort_file_once(const SortJob& job, SortReport* report, std::string* err) {
  assert(job.record_len > 0);
  *report = SortReport{};
  const std::size_t n = job.record_len;
  std::optional<BinaryReader> input = job.fs->open_binary(job.in_path, err);
  if (!input) {
    return SortStatus::InputFailed;
  }
  std::optional<std::uint64_t> known_size = input->size();
  if (known_size && *known_size % n != 0) {
    *err = bad_size(job.in_path, *known_size, n);
    return SortStatus::BadInputSize;
  }
  give_back_old_output_pages(job, *input);
  std::optional<ReplacementFile> output =
      job.fs->create_replacement(job.out_path, DeviceTarget::WriteThrough, err);
  if (!output) {
    return SortStatus::OutputFailed;
  }
  std::optional<SortStatus> status;
  bool wrote = false;
  if (known_size) {
    status = sort_whole_input(job, *input, *known_size, &*output, &wrote, report, err);
  }
  if (!status) {
    *report = SortReport{};
    if (wrote) {
      // What the sort in memory wrote before it saw the input change goes with
      // its temporary.
      output.reset();
      output = job.fs->create_replacement(job.out_path, DeviceTarget::WriteThrough, err);
      if (!output) {
        return SortStatus::OutputFailed;
      }
    }
    status = sort_in_chunks(job, *input, known_size, &*output, report, err);
  }
  if (*status != SortStatus::Ok) {
    return *status;
  }
  // The input is read to its end; it is let go before the output takes its
  // place, since on Windows the rename of a sort onto its own input would wait
  // on this very handle.
  input.reset();
  if (stop_requested(job.stop)) {
    return SortStatus::Interrupted;
  }
  if (!output->commit(err)) {
    return SortStatus::OutputFailed;
  }
  return SortStatus::Ok;
}

// The input sorted in chunks of the budget's size, from its start: one chunk
// sorted in memory, or several sorted runs merged.
SortStatus sort_in_chunks(const SortJob& job, BinaryReader& input_file,
                          std::optional<std::uint64_t> known_size, ReplacementFile* output,
                          SortReport* report, std::string* err) {
  const std::size_t n = job.record_len;
  BinaryReader* input = &input_file;
  // Records in one chunk: the chunk and its scratch half each take half the
  // budget. A budget whose memory is not there is halved: the input is then
  // sorted in more runs than it would have been.
  std::uint64_t memory_bytes = std::max<std::uint64_t>(job.memory_bytes, 1);
  std::optional<LargeBuffer> data;
  std::optional<LargeBuffer> scratch;
  for (;;) {
    std::uint64_t chunk_records = std::max<std::uint64_t>(1, memory_bytes / 2 / n);
    if (known_size) {
      chunk_records = std::min(chunk_records, std::max<std::uint64_t>(1, *known_size / n));
    }
    const std::uint64_t chunk_bytes = chunk_records * n;
    data = buffer_of(job, chunk_bytes);
    scratch = data ? buffer_of(job, chunk_bytes) : std::nullopt;
    if (data && scratch) {
      break;
    }
    data.reset();
    if (chunk_records == 1 || memory_bytes / 2 < kLeastSortMemoryBytes) {
      *err = no_memory(2 * chunk_bytes);
      return SortStatus::NoMemory;
    }
    memory_bytes /= 2;
  }
  report->memory_bytes = memory_bytes;

  // A regular file is read at offsets, in pieces side by side; anything else
  // from its start to its end.
  std::uint64_t offset = 0;
  const auto read_input = [&](char* buf, std::size_t len, std::size_t* got) {
    if (!known_size) {
      return input->read(buf, len, got, err);
    }
    if (!read_side_by_side(*input, offset, buf, len, got, err)) {
      return false;
    }
    offset += *got;
    return true;
  };

  std::optional<ScratchFile> runs_file;
  std::vector<Run> runs;
  std::uint64_t total_bytes = 0;
  std::size_t carried = 0;  // a byte read ahead to see whether the input goes on
  for (;;) {
    if (stop_requested(job.stop)) {
      return SortStatus::Interrupted;
    }
    std::size_t got = 0;
    if (!read_input(data->data() + carried, data->size() - carried, &got)) {
      return SortStatus::InputFailed;
    }
    got += carried;
    carried = 0;
    total_bytes += got;
    char ahead = 0;
    bool at_end = got < data->size();
    if (!at_end) {
      std::size_t probe = 0;
      if (!read_input(&ahead, 1, &probe)) {
        return SortStatus::InputFailed;
      }
      at_end = probe == 0;
    }
    if (at_end && total_bytes % n != 0) {
      *err = bad_size(job.in_path, total_bytes, n);
      return SortStatus::BadInputSize;
    }
    if (at_end && runs.empty()) {
      // The whole input fits in memory: the sorted part goes out while the rest
      // is sorted, and the disk takes it in while the sort goes on, so that the
      // sync at the end has little left to wait for.
      const auto sort = [&](const SortedPrefix& on_sorted) {
        sort_records(data->data(), scratch->data(), got / n, n, 0, on_sorted);
      };
      if (!sort_into_output(data->data(), got, output, err, sort)) {
        return SortStatus::OutputFailed;
      }
      if (stop_requested(job.stop)) {
        return SortStatus::Interrupted;
      }
      break;
    }
    sort_records(data->data(), scratch->data(), got / n, n);
    if (stop_requested(job.stop)) {
      return SortStatus::Interrupted;
    }
    if (!runs_file) {
      runs_file = job.fs->create_scratch_beside(job.out_path, scratch_name(job), err);
      if (!runs_file) {
        return SortStatus::OutputFailed;
      }
    }
    if (got > 0) {
      runs.push_back({runs_file->size(), got});
      if (!runs_file->append(data->data(), got, err)) {
        return SortStatus::OutputFailed;
      }
    }
    if (at_end) {
      data.reset();
      scratch.reset();
      report->run_count = runs.size();
      SortStatus status =
          merge_to_output(std::move(*runs_file), std::move(runs), job, output, report, err);
      if (status != SortStatus::Ok) {
        return status;
      }
      break;
    }
    data->data()[0] = ahead;
    carried = 1;
  }
  report->record_count = total_bytes / n;
  return SortStatus::Ok;
}

}  // namespace

std::uint64_t sort_budget(std::uint64_t asked, std::optional<std::uint64_t> limit) {
  if (!limit) {
    return asked;
  }
  return std::min(asked, std::max(*limit / 4 * 3, kLeastSortMemoryBytes));
}

SortStatus sort_file(const SortJob& job, SortReport* report, std::string* err) {
  SortStatus status;
  try {
    status = sort_file_once(job, report, err);
  } catch (const std::bad_alloc&) {
    // Everything the sort made is gone with the unwinding: the output's
    // temporary, the scratch files, the buffers.
    *err = "not enough memory for the sort";
    status = SortStatus::NoMemory;
  }
  // A wait that the stop ended fails as an interrupted call: the stop is the reason.
  if (status != SortStatus::Ok && status != SortStatus::Interrupted && stop_requested(job.stop)) {
    status = SortStatus::Interrupted;
  }
  return status;
}

}  // namespace tav
