#include "index/parallel_scan.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <new>
#include <string_view>
#include <system_error>
#include <utility>

#include "dos/file_writer.h"
#include "host/quiet_thread.h"

namespace tav {
namespace {

// How long the writer waits for a scan before it asks the stop check again.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(20);

// Writes the entries of `chunk`, as the scan of listing `ref` found them.
ScanResult write_chunk(const ScanChunk& chunk, std::uint32_t ref, ScanOutput& out,
                       std::string* err) {
  // In slices the writer's buffer takes whole, so that its own thread goes on
  // handing them to the kernel.
  const std::string_view records(chunk.records.get(), chunk.entries * kRecordSize);
  for (std::size_t at = 0; at < records.size(); at += FileWriter::kBufferBytes) {
    if (!out.index.write(records.substr(at, FileWriter::kBufferBytes))) {
      *err = out.index.error();
      return ScanResult::WriteFailed;
    }
  }
  if (out.names != nullptr && !out.names->write(chunk.names)) {
    *err = out.names->error();
    return ScanResult::WriteFailed;
  }
  for (std::size_t i = 0; i < chunk.entries; ++i) {
    const char* shown = chunk.shown.get() + i * ScanChunk::kShownSlot;
    ++out.found_count;
    out.progress.show_entry(std::string_view(shown + 1, static_cast<unsigned char>(shown[0])), ref,
                            out.found_count);
  }
  out.digest.add(chunk.digest);
  return ScanResult::Scanned;
}

}  // namespace

std::uint64_t listing_part_count(const TextReader& reader, const ListingCuts& cuts) {
  const std::uint64_t size = reader.size_at_open();
  if (!reader.reads_at_offsets() || size < cuts.listing_bytes) {
    return 1;
  }
  return std::max<std::uint64_t>(1, (size + cuts.part_bytes - 1) / cuts.part_bytes);
}

bool listing_part(const TextReader& whole, const ListingCuts& cuts, std::uint64_t index,
                  std::uint64_t part_count, std::optional<TextReader>* part, std::string* err) {
  const std::uint64_t span = cuts.part_bytes;
  part->reset();
  std::optional<std::uint64_t> begin = 0;
  if (index > 0 && !whole.line_start_in(index * span - 1, (index + 1) * span - 1, &begin, err)) {
    return false;
  }
  if (begin) {
    const bool is_last = index + 1 == part_count;
    part->emplace(whole.part(*begin, is_last ? TextReader::kNoCut : (index + 1) * span - 1));
  }
  return true;
}

// One part of a listing's scan: the whole listing, or a part of a cut one.
struct ParallelScan::Part {
  std::uint64_t index = 0;       // of the parts of its listing, from 0
  std::deque<ScanChunk*> ready;  // full chunks, in order, for the writer
  bool done = false;
  bool ends_text = true;  // the listing's text ended in it: no later part counts
  ScanResult result = ScanResult::Scanned;
  std::string err;
};

struct ParallelScan::Listing {
  std::string path;
  std::uint32_t ref = 0;
  // Reads the whole listing, or, for a cut one, lends its file to the parts.
  std::optional<TextReader> reader;
  std::uint64_t part_count = 0;  // 0: not opened; 1: scanned whole
  std::uint64_t parts_taken = 0;
  std::deque<std::unique_ptr<Part>> parts;  // taken and not yet written, in order
  // Its text ended in the part being written: the later parts' scans stop.
  std::atomic<bool> dropped{false};

  bool is_cut() const { return part_count > 1; }
};

// Hands the full chunks of one part's scan to the writer.
class ParallelScan::Receiver : public ChunkReceiver {
 public:
  Receiver(ParallelScan& scan, Listing& listing, Part& part)
      : scan_(scan), listing_(listing), part_(part) {}

  ScanChunk* hand_on(ScanChunk* full) override {
    std::unique_lock<std::mutex> lock(scan_.mutex_);
    part_.ready.push_back(full);
    scan_.scan_moved_.notify_one();
    return scan_.take_chunk(listing_, part_, lock);
  }

  bool stopped() override {
    return scan_.stopping_now_.load(std::memory_order_relaxed) ||
           listing_.dropped.load(std::memory_order_relaxed);
  }

 private:
  ParallelScan& scan_;
  Listing& listing_;
  Part& part_;
};

ParallelScan::ParallelScan(unsigned threads, bool with_names, ListingCuts cuts)
    : with_names_(with_names), cuts_(cuts) {
  assert(cuts_.part_bytes > 0);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      // The threads take no signals: they stay with the thread that handles them.
      threads_.push_back(start_quiet_thread([this] { scan_listings(); }));
    } catch (const std::system_error&) {
      break;  // the threads to be had will do
    }
  }
}

ParallelScan::~ParallelScan() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    stopping_now_.store(true, std::memory_order_relaxed);
  }
  to_scan_added_.notify_all();
  chunk_given_back_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void ParallelScan::add(std::string path, std::uint32_t ref, std::optional<TextReader> reader) {
  auto listing = std::make_unique<Listing>();
  listing->path = std::move(path);
  listing->ref = ref;
  listing->reader = std::move(reader);
  Listing* const added = listing.get();
  bool is_cut = false;
  if (added->reader) {
    const std::uint64_t size = added->reader->size_at_open();
    added->part_count = listing_part_count(*added->reader, cuts_);
    is_cut = added->part_count > 1;
    if (!is_cut) {
      // A pipe or device tells no size: it counts as a batch of its own.
      batch_bytes_ += size != 0 ? size : kBatchBytes;
      batch_.push_back(added);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listings_.push_back(std::move(listing));
  }
  if (is_cut) {
    // In order: the listings before it first, then its parts, to every thread.
    hand_out_batch();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      to_scan_.push_back({added});
    }
    to_scan_added_.notify_one();
  } else if (batch_bytes_ >= kBatchBytes) {
    hand_out_batch();
  }
}

void ParallelScan::hand_out_batch() {
  if (batch_.empty()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    to_scan_.push_back(std::move(batch_));
  }
  to_scan_added_.notify_one();
  batch_.clear();
  batch_bytes_ = 0;
}

ScanChunk* ParallelScan::take_chunk(const Listing& listing, const Part& part,
                                    std::unique_lock<std::mutex>& lock) {
  // The part being written is never kept waiting long: the writer takes its
  // chunks as they come, and so no scan waits for the chunks of another for ever.
  const auto may_take = [&] {
    return stopping_ || listing.dropped.load(std::memory_order_relaxed) ||
           chunks_taken_ < kHeldChunks ||
           (listings_.front().get() == &listing && listing.parts.front().get() == &part &&
            part.ready.size() < kReadyChunks);
  };
  if (!may_take()) {
    ++chunk_waiters_;
    chunk_given_back_.wait(lock, may_take);
    --chunk_waiters_;
  }
  if (stopping_ || listing.dropped.load(std::memory_order_relaxed)) {
    return nullptr;
  }
  ++chunks_taken_;
  if (free_chunks_.empty()) {
    chunks_.push_back(std::make_unique<ScanChunk>());
    return chunks_.back().get();
  }
  ScanChunk* chunk = free_chunks_.back();
  free_chunks_.pop_back();
  chunk->clear();
  return chunk;
}

void ParallelScan::give_back(ScanChunk* chunk) {
  free_chunks_.push_back(chunk);
  --chunks_taken_;
  // A wake-up costs more than the chunk's scan on some machines: only for a
  // scan that waits.
  if (chunk_waiters_ > 0) {
    chunk_given_back_.notify_all();
  }
}

bool ParallelScan::may_take_work() const {
  if (to_scan_.empty()) {
    return false;
  }
  const std::vector<Listing*>& first = to_scan_.front();
  return !(first.size() == 1 && first.front()->is_cut()) || parts_in_flight_ < kPartsInFlight;
}

void ParallelScan::scan_listings() {
  std::unique_lock<std::mutex> lock(mutex_);
  try {
    scan_what_comes(lock);
  } catch (const std::bad_alloc&) {
    // Not the end of the process: the writer learns of it and fails the run,
    // which removes what it made.
    if (!lock.owns_lock()) {
      lock.lock();
    }
    out_of_memory_ = true;
    scan_moved_.notify_all();
  }
}

void ParallelScan::scan_what_comes(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    to_scan_added_.wait(lock, [this] { return stopping_ || may_take_work(); });
    if (stopping_) {
      return;
    }
    if (Listing* first = to_scan_.front().front();
        to_scan_.front().size() == 1 && first->is_cut()) {
      auto part = std::make_unique<Part>();
      part->index = first->parts_taken++;
      if (first->parts_taken == first->part_count) {
        to_scan_.pop_front();
      }
      ++parts_in_flight_;
      Part& taken = *part;
      first->parts.push_back(std::move(part));
      // Another thread takes the next part, or what follows.
      if (may_take_work()) {
        to_scan_added_.notify_one();
      }
      scan_part(*first, taken, lock);
      continue;
    }
    const std::vector<Listing*> batch = std::move(to_scan_.front());
    to_scan_.pop_front();
    for (Listing* listing : batch) {
      listing->parts_taken = 1;
      listing->parts.push_back(std::make_unique<Part>());
      scan_part(*listing, *listing->parts.back(), lock);
    }
  }
}

void ParallelScan::scan_part(Listing& listing, Part& part, std::unique_lock<std::mutex>& lock) {
  ScanChunk* chunk = take_chunk(listing, part, lock);
  std::unique_ptr<char[]> read_buffer;
  if (!read_buffers_.empty()) {
    read_buffer = std::move(read_buffers_.back());
    read_buffers_.pop_back();
  }
  lock.unlock();

  std::string err;
  bool ends_text = true;
  ScanResult result = ScanResult::Interrupted;
  if (chunk != nullptr) {
    if (listing.is_cut()) {
      result = scan_cut_part(listing, part, &chunk, &read_buffer, &ends_text, &err);
    } else {
      Receiver receiver(*this, listing, part);
      listing.reader->use_buffer(std::move(read_buffer));
      result =
          scan_listing_chunks(*listing.reader, listing.ref, with_names_, receiver, &chunk, &err);
    }
  }
  if (!listing.is_cut()) {
    if (!read_buffer && listing.reader) {
      read_buffer = listing.reader->take_buffer();
    }
    listing.reader.reset();  // its file closes
  }

  lock.lock();
  if (read_buffer) {
    read_buffers_.push_back(std::move(read_buffer));
  }
  if (chunk != nullptr) {
    if (chunk->entries > 0) {
      part.ready.push_back(chunk);
    } else {
      give_back(chunk);
    }
  }
  part.result = result;
  part.err = std::move(err);
  part.ends_text = ends_text;
  part.done = true;
  scan_moved_.notify_one();
}

ScanResult ParallelScan::scan_cut_part(Listing& listing, Part& part, ScanChunk** chunk,
                                       std::unique_ptr<char[]>* read_buffer, bool* ends_text,
                                       std::string* err) {
  std::optional<TextReader> cut;
  if (!listing_part(*listing.reader, cuts_, part.index, listing.part_count, &cut, err)) {
    return ScanResult::ReadFailed;
  }
  if (!cut) {
    *ends_text = false;  // no line of its own: the part before reads over its span
    return ScanResult::Scanned;
  }
  TextReader& reader = *cut;
  reader.use_buffer(std::move(*read_buffer));
  Receiver receiver(*this, listing, part);
  const ScanResult result =
      scan_listing_chunks(reader, listing.ref, with_names_, receiver, chunk, err);
  *ends_text = result != ScanResult::Scanned || !reader.reached_cut();
  *read_buffer = reader.take_buffer();
  return result;
}

void ParallelScan::pop_written_part(Listing& listing) {
  if (listing.is_cut()) {
    --parts_in_flight_;
    to_scan_added_.notify_one();  // a thread may take another part
  }
  listing.parts.pop_front();
  if (chunk_waiters_ > 0) {
    chunk_given_back_.notify_all();  // the scan of the next one may take more
  }
}

void ParallelScan::drop_later_parts(Listing& listing, std::unique_lock<std::mutex>& lock) {
  listing.dropped.store(true, std::memory_order_relaxed);
  if (listing.parts_taken < listing.part_count) {
    listing.parts_taken = listing.part_count;
    // Not all its parts are taken: it is still first to be scanned.
    assert(!to_scan_.empty() && to_scan_.front().front() == &listing);
    to_scan_.pop_front();
  }
  chunk_given_back_.notify_all();  // a scan of it that waits for a chunk stops
  // The scans look at `dropped` every few thousand lines: they end soon.
  scan_moved_.wait(lock, [&] {
    return out_of_memory_ ||
           std::all_of(listing.parts.begin(), listing.parts.end(),
                       [](const std::unique_ptr<Part>& part) { return part->done; });
  });
  while (!listing.parts.empty()) {
    for (ScanChunk* chunk : listing.parts.front()->ready) {
      give_back(chunk);
    }
    pop_written_part(listing);
  }
}

ScanResult ParallelScan::finish_oldest(ScanOutput& out, std::string* err) {
  // The writer waits for the oldest listing: it must be in the threads' hands.
  if (!batch_.empty() && batch_.front() == listings_.front().get()) {
    hand_out_batch();
  }
  Listing& listing = *listings_.front();
  bool shown = false;
  const auto show_listing = [&] {
    if (!shown) {
      out.progress.show_listing(listing.path);
      shown = true;
    }
  };
  // Something to write, or the listing's end: its front part has a chunk ready
  // or is done, or every part is written.
  const auto moved = [this, &listing] {
    if (out_of_memory_) {
      return true;
    }
    if (listing.parts.empty()) {
      return listing.parts_taken == listing.part_count;
    }
    const Part& front = *listing.parts.front();
    return !front.ready.empty() || front.done;
  };
  ScanResult result = listing.part_count == 0 ? ScanResult::NotOpened : ScanResult::Scanned;
  for (;;) {
    ScanChunk* chunk = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!moved()) {
        if (!scan_moved_.wait_for(lock, kStopCheckInterval, moved)) {
          lock.unlock();
          if (stop_requested(out.stop)) {
            return ScanResult::Interrupted;
          }
          lock.lock();
        }
      }
      if (out_of_memory_) {
        *err = "out of memory: a scan of the listings could not have the memory it needed";
        return ScanResult::OutOfMemory;
      }
      if (listing.parts.empty()) {
        break;  // every part written
      }
      Part& front = *listing.parts.front();
      if (!front.ready.empty()) {
        chunk = front.ready.front();
        front.ready.pop_front();
      } else if (front.ends_text || front.result != ScanResult::Scanned) {
        // Done and written: nothing after it counts.
        result = front.result;
        if (result == ScanResult::ReadFailed) {
          *err = std::move(front.err);
        }
        drop_later_parts(listing, lock);
        break;
      } else {
        pop_written_part(listing);
        continue;
      }
    }
    show_listing();
    const ScanResult written = write_chunk(*chunk, listing.ref, out, err);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      give_back(chunk);
    }
    if (written != ScanResult::Scanned) {
      return written;
    }
    if (stop_requested(out.stop)) {
      return ScanResult::Interrupted;
    }
  }
  if (result != ScanResult::NotOpened) {
    show_listing();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  listings_.pop_front();
  if (chunk_waiters_ > 0) {
    chunk_given_back_.notify_all();  // the scan of the next one may take more
  }
  return result;
}

}  // namespace tav
