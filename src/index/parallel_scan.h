#pragma once

// The listing scan side by side: listings are scanned on threads of their own,
// each into chunks of its own (ScanChunk), and the index run writes the chunks
// out in listing order on its own thread, the one writer of the records and the
// names, showing each listing and entry as scan_listing would have. The bytes
// written, the progress calls and the results are those of scan_listing, listing
// after listing.
//
// Memory, whatever the host's size: at most kWindowListings listings are in
// flight (added and not yet finished), each with an open file, and those being
// scanned (one per thread) with a read buffer of 256 KiB (2 MiB with 8
// threads); and at most kHeldChunks + kReadyChunks + 2 chunks are held (those
// of the oldest listing beyond kHeldChunks: its ready ones, the one its scan
// fills and the one being written), of ScanChunk::kEntries *
// ScanChunk::kBytesPerEntry bytes (147,456) each: 38 MB, which lets each of 8
// threads run some 130,000 entries ahead of the writer, so that listings of
// 100,000 entries are scanned side by side too.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "index/listing_scan.h"
#include "platform/text_reader.h"

namespace tav {

class ParallelScan {
 public:
  // The chunks that the scans may hold in all: beyond them, only the scan of the
  // oldest listing may take more, while it has fewer than kReadyChunks ready.
  static constexpr std::size_t kHeldChunks = 256;
  static constexpr std::size_t kReadyChunks = 2;
  // Listings in flight at most: each holds an open file, and a read buffer only
  // while it is scanned.
  static constexpr std::size_t kWindowListings = 64;
  // Listings are handed to a thread in batches of about this many bytes: on some
  // machines a thread's wake-up costs more than the scan of a small listing.
  static constexpr std::uint64_t kBatchBytes = 1024 * 1024;

  // Starts `threads` scanning threads, or as many as the system gives; with
  // none, started() is false. The name list lines are kept `with_names`.
  ParallelScan(unsigned threads, bool with_names);
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;
  // Stops the scans that still run and waits for their threads.
  ~ParallelScan();

  bool started() const { return !threads_.empty(); }
  // Listings added and not yet finished, and the most there may be.
  std::size_t in_flight() const { return listings_.size(); }
  std::size_t window() const { return kWindowListings; }

  // Adds the listing at `path` with the number `ref`, as DosFs::open_text opened
  // it (nullopt: it did not open); only while in_flight() < window(). Its scan
  // may wait for more listings, or for finish_oldest().
  void add(std::string path, std::uint32_t ref, std::optional<TextReader> reader);

  // Waits for the oldest listing in flight and writes its entries to `out` in
  // order, with the progress calls that scan_listing makes, and adds them to
  // out.found_count and out.digest. Gives what scan_listing would have given for
  // it, and Interrupted when out.stop says so while it waits or writes.
  ScanResult finish_oldest(ScanOutput& out, std::string* err);

 private:
  struct Listing;
  class Receiver;

  void scan_listings();  // the body of each scanning thread
  // Hands the listings added since the last batch to the threads.
  void hand_out_batch();
  // A cleared chunk for the scan of `listing`, from those given back or new;
  // waits while kHeldChunks are taken, unless `listing` is the oldest and has
  // fewer than kReadyChunks ready. nullptr: stopping. Under mutex_, as `lock`.
  ScanChunk* take_chunk(const Listing& listing, std::unique_lock<std::mutex>& lock);
  // Under mutex_.
  void give_back(ScanChunk* chunk);

  const bool with_names_;
  std::mutex mutex_;
  std::condition_variable to_scan_added_;          // or stopping_
  std::condition_variable scan_moved_;             // a chunk ready, or a listing done
  std::condition_variable chunk_given_back_;       // or the oldest listing done, or stopping_
  std::deque<std::unique_ptr<Listing>> listings_;  // in flight, in listing order
  std::deque<std::vector<Listing*>> to_scan_;      // batches not yet taken by a thread
  std::vector<Listing*> batch_;                    // added, not yet handed out
  std::uint64_t batch_bytes_ = 0;
  std::vector<std::unique_ptr<ScanChunk>> chunks_;
  std::vector<ScanChunk*> free_chunks_;
  std::size_t chunks_taken_ = 0;   // by the scans and the writer, not yet given back
  std::size_t chunk_waiters_ = 0;  // scans that wait in take_chunk
  bool stopping_ = false;
  std::atomic<bool> stopping_now_{false};  // stopping_, for the scans to ask without the lock
  std::vector<std::thread> threads_;
};

}  // namespace tav
