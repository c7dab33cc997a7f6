#include "find/find_engine.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "dos/text_pieces.h"
#include "find/listing_file.h"
#include "find/random_file.h"
#include "host/quiet_thread.h"
#include "host/stop_check.h"
#include "index/listing_scan.h"

namespace tav {
namespace {

constexpr std::uint64_t kWrap = 65536;           // what ref and offset keep: 16 bits
constexpr std::uint64_t kChunkRecords = 4096;    // records read at a time
constexpr std::size_t kOpenListings = 256;       // listings kept open at once
constexpr std::size_t kStopCheckRecords = 4096;  // records between looks at the stop check
// A listing larger than one wrap is read whole, once, when more records than
// this may point into it: a record probes every wrap of its offset, one block
// read each, so from here on one read of the listing costs less.
constexpr std::size_t kProbedRecords = 16;
// How far ahead of the record being resolved the line of a record is asked
// for, when the listings are held whole: enough for a load from memory to
// arrive while the records between are printed.
constexpr std::size_t kPrefetchRecords = 16;
// The listings read whole are held in memory, up to this many bytes in all, so
// that their matches' lines cost no read.
constexpr std::uint64_t kHeldBytes = 256 * 1024 * 1024;

// The ref of a record, as decode_record gives it, without the call and the
// copy of its name: the walks by ref ask it of every candidate, some twice.
inline std::uint16_t record_ref(const RecordBytes& bytes) {
  return static_cast<std::uint16_t>(bytes[9] | bytes[10] << 8);
}

// The offset a record keeps, from its bytes, as decode_record gives it.
inline std::uint16_t record_offset(const RecordBytes& bytes) {
  return static_cast<std::uint16_t>(bytes[11] | bytes[12] << 8);
}

// Whether two records hold the same bytes: two loads of 8 bytes each, which
// overlap, where a compare of 13 bytes would call memcmp.
bool same_bytes(const RecordBytes& a, const RecordBytes& b) {
  static_assert(kRecordSize > 8 && kRecordSize <= 16);
  std::uint64_t a_low, a_high, b_low, b_high;
  std::memcpy(&a_low, a.data(), 8);
  std::memcpy(&b_low, b.data(), 8);
  std::memcpy(&a_high, a.data() + kRecordSize - 8, 8);
  std::memcpy(&b_high, b.data() + kRecordSize - 8, 8);
  return ((a_low ^ b_low) | (a_high ^ b_high)) == 0;
}

// A name field as one number, its first byte highest: equal names, equal
// keys. `name` is the field's kNameWidth bytes (of a record, or a name).
template <class Byte>
std::uint64_t key_of(const Byte* name) {
  static_assert(kNameWidth <= sizeof(std::uint64_t));
  std::uint64_t key = 0;
  for (std::size_t c = 0; c < kNameWidth; ++c) {
    key = key << 8 | static_cast<unsigned char>(name[c]);
  }
  return key;
}

// How many parts `n` items are cut into for `threads` threads, each with a
// table of `table` counts to fill: one for each thread, none of fewer than
// `fewest` items nor of fewer items than its table holds.
inline std::size_t parts_of(std::size_t n, unsigned threads, std::size_t fewest,
                            std::size_t table) {
  if (threads <= 1) {
    return 1;
  }
  return std::clamp<std::size_t>(std::min(n / fewest, n / std::max<std::size_t>(table, 1)), 1,
                                 threads);
}

// Threads kept for the steps that a lookup runs side by side: a lookup runs a
// dozen of them, and threads started and ended for each step cost more than
// some steps themselves. One step at a time has them; a step that finds them
// busy (one within another, or another lookup's) starts threads of its own.
// They are never ended: they wait, taking nothing, until the process ends.
class StepThreads {
 public:
  static StepThreads& shared() {
    static StepThreads* const threads = new StepThreads;  // never destroyed: see above
    return *threads;
  }

  // Runs `take` on the caller's thread and on up to `helpers` of these
  // threads, and returns once every one of them has returned from it; false
  // when the threads are busy, and nothing ran.
  bool run(unsigned helpers, const std::function<void()>& take) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (busy_) {
      return false;
    }
    while (threads_.size() < helpers) {
      try {
        threads_.push_back(start_quiet_thread([this] { serve(); }));
      } catch (const std::system_error&) {
        break;  // the threads to be had will do
      }
    }
    busy_ = true;
    job_ = &take;
    wanted_ = std::min<std::size_t>(helpers, threads_.size());
    joined_ = 0;
    returned_ = 0;
    ++step_;
    lock.unlock();
    step_begun_.notify_all();
    // However `take` returns on this thread, no thread begins the step after
    // it, and the step ends once those that began it have returned.
    struct EndStep {
      StepThreads& threads;
      ~EndStep() {
        std::unique_lock<std::mutex> end_lock(threads.mutex_);
        threads.job_ = nullptr;
        threads.step_ended_.wait(end_lock, [this] { return threads.returned_ == threads.joined_; });
        threads.busy_ = false;
      }
    } end_step{*this};
    take();
    return true;
  }

 private:
  StepThreads() = default;

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (std::uint64_t seen = 0;;) {
      step_begun_.wait(lock, [&] { return step_ != seen; });
      seen = step_;
      if (job_ == nullptr || joined_ == wanted_) {
        continue;
      }
      const std::function<void()>* const job = job_;
      ++joined_;
      lock.unlock();
      (*job)();
      lock.lock();
      if (++returned_ == joined_) {
        step_ended_.notify_one();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable step_begun_;
  std::condition_variable step_ended_;
  std::vector<std::thread> threads_;
  bool busy_ = false;
  const std::function<void()>* job_ = nullptr;  // nullptr: no thread begins it now
  std::size_t wanted_ = 0;                      // the threads that may begin it
  std::size_t joined_ = 0;                      // those that began it
  std::size_t returned_ = 0;                    // those that returned from it
  std::uint64_t step_ = 0;
};

// Runs work(k) for each k below `count`, on up to `threads` threads (the
// caller's one of them), each taking the next k in turn; a thread that cannot
// be started leaves its share to the others. Memory that runs out on any of
// them is thrown as std::bad_alloc on the caller's, once all have ended.
template <class Work>
void side_by_side(std::uint64_t count, unsigned threads, const Work& work) {
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> out_of_memory{false};
  const auto take = [&] {
    for (std::uint64_t k = next++; k < count && !out_of_memory; k = next++) {
      work(k);
    }
  };
  const std::function<void()> guarded_take = [&] {
    try {
      take();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  };
  if (threads > 1 && count > 1 &&
      StepThreads::shared().run(static_cast<unsigned>(std::min<std::uint64_t>(threads, count) - 1),
                                guarded_take)) {
    if (out_of_memory) {
      throw std::bad_alloc();
    }
    return;
  }
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads && t < count; ++t) {
    try {
      helpers.push_back(start_quiet_thread([&] {
        try {
          take();
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
        }
      }));
    } catch (const std::system_error&) {
      break;
    }
  }
  try {
    take();
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  for (std::thread& helper : helpers) {
    helper.join();
  }
  if (out_of_memory) {
    throw std::bad_alloc();
  }
}

// The places of what the parts of a step counted by key, in key order and, for
// one key, in part order: each part's count of each key becomes the place of
// its first item of that key, *starts the place of each key's first item and,
// last, the total, which it returns.
std::uint32_t place_counted(std::size_t keys, std::vector<std::vector<std::uint32_t>>* counts,
                            std::vector<std::uint32_t>* starts) {
  starts->assign(keys + 1, 0);
  std::uint32_t placed = 0;
  for (std::size_t key = 0; key < keys; ++key) {
    (*starts)[key] = placed;
    for (std::vector<std::uint32_t>& part : *counts) {
      placed += std::exchange(part[key], placed);
    }
  }
  (*starts)[keys] = placed;
  return placed;
}

// The name of a run's record, as key_of gives it, and the offset it keeps.
struct RunKey {
  // Left unset: each is written once, on the thread that groups its run.
  RunKey() {}  // not "= default", which a resize() would clear them by
  RunKey(std::uint64_t name_, std::uint16_t offset_) : name(name_), offset(offset_) {}
  std::uint64_t name;
  std::uint16_t offset;
};

// The runs of identical candidates, grouped by the ref of their record, each
// by the name and the offset of its record: the slot of a run is its place
// within its ref's group, and the entry table of a listing answers by slot.
class RunSlots {
 public:
  // Whether candidate `i` begins a run: identical records stand side by side,
  // the same bytes at the next place.
  static bool starts_run(const HugeVector<Candidate>& records, std::size_t i) {
    return i == 0 || !records[i].follows || !same_bytes(records[i].bytes, records[i - 1].bytes);
  }

  // group_start_ runs to the highest ref among the records, not to all 65536:
  // a lookup in a board of a few listings so fills a table of a few entries.
  // Built in parts of the candidates, side by side on up to `threads` threads
  // where there are many: each part counts the runs it begins by ref, then
  // places them after those of the parts before it, so that each group holds
  // its runs in index order as on one thread.
  RunSlots(const HugeVector<Candidate>& records, std::size_t refs, unsigned threads)
      : slot_of_(records.size()) {
    const std::size_t part_count = parts_of(records.size(), threads, kPartRecords, refs);
    const auto part_begin = [&](std::size_t k) { return records.size() * k / part_count; };
    std::vector<std::vector<std::uint32_t>> next(part_count);
    side_by_side(part_count, threads, [&](std::uint64_t k) {
      std::vector<std::uint32_t>& counts = next[k];
      counts.assign(refs, 0);
      for (std::size_t i = part_begin(k); i < part_begin(k + 1); ++i) {
        if (starts_run(records, i)) {
          ++counts[record_ref(records[i].bytes)];
        }
      }
    });
    const std::uint32_t placed = place_counted(refs, &next, &group_start_);
    keys_.resize(placed);
    side_by_side(part_count, threads, [&](std::uint64_t k) {
      std::vector<std::uint32_t>& at = next[k];
      for (std::size_t i = part_begin(k); i < part_begin(k + 1); ++i) {
        if (starts_run(records, i)) {
          const std::uint16_t ref = record_ref(records[i].bytes);
          const RecordBytes& bytes = records[i].bytes;
          keys_[at[ref]] = RunKey{key_of(bytes.data()), record_offset(bytes)};
          slot_of_[i] = at[ref]++ - group_start_[ref];
        }
      }
    });
  }

  // The names and offsets of the runs of records with this ref, by slot: read
  // in turn, where the records of one ref lie all over the candidates.
  std::span<const RunKey> keys_of(std::uint16_t ref) const {
    if (std::size_t{ref} + 1 >= group_start_.size()) {
      return {};  // above the highest ref: no record has it
    }
    return std::span<const RunKey>(keys_).subspan(group_start_[ref],
                                                  group_start_[ref + 1] - group_start_[ref]);
  }
  // The slot of the run that candidate `i` begins.
  std::uint32_t slot_of(std::size_t i) const { return slot_of_[i].value; }

 private:
  // The fewest candidates of a part of the build side by side.
  static constexpr std::size_t kPartRecords = 16384;

  // A number left unset till it is written, on the thread that writes it:
  // slot_of_ is written only where a run begins, and read only there.
  struct Unset {
    Unset() {}  // not "= default", which a resize() would clear them by
    Unset(std::uint32_t value_) : value(value_) {}  // NOLINT: converts as the number does
    std::uint32_t value;
  };

  std::vector<std::uint32_t> group_start_;  // by ref, into keys_
  HugeVector<RunKey> keys_;
  HugeVector<Unset> slot_of_;
};

// The bits set in a word: std::popcount is a call into the runtime on the
// generic targets the programs are built for, and this is asked once a line.
inline std::uint32_t bits_set(std::uint64_t x) {
  x = x - (x >> 1 & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::uint32_t>(x * 0x0101010101010101u >> 56);
}

// A line whose run is yet to be found, by the key of its name and the rank of
// its offset among those that runs keep.
struct WaitingLine {
  std::uint64_t name;
  std::uint32_t rank;
  std::uint32_t line;  // in the lines of its part
};

// The runs of one ref by the offset they keep, sized for the offsets kept, not
// for all 65536: a bit for each offset tells whether a run keeps it, and the
// k-th offset kept (its rank) has the runs run_at_[offset_start_[k]] on, each
// as the key of its name and its slot. A listing of a few thousand lines so
// takes tables of a few kilobytes, which stay in the cache while its lines are
// looked up.
class RunsByOffset {
 public:
  static constexpr std::uint32_t kNoRun = UINT32_MAX;

  // Built in parts of the slots, side by side on up to `threads` threads
  // where there are many runs: each part marks the offsets its runs keep,
  // counts its runs at each offset kept and places them, so that the runs at
  // an offset stand in slot order as they would on one thread.
  RunsByOffset(std::span<const RunKey> runs, unsigned threads)
      : kept_offsets_(kWrap / 64, 0), kept_before_(kWrap / 64, 0), run_at_(runs.size()) {
    const std::size_t part_count = parts_of(runs.size(), threads, kPartRuns, kWrap);
    const auto part_begin = [&](std::size_t k) { return runs.size() * k / part_count; };
    const auto offset_of = [&](std::size_t slot) { return runs[slot].offset; };
    std::vector<std::vector<std::uint64_t>> kept(part_count);
    side_by_side(part_count, threads, [&](std::uint64_t k) {
      std::vector<std::uint64_t>& words = kept[k];
      words.assign(kWrap / 64, 0);
      for (std::size_t slot = part_begin(k); slot < part_begin(k + 1); ++slot) {
        const std::uint16_t offset = offset_of(slot);
        words[offset / 64] |= std::uint64_t{1} << (offset % 64);
      }
    });
    std::uint32_t kept_count = 0;
    for (std::size_t w = 0; w < kept_offsets_.size(); ++w) {
      for (const std::vector<std::uint64_t>& words : kept) {
        kept_offsets_[w] |= words[w];
      }
      kept_before_[w] = kept_count;
      kept_count += bits_set(kept_offsets_[w]);
    }
    // The runs of each part at each offset kept, then where each part's runs
    // at each offset go: after those of the parts before it.
    std::vector<std::vector<std::uint32_t>> next(part_count);
    side_by_side(part_count, threads, [&](std::uint64_t k) {
      std::vector<std::uint32_t>& counts = next[k];
      counts.assign(kept_count, 0);
      for (std::size_t slot = part_begin(k); slot < part_begin(k + 1); ++slot) {
        ++counts[rank(offset_of(slot))];
      }
    });
    place_counted(kept_count, &next, &offset_start_);
    side_by_side(part_count, threads, [&](std::uint64_t k) {
      std::vector<std::uint32_t>& at = next[k];
      for (std::size_t slot = part_begin(k); slot < part_begin(k + 1); ++slot) {
        run_at_[at[rank(offset_of(slot))]++] =
            Run{runs[slot].name, static_cast<std::uint32_t>(slot)};
      }
    });
  }

  // Whether a run keeps this offset (below 65536).
  bool keeps(std::size_t o) const { return (kept_offsets_[o / 64] >> (o % 64) & 1) != 0; }
  // The rank of an offset that a run keeps.
  std::uint32_t rank(std::size_t o) const {
    const std::uint64_t below = (std::uint64_t{1} << (o % 64)) - 1;
    return kept_before_[o / 64] + bits_set(kept_offsets_[o / 64] & below);
  }

  // Calls found(line, slot) for each waiting line, in turn, with the slot of
  // the first run at its offset with its name (kNoRun: none). The runs of all
  // the lines are fetched from memory together, not one after another.
  template <class Found>
  void find_slots(std::span<const WaitingLine> lines, const Found& found) const {
    for (const WaitingLine& line : lines) {
      __builtin_prefetch(&offset_start_[line.rank]);
    }
    for (const WaitingLine& line : lines) {
      __builtin_prefetch(&run_at_[offset_start_[line.rank]]);
    }
    for (const WaitingLine& line : lines) {
      const std::uint32_t end = offset_start_[line.rank + 1];
      std::uint32_t r = offset_start_[line.rank];
      while (r < end && run_at_[r].name != line.name) {
        ++r;
      }
      found(line, r < end ? run_at_[r].slot : kNoRun);
    }
  }

 private:
  // The fewest runs of a part of the build side by side.
  static constexpr std::size_t kPartRuns = 4096;

  struct Run {
    // Left unset: each is written once, on the thread that places it.
    Run() {}  // not "= default", which a resize() would clear them by
    Run(std::uint64_t name_, std::uint32_t slot_) : name(name_), slot(slot_) {}
    std::uint64_t name;
    std::uint32_t slot;
  };
  std::vector<std::uint64_t> kept_offsets_;
  std::vector<std::uint32_t> kept_before_;  // the offsets kept below each 64
  std::vector<std::uint32_t> offset_start_;
  HugeVector<Run> run_at_;
};

// The most patterns whose answers an entry table keeps for each line.
constexpr std::size_t kMaskedPatterns = 64;

// The file entries of one listing, as the index run reads them, that the runs
// of records with its ref may take: for each run, the lines whose position
// keeps the run's offset in its low 16 bits and that the index run would give
// the run's name, in position order, each with the file name of its line and
// which patterns that name matches. The listing is read once, in the parts
// that the index run cuts it into, side by side: a piece at an offset that no
// run keeps is passed over untested, the others are tested and go to the first
// run of their name at their offset. Then the parts' lines are dealt out by
// run, part after part, so that each run has its lines in position order.
class EntryTable {
 public:
  struct Entry {
    // Left unset: a table's entries are each written once as the lines are
    // dealt, on the threads that deal them, so that the table's fresh pages
    // are first touched there and not cleared first on the caller's thread.
    Entry() {}  // not "= default", which a resize() would clear them by
    Entry(std::uint64_t position_, std::uint64_t matched_, std::uint32_t file_name_at_,
          std::uint32_t file_name_size_)
        : position(position_),
          matched(matched_),
          file_name_at(file_name_at_),
          file_name_size(file_name_size_) {}

    std::uint64_t position;
    std::uint64_t matched;       // bit p: patterns[p] matches the file name
    std::uint32_t file_name_at;  // in file_names_
    std::uint32_t file_name_size;
  };

  static constexpr std::uint32_t kNoRun = RunsByOffset::kNoRun;
  using Waiting = WaitingLine;
  static constexpr std::size_t kWaitingLines = 32;
  // The lines of one part that may go to a run, in position order, with the
  // file names kept for them (file_name_at: in `names`) and, apart, the slot
  // of the run that takes each (kNoRun: none): the passes that deal the lines
  // out by slot read every slot, and only the lines of their own slots.
  struct PartLines {
    HugeVector<Entry> lines;
    HugeVector<std::uint32_t> slots;
    HugeString names;
    bool ends_text = true;                  // the listing's text ended in it: no later part counts
    std::uint64_t stopped_at = UINT64_MAX;  // where its reader stopped
    bool failed = false;                    // a read failed
  };

  // Reads the listing from its start; false when it cannot be read so, or is
  // not the file `opened` (it was replaced since): the caller probes instead,
  // and the probes meet and tell what is wrong. `runs` gives the name and
  // the offset of each run, by slot. Without `keeps_names` the file names are
  // not kept where the patterns' answers are: file_name() is not to be asked.
  // `opened` nullptr: any file at `path` is read, and read_from() tells which.
  bool build(const DosFs& fs, std::string_view path, const PathInfo* opened,
             std::span<const RunKey> runs, const std::vector<NamePattern>& patterns,
             bool keeps_names, unsigned threads, const ListingCuts& cuts) {
    std::optional<TextReader> reader = fs.open_text(path, nullptr);
    if (!reader || !reader->reads_at_offsets()) {
      return false;
    }
    read_from_ = reader->info();
    if (opened != nullptr && !same_file(read_from_, *opened)) {
      return false;
    }
    masked_ = patterns.size() <= kMaskedPatterns;
    keeps_names = keeps_names || !masked_;
    const RunsByOffset by_offset(runs, threads);
    if (std::optional<FileMap> map = mapped_view(fs, path); map) {
      if (join_mapped(*map, by_offset, runs.size(), patterns, keeps_names, threads)) {
        return true;
      }
    }
    // The lines that runs take, part by part: each line read at an offset that
    // a run keeps goes to the first run there of its name, if there is one.
    const std::uint64_t part_count =
        threads > 1 ? std::max<std::uint64_t>(listing_part_count(*reader, cuts), 1) : 1;
    std::vector<PartLines> parts(part_count);
    const auto read_part = [&](std::uint64_t k) {
      PartLines& part = parts[k];
      std::optional<TextReader> own;
      if (part_count > 1) {
        std::string err;
        if (!listing_part(*reader, cuts, k, part_count, &own, &err)) {
          part.failed = true;
          return;
        }
        if (!own) {
          part.ends_text = false;  // no line of its own: the part before reads over its span
          return;
        }
      }
      TextReader& text = own ? *own : *reader;
      // As many lines as there are records, mostly, spread over the parts: room
      // for twice a part's share is taken at once, so that the table seldom
      // grows (a copy, and fresh memory each time).
      const std::size_t room =
          part_count == 1 ? runs.size()
                          : std::min<std::size_t>(runs.size(), 2 * runs.size() / part_count + 4096);
      part.lines.reserve(room);
      part.slots.reserve(room);
      // The lines wait in batches for their runs: the runs of one batch's
      // offsets are fetched from memory together, not one after another.
      std::array<Waiting, kWaitingLines> waiting;
      std::size_t waiting_count = 0;
      const auto find_runs = [&] {
        by_offset.find_slots(
            std::span<const Waiting>(waiting.data(), waiting_count),
            [&](const Waiting& line, std::uint32_t slot) { part.slots[line.line] = slot; });
        waiting_count = 0;
      };
      text.for_each_piece(kListingPieceChars, [&](std::string_view piece, std::uint64_t at) {
        const std::size_t o = static_cast<std::size_t>(at % kWrap);
        if (!by_offset.keeps(o)) {
          return true;
        }
        const std::optional<std::array<char, kNameWidth>> name = piece_record_name(piece);
        if (!name) {
          return true;
        }
        const std::string_view file_name = entry_file_name(piece);
        std::uint64_t matched = 0;
        for (std::size_t p = 0; masked_ && p < patterns.size(); ++p) {
          matched |= std::uint64_t{matches_file_name(patterns[p], file_name)} << p;
        }
        waiting[waiting_count++] = Waiting{key_of(name->data()), by_offset.rank(o),
                                           static_cast<std::uint32_t>(part.lines.size())};
        part.lines.push_back(Entry{at, matched, static_cast<std::uint32_t>(part.names.size()),
                                   static_cast<std::uint32_t>(keeps_names ? file_name.size() : 0)});
        part.slots.push_back(kNoRun);
        if (keeps_names) {
          part.names.append(file_name);
        }
        if (waiting_count == kWaitingLines) {
          find_runs();
        }
        return true;
      });
      find_runs();
      part.failed = text.failed() || part.names.size() > UINT32_MAX;
      part.ends_text = part_count == 1 || !text.reached_cut();
      part.stopped_at = text.position();
    };
    side_by_side(part_count, threads, read_part);

    // The parts in order, up to the one in which the text ends; by slot, each
    // run's lines kept in position order.
    std::uint64_t used_parts = 0;
    while (used_parts < part_count) {
      const PartLines& part = parts[used_parts++];
      if (part.failed) {
        return false;
      }
      if (part.ends_text) {
        text_end_ = part.stopped_at;
        break;
      }
    }
    std::vector<std::uint32_t> names_at(used_parts, 0);  // of each part, in file_names_
    std::uint64_t names_size = 0;
    for (std::uint64_t k = 0; k < used_parts; ++k) {
      names_at[k] = static_cast<std::uint32_t>(names_size);
      names_size += parts[k].names.size();
      if (names_size > UINT32_MAX) {
        return false;
      }
    }
    // Each thread deals the lines of a range of slots, so that its writes stay
    // within its share of the table; every thread reads every line's slot.
    const std::uint64_t ranges = std::max(1u, threads);
    const auto each_line_of_range = [&](std::uint64_t range, const auto& deal) {
      const std::uint64_t low = runs.size() * range / ranges;
      const std::uint64_t high = runs.size() * (range + 1) / ranges;
      for (std::uint64_t k = 0; k < used_parts; ++k) {
        const HugeVector<std::uint32_t>& slots = parts[k].slots;
        for (std::size_t i = 0; i < slots.size(); ++i) {
          if (slots[i] != kNoRun && slots[i] >= low && slots[i] < high) {
            deal(k, slots[i], i);
          }
        }
      }
    };
    slot_start_.assign(runs.size() + 1, 0);
    side_by_side(ranges, threads, [&](std::uint64_t range) {
      each_line_of_range(
          range, [&](std::uint64_t, std::uint32_t slot, std::size_t) { ++slot_start_[slot + 1]; });
    });
    for (std::size_t slot = 1; slot <= runs.size(); ++slot) {
      slot_start_[slot] += slot_start_[slot - 1];
    }
    entries_.resize(slot_start_[runs.size()]);
    HugeVector<std::uint32_t> next(slot_start_.begin(), slot_start_.end() - 1);
    side_by_side(ranges, threads, [&](std::uint64_t range) {
      each_line_of_range(range, [&](std::uint64_t k, std::uint32_t slot, std::size_t i) {
        Entry& entry = entries_[next[slot]++];
        entry = parts[k].lines[i];
        entry.file_name_at += names_at[k];
      });
    });
    file_names_.reserve(static_cast<std::size_t>(names_size));
    for (std::uint64_t k = 0; k < used_parts; ++k) {
      file_names_.append(parts[k].names);
    }
    return true;
  }

  // The lines that the run of this slot may take, by position.
  std::pair<const Entry*, const Entry*> find(std::uint32_t slot) const {
    if (joined_in_place_) {
      switch (taken_[slot]) {
        case kNoLine:
          return {nullptr, nullptr};
        case kOneLine:
          return {&entries_[slot], &entries_[slot] + 1};
        default: {
          const auto [first, last] = shared_.at(slot);
          return {shared_entries_.data() + first, shared_entries_.data() + last};
        }
      }
    }
    return {entries_.data() + slot_start_[slot], entries_.data() + slot_start_[slot + 1]};
  }

  // The file name of the line of `entry`: what entry_file_name gives of its piece.
  std::string_view file_name(const Entry& entry) const {
    if (joined_in_place_) {
      return std::string_view(part_names_[entry.file_name_size >> 8])
          .substr(entry.file_name_at, entry.file_name_size & 0xFF);
    }
    return std::string_view(file_names_).substr(entry.file_name_at, entry.file_name_size);
  }

  // Where the text of the file read ended: at a Ctrl-Z, or at the end of the
  // file (UINT64_MAX: not known).
  std::uint64_t text_end() const { return text_end_; }

  // Whether the entries tell which patterns their names match.
  bool masked() const { return masked_; }

  // Whether the name of `entry` matches `pattern`, pattern `p` of the query:
  // by the entry's bit where the entries hold them.
  bool matches(const Entry& entry, const NamePattern& pattern, std::size_t p) const {
    return masked_ ? (entry.matched >> p & 1) != 0 : matches_file_name(pattern, file_name(entry));
  }

  // The file that was read, as it was when it was opened.
  const PathInfo& read_from() const { return read_from_; }

  static bool same_file(const PathInfo& a, const PathInfo& b) {
    return a.volume == b.volume && a.file_id == b.file_id && a.size == b.size &&
           a.mtime_seconds == b.mtime_seconds;
  }

 private:
  // A view of the listing at `path` when it is the file read_from_ and the
  // disk gives one; nullopt otherwise.
  std::optional<FileMap> mapped_view(const DosFs& fs, std::string_view path) const {
    std::string err;
    const std::optional<RandomFile> file = RandomFile::open(fs, path, &err);
    if (!file || !same_file(file->info(), read_from_)) {
      return std::nullopt;
    }
    return file->map();
  }

  // What one part of a mapped listing leaves apart from the table: the file
  // names of its lines, and the lines whose run had taken one already.
  struct JoinedPart {
    HugeString names;
    std::vector<std::pair<std::uint32_t, Entry>> more;  // by slot
    bool plain = true;  // no NUL, Ctrl-Z or lone carriage return in it
  };

  // The join where the listing is mapped: its bytes are cut into pieces
  // straight from the view, parts of it side by side, at line feeds, and each
  // line at an offset that a run keeps goes to the first run there of its
  // name, in one pass: a run's first line is written in its place in the
  // table, by slot, so that the walk of the records in index order reads the
  // table in order, and the few runs that take more than one line have theirs
  // gathered in position order once all parts are read. Only where nothing
  // but line feeds and CR LF pairs end the pieces: a NUL, a Ctrl-Z or a lone
  // carriage return gives false, as does a file cut shorter under the view,
  // and the text reader then reads the listing as the index run does.
  bool join_mapped(const FileMap& map, const RunsByOffset& by_offset, std::size_t run_count,
                   const std::vector<NamePattern>& patterns, bool keeps_names, unsigned threads) {
    const char* const data = map.data();
    const std::size_t size = map.size();
    // The special bytes of the 64 bytes at block b; none past the end of the file.
    const auto special_bits = [&](std::size_t b) {
      if ((b + 1) * 64 <= size) {
        return special_byte_bits(data + b * 64);
      }
      alignas(64) char tail[64] = {};
      std::memcpy(tail, data + b * 64, size - b * 64);
      return special_byte_bits(tail) & ((std::uint64_t{1} << (size - b * 64)) - 1);
    };
    // Parts of a quarter megabyte and more, a few for each thread, each from
    // the line after the line feed at or past its share's start.
    constexpr std::size_t kPartBytes = 256 * 1024;
    const std::size_t part_count =
        threads > 1 ? std::clamp<std::size_t>(
                          size / kPartBytes, 1,
                          std::min<std::size_t>(4 * std::size_t{threads}, kMaxJoinedParts))
                    : 1;
    std::vector<std::size_t> starts(part_count + 1, size);
    starts[0] = 0;
    for (std::size_t k = 1; k < part_count; ++k) {
      const std::size_t from = std::max(starts[k - 1], size / part_count * k);
      const void* const line_feed =
          from < size ? std::memchr(data + from, '\n', size - from) : nullptr;
      starts[k] = line_feed != nullptr
                      ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - data) + 1
                      : size;
    }
    // Left unset but for the claims: each entry is written once, by the
    // thread whose line takes it first, so that its pages are first touched there.
    entries_.resize(run_count);
    taken_.assign(run_count, kNoLine);
    std::vector<JoinedPart> parts(part_count);
    const auto read_part = [&](std::uint64_t k) {
      JoinedPart& part = parts[k];
      const std::size_t end = starts[k + 1];
      if (keeps_names) {
        // Room for the names of lines of a few dozen bytes each, taken once:
        // grown as they are appended, they would be copied over and over,
        // each time into fresh memory. Only the room the names fill is touched.
        part.names.reserve((end - starts[k]) / 8);
      }
      std::array<Waiting, kWaitingLines> waiting;
      std::array<Entry, kWaitingLines> waiting_entries;
      std::size_t waiting_count = 0;
      std::array<std::uint32_t, kWaitingLines> found_slots;
      std::array<bool, kWaitingLines> claimed;
      const auto find_runs = [&] {
        // The slots of the batch first, then their claims and entries, which
        // lie all over the table, asked for together.
        by_offset.find_slots(std::span<const Waiting>(waiting.data(), waiting_count),
                             [&](const Waiting& line, std::uint32_t slot) {
                               found_slots[line.line] = slot;
                               if (slot != kNoRun) {
                                 __builtin_prefetch(&taken_[slot], 1);
                                 __builtin_prefetch(&entries_[slot], 1);
                               }
                             });
        // The claims of the batch first, then its entries: a claim waits for
        // the stores before it, which so wait all together once a batch.
        for (std::size_t w = 0; w < waiting_count; ++w) {
          const std::uint32_t slot = found_slots[w];
          std::uint8_t none = kNoLine;
          claimed[w] = slot != kNoRun &&
                       std::atomic_ref<std::uint8_t>(taken_[slot])
                           .compare_exchange_strong(none, kOneLine, std::memory_order_relaxed);
        }
        for (std::size_t w = 0; w < waiting_count; ++w) {
          const std::uint32_t slot = found_slots[w];
          if (claimed[w]) {
            entries_[slot] = waiting_entries[w];
          } else if (slot != kNoRun) {
            part.more.emplace_back(slot, waiting_entries[w]);
          }
        }
        waiting_count = 0;
      };
      std::array<char, kListingPieceChars> copied;
      std::size_t block = SIZE_MAX;
      std::uint64_t bits = 0;
      for (std::size_t pos = starts[k]; pos < end;) {
        const std::size_t limit = std::min(end, pos + kListingPieceChars);
        if (pos / 64 != block) {
          block = pos / 64;
          bits = special_bits(block);
        }
        std::uint64_t ahead = bits & (~std::uint64_t{0} << (pos % 64));
        while (ahead == 0 && (block + 1) * 64 < limit) {
          bits = special_bits(++block);
          ahead = bits;
        }
        const std::size_t i =
            ahead == 0
                ? limit
                : std::min(block * 64 + static_cast<std::size_t>(__builtin_ctzll(ahead)), limit);
        std::string_view piece;
        std::size_t next;
        if (i == limit) {
          // A full piece, or the last of a file that ends without a line end.
          piece = std::string_view(data + pos, limit - pos);
          next = limit;
        } else if (data[i] == '\n') {
          piece = std::string_view(data + pos, i + 1 - pos);
          next = i + 1;
        } else if (data[i] == '\r' && i + 1 < end && data[i + 1] == '\n') {
          // The reader gives the carriage return as the piece's line feed.
          std::memcpy(copied.data(), data + pos, i - pos);
          copied[i - pos] = '\n';
          piece = std::string_view(copied.data(), i + 1 - pos);
          next = i + 2;
        } else {
          part.plain = false;
          return;
        }
        const std::size_t at = pos;
        pos = next;
        const std::size_t o = at % kWrap;
        if (!by_offset.keeps(o)) {
          continue;
        }
        const std::optional<std::array<char, kNameWidth>> name = piece_record_name(piece);
        if (!name) {
          continue;
        }
        const std::string_view file_name = entry_file_name(piece);
        std::uint64_t matched = 0;
        for (std::size_t p = 0; masked_ && p < patterns.size(); ++p) {
          matched |= std::uint64_t{matches_file_name(patterns[p], file_name)} << p;
        }
        if (part.names.size() > UINT32_MAX) {
          part.plain = false;
          return;
        }
        waiting[waiting_count] = Waiting{key_of(name->data()), by_offset.rank(o),
                                         static_cast<std::uint32_t>(waiting_count)};
        // The part's number goes with the size of the name: names of parts apart.
        waiting_entries[waiting_count++] =
            Entry{at, matched, static_cast<std::uint32_t>(part.names.size()),
                  static_cast<std::uint32_t>((keeps_names ? file_name.size() : 0) | k << 8)};
        if (keeps_names) {
          part.names.append(file_name);
        }
        if (waiting_count == kWaitingLines) {
          find_runs();
        }
      }
      find_runs();
    };
    side_by_side(part_count, threads, read_part);
    if (map.was_cut() || std::any_of(parts.begin(), parts.end(),
                                     [](const JoinedPart& part) { return !part.plain; })) {
      entries_ = {};
      taken_ = {};
      return false;
    }
    // The runs that took more than one line: all of theirs gathered, by position.
    std::vector<std::pair<std::uint32_t, Entry>> more;
    for (const JoinedPart& part : parts) {
      more.insert(more.end(), part.more.begin(), part.more.end());
    }
    const std::size_t taken = more.size();
    std::sort(more.begin(), more.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t m = 0; m < taken; ++m) {
      if (m == 0 || more[m].first != more[m - 1].first) {
        more.emplace_back(more[m].first, entries_[more[m].first]);
      }
    }
    std::sort(more.begin(), more.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second.position < b.second.position;
    });
    for (std::size_t m = 0; m < more.size(); ++m) {
      if (m == 0 || more[m].first != more[m - 1].first) {
        taken_[more[m].first] = kLines;
        shared_.emplace(more[m].first, std::pair{shared_entries_.size(), shared_entries_.size()});
      }
      shared_entries_.push_back(more[m].second);
      ++shared_[more[m].first].second;
    }
    for (JoinedPart& part : parts) {
      part_names_.push_back(std::move(part.names));
    }
    text_end_ = size;
    joined_in_place_ = true;
    return true;
  }

  // The most parts a mapped listing is joined in: their number goes in the
  // entries with the size of the file name, in the bits above its 8.
  static constexpr std::size_t kMaxJoinedParts = 1 << 16;
  static_assert(kListingPieceChars < 256);
  // What taken_ tells of a slot: no line, one (at entries_[slot]), or more
  // (in shared_entries_, at the range shared_ gives).
  static constexpr std::uint8_t kNoLine = 0;
  static constexpr std::uint8_t kOneLine = 1;
  static constexpr std::uint8_t kLines = 2;

  // Where the lines were joined in place: entries_ is by slot, taken_ tells
  // which of its entries were written, and the file names are by part.
  bool joined_in_place_ = false;
  HugeVector<std::uint8_t> taken_;
  std::vector<HugeString> part_names_;
  std::vector<Entry> shared_entries_;
  std::unordered_map<std::uint32_t, std::pair<std::size_t, std::size_t>> shared_;

  HugeVector<std::uint32_t> slot_start_;  // by slot, into entries_
  HugeVector<Entry> entries_;
  HugeString file_names_;
  bool masked_ = false;
  std::uint64_t text_end_ = UINT64_MAX;
  PathInfo read_from_;
};

// The listings of one query, opened on first use and kept open (the least
// recently used closed beyond kOpenListings). A listing that does not open is
// reported once.
class ListingCache {
 public:
  // The entry table of a listing and its file, while the file is held whole.
  struct Ready {
    const EntryTable* table = nullptr;
    const ListingFile* file = nullptr;
  };

  // `slots`: the runs of the candidates, for the entry tables (nullptr: none
  // is built).
  ListingCache(const FindQuery& query, const RunSlots* slots, FindSink& sink, FindCounts* counts)
      : query_(query), slots_(slots), sink_(sink), counts_(counts) {}

  // nullptr when the listing does not open, or did not read.
  ListingFile* get(std::uint32_t listing) {
    // The listing of the last lookup stands first; a failed one is no longer kept.
    if (!order_.empty() && order_.front().first == listing) {
      return check(listing, &order_.front().second);
    }
    if (failed_.count(listing) != 0) {
      return nullptr;
    }
    auto found = open_.find(listing);
    if (found != open_.end()) {
      order_.splice(order_.begin(), order_, found->second);
      return check(listing, &found->second->second);
    }
    std::string err;
    std::optional<ListingFile> file =
        ListingFile::open(query_.fs, query_.listings[listing].path, &err);
    if (!file) {
      fail(listing, err);
      return nullptr;
    }
    if (open_.size() == kOpenListings) {
      held_bytes_ -= order_.back().second.held_bytes();
      forget_ready(order_.back().first);
      open_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(listing, std::move(*file));
    open_[listing] = order_.begin();
    return &order_.front().second;
  }

  // The entry table of a listing that opened as `file`, read on first use and
  // kept for the query; nullptr when the listing is not read whole. Where the
  // matches' lines are wanted, the listing is held in memory too (up to
  // kHeldBytes in all); a count reads nothing more.
  const EntryTable* table(std::uint32_t listing, ListingFile* file) {
    if (slots_ == nullptr) {
      return nullptr;
    }
    auto found = last_table_ != tables_.end() && last_table_->first == listing
                     ? last_table_
                     : tables_.find(listing);
    if (found == tables_.end()) {
      std::unique_ptr<EntryTable> table = take_read_ahead(listing, file->info());
      if (table == nullptr) {
        table = std::make_unique<EntryTable>();
        if (!table->build(query_.fs, query_.listings[listing].path, &file->info(),
                          slots_->keys_of(static_cast<std::uint16_t>(listing % kWrap)),
                          query_.patterns, sink_.wants_entries(), query_.threads, query_.cuts)) {
          table.reset();
        }
      }
      found = tables_.emplace(listing, std::move(table)).first;
    }
    if (found->second != nullptr && listing < ready_.size()) {
      ready_[listing].table = found->second.get();
    }
    if (found->second != nullptr && sink_.wants_entries() && file->held_bytes() == 0 &&
        held_bytes_ + file->size() <= kHeldBytes && file->hold_whole(found->second->text_end())) {
      held_bytes_ += file->held_bytes();
      if (listing < ready_.size()) {
        ready_[listing].file = file;
      }
    }
    last_table_ = found;
    return found->second.get();
  }

  // Reads ahead, on the query's threads, the entry tables of the listings that
  // the runs of `probes` will read whole: the smaller listings side by side,
  // one a thread, a large one in parts on all of them. A table is used only for
  // the file that the lookup opens later, unchanged; nothing is reported here.
  // false: the stop check said so; it is asked on the caller's thread between
  // batches of listings (a few for each thread) and between large listings.
  bool read_ahead(const std::vector<std::uint8_t>& probes) {
    if (slots_ == nullptr || query_.threads <= 1) {
      return true;
    }
    // Asked between builds, not before the first.
    bool started = false;
    const auto stopped = [this, &started] {
      const bool asked = started;
      started = true;
      return asked && query_.stop && query_.stop();
    };
    std::vector<std::uint32_t> small;
    std::vector<std::uint32_t> large;
    for (std::size_t listing = 0; listing < query_.listings.size(); ++listing) {
      const std::size_t ref = listing % kWrap;
      if (ref < probes.size() && probes[ref] > kProbedRecords) {
        const std::optional<TextReader> reader =
            query_.fs.open_text(query_.listings[listing].path, nullptr);
        if (reader && reader->reads_at_offsets() && reader->size_at_open() > kWrap) {
          (reader->size_at_open() >= query_.cuts.listing_bytes ? large : small)
              .push_back(static_cast<std::uint32_t>(listing));
        }
      }
    }
    const auto build = [&](std::uint32_t listing, unsigned threads) {
      auto table = std::make_unique<EntryTable>();
      if (!table->build(query_.fs, query_.listings[listing].path, nullptr,
                        slots_->keys_of(static_cast<std::uint16_t>(listing % kWrap)),
                        query_.patterns, sink_.wants_entries(), threads, query_.cuts)) {
        table.reset();
      }
      return table;
    };
    const std::size_t batch = std::size_t{4} * query_.threads;
    std::vector<std::unique_ptr<EntryTable>> built(batch);
    for (std::size_t first = 0; first < small.size(); first += batch) {
      if (stopped()) {
        return false;
      }
      const std::size_t count = std::min(batch, small.size() - first);
      side_by_side(count, query_.threads,
                   [&](std::uint64_t k) { built[k] = build(small[first + k], 1); });
      for (std::size_t k = 0; k < count; ++k) {
        if (built[k] != nullptr) {
          read_ahead_.emplace(small[first + k], std::move(built[k]));
        }
      }
    }
    for (const std::uint32_t listing : large) {
      if (stopped()) {
        return false;
      }
      if (std::unique_ptr<EntryTable> table = build(listing, query_.threads)) {
        read_ahead_.emplace(listing, std::move(table));
      }
    }
    return true;
  }

  // Asks for the first line that the run of `slot` may take in `listing` to be
  // brought into the processor's cache, when the listing is held whole and its
  // entry table built; nothing otherwise. Only a hint: nothing is read.
  void prefetch(std::uint64_t listing, std::uint32_t slot) const {
    if (listing < ready_.size() && ready_[listing].table != nullptr &&
        ready_[listing].file != nullptr) {
      const auto [first, last] = ready_[listing].table->find(slot);
      if (first != last) {
        ready_[listing].file->prefetch(first->position);
      }
    }
  }

  // Asks for the entry of the first line that the run of `slot` may take in
  // `listing` to be brought into the processor's cache, once the listing's
  // entry table is built: the runs are walked in name order, their lines lie
  // in position order. Only a hint.
  void prefetch_entry(std::uint64_t listing, std::uint32_t slot) const {
    if (listing < ready_.size() && ready_[listing].table != nullptr) {
      const auto [first, last] = ready_[listing].table->find(slot);
      if (first != last) {
        __builtin_prefetch(first);
      }
    }
  }

  // Reports a listing whose read failed and forgets it.
  ListingFile* check(std::uint32_t listing, ListingFile* file) {
    if (!file->failed()) {
      return file;
    }
    fail(listing, file->error());
    held_bytes_ -= file->held_bytes();
    forget_ready(listing);
    auto at = open_.find(listing);
    // Kept till the query ends: the threads of a walk side by side may still
    // read the bytes it holds (and then find them cut, as this did).
    closed_.splice(closed_.end(), order_, at->second);
    open_.erase(at);
    return nullptr;
  }

  // Opens a listing ahead of the walk and builds its entry table, as the walk
  // would on first use, without a word when it does not open (the walk then
  // opens it again, and says so in its turn): the entry table and the file,
  // when the file holds no error since; {} otherwise.
  Ready prepare(std::uint32_t listing) {
    ListingFile* file = nullptr;
    if (auto found = open_.find(listing); found != open_.end()) {
      file = &found->second->second;
    } else if (failed_.count(listing) == 0 && open_.size() < kOpenListings) {
      std::string err;
      std::optional<ListingFile> opened =
          ListingFile::open(query_.fs, query_.listings[listing].path, &err);
      if (!opened) {
        return {};
      }
      order_.emplace_front(listing, std::move(*opened));
      open_[listing] = order_.begin();
      file = &order_.front().second;
    }
    if (file == nullptr || file->failed() || file->size() <= kWrap) {
      return {};
    }
    const EntryTable* const entries = table(listing, file);
    if (entries == nullptr || file->failed()) {
      return {};
    }
    return Ready{entries, file->holds_whole() ? file : nullptr};
  }

 private:
  // The table read ahead for the listing, when it was read from the file
  // `opened`; nullptr otherwise.
  std::unique_ptr<EntryTable> take_read_ahead(std::uint32_t listing, const PathInfo& opened) {
    auto found = read_ahead_.find(listing);
    if (found == read_ahead_.end()) {
      return nullptr;
    }
    std::unique_ptr<EntryTable> table = std::move(found->second);
    read_ahead_.erase(found);
    return EntryTable::same_file(table->read_from(), opened) ? std::move(table) : nullptr;
  }

  void forget_ready(std::uint32_t listing) {
    if (listing < ready_.size()) {
      ready_[listing] = Ready{};
    }
  }

  void fail(std::uint32_t listing, const std::string& why) {
    failed_.insert(listing);
    ++counts_->listing_errors;
    sink_.problem("listing " + std::to_string(listing) + ": " + why);
  }

  const FindQuery& query_;
  const RunSlots* slots_;
  FindSink& sink_;
  FindCounts* counts_;
  using Entry = std::pair<std::uint32_t, ListingFile>;
  std::list<Entry> order_;   // most recently used first
  std::list<Entry> closed_;  // those that failed
  std::unordered_map<std::uint32_t, std::list<Entry>::iterator> open_;
  std::set<std::uint32_t> failed_;
  std::unordered_map<std::uint32_t, std::unique_ptr<EntryTable>> tables_;
  std::unordered_map<std::uint32_t, std::unique_ptr<EntryTable>> read_ahead_;
  // The table of the last call: tables_ grows, and its iterators may change,
  // only in a call that sets this anew.
  std::unordered_map<std::uint32_t, std::unique_ptr<EntryTable>>::iterator last_table_ =
      tables_.end();
  std::uint64_t held_bytes_ = 0;
  // By listing (those below kWrap, which each number of a record stands for
  // first): the entry table of a listing, once built, and its file while it
  // is held whole, while the listing is open.
  std::vector<Ready> ready_ = std::vector<Ready>(
      slots_ != nullptr ? std::min<std::size_t>(query_.listings.size(), kWrap) : 0);
};

struct Hit {
  std::uint32_t listing = 0;
  std::uint64_t position = 0;
  std::string piece;  // the piece at `position`, when it was read
  // Or its line in a listing's entry table, which holds the file name.
  const EntryTable* table = nullptr;
  const EntryTable::Entry* entry = nullptr;

  std::string_view file_name() const {
    return table != nullptr ? table->file_name(*entry) : entry_file_name(piece);
  }

  bool matches(const std::vector<NamePattern>& patterns, std::size_t p) const {
    return table != nullptr ? table->matches(*entry, patterns[p], p)
                            : matches_file_name(patterns[p], file_name());
  }
};

// The entry lines of one run of identical records, found one by one.
class RunResolver {
 public:
  // `probes` counts the candidates of each record ref, up to one past
  // kProbedRecords: how many records may point into the listings of that
  // number, up to the highest ref among them; empty when there are no more
  // candidates than kProbedRecords in all.
  explicit RunResolver(const std::vector<std::uint8_t>& probes) : probes_(probes) {}

  // `slot`: the run's slot among those of its ref.
  void start(const IndexRecord& record, std::uint32_t slot) {
    record_ = record;
    slot_ = slot;
    hits_.clear();
    listing_step_ = 0;
    position_step_ = 0;
    exhausted_ = false;
    has_listing_line_ = false;
    opened_listing_ = false;
  }

  // The n-th entry line of the run (from 0), or nullptr when there is none.
  const Hit* nth(std::size_t n, const FindQuery& query, ListingCache& cache) {
    while (hits_.size() <= n && !exhausted_) {
      advance(query, cache);
    }
    return n < hits_.size() ? &hits_[n] : nullptr;
  }

  // Whether tavxh.dat has any line whose number the record's ref stands for.
  bool has_listing_line() const { return has_listing_line_; }
  // Whether any of those listings opened (and so was looked at).
  bool opened_listing() const { return opened_listing_; }

 private:
  void advance(const FindQuery& query, ListingCache& cache) {
    const std::uint64_t listing = record_.ref + listing_step_ * kWrap;
    if (listing >= query.listings.size()) {
      exhausted_ = true;
      return;
    }
    has_listing_line_ = true;
    ListingFile* file = cache.get(static_cast<std::uint32_t>(listing));
    const std::uint64_t position = record_.offset + position_step_ * kWrap;
    opened_listing_ = opened_listing_ || file != nullptr;
    if (file == nullptr || position >= file->size()) {
      ++listing_step_;
      position_step_ = 0;
      return;
    }
    if (position_step_ == 0 && file->size() > kWrap && record_.ref < probes_.size() &&
        probes_[record_.ref] > kProbedRecords) {
      if (const EntryTable* table = cache.table(static_cast<std::uint32_t>(listing), file)) {
        const auto [first, last] = table->find(slot_);
        for (const EntryTable::Entry* e = first; e != last; ++e) {
          // What is matched of the piece is its file name, which the table holds.
          hits_.push_back(Hit{static_cast<std::uint32_t>(listing), e->position, {}, table, e});
        }
        if (cache.check(static_cast<std::uint32_t>(listing), file) == nullptr) {
          hits_.resize(hits_.size() - static_cast<std::size_t>(last - first));
        }
        ++listing_step_;
        return;
      }
    }
    ++position_step_;
    if (!file->is_piece_start(position)) {
      cache.check(static_cast<std::uint32_t>(listing), file);
      return;
    }
    std::string piece = file->piece_at(position);
    if (piece_gives_name(piece, record_.name)) {
      hits_.push_back(Hit{static_cast<std::uint32_t>(listing), position, std::move(piece)});
    }
  }

  const std::vector<std::uint8_t>& probes_;
  IndexRecord record_;
  std::uint32_t slot_ = 0;
  std::vector<Hit> hits_;
  std::uint64_t listing_step_ = 0;
  std::uint64_t position_step_ = 0;
  bool exhausted_ = false;
  bool has_listing_line_ = false;
  bool opened_listing_ = false;
};

struct Span {
  RecordRange range;
  std::size_t pattern = 0;
};

std::string record_text(const IndexRecord& record) {
  return "the entry " + record.trimmed_name() + " (listing " + std::to_string(record.ref) +
         ", offset " + std::to_string(record.offset) + ")";
}

// How a walk of the candidates ended: at the end of its range, by a stop or
// a match refused, or on a problem that leaves no answer to trust.
enum class Walked { Through, Ended, Failed };

// The fewest candidates of a part of the walk side by side, and the most but
// for a run that goes on past them: a few parts for each thread, each small
// enough that those printed ahead of the one being written hold little.
constexpr std::size_t kWalkPartRecords = 256;
constexpr std::size_t kWalkPartMostRecords = 2048;

// A listing that the walk side by side reads: its entry table, its file held
// whole (where the matches are printed) and the head of its matches' printed
// form.
struct WalkedListing {
  const EntryTable* table = nullptr;
  const ListingFile* file = nullptr;
  std::string head;
};

// One part of the walk side by side: the candidates from `begin`, the first
// of a run, up to `end`. Those before `walked_to` are walked on a thread: the
// matches among them counted and, where they are printed, in their printed
// form in `text`; the rest are left to the walk in turn (a record whose line is
// gone, a listing not read whole, a mapping cut under it). At each candidate
// before which the walk asks the stop check, what was printed and counted
// before it.
struct WalkPart {
  struct Mark {
    std::size_t record;
    std::size_t text_size;
    std::uint64_t matches;
  };
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t walked_to = 0;
  std::uint64_t matches = 0;
  std::string text;
  std::vector<Mark> marks;
};

// Walks parts of the candidates over the listings read ahead, reading what
// none of the threads changes: several of them at once.
struct PartWalker {
  const FindQuery& query;
  const RunSlots& slots;
  const std::vector<WalkedListing>& listings;  // by ref
  const EntryPrinter* printer;                 // nullptr: the matches are only counted

  void walk(WalkPart* part) const {
    const HugeVector<Candidate>& records = query.candidates.records;
    const std::vector<std::size_t>& set_starts = query.candidates.set_starts;
    std::size_t set = static_cast<std::size_t>(
        std::upper_bound(set_starts.begin(), set_starts.end(), part->begin) - set_starts.begin());
    set = set == 0 ? 0 : set - 1;
    const WalkedListing* listing = nullptr;
    const EntryTable::Entry* lines = nullptr;  // those the run may take
    std::size_t line_count = 0;
    std::size_t run_index = 0;
    std::string text;
    std::vector<std::size_t> ends;
    const auto ready = [this](std::size_t at) -> const WalkedListing* {
      const std::uint16_t ref = record_ref(query.candidates.records[at].bytes);
      return ref < listings.size() && listings[ref].table != nullptr ? &listings[ref] : nullptr;
    };
    for (std::size_t i = part->begin; i < part->end; ++i) {
      part->walked_to = i;
      if ((i + 1) % kStopCheckRecords == 0) {
        part->marks.push_back(WalkPart::Mark{i, part->text.size(), part->matches});
      }
      // As the walk in turn asks for a line and an entry ahead.
      if (const std::size_t ahead = i + kPrefetchRecords;
          printer != nullptr && ahead < records.size() && RunSlots::starts_run(records, ahead)) {
        if (const WalkedListing* at = ready(ahead)) {
          const auto [first, last] = at->table->find(slots.slot_of(ahead));
          if (first != last) {
            at->file->prefetch(first->position);
            __builtin_prefetch(at->table->file_name(*first).data());
          }
        }
      }
      if (const std::size_t ahead = i + 2 * kPrefetchRecords;
          ahead < records.size() && RunSlots::starts_run(records, ahead)) {
        if (const WalkedListing* at = ready(ahead)) {
          const auto [first, last] = at->table->find(slots.slot_of(ahead));
          if (first != last) {
            __builtin_prefetch(first);
          }
        }
      }
      if (RunSlots::starts_run(records, i)) {
        listing = ready(i);
        if (listing == nullptr) {
          return;
        }
        const auto [first, last] = listing->table->find(slots.slot_of(i));
        lines = first;
        line_count = static_cast<std::size_t>(last - first);
        run_index = 0;
      } else {
        ++run_index;
      }
      if (run_index >= line_count) {
        return;  // gone: the walk in turn says so
      }
      while (set + 1 < set_starts.size() && set_starts[set + 1] <= i) {
        ++set;
      }
      const std::vector<std::size_t>& active = query.candidates.pattern_sets[set];
      const EntryTable& table = *listing->table;
      const EntryTable::Entry& line = lines[run_index];
      const bool matches = std::any_of(active.begin(), active.end(), [&](std::size_t p) {
        return table.matches(line, query.patterns[p], p);
      });
      if (!matches) {
        continue;
      }
      if (printer == nullptr) {
        ++part->matches;
        continue;
      }
      text.clear();
      ends.clear();
      std::uint64_t next = 0;
      listing->file->append_held_line(line.position, &text, &next);
      ends.push_back(text.size());
      if (query.description == ShowDescription::Yes) {
        for (std::uint64_t after = 0;;) {
          const std::size_t from = text.size();
          if (!listing->file->append_held_line(next, &text, &after) ||
              !is_continuation_line(std::string_view(text).substr(from))) {
            text.resize(from);
            break;
          }
          ends.push_back(text.size());
          next = after;
        }
      }
      // The name that the lookup in turn prints apart stands at the start of
      // the line; the walk in turn reports a mapping cut.
      const std::string_view name = table.file_name(line);
      if (listing->file->held_cut() ||
          !std::string_view(text).substr(0, ends[0]).starts_with(name)) {
        return;
      }
      ++part->matches;
      printer->print(listing->head, EntryView{line.position, name.size(), text, ends}, &part->text);
    }
    part->walked_to = part->end;
  }
};

// Walks the candidates in parts, side by side on the query's threads (the
// caller's one of them), and hands the parts to the sink in index order on the
// caller's thread, each followed by the walk in turn of what it left: the sink
// is called, and the stop check asked, as the walk in turn calls and asks
// them. The threads walk at most a few parts ahead of the one being handed on.
template <class WalkInTurn>
bool walk_side_by_side(const PartWalker& walker, FindSink& sink, FindCounts* counts,
                       const WalkInTurn& walk_in_turn) {
  const HugeVector<Candidate>& records = walker.query.candidates.records;
  const unsigned threads = walker.query.threads;
  const std::size_t part_records = std::clamp<std::size_t>(
      records.size() / (8 * std::size_t{threads}), kWalkPartRecords, kWalkPartMostRecords);
  std::vector<WalkPart> parts;
  for (std::size_t begin = 0; begin < records.size();) {
    std::size_t end = std::min(records.size(), begin + part_records);
    while (end < records.size() && !RunSlots::starts_run(records, end)) {
      ++end;
    }
    parts.emplace_back();
    parts.back().begin = begin;
    parts.back().end = end;
    parts.back().walked_to = begin;
    begin = end;
  }
  const auto walk_part = [&](std::size_t k) {
    WalkPart& part = parts[k];
    try {
      walker.walk(&part);
    } catch (const std::bad_alloc&) {
      // Left whole to the walk in turn.
      part.text = std::string();
      part.marks = {};
      part.matches = 0;
      part.walked_to = part.begin;
    }
  };
  const std::size_t most_ahead = 2 * std::size_t{threads};
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t taken = 0;   // the parts that a thread took, from the first on
  std::size_t handed = 0;  // the parts handed to the sink
  // The texts of the parts handed on, each given to a part taken later: their
  // memory is used again, not taken fresh (and cleared) for every part.
  std::vector<std::string> spare_texts;
  const auto take = [&] {  // with the mutex held
    const std::size_t k = taken++;
    if (!spare_texts.empty()) {
      parts[k].text = std::move(spare_texts.back());
      spare_texts.pop_back();
    }
    return k;
  };
  std::vector<char> walked(parts.size(), 0);
  bool ended = false;
  const auto help = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock,
                   [&] { return ended || taken == parts.size() || taken < handed + most_ahead; });
      if (ended || taken == parts.size()) {
        return;
      }
      const std::size_t k = take();
      lock.unlock();
      walk_part(k);
      lock.lock();
      walked[k] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> helpers;
  // The helpers end, and are waited for, however the walk ends.
  struct EndHelpers {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& ended;
    std::vector<std::thread>& helpers;
    ~EndHelpers() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
      }
      changed.notify_all();
      for (std::thread& helper : helpers) {
        helper.join();
      }
    }
  } end_helpers{mutex, changed, ended, helpers};
  for (unsigned t = 1; t < threads && t < parts.size(); ++t) {
    try {
      helpers.push_back(start_quiet_thread(help));
    } catch (const std::system_error&) {
      break;  // the others take its share
    }
  }
  const StopCheck& stop = walker.query.stop;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (taken == k) {
        take();  // no thread took it yet: this one walks it
        lock.unlock();
        walk_part(k);
      } else {
        changed.wait(lock, [&] { return walked[k] != 0; });
      }
    }
    WalkPart& part = parts[k];
    for (const WalkPart::Mark& mark : part.marks) {
      if (mark.record < part.walked_to && stop && stop()) {
        counts->matches += mark.matches;
        if (mark.text_size != 0) {
          sink.printed(std::string_view(part.text).substr(0, mark.text_size));
        }
        return true;
      }
    }
    counts->matches += part.matches;
    if (!part.text.empty() && !sink.printed(part.text)) {
      return true;
    }
    part.text.clear();
    switch (walk_in_turn(part.walked_to, part.end)) {
      case Walked::Through:
        break;
      case Walked::Ended:
        return true;
      case Walked::Failed:
        return false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      handed = k + 1;
      spare_texts.push_back(std::move(part.text));
    }
    changed.notify_all();
  }
  return true;
}

}  // namespace

bool is_continuation_line(std::string_view line) {
  if (line.empty() || std::string_view(" \t|+").find(line[0]) == std::string_view::npos) {
    return false;
  }
  return line.find_first_not_of(" \t") != std::string_view::npos;
}

bool read_candidates(const IndexFile& index, const std::vector<NamePattern>& patterns,
                     Candidates* out, std::string* err, unsigned threads) {
  out->records.clear();
  out->pattern_sets.clear();
  out->set_starts.clear();
  // Where each pattern's candidates lie.
  std::vector<Span> spans;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const IndexLookup lookup = index_lookup(patterns[i]);
    if (lookup.scan_all) {
      spans.push_back(Span{RecordRange{0, index.record_count()}, i});
    }
    for (const std::string& prefix : lookup.prefixes) {
      Span span{RecordRange{}, i};
      if (!index.prefix_range(prefix, &span.range, err)) {
        return false;
      }
      if (span.range.begin < span.range.end) {
        spans.push_back(span);
      }
    }
  }
  // The stretches between all range ends, in index order, each with the patterns
  // that cover it: every record is looked at once.
  std::vector<std::uint64_t> cuts;
  for (const Span& span : spans) {
    cuts.push_back(span.range.begin);
    cuts.push_back(span.range.end);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  // The stretches that patterns cover, read in pieces side by side: each
  // piece's candidates are written from the place its first record would take
  // were every record before it a candidate, then moved down in index order
  // over the room that the records left out leave. A whole scan moves none.
  struct Piece {
    std::uint64_t first = 0;  // record number
    std::uint64_t n = 0;
    std::size_t set = 0;      // of out->pattern_sets
    std::size_t room_at = 0;  // in out->records
    std::size_t taken = 0;
    std::uint64_t first_taken = UINT64_MAX;  // record numbers
    std::uint64_t last_taken = UINT64_MAX;
    bool failed = false;
    std::string err;
  };
  std::vector<Piece> pieces;
  std::size_t room = 0;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const std::uint64_t begin = cuts[c];
    const std::uint64_t end = cuts[c + 1];
    std::vector<std::size_t> active;
    for (const Span& span : spans) {
      if (span.range.begin <= begin && end <= span.range.end &&
          std::find(active.begin(), active.end(), span.pattern) == active.end()) {
        active.push_back(span.pattern);
      }
    }
    if (active.empty()) {
      continue;
    }
    out->pattern_sets.push_back(std::move(active));
    for (std::uint64_t first = begin; first < end; first += kChunkRecords) {
      Piece piece;
      piece.first = first;
      piece.n = std::min(kChunkRecords, end - first);
      piece.set = out->pattern_sets.size() - 1;
      piece.room_at = room;
      room += static_cast<std::size_t>(piece.n);
      pieces.push_back(std::move(piece));
    }
  }
  // Room for every record of the stretches, once, left unset: each piece
  // writes its own, on its thread.
  out->records.resize(room);
  side_by_side(pieces.size(), std::max(threads, 1u), [&](std::uint64_t k) {
    Piece& piece = pieces[k];
    std::string chunk;
    if (!index.read_records(piece.first, piece.n, &chunk, &piece.err)) {
      piece.failed = true;
      return;
    }
    const std::vector<std::size_t>& active = out->pattern_sets[piece.set];
    Candidate* const to = out->records.data() + piece.room_at;
    for (std::uint64_t r = 0; r < piece.n; ++r) {
      Candidate& candidate = to[piece.taken];
      std::memcpy(candidate.bytes.data(), chunk.data() + r * kRecordSize, kRecordSize);
      const IndexRecord record = decode_record(candidate.bytes);
      const bool may_match = std::any_of(active.begin(), active.end(), [&](std::size_t p) {
        return name_field_may_match(patterns[p], record.name);
      });
      if (may_match) {
        candidate.follows =
            piece.last_taken != UINT64_MAX && piece.first + r == piece.last_taken + 1;
        piece.last_taken = piece.first + r;
        piece.first_taken = piece.taken == 0 ? piece.last_taken : piece.first_taken;
        ++piece.taken;
      }
    }
  });
  std::size_t placed = 0;
  std::uint64_t last_taken = UINT64_MAX;  // the record number of the last candidate
  for (const Piece& piece : pieces) {
    if (piece.failed) {
      if (err != nullptr) {
        *err = piece.err;
      }
      out->records.clear();
      return false;
    }
    if (out->set_starts.size() == piece.set) {
      out->set_starts.push_back(placed);
    }
    if (piece.taken == 0) {
      continue;
    }
    if (piece.room_at != placed) {
      std::memmove(static_cast<void*>(out->records.data() + placed),
                   out->records.data() + piece.room_at, piece.taken * sizeof(Candidate));
    }
    out->records[placed].follows = last_taken != UINT64_MAX && piece.first_taken == last_taken + 1;
    last_taken = piece.last_taken;
    placed += piece.taken;
  }
  out->records.resize(placed);
  return true;
}

namespace {

// The candidates of each record ref, up to one past kProbedRecords, up to the
// highest ref among them: counted in parts side by side on up to `threads`
// threads where there are many, each part's counts then added.
std::vector<std::uint8_t> count_probes(const HugeVector<Candidate>& records, unsigned threads) {
  static_assert(kProbedRecords < UINT8_MAX / 2);
  constexpr std::size_t kPartRecords = 16384;
  const std::size_t part_count = parts_of(records.size(), threads, kPartRecords, kWrap);
  std::vector<std::vector<std::uint8_t>> parts(part_count);
  std::vector<std::size_t> part_refs(part_count, 0);
  side_by_side(part_count, threads, [&](std::uint64_t k) {
    std::vector<std::uint8_t>& probes = parts[k];
    probes.assign(kWrap, 0);
    std::uint16_t highest = 0;
    for (std::size_t i = records.size() * k / part_count; i < records.size() * (k + 1) / part_count;
         ++i) {
      const std::uint16_t ref = record_ref(records[i].bytes);
      highest = std::max(highest, ref);
      std::uint8_t& probe = probes[ref];
      probe = static_cast<std::uint8_t>(probe + (probe <= kProbedRecords ? 1 : 0));
    }
    part_refs[k] = records.size() * k / part_count < records.size() * (k + 1) / part_count
                       ? std::size_t{highest} + 1
                       : 0;
  });
  const std::size_t refs = *std::max_element(part_refs.begin(), part_refs.end());
  std::vector<std::uint8_t> probes(parts[0].begin(), parts[0].begin() + refs);
  for (std::size_t k = 1; k < part_count; ++k) {
    for (std::size_t ref = 0; ref < refs; ++ref) {
      probes[ref] = static_cast<std::uint8_t>(
          std::min<unsigned>(probes[ref] + parts[k][ref], kProbedRecords + 1));
    }
  }
  return probes;
}

}  // namespace

bool find_entries(const FindQuery& query, FindSink& sink, FindCounts* counts, std::string* err) {
  // A lookup of a few names counts nothing: no listing is read whole for it.
  // Past kProbedRecords a ref's count tells nothing more: it stops there, and
  // the counts take a byte each, up to the highest ref among the records (not
  // for all 65536: a board of a few listings counts in a few bytes).
  static_assert(kProbedRecords < UINT8_MAX);
  std::vector<std::uint8_t> probes;
  std::optional<RunSlots> slots;  // the runs grouped for the entry tables
  if (query.candidates.records.size() > kProbedRecords) {
    probes = count_probes(query.candidates.records, query.threads);
    if (std::any_of(probes.begin(), probes.end(),
                    [](std::uint8_t n) { return n > kProbedRecords; })) {
      slots.emplace(query.candidates.records, probes.size(), query.threads);
    }
  }
  ListingCache cache(query, slots ? &*slots : nullptr, sink, counts);
  if (!cache.read_ahead(probes)) {
    return true;  // stopped, as in the walk below
  }
  RunResolver resolver(probes);
  const bool wants_entries = sink.wants_entries();
  const HugeVector<Candidate>& records = query.candidates.records;
  const std::vector<std::size_t>& set_starts = query.candidates.set_starts;
  FoundEntry entry;

  // The walk of the candidates from `from` up to `to` in turn, on the
  // caller's thread; `from` may lie within a run, whose lines are then found
  // again from its first record on.
  const auto walk_in_turn = [&](std::size_t from, std::size_t to) -> Walked {
    std::size_t run_index = 0;
    if (from < to && !RunSlots::starts_run(records, from)) {
      std::size_t first = from;
      while (!RunSlots::starts_run(records, first)) {
        --first;
      }
      resolver.start(decode_record(records[first].bytes), slots ? slots->slot_of(first) : 0);
      run_index = from - first - 1;
    }
    std::size_t set = 0;  // the entry of pattern_sets that covers candidate i
    for (std::size_t i = from; i < to; ++i) {
      if ((i + 1) % kStopCheckRecords == 0 && query.stop && query.stop()) {
        return Walked::Ended;
      }
      // The line of a record some way ahead is asked for now, so that it is in
      // the cache when its turn comes.
      if (const std::size_t ahead = i + kPrefetchRecords; wants_entries && slots &&
                                                          ahead < records.size() &&
                                                          RunSlots::starts_run(records, ahead)) {
        cache.prefetch(record_ref(records[ahead].bytes), slots->slot_of(ahead));
      }
      // And the entry of the line of a record further ahead, for that.
      if (const std::size_t ahead = i + 2 * kPrefetchRecords;
          slots && ahead < records.size() && RunSlots::starts_run(records, ahead)) {
        cache.prefetch_entry(record_ref(records[ahead].bytes), slots->slot_of(ahead));
      }
      const Candidate& candidate = records[i];
      const IndexRecord record = decode_record(candidate.bytes);
      if (RunSlots::starts_run(records, i)) {
        run_index = 0;
        resolver.start(record, slots ? slots->slot_of(i) : 0);
      } else {
        ++run_index;
      }
      while (set + 1 < set_starts.size() && set_starts[set + 1] <= i) {
        ++set;
      }
      const std::vector<std::size_t>& active = query.candidates.pattern_sets[set];

      const Hit* hit = resolver.nth(run_index, query, cache);
      if (hit == nullptr) {
        if (!resolver.has_listing_line()) {
          *err = std::string(query.list_path) + " has no line for listing " +
                 std::to_string(record.ref) + " of the index: the two do not fit together";
          return Walked::Failed;
        }
        if (resolver.opened_listing()) {
          ++counts->gone;
          sink.problem(std::string(shown_text(query.listings[record.ref].path)) + ": " +
                       record_text(record) +
                       " is gone: the listing has changed since the index was built");
        }
        continue;
      }
      const bool matches = std::any_of(active.begin(), active.end(), [&](std::size_t p) {
        return hit->matches(query.patterns, p);
      });
      if (!matches) {
        continue;
      }
      ListingFile* file = cache.get(hit->listing);
      if (file == nullptr) {
        continue;
      }
      if (!wants_entries) {
        // Only counted: the line is not read, and the match stands by its name.
        if (cache.check(hit->listing, file) != nullptr) {
          ++counts->matches;
        }
        continue;
      }
      entry.listing = hit->listing;
      entry.where = &query.listings[hit->listing];
      entry.position = hit->position;
      entry.file_name = hit->file_name();
      entry.continuation.clear();
      std::uint64_t next = 0;
      file->line_at(hit->position, &entry.line, &next);
      if (query.description == ShowDescription::Yes) {
        std::string line;
        std::uint64_t after = 0;
        while (file->line_at(next, &line, &after) && is_continuation_line(line)) {
          entry.continuation.push_back(line);
          next = after;
        }
      }
      if (cache.check(hit->listing, file) == nullptr) {
        continue;
      }
      ++counts->matches;
      if (!sink.found(entry)) {
        return Walked::Ended;
      }
    }
    return Walked::Through;
  };

  // Side by side when the listings that most runs read are held ahead: their
  // runs are walked in parts on the query's threads, and the rest in turn.
  // A board of no more listings than are kept open never closes one that the
  // threads read, and each ref stands for one listing alone.
  static_assert(kOpenListings < kWrap);
  const EntryPrinter* const printer = wants_entries ? sink.printer() : nullptr;
  if (slots && query.threads > 1 && query.listings.size() <= kOpenListings &&
      (!wants_entries || printer != nullptr) && records.size() >= 2 * kWalkPartRecords) {
    std::vector<WalkedListing> walked(std::min(probes.size(), query.listings.size()));
    bool any_walked = false;
    for (std::size_t ref = 0; ref < walked.size(); ++ref) {
      if (probes[ref] <= kProbedRecords) {
        continue;
      }
      const ListingCache::Ready ready = cache.prepare(static_cast<std::uint32_t>(ref));
      if (ready.table == nullptr || (wants_entries && ready.file == nullptr)) {
        continue;
      }
      walked[ref].table = ready.table;
      walked[ref].file = ready.file;
      if (printer != nullptr) {
        printer->listing_head(static_cast<std::uint32_t>(ref), query.listings[ref],
                              &walked[ref].head);
      }
      any_walked = true;
    }
    if (any_walked) {
      const PartWalker walker{query, *slots, walked, printer};
      return walk_side_by_side(walker, sink, counts, walk_in_turn);
    }
  }
  return walk_in_turn(0, records.size()) != Walked::Failed;
}

}  // namespace tav
