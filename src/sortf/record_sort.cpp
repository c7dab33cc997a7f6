#include "sortf/record_sort.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos_fs.h"
#include "platform/large_buffer.h"
#include "platform/process.h"

namespace tav {
namespace {

// Groups of at most this many records are finished by insertion: below it the
// 256 counters of a radix pass cost more than they save.
constexpr std::size_t kInsertionLimit = 48;
// A merge gives each run a buffer of at least merge_window_bytes, so that the
// runs are read in long sequential pieces; the budget then limits how many runs
// one pass can merge.
constexpr std::size_t kMaxFanIn = 256;

// The record length as a compile-time constant for the common lengths, so that
// copies and compares become a few moves, or as a run-time value for the rest.
template <std::size_t N>
struct FixedLen {
  static constexpr std::size_t size() { return N; }
  static constexpr std::size_t kFixed = N;
};
struct AnyLen {
  std::size_t n;
  std::size_t size() const { return n; }
  static constexpr std::size_t kFixed = 0;
};

// Eight bytes as a number that orders as the bytes do.
std::uint64_t load_ordered(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// Whether record a sorts before record b, whose first `depth` bytes are equal.
// Records of 8 to 16 bytes are compared whole, as two numbers: the first eight
// bytes and the last eight (they overlap for fewer than 16, and the overlap is
// equal when the first numbers are).
template <class Len>
bool less_from(const char* a, const char* b, std::size_t depth, Len len) {
  if constexpr (Len::kFixed >= 8 && Len::kFixed <= 16) {
    const std::uint64_t a_head = load_ordered(a);
    const std::uint64_t b_head = load_ordered(b);
    if (a_head != b_head) {
      return a_head < b_head;
    }
    return load_ordered(a + Len::kFixed - 8) < load_ordered(b + Len::kFixed - 8);
  } else {
    return std::memcmp(a + depth, b + depth, len.size() - depth) < 0;
  }
}

// Sorts the records at `src` by their bytes from `depth` on (the bytes before it
// are equal); the result goes to `other` when to_other is set, else stays in
// `src`. `other` is free space of the same size.
template <class Len>
void insertion_sort(char* src, char* other, std::size_t count, std::size_t depth, bool to_other,
                    Len len) {
  const std::size_t n = len.size();
  if (to_other) {
    for (std::size_t i = 0; i < count; ++i) {
      const char* rec = src + i * n;
      std::size_t j = i;
      while (j > 0 && less_from(rec, other + (j - 1) * n, depth, len)) {
        --j;
      }
      std::memmove(other + (j + 1) * n, other + j * n, (i - j) * n);
      std::memcpy(other + j * n, rec, len.size());
    }
    return;
  }
  char* held = other;
  for (std::size_t i = 1; i < count; ++i) {
    char* rec = src + i * n;
    if (!less_from(rec, rec - n, depth, len)) {
      continue;
    }
    std::memcpy(held, rec, len.size());
    std::size_t j = i - 1;
    while (j > 0 && less_from(held, src + (j - 1) * n, depth, len)) {
      --j;
    }
    std::memmove(src + (j + 1) * n, src + j * n, (i - j) * n);
    std::memcpy(src + j * n, held, len.size());
  }
}

// Sorts a group of at most kInsertionLimit records of 8 to 16 bytes by their
// keys: each record's two ordered numbers (as less_from compares them) and its
// place are sorted by insertion in a small array, and the records are then
// moved once, to their sorted places. Shifting whole records at every step costs
// more than the sort of their keys.
template <class Len>
void sort_group_by_keys(char* src, char* other, std::size_t count, bool to_other, Len len) {
  static_assert(Len::kFixed >= 8 && Len::kFixed <= 16);
  constexpr std::size_t n = Len::kFixed;
  struct Key {
    std::uint64_t head;
    std::uint64_t tail;
    std::uint32_t index;
  };
  Key keys[kInsertionLimit];
  assert(count <= kInsertionLimit);
  for (std::size_t i = 0; i < count; ++i) {
    const char* rec = src + i * n;
    Key key{load_ordered(rec), load_ordered(rec + n - 8), static_cast<std::uint32_t>(i)};
    std::size_t j = i;
    while (j > 0 && (key.head < keys[j - 1].head ||
                     (key.head == keys[j - 1].head && key.tail < keys[j - 1].tail))) {
      keys[j] = keys[j - 1];
      --j;
    }
    keys[j] = key;
  }
  // `other` is free space of the group's size: the records go there in order,
  // and back when the result is wanted in `src`.
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(other + i * n, src + keys[i].index * n, len.size());
  }
  if (!to_other) {
    std::memcpy(src, other, count * n);
  }
}

// One pass of the radix sort. The bytes from *depth on that all records share
// are stepped over (*depth is left at the first one that differs); then the
// records are dealt by that byte from `src` into `other`, bucket after bucket,
// and counts[b] says how many went to bucket b. false when all records are
// equal: nothing is dealt then.
template <class Len>
bool deal(const char* src, char* other, std::size_t count, std::size_t* depth,
          std::size_t (&counts)[256], Len len) {
  const std::size_t n = len.size();
  // A byte that all records share needs no pass.
  for (;;) {
    if (*depth == n) {
      return false;
    }
    std::fill(std::begin(counts), std::end(counts), 0);
    const auto* key = reinterpret_cast<const unsigned char*>(src) + *depth;
    for (std::size_t i = 0; i < count; ++i) {
      ++counts[key[i * n]];
    }
    if (counts[key[0]] != count) {
      break;
    }
    ++*depth;
  }
  char* next[256];
  std::size_t at = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    next[b] = other + at * n;
    at += counts[b];
  }
  const char* end = src + count * n;
  const std::size_t d = *depth;
  for (const char* rec = src; rec != end; rec += n) {
    char*& slot = next[static_cast<unsigned char>(rec[d])];
    std::memcpy(slot, rec, len.size());
    slot += n;
  }
  return true;
}

// One byte per pass, from `src` into `other` and back. The largest bucket is
// handled by the loop and the others by recursion, so the recursion depth stays
// below log2(count) whatever the keys are.
template <class Len>
void radix_sort(char* src, char* other, std::size_t count, std::size_t depth, bool to_other,
                Len len) {
  const std::size_t n = len.size();
  std::size_t counts[256];
  for (;;) {
    if (count <= kInsertionLimit) {
      if constexpr (Len::kFixed >= 8 && Len::kFixed <= 16) {
        sort_group_by_keys(src, other, count, to_other, len);
      } else {
        insertion_sort(src, other, count, depth, to_other, len);
      }
      return;
    }
    if (!deal(src, other, count, &depth, counts, len)) {  // all records are equal
      if (to_other) {
        std::memcpy(other, src, count * n);
      }
      return;
    }
    std::size_t largest = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      if (counts[b] > counts[largest]) {
        largest = b;
      }
    }
    // The records now lie in `other`; the result is wanted on the other side.
    std::size_t largest_start = 0;
    std::size_t start = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      if (b == largest) {
        largest_start = start;
      } else if (counts[b] > 0) {
        radix_sort(other + start * n, src + start * n, counts[b], depth + 1, !to_other, len);
      }
      start += counts[b];
    }
    char* from = other + largest_start * n;
    other = src + largest_start * n;
    src = from;
    count = counts[largest];
    ++depth;
    to_other = !to_other;
  }
}

// --- Sorting with several threads --------------------------------------------

// Below this many records one thread sorts alone: starting threads costs more.
constexpr std::size_t kParallelRecords = 1 << 16;
// More threads than this add little: the passes are bound by memory.
constexpr unsigned kMaxThreads = 8;

// A group of records still to be sorted, as radix_sort takes it.
struct SortTask {
  char* src;
  char* other;
  std::size_t count;
  std::size_t depth;
  bool to_other;
};

// The groups still to be sorted, shared by the threads. A thread that takes a
// large group deals it and gives its buckets back as new groups; the sort is
// done when no group is left and none is being worked on.
class SortTasks {
 public:
  void push(const SortTask& task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(task);
      ++unfinished_;
    }
    ready_.notify_one();
  }

  // The next group, or nullopt once everything is sorted.
  std::optional<SortTask> pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !tasks_.empty() || unfinished_ == 0; });
    if (tasks_.empty()) {
      return std::nullopt;
    }
    SortTask task = tasks_.back();
    tasks_.pop_back();
    return task;
  }

  // A group taken by pop() is sorted (or given back as its buckets).
  void finish() {
    bool all_done = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      all_done = --unfinished_ == 0;
    }
    if (all_done) {
      ready_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<SortTask> tasks_;
  std::size_t unfinished_ = 0;
};

// Gathers the parts of the data that are in their final order, as the threads
// finish them in any order, and tells on_sorted how far from the start the
// data is sorted. One thread at a time reports; a thread that finds another
// reporting goes back to sorting, and the one reporting looks again before it
// stops, so that no part is left unreported for long. report_all() after the
// threads are done makes sure that the whole is told.
class SortedPrefixTracker {
 public:
  explicit SortedPrefixTracker(const SortedPrefix& on_sorted) : on_sorted_(on_sorted) {}

  // The bytes from `begin` to `end` (offsets into the data) are final.
  void done(std::size_t begin, std::size_t end) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (begin != prefix_) {
        finished_.emplace(begin, end);
        return;
      }
      prefix_ = end;
      for (auto next = finished_.find(prefix_); next != finished_.end();
           next = finished_.find(prefix_)) {
        prefix_ = next->second;
        finished_.erase(next);
      }
    }
    report(Wait::No);
  }

  void report_all() { report(Wait::Yes); }

 private:
  enum class Wait { No, Yes };

  void report(Wait wait) {
    if (!on_sorted_) {
      return;
    }
    std::unique_lock<std::mutex> reporting(report_mutex_, std::defer_lock);
    if (wait == Wait::Yes) {
      reporting.lock();
    } else if (!reporting.try_lock()) {
      return;  // the thread that reports will look again
    }
    for (;;) {
      std::size_t prefix;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        prefix = prefix_;
      }
      if (prefix <= reported_) {
        return;
      }
      reported_ = prefix;
      on_sorted_(prefix);
    }
  }

  const SortedPrefix& on_sorted_;
  std::mutex mutex_;
  std::size_t prefix_ = 0;                       // the data is final up to here
  std::map<std::size_t, std::size_t> finished_;  // final parts past the prefix: begin -> end
  std::mutex report_mutex_;
  std::size_t reported_ = 0;  // guarded by report_mutex_
};

// Runs part(0) to part(parts - 1) side by side, part(0) on this thread, and
// returns when all are done. A part whose thread cannot be started runs here.
template <class Part>
void run_parts(unsigned parts, const Part& part) {
  std::vector<std::thread> helpers;
  unsigned started = 1;
  for (; started < parts; ++started) {
    try {
      helpers.emplace_back([&part, started] { part(started); });
    } catch (const std::system_error&) {
      break;
    }
  }
  part(0);
  for (unsigned i = started; i < parts; ++i) {
    part(i);
  }
  for (std::thread& helper : helpers) {
    helper.join();
  }
}

// The first pass over all the records, shared by `threads` threads: each one
// counts the keys of its slice, and then deals its slice into the places that
// the counts of all slices give it, so that the buckets come out as one thread's
// deal would leave them. Bytes that all records share are stepped over, as deal
// does. counts[b] is the size of bucket b; false when all records are equal
// (nothing is dealt then).
template <class Len>
bool deal_shared(const char* src, char* other, std::size_t count, unsigned threads,
                 std::size_t* depth, std::size_t (&counts)[256], Len len) {
  const std::size_t n = len.size();
  const std::size_t slice = (count + threads - 1) / threads;
  const auto slice_begin = [&](unsigned t) { return std::min<std::size_t>(count, t * slice); };
  std::vector<std::array<std::size_t, 256>> slice_counts(threads);
  for (;;) {
    if (*depth == n) {
      return false;
    }
    const std::size_t d = *depth;
    run_parts(threads, [&](unsigned t) {
      std::array<std::size_t, 256>& c = slice_counts[t];
      c.fill(0);
      const auto* key = reinterpret_cast<const unsigned char*>(src) + d;
      for (std::size_t i = slice_begin(t); i < slice_begin(t + 1); ++i) {
        ++c[key[i * n]];
      }
    });
    std::fill(std::begin(counts), std::end(counts), 0);
    for (const std::array<std::size_t, 256>& c : slice_counts) {
      for (std::size_t b = 0; b < 256; ++b) {
        counts[b] += c[b];
      }
    }
    if (counts[static_cast<unsigned char>(src[d])] != count) {
      break;
    }
    ++*depth;
  }
  // Bucket by bucket, each slice's part of a bucket after the parts of the
  // slices before it.
  std::vector<std::array<char*, 256>> next(threads);
  std::size_t at = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    for (unsigned t = 0; t < threads; ++t) {
      next[t][b] = other + at * n;
      at += slice_counts[t][b];
    }
  }
  const std::size_t d = *depth;
  run_parts(threads, [&](unsigned t) {
    std::array<char*, 256>& place = next[t];
    const char* end = src + slice_begin(t + 1) * n;
    for (const char* rec = src + slice_begin(t) * n; rec != end; rec += n) {
      char*& slot = place[static_cast<unsigned char>(rec[d])];
      std::memcpy(slot, rec, len.size());
      slot += n;
    }
  });
  return true;
}

template <class Len>
void sort_in_parallel(char* data, char* scratch, std::size_t count, unsigned threads, Len len,
                      SortedPrefixTracker* tracker) {
  const std::size_t n = len.size();
  // Groups above this size are dealt and shared out, so that every thread gets
  // many groups and none is left with a large one at the end.
  const std::size_t split_above = std::max<std::size_t>(kParallelRecords, count / (threads * 8));
  SortTasks tasks;
  {
    // The first pass, over all records, by all threads at once; its buckets
    // are the first groups.
    std::size_t depth = 0;
    std::size_t counts[256];
    if (!deal_shared(data, scratch, count, threads, &depth, counts, len)) {
      tracker->done(0, count * n);  // all records are equal: sorted as they stand
      return;
    }
    std::size_t end = count;
    for (std::size_t b = 256; b-- > 0;) {
      if (counts[b] > 0) {
        const std::size_t start = end - counts[b];
        tasks.push({scratch + start * n, data + start * n, counts[b], depth + 1, true});
        end = start;
      }
    }
  }
  // Every group ends up in the data, where its records were at the start: the
  // data and the scratch space swap roles at each pass, and to_other says on
  // which side a group's result is wanted.
  const auto finished = [data, n, tracker](const SortTask& t) {
    const char* final_place = t.to_other ? t.other : t.src;
    const std::size_t begin = static_cast<std::size_t>(final_place - data);
    tracker->done(begin, begin + t.count * n);
  };
  auto work = [&tasks, &finished, split_above, n, len] {
    while (std::optional<SortTask> task = tasks.pop()) {
      SortTask t = *task;
      std::size_t counts[256];
      if (t.count <= split_above) {
        radix_sort(t.src, t.other, t.count, t.depth, t.to_other, len);
        finished(t);
      } else if (!deal(t.src, t.other, t.count, &t.depth, counts, len)) {
        if (t.to_other) {
          std::memcpy(t.other, t.src, t.count * n);
        }
        finished(t);
      } else {
        // The buckets go on the stack last first, so that the first is taken
        // first and the sorted part grows from the start.
        std::size_t end = t.count;
        for (std::size_t b = 256; b-- > 0;) {
          if (counts[b] > 0) {
            const std::size_t start = end - counts[b];
            tasks.push(
                {t.other + start * n, t.src + start * n, counts[b], t.depth + 1, !t.to_other});
            end = start;
          }
        }
      }
      tasks.finish();
    }
  };
  // A thread that cannot be started leaves its share to the others: its turn to
  // work comes after theirs, and finds nothing left.
  run_parts(threads, [&work](unsigned) { work(); });
}

template <class Len>
void sort_all(char* data, char* scratch, std::size_t count, unsigned threads, Len len,
              const SortedPrefix& on_sorted) {
  if (count < kParallelRecords) {
    threads = 1;
  } else if (threads == 0) {
    threads = std::clamp(usable_cpus(), 1u, kMaxThreads);
  }
  SortedPrefixTracker tracker(on_sorted);
  if (threads > 1) {
    sort_in_parallel(data, scratch, count, threads, len, &tracker);
  } else {
    radix_sort(data, scratch, count, 0, false, len);
    tracker.done(0, count * len.size());
  }
  tracker.report_all();
}

template <std::size_t... Ns>
bool sort_fixed(char* data, char* scratch, std::size_t count, std::size_t record_len,
                unsigned threads, const SortedPrefix& on_sorted, std::index_sequence<Ns...>) {
  return ((record_len == Ns + 1
               ? (sort_all(data, scratch, count, threads, FixedLen<Ns + 1>{}, on_sorted), true)
               : false) ||
          ...);
}

// --- Files -----------------------------------------------------------------

std::string no_memory(std::uint64_t bytes) {
  return "not enough memory for " + std::to_string(bytes) +
         " bytes of sort buffers (a smaller /M helps)";
}

std::string bad_size(const std::string& name, std::uint64_t size, std::size_t record_len) {
  return name + ": size " + std::to_string(size) + " is not a multiple of the record length " +
         std::to_string(record_len);
}

bool stopped(const SortJob& job) { return job.stop && job.stop(); }

std::string scratch_name(const SortJob& job) { return "scratch file beside " + job.out_name; }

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
  Merger(const ScratchFile& file, const SortJob& job)
      : file_(file),
        n_(job.record_len),
        memory_bytes_(std::max<std::uint64_t>(job.memory_bytes, 1)),
        job_(job) {}

  std::size_t fan_in() const {
    std::uint64_t k = memory_bytes_ / std::max<std::uint64_t>(job_.merge_window_bytes, 1);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(k, 2, kMaxFanIn));
  }

  // Merges the runs into `sink`. Not Ok: *err says why.
  SortStatus merge(const std::vector<Run>& runs, const Sink& sink, std::string* err) {
    const std::size_t k = runs.size();
    // k input windows and one output window share the budget.
    std::uint64_t window = memory_bytes_ / (k + 1) / n_ * n_;
    window = std::max<std::uint64_t>(window, n_);
    std::optional<LargeBuffer> memory = LargeBuffer::allocate(window * (k + 1));
    if (!memory) {
      *err = no_memory(window * (k + 1));
      return SortStatus::NoMemory;
    }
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
        if (stopped(job_)) {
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
};

// Writes the runs, merged, to the output; with more runs than one pass can merge,
// groups of runs are merged into longer runs in a second scratch file first.
SortStatus merge_to_output(ScratchFile runs_file, std::vector<Run> runs, const SortJob& job,
                           ReplacementFile* output, SortReport* report, std::string* err) {
  std::optional<ScratchFile> other;
  ScratchFile* from = &runs_file;
  for (;;) {
    Merger merger(*from, job);
    const std::size_t fan_in = merger.fan_in();
    ++report->merge_passes;
    if (runs.size() <= fan_in) {
      Sink sink = [output](const char* data, std::size_t len, std::string* e) {
        return output->write(data, len, e);
      };
      return merger.merge(runs, sink, err);
    }
    if (!other) {
      other = job.fs->create_scratch_beside(job.out_name, scratch_name(job), err);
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

// Sorts the `bytes` bytes of records at `data` and writes them to `output`,
// each large sorted part as soon as it is final. false: *err says why.
bool sort_into_output(char* data, char* scratch, std::size_t bytes, std::size_t record_len,
                      ReplacementFile* output, std::string* err) {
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
  sort_records(data, scratch, bytes / record_len, record_len, 0, write_sorted);
  return !write_failed;
}

}  // namespace

void sort_records(char* data, char* scratch, std::size_t count, std::size_t record_len,
                  unsigned threads, const SortedPrefix& on_sorted) {
  assert(record_len > 0);
  if (count < 2) {
    if (on_sorted && count == 1) {
      on_sorted(record_len);
    }
    return;
  }
  if (!sort_fixed(data, scratch, count, record_len, threads, on_sorted,
                  std::make_index_sequence<16>{})) {
    sort_all(data, scratch, count, threads, AnyLen{record_len}, on_sorted);
  }
}

void sort_records(std::span<char> data, std::size_t record_len) {
  assert(record_len > 0 && data.size() % record_len == 0);
  std::unique_ptr<char[]> scratch(new char[std::max<std::size_t>(data.size(), 1)]);
  sort_records(data.data(), scratch.get(), data.size() / record_len, record_len);
}

SortStatus sort_file(const SortJob& job, SortReport* report, std::string* err) {
  assert(job.record_len > 0);
  *report = SortReport{};
  const std::size_t n = job.record_len;
  std::optional<BinaryReader> input = job.fs->open_binary(job.in_name, err);
  if (!input) {
    return SortStatus::InputFailed;
  }
  std::optional<std::uint64_t> known_size = input->size();
  if (known_size && *known_size % n != 0) {
    *err = bad_size(job.in_name, *known_size, n);
    return SortStatus::BadInputSize;
  }
  std::optional<ReplacementFile> output =
      job.fs->create_replacement(job.out_name, DeviceTarget::WriteThrough, err);
  if (!output) {
    return SortStatus::OutputFailed;
  }

  // Records in one chunk: the chunk and its scratch half each take half the budget.
  const std::uint64_t memory_bytes = std::max<std::uint64_t>(job.memory_bytes, 1);
  std::uint64_t chunk_records = std::max<std::uint64_t>(1, memory_bytes / 2 / n);
  if (known_size) {
    chunk_records = std::min(chunk_records, std::max<std::uint64_t>(1, *known_size / n));
  }
  const std::uint64_t chunk_bytes = chunk_records * n;
  std::optional<LargeBuffer> data = LargeBuffer::allocate(chunk_bytes);
  std::optional<LargeBuffer> scratch = LargeBuffer::allocate(chunk_bytes);
  if (!data || !scratch) {
    *err = no_memory(2 * chunk_bytes);
    return SortStatus::NoMemory;
  }

  std::optional<ScratchFile> runs_file;
  std::vector<Run> runs;
  std::uint64_t total_bytes = 0;
  std::size_t carried = 0;  // a byte read ahead to see whether the input goes on
  for (;;) {
    if (stopped(job)) {
      return SortStatus::Interrupted;
    }
    std::size_t got = 0;
    if (!input->read(data->data() + carried, data->size() - carried, &got, err)) {
      return SortStatus::InputFailed;
    }
    got += carried;
    carried = 0;
    total_bytes += got;
    char ahead = 0;
    bool at_end = got < data->size();
    if (!at_end) {
      std::size_t probe = 0;
      if (!input->read(&ahead, 1, &probe, err)) {
        return SortStatus::InputFailed;
      }
      at_end = probe == 0;
    }
    if (at_end && total_bytes % n != 0) {
      *err = bad_size(job.in_name, total_bytes, n);
      return SortStatus::BadInputSize;
    }
    if (at_end && runs.empty()) {
      // The whole input fits in memory: the sorted part goes out while the rest
      // is sorted, and the disk takes it in while the sort goes on, so that the
      // sync at the end has little left to wait for.
      if (!sort_into_output(data->data(), scratch->data(), got, n, &*output, err)) {
        return SortStatus::OutputFailed;
      }
      if (stopped(job)) {
        return SortStatus::Interrupted;
      }
      break;
    }
    sort_records(data->data(), scratch->data(), got / n, n);
    if (stopped(job)) {
      return SortStatus::Interrupted;
    }
    if (!runs_file) {
      runs_file = job.fs->create_scratch_beside(job.out_name, scratch_name(job), err);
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
          merge_to_output(std::move(*runs_file), std::move(runs), job, &*output, report, err);
      if (status != SortStatus::Ok) {
        return status;
      }
      break;
    }
    data->data()[0] = ahead;
    carried = 1;
  }
  if (stopped(job)) {
    return SortStatus::Interrupted;
  }
  if (!output->commit(err)) {
    return SortStatus::OutputFailed;
  }
  report->record_count = total_bytes / n;
  return SortStatus::Ok;
}

}  // namespace tav
