#include "sortf/record_sort.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "host/cpus.h"
#include "sortf/radix_sort.h"
#include "sortf/side_by_side.h"

namespace tav {
namespace {

using namespace sort_detail;  // the radix sort is this file's to share out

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
  Destination to;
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

  // The next group, or nullopt once everything is sorted or given up.
  std::optional<SortTask> pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !tasks_.empty() || unfinished_ == 0 || abandoned_; });
    if (tasks_.empty() || abandoned_) {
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

  // A thread failed (memory ran out): every other one stops at its next pop()
  // rather than wait for groups that will never be finished.
  void abandon() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoned_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<SortTask> tasks_;
  std::size_t unfinished_ = 0;
  bool abandoned_ = false;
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
    run_side_by_side(threads, [&](unsigned t) {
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
  run_side_by_side(threads, [&](unsigned t) {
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
        tasks.push(
            {scratch + start * n, data + start * n, counts[b], depth + 1, Destination::Other});
        end = start;
      }
    }
  }
  // Every group ends up in the data, where its records were at the start: the
  // data and the scratch space swap roles at each pass, and `to` says on
  // which side a group's result is wanted.
  const auto finished = [=](const SortTask& t) {
    const char* final_place = t.to == Destination::Other ? t.other : t.src;
    const std::size_t begin = static_cast<std::size_t>(final_place - data);
    tracker->done(begin, begin + t.count * n);
  };
  // Memory that runs out in one thread (a new group) gives the sort up: the
  // others stop at their next group, and run_side_by_side throws it here.
  auto work = [&] {  // run by run_side_by_side, which waits for every thread
    try {
      while (std::optional<SortTask> task = tasks.pop()) {
        SortTask t = *task;
        std::size_t counts[256];
        if (t.count <= split_above) {
          radix_sort(t.src, t.other, t.count, t.depth, t.to, len);
          finished(t);
        } else if (!deal(t.src, t.other, t.count, &t.depth, counts, len)) {
          if (t.to == Destination::Other) {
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
                  {t.other + start * n, t.src + start * n, counts[b], t.depth + 1, flip(t.to)});
              end = start;
            }
          }
        }
        tasks.finish();
      }
    } catch (...) {
      tasks.abandon();
      throw;
    }
  };
  // A thread that cannot be started leaves its share to the others: its turn to
  // work comes after theirs, and finds nothing left.
  run_side_by_side(threads, [&work](unsigned) { work(); });
}

template <class Len>
void sort_all(char* data, char* scratch, std::size_t count, unsigned threads, Len len,
              const SortedPrefix& on_sorted) {
  if (count < kParallelRecords) {
    threads = 1;
  } else if (threads == 0) {
    threads = default_sort_threads();
  }
  SortedPrefixTracker tracker(on_sorted);
  if (threads > 1) {
    sort_in_parallel(data, scratch, count, threads, len, &tracker);
  } else {
    radix_sort(data, scratch, count, 0, Destination::Same, len);
    tracker.done(0, count * len.size());
  }
  tracker.report_all();
}

// --- Sorting with little scratch space --------------------------------------

// Deals the records at `src` by their byte at *depth in place, into buckets that
// follow one another, each record moved along a cycle of the places it takes
// over; `held` holds two records. Bytes that all records share are stepped over
// (*depth is left at the first one that differs); counts[b] is the size of
// bucket b. false when all records are equal: nothing is moved then.
template <class Len>
bool deal_in_place(char* src, std::size_t count, std::size_t* depth, std::size_t (&counts)[256],
                   char* held, Len len) {
  const std::size_t n = len.size();
  if (!count_first_differing_byte(src, count, depth, counts, len)) {
    return false;
  }
  const std::size_t d = *depth;
  std::size_t next[256];  // the first place of each bucket not yet final
  std::size_t end[256];
  std::size_t at = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    next[b] = at;
    at += counts[b];
    end[b] = at;
  }
  char* in_hand = held;
  char* spare = held + n;
  for (std::size_t b = 0; b < 256; ++b) {
    while (next[b] < end[b]) {
      char* hole = src + next[b] * n;
      std::size_t k = static_cast<unsigned char>(hole[d]);
      if (k == b) {
        ++next[b];
        continue;
      }
      // The record leaves a hole at next[b]; each record it displaces goes on
      // to its own bucket, until one that belongs in bucket b fills the hole.
      std::memcpy(in_hand, hole, len.size());
      while (k != b) {
        char* place = src + next[k]++ * n;
        std::memcpy(spare, place, len.size());
        std::memcpy(place, in_hand, len.size());
        std::swap(in_hand, spare);
        k = static_cast<unsigned char>(in_hand[d]);
      }
      std::memcpy(hole, in_hand, len.size());
      ++next[b];
    }
  }
  return true;
}

// The groups, each in its place in `data`, sorted by `threads` threads with
// `per_thread` records of scratch space each: a group that fits in it is sorted
// there by the radix sort, a larger one is dealt in place and its buckets become
// new groups. The groups are taken from the front, as sort_in_parallel does.
template <class Len>
void sort_groups_in_place(char* data, std::span<const std::size_t> groups, std::size_t depth,
                          char* scratch, std::size_t per_thread, unsigned threads, Len len,
                          SortedPrefixTracker* tracker) {
  const std::size_t n = len.size();
  SortTasks tasks;
  std::size_t end = 0;
  for (const std::size_t count : groups) {
    end += count;
  }
  for (std::size_t g = groups.size(); g-- > 0;) {
    end -= groups[g];
    if (groups[g] > 0) {
      tasks.push({data + end * n, nullptr, groups[g], depth, Destination::Same});
    }
  }
  auto work = [&](unsigned t) {
    char* own = scratch + static_cast<std::size_t>(t) * per_thread * n;
    try {
      while (std::optional<SortTask> task = tasks.pop()) {
        const SortTask& g = *task;
        const std::size_t begin = static_cast<std::size_t>(g.src - data);
        std::size_t counts[256];
        std::size_t d = g.depth;
        if (g.count <= per_thread) {
          radix_sort(g.src, own, g.count, d, Destination::Same, len);
          tracker->done(begin, begin + g.count * n);
        } else if (!deal_in_place(g.src, g.count, &d, counts, own, len)) {
          tracker->done(begin, begin + g.count * n);
        } else {
          std::size_t at = g.count;
          for (std::size_t b = 256; b-- > 0;) {
            if (counts[b] > 0) {
              at -= counts[b];
              tasks.push({g.src + at * n, nullptr, counts[b], d + 1, Destination::Same});
            }
          }
        }
        tasks.finish();
      }
    } catch (...) {
      tasks.abandon();
      throw;
    }
  };
  run_side_by_side(threads, work);
}

template <std::size_t... Ns>
bool sort_groups_fixed(char* data, std::span<const std::size_t> groups, std::size_t depth,
                       char* scratch, std::size_t per_thread, unsigned threads,
                       std::size_t record_len, SortedPrefixTracker* tracker,
                       std::index_sequence<Ns...>) {
  return ((record_len == Ns + 1 ? (sort_groups_in_place(data, groups, depth, scratch, per_thread,
                                                        threads, FixedLen<Ns + 1>{}, tracker),
                                   true)
                                : false) ||
          ...);
}

template <std::size_t... Ns>
bool sort_fixed(char* data, char* scratch, std::size_t count, std::size_t record_len,
                unsigned threads, const SortedPrefix& on_sorted, std::index_sequence<Ns...>) {
  return ((record_len == Ns + 1
               ? (sort_all(data, scratch, count, threads, FixedLen<Ns + 1>{}, on_sorted), true)
               : false) ||
          ...);
}

}  // namespace

unsigned default_sort_threads() { return std::clamp(usable_cpus(), 1u, kMaxThreads); }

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

void sort_record_groups(char* data, std::size_t record_len, std::span<const std::size_t> groups,
                        std::size_t depth, char* scratch, std::size_t scratch_bytes,
                        unsigned threads, const SortedPrefix& on_sorted) {
  assert(record_len > 0);
  threads = std::max(threads, 1u);
  const std::size_t per_thread = scratch_bytes / record_len / threads;
  assert(per_thread >= 2);
  SortedPrefixTracker tracker(on_sorted);
  if (!sort_groups_fixed(data, groups, depth, scratch, per_thread, threads, record_len, &tracker,
                         std::make_index_sequence<16>{})) {
    sort_groups_in_place(data, groups, depth, scratch, per_thread, threads, AnyLen{record_len},
                         &tracker);
  }
  tracker.report_all();
}

void sort_records(std::span<char> data, std::size_t record_len) {
  assert(record_len > 0 && data.size() % record_len == 0);
  std::unique_ptr<char[]> scratch(new char[std::max<std::size_t>(data.size(), 1)]);
  sort_records(data.data(), scratch.get(), data.size() / record_len, record_len);
}

}  // namespace tav
