#include "index/sorted_check.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "host/cpus.h"
#include "host/quiet_thread.h"

namespace tav {
namespace {

constexpr std::size_t kChunkRecords = 64 * 1024;
// The threads that check a large file side by side, at most: the reads from the
// page cache and the comparisons are shared.
constexpr unsigned kMaxCheckThreads = 8;

// The order of a record as two numbers compared one after the other: the name
// bytes, then the five bytes after them, each read as a big-endian number.
struct RecordKey {
  std::uint64_t head;
  std::uint64_t tail;

  static RecordKey of(const char* record) {
    std::uint64_t head;
    std::uint64_t tail;  // bytes 5 to 12; the five after the name are its low bits
    std::memcpy(&head, record, 8);
    std::memcpy(&tail, record + kRecordSize - 8, 8);
    if constexpr (std::endian::native == std::endian::little) {
      head = __builtin_bswap64(head);
      tail = __builtin_bswap64(tail);
    }
    return RecordKey{head, tail & 0xFFFFFFFFFFULL};
  }
  bool operator>(const RecordKey& other) const {
    return head != other.head ? head > other.head : tail > other.tail;
  }
};

// What one thread found in its piece of the file: records first_record to
// end_record, or up to the first thing wrong there.
struct PieceCheck {
  std::uint64_t first_record = 0;
  std::uint64_t end_record = 0;
  RecordDigest found;
  std::optional<RecordKey> first_key;
  std::optional<RecordKey> last_key;
  std::uint64_t read_records = 0;
  bool ended = false;  // the file ended in the piece (it is shorter than it was)
  bool ends_within_record = false;
  std::optional<std::uint64_t> out_of_order;  // the first record out of order
  bool failed = false;
  std::string err;

  bool complete() const { return !ended && !out_of_order && !failed; }
};

// Below this the file is checked on this thread alone.
constexpr std::uint64_t kSideBySideBytes = std::uint64_t{4} << 20;

// `chunk` holds kChunkRecords records.
void check_piece(const BinaryReader& in, char* chunk, PieceCheck* piece) {
  for (std::uint64_t at = piece->first_record; at < piece->end_record;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunkRecords, piece->end_record - at)) *
        kRecordSize;
    std::size_t got = 0;
    while (got < want) {
      std::size_t more = 0;
      if (!in.read_at(at * kRecordSize + got, chunk + got, want - got, &more, &piece->err)) {
        piece->failed = true;
        return;
      }
      if (more == 0) {
        break;
      }
      got += more;
    }
    if (got < want) {
      piece->ended = true;
      piece->ends_within_record = got % kRecordSize != 0;
      if (piece->ends_within_record) {
        return;
      }
    }
    for (std::size_t offset = 0; offset < got; offset += kRecordSize, ++at) {
      const char* record = chunk + offset;
      const RecordKey key = RecordKey::of(record);
      if (!piece->first_key) {
        piece->first_key = key;
      } else if (*piece->last_key > key) {
        piece->out_of_order = at;
        return;
      }
      piece->last_key = key;
      piece->found.add(record);
      ++piece->read_records;
    }
    if (piece->ended) {
      return;
    }
  }
}

// The sequential check, for a file of no known size.
bool check_in_sequence(BinaryReader& in, std::string_view dos_path, RecordDigest* found,
                       std::string* err) {
  const std::size_t chunk_bytes = kChunkRecords * kRecordSize;
  auto chunk = std::make_unique_for_overwrite<char[]>(chunk_bytes);
  std::optional<RecordKey> last;
  std::uint64_t at = 0;  // records checked
  for (;;) {
    std::size_t got = 0;
    if (!in.read(chunk.get(), chunk_bytes, &got, err)) {
      return false;
    }
    if (got % kRecordSize != 0) {
      *err = std::string(dos_path) + ": ends within a record";
      return false;
    }
    for (std::size_t offset = 0; offset < got; offset += kRecordSize, ++at) {
      const char* record = chunk.get() + offset;
      const RecordKey key = RecordKey::of(record);
      if (last && *last > key) {
        *err = std::string(dos_path) + ": record " + std::to_string(at) +
               " is out of order; the sort program is not a working sortf";
        return false;
      }
      last = key;
      found->add(record);
    }
    if (got < chunk_bytes) {
      return true;
    }
  }
}

// The file of `size` bytes checked in pieces side by side, each thread one. As
// the sequential check tells it: the first thing wrong from the start.
bool check_in_pieces(const BinaryReader& in, std::string_view dos_path, std::uint64_t size,
                     RecordDigest* found, std::string* err) {
  const std::uint64_t records = size / kRecordSize;
  const unsigned threads =
      size < kSideBySideBytes
          ? 1
          : static_cast<unsigned>(std::min<std::uint64_t>(usable_cpus(), kMaxCheckThreads));
  std::vector<PieceCheck> pieces(threads);
  const std::uint64_t per_piece = (records + threads - 1) / threads;
  for (unsigned i = 0; i < threads; ++i) {
    pieces[i].first_record = std::min(records, i * per_piece);
    pieces[i].end_record = std::min(records, (i + 1) * per_piece);
  }
  // The last piece reads on past the size the file had, as one read to its end
  // would: a record more is found there.
  pieces.back().end_record = records + 1;
  // The buffers are had here, where memory that runs out fails the run.
  std::vector<std::unique_ptr<char[]>> chunks;
  for (unsigned i = 0; i < threads; ++i) {
    chunks.push_back(std::make_unique_for_overwrite<char[]>(kChunkRecords * kRecordSize));
  }
  std::vector<std::thread> helpers;
  unsigned started = 1;
  for (; started < threads; ++started) {
    try {
      helpers.push_back(start_quiet_thread([&in, &chunks, &pieces, started] {
        try {
          check_piece(in, chunks[started].get(), &pieces[started]);
        } catch (const std::bad_alloc&) {
          // The wording of a read error: the piece fails as the run would.
          pieces[started].failed = true;
          pieces[started].err = "out of memory";
        }
      }));
    } catch (const std::system_error&) {
      break;  // the rest is checked here
    }
  }
  check_piece(in, chunks[0].get(), &pieces[0]);
  for (unsigned i = started; i < threads; ++i) {
    check_piece(in, chunks[i].get(), &pieces[i]);
  }
  for (std::thread& helper : helpers) {
    helper.join();
  }
  std::optional<RecordKey> last;
  for (const PieceCheck& piece : pieces) {
    if (last && piece.first_key && *last > *piece.first_key) {
      *err = std::string(dos_path) + ": record " + std::to_string(piece.first_record) +
             " is out of order; the sort program is not a working sortf";
      return false;
    }
    if (piece.failed) {
      *err = piece.err;
      return false;
    }
    if (piece.ends_within_record) {
      *err = std::string(dos_path) + ": ends within a record";
      return false;
    }
    if (piece.out_of_order) {
      *err = std::string(dos_path) + ": record " + std::to_string(*piece.out_of_order) +
             " is out of order; the sort program is not a working sortf";
      return false;
    }
    found->add(piece.found);
    if (piece.ended) {
      return true;  // shorter than it was: the count tells it
    }
    if (piece.last_key) {
      last = piece.last_key;
    }
  }
  return true;
}

}  // namespace

bool check_sorted_records(const DosFs& fs, std::string_view dos_path, const RecordDigest& expected,
                          std::string* err) {
  // The sort's output, which no one else may put a pipe in place of.
  std::optional<BinaryReader> in = fs.open_own_binary(dos_path, err);
  if (!in) {
    return false;
  }
  RecordDigest found;
  const std::optional<std::uint64_t> size = in->size();
  if (!(size ? check_in_pieces(*in, dos_path, *size, &found, err)
             : check_in_sequence(*in, dos_path, &found, err))) {
    return false;
  }
  if (!(found == expected)) {
    *err = std::string(dos_path) + ": ";
    if (found.count() != expected.count()) {
      *err += "holds " + std::to_string(found.count()) + " records for the " +
              std::to_string(expected.count()) + " that the scan wrote";
    } else {
      *err += "holds other records than the scan wrote";
    }
    *err += "; the sort program is not a working sortf";
    return false;
  }
  return true;
}

}  // namespace tav
