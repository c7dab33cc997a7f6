#pragma once

// The listing scan side by side: listings are scanned on threads of their own,
// each into chunks of its own (ScanChunk), and the index run writes the chunks
// out in listing order on its own thread, the one writer of the records and the
// names, showing each listing and entry as scan_listing would have. The bytes
// written, the progress calls and the results are those of scan_listing, listing
// after listing.
//
// A large listing (a regular file of at least ListingCuts::listing_bytes) is
// cut into parts of about ListingCuts::part_bytes, which the threads scan side
// by side as they would listings, and whose chunks are written part after part.
// Part k spans the nominal bytes [k * P, (k + 1) * P) of the size S at the open,
// and its edges move on to line starts, so that its pieces are those of the
// whole listing's scan. Only line feeds at offsets below S - 1 place edges:
//   - it begins right after the first line feed at an offset in
//     [k * P - 1, (k + 1) * P - 1) (part 0 at 0). Without one it has no line of
//     its own: it is empty, and the part before it reads on over its span;
//   - it ends right after the first line feed at an offset from (k + 1) * P - 1
//     on, which is where the next part with a line of its own begins; without
//     one, or as the last part, at the end of the file however far it has
//     grown. A line longer than a part moves the cut to the line feed that
//     ends it.
//   Both neighbours of an edge find it alike, from bytes that were there at the
//   open, even while the listing grows; and no edge falls at S, so that the
//   lines added after the open are read by the part that reads to the end. An
//   edge right after a line feed begins a piece in the whole scan too: every
//   line feed ends a piece, whatever came before it on its line (a carriage
//   return, a NUL, 159 characters), so no piece, CR LF or NUL run ever spans
//   an edge, and the raw offsets of the part are the file's own (the low 16
//   bits kept as ever).
//   - the text of the listing ends in the first part whose text ends before its
//     cut: at a Ctrl-Z, a read error (a read error when a part looks for its
//     start counts as its first), or the end of a file that has shrunk. What
//     that part found before stands, its result is the listing's (a read error
//     warns as the whole scan's would), and the parts after it are dropped:
//     their scans stop and their chunks are never written.
// A pipe, a device or a smaller listing is scanned whole by one thread.
//
// A stop is seen as promptly as on one thread: the writer asks the stop check
// after each chunk and every 20 ms while it waits, and the scans, stopped when
// the scan goes or their part is dropped, look every 4,096 pieces.
//
// Memory, whatever the host's size and however large one listing: at most
// kWindowListings listings are in flight (added and not yet finished), each with
// an open file, and at most kPartsInFlight parts of cut listings (taken by a
// thread and not yet written); each thread holds a read buffer of 256 KiB
// (2 MiB with 8 threads), the same from scan to scan, so that the kernel
// clears its pages once in the run; and at most kHeldChunks +
// kReadyChunks + 2 chunks are held (those of the part being written beyond
// kHeldChunks: its ready ones, the one its scan fills and the one being
// written), of ScanChunk::kEntries * ScanChunk::kBytesPerEntry bytes (147,456)
// each: 38 MB, which lets each of 8 threads run some 130,000 entries ahead of
// the writer, so that listings of 100,000 entries, and the parts of one
// listing, are scanned side by side too.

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

#include "dos/text_reader.h"
#include "index/listing_scan.h"

namespace tav {

// Where large listings are cut into parts.
struct ListingCuts {
  // Regular files of at least this many bytes are cut; a part of 2 MiB takes a
  // thread a millisecond or two, against a few microseconds of hand-over, and
  // its chunks (some 16,000 entries) keep the writer going meanwhile.
  std::uint64_t listing_bytes = 8 * 1024 * 1024;
  std::uint64_t part_bytes = 2 * 1024 * 1024;  // at least 1
};

// The number of parts that `cuts` cut the listing `reader` reads into: 1 for a
// listing that is read whole (a pipe, a device, a smaller file).
std::uint64_t listing_part_count(const TextReader& reader, const ListingCuts& cuts);

// A reader of part `index` of the `part_count` parts of the listing `whole`
// reads, whose edges lie where the cuts place them (above). nullopt in *part
// when it has no line of its own; false when a read fails as it looks for its
// start (*err says why).
bool listing_part(const TextReader& whole, const ListingCuts& cuts, std::uint64_t index,
                  std::uint64_t part_count, std::optional<TextReader>* part, std::string* err);

class ParallelScan {
 public:
  // The chunks that the scans may hold in all: beyond them, only the scan of the
  // oldest listing may take more, while it has fewer than kReadyChunks ready.
  static constexpr std::size_t kHeldChunks = 256;
  static constexpr std::size_t kReadyChunks = 2;
  // Listings in flight at most: each holds an open file, and a read buffer only
  // while it is scanned.
  static constexpr std::size_t kWindowListings = 64;
  // Parts of cut listings taken by a thread and not yet written, at most: enough
  // for every thread to run a few parts ahead of the writer.
  static constexpr std::size_t kPartsInFlight = 32;
  // Listings are handed to a thread in batches of about this many bytes: on some
  // machines a thread's wake-up costs more than the scan of a small listing.
  static constexpr std::uint64_t kBatchBytes = 1024 * 1024;

  // Starts `threads` scanning threads, or as many as the system gives; with
  // none, started() is false. The name list lines are kept `with_names`.
  // Listings are cut as `cuts` says.
  ParallelScan(unsigned threads, bool with_names, ListingCuts cuts = {});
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
  struct Part;
  struct Listing;
  class Receiver;

  // The body of each scanning thread: scan_what_comes, and should memory run
  // out, out_of_memory_ for the writer to find.
  void scan_listings();
  // Takes batches and parts until stopping_. Under mutex_, as `lock`.
  void scan_what_comes(std::unique_lock<std::mutex>& lock);
  // Whether a thread may take the first of to_scan_ now. Under mutex_.
  bool may_take_work() const;
  // Scans `part` of `listing`, taken by this thread, and marks it done. Under
  // mutex_, as `lock`, which it lets go while it scans.
  void scan_part(Listing& listing, Part& part, std::unique_lock<std::mutex>& lock);
  // Scans part `part.index` of a cut listing from its start to its cut.
  // *read_buffer: the one the scan reads into, given back when it ends.
  ScanResult scan_cut_part(Listing& listing, Part& part, ScanChunk** chunk,
                           std::unique_ptr<char[]>* read_buffer, bool* ends_text, std::string* err);
  // Hands the listings added since the last batch to the threads.
  void hand_out_batch();
  // A cleared chunk for the scan of `part`, from those given back or new; waits
  // while kHeldChunks are taken, unless `part` is the one being written and has
  // fewer than kReadyChunks ready. nullptr: stopping, or the part is dropped.
  // Under mutex_, as `lock`.
  ScanChunk* take_chunk(const Listing& listing, const Part& part,
                        std::unique_lock<std::mutex>& lock);
  // Under mutex_.
  void give_back(ScanChunk* chunk);
  // Writes the front part of listings_.front(), the one written now, off; the
  // next one may take more chunks. Under mutex_.
  void pop_written_part(Listing& listing);
  // The parts of `listing` after the one written now are not written: their
  // scans stop, and their chunks go back once they have. Under mutex_, as `lock`.
  void drop_later_parts(Listing& listing, std::unique_lock<std::mutex>& lock);

  const bool with_names_;
  const ListingCuts cuts_;
  std::mutex mutex_;
  std::condition_variable to_scan_added_;          // or room for a part, or stopping_
  std::condition_variable scan_moved_;             // a chunk ready, or a part done
  std::condition_variable chunk_given_back_;       // or the part written moved on, or stopping_
  std::deque<std::unique_ptr<Listing>> listings_;  // in flight, in listing order
  // Batches not yet taken by a thread; a cut listing is a batch of its own, and
  // stays first until its last part is taken.
  std::deque<std::vector<Listing*>> to_scan_;
  std::vector<Listing*> batch_;  // added, not yet handed out
  std::uint64_t batch_bytes_ = 0;
  std::vector<std::unique_ptr<ScanChunk>> chunks_;
  std::vector<ScanChunk*> free_chunks_;
  // Read buffers that scans have given back, for the next ones to read into:
  // no more than there are threads, each of TextReader::buffer_bytes().
  std::vector<std::unique_ptr<char[]>> read_buffers_;
  std::size_t chunks_taken_ = 0;     // by the scans and the writer, not yet given back
  std::size_t chunk_waiters_ = 0;    // scans that wait in take_chunk
  std::size_t parts_in_flight_ = 0;  // of cut listings: taken, not yet written
  bool stopping_ = false;
  // A scan could not have the memory it needed: its thread has ended, and the
  // parts it held will never be done.
  bool out_of_memory_ = false;
  std::atomic<bool> stopping_now_{false};  // stopping_, for the scans to ask without the lock
  std::vector<std::thread> threads_;
};

}  // namespace tav
