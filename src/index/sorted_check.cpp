#include "index/sorted_check.h"

#include <bit>
#include <cstring>
#include <memory>
#include <optional>

namespace tav {
namespace {

constexpr std::size_t kChunkRecords = 64 * 1024;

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

}  // namespace

bool check_sorted_records(const DosFs& fs, std::string_view dos_path, const RecordDigest& expected,
                          std::string* err) {
  // The sort's output, which no one else may put a pipe in place of.
  std::optional<BinaryReader> in = fs.open_own_binary(dos_path, err);
  if (!in) {
    return false;
  }
  const std::size_t chunk_bytes = kChunkRecords * kRecordSize;
  auto chunk = std::make_unique_for_overwrite<char[]>(chunk_bytes);
  RecordDigest found;
  std::optional<RecordKey> last;
  std::uint64_t at = 0;  // records checked
  for (;;) {
    std::size_t got = 0;
    if (!in->read(chunk.get(), chunk_bytes, &got, err)) {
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
      found.add(record);
    }
    if (got < chunk_bytes) {
      break;
    }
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
