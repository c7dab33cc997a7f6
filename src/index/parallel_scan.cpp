#include "index/parallel_scan.h"

#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_writer.h"
#include "platform/quiet_thread.h"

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
  const char* shown = chunk.shown.data();
  for (std::size_t i = 0; i < chunk.entries; ++i) {
    const std::size_t length = static_cast<unsigned char>(*shown++);
    ++out.found_count;
    out.progress.show_entry(std::string_view(shown, length), ref, out.found_count);
    shown += length;
  }
  out.digest.add(chunk.digest);
  return ScanResult::Scanned;
}

}  // namespace

struct ParallelScan::Listing {
  std::string path;
  std::uint32_t ref = 0;
  std::optional<TextReader> reader;
  std::deque<ScanChunk*> ready;  // full chunks, in order, for the writer
  bool done = false;
  ScanResult result = ScanResult::Scanned;
  std::string err;
};

// Hands the full chunks of one listing's scan to the writer.
class ParallelScan::Receiver : public ChunkReceiver {
 public:
  Receiver(ParallelScan& scan, Listing& listing) : scan_(scan), listing_(listing) {}

  ScanChunk* hand_on(ScanChunk* full) override {
    std::unique_lock<std::mutex> lock(scan_.mutex_);
    listing_.ready.push_back(full);
    scan_.scan_moved_.notify_one();
    return scan_.take_chunk(listing_, lock);
  }

  bool stopped() override { return scan_.stopping_now_.load(std::memory_order_relaxed); }

 private:
  ParallelScan& scan_;
  Listing& listing_;
};

ParallelScan::ParallelScan(unsigned threads, bool with_names) : with_names_(with_names) {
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
  if (listing->reader) {
    // A pipe or device tells no size: it counts as a batch of its own.
    const std::uint64_t size = listing->reader->size_at_open();
    batch_bytes_ += size != 0 ? size : kBatchBytes;
    batch_.push_back(listing.get());
  } else {
    listing->result = ScanResult::NotOpened;
    listing->done = true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listings_.push_back(std::move(listing));
  }
  if (batch_bytes_ >= kBatchBytes) {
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

ScanChunk* ParallelScan::take_chunk(const Listing& listing, std::unique_lock<std::mutex>& lock) {
  // The oldest listing is never kept waiting long: the writer takes its chunks
  // as they come, and so no scan waits for the chunks of another for ever.
  const auto may_take = [&] {
    return stopping_ || chunks_taken_ < kHeldChunks ||
           (listings_.front().get() == &listing && listing.ready.size() < kReadyChunks);
  };
  if (!may_take()) {
    ++chunk_waiters_;
    chunk_given_back_.wait(lock, may_take);
    --chunk_waiters_;
  }
  if (stopping_) {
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

void ParallelScan::scan_listings() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    to_scan_added_.wait(lock, [this] { return stopping_ || !to_scan_.empty(); });
    if (stopping_) {
      return;
    }
    const std::vector<Listing*> batch = std::move(to_scan_.front());
    to_scan_.pop_front();
    for (Listing* listing : batch) {
      ScanChunk* chunk = take_chunk(*listing, lock);
      lock.unlock();

      Receiver receiver(*this, *listing);
      std::string err;
      const ScanResult result = chunk == nullptr
                                    ? ScanResult::Interrupted
                                    : scan_listing_chunks(*listing->reader, listing->ref,
                                                          with_names_, receiver, &chunk, &err);
      listing->reader.reset();  // its file closes and its buffer goes

      lock.lock();
      if (chunk != nullptr) {
        if (chunk->entries > 0) {
          listing->ready.push_back(chunk);
        } else {
          give_back(chunk);
        }
      }
      listing->result = result;
      listing->err = std::move(err);
      listing->done = true;
      scan_moved_.notify_one();
    }
  }
}

ScanResult ParallelScan::finish_oldest(ScanOutput& out, std::string* err) {
  // The writer waits for the oldest listing: it must be in the threads' hands.
  if (!batch_.empty() && batch_.front() == listings_.front().get()) {
    hand_out_batch();
  }
  Listing& listing = *listings_.front();
  const auto stopped = [&out] { return out.stop && out.stop(); };
  bool shown = false;
  const auto show_listing = [&] {
    if (!shown) {
      out.progress.show_listing(listing.path);
      shown = true;
    }
  };
  for (;;) {
    ScanChunk* chunk = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (listing.ready.empty() && !listing.done) {
        if (!scan_moved_.wait_for(lock, kStopCheckInterval,
                                  [&] { return !listing.ready.empty() || listing.done; })) {
          lock.unlock();
          if (stopped()) {
            return ScanResult::Interrupted;
          }
          lock.lock();
        }
      }
      if (!listing.ready.empty()) {
        chunk = listing.ready.front();
        listing.ready.pop_front();
      }
    }
    if (chunk == nullptr) {
      break;  // done, and every chunk written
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
    if (stopped()) {
      return ScanResult::Interrupted;
    }
  }
  if (listing.result != ScanResult::NotOpened) {
    show_listing();
  }
  const ScanResult result = listing.result;
  if (result == ScanResult::ReadFailed) {
    *err = std::move(listing.err);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  listings_.pop_front();
  if (chunk_waiters_ > 0) {
    chunk_given_back_.notify_all();  // the scan of the next one may take more
  }
  return result;
}

}  // namespace tav
