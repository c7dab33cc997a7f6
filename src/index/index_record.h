#pragma once

// The index xh.xdb: a sequence of 13-byte records, no header, no trailer.
//
//   offset  width  field
//   0       8      name    base name, cut to 8 characters, blank-filled on the right,
//                          as it stands in the listing (no case change)
//   8       1              always 0 (ends `name` read as a C string)
//   9       2      ref     listing number (line of tavxh.dat from 0), low 16 bits,
//                          little-endian
//   11      2      offset  byte position of the entry's line in the listing, low 16
//                          bits, little-endian
//
// The index is sorted by the unsigned bytes of the whole record, so by name, then
// by ref (low byte first) and offset. `offset` keeps only 16 bits: the true
// position is one of offset + k * 65536.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace tav {

inline constexpr std::size_t kRecordSize = 13;
inline constexpr std::size_t kNameWidth = 8;
using RecordBytes = std::array<std::uint8_t, kRecordSize>;

struct IndexRecord {
  std::array<char, kNameWidth> name{};  // blank-filled
  std::uint16_t ref = 0;
  std::uint16_t offset = 0;

  // The name without its blank fill.
  std::string trimmed_name() const;
};

// Builds a record: `base_name` is cut to 8 characters and blank-filled; ref and
// offset keep their low 16 bits. Inline, as encode_record: the scan calls both
// once per entry of every listing.
inline IndexRecord make_record(std::string_view base_name, std::uint32_t ref,
                               std::uint64_t position) {
  IndexRecord rec;
  rec.name.fill(' ');
  base_name.copy(rec.name.data(), kNameWidth);
  rec.ref = static_cast<std::uint16_t>(ref & 0xFFFF);
  rec.offset = static_cast<std::uint16_t>(position & 0xFFFF);
  return rec;
}

// Bytes 8 to 12 of a record: the 0 that ends the name, ref and offset.
inline void write_tail(char* out, std::uint32_t ref, std::uint64_t position) {
  out[8] = 0;
  out[9] = static_cast<char>(ref & 0xFF);
  out[10] = static_cast<char>((ref >> 8) & 0xFF);
  out[11] = static_cast<char>(position & 0xFF);
  out[12] = static_cast<char>((position >> 8) & 0xFF);
}

// encode_record and write_record are the only writers of the byte layout, and
// decode_record its only reader.
inline RecordBytes encode_record(const IndexRecord& rec) {
  RecordBytes bytes;
  std::memcpy(bytes.data(), rec.name.data(), kNameWidth);
  bytes[8] = 0;
  bytes[9] = static_cast<std::uint8_t>(rec.ref & 0xFF);
  bytes[10] = static_cast<std::uint8_t>(rec.ref >> 8);
  bytes[11] = static_cast<std::uint8_t>(rec.offset & 0xFF);
  bytes[12] = static_cast<std::uint8_t>(rec.offset >> 8);
  return bytes;
}
IndexRecord decode_record(std::span<const std::uint8_t, kRecordSize> bytes);

// Writes the bytes of encode_record(make_record(base_name, ref, position))
// straight to `out` (kRecordSize bytes), as the scan does once per entry.
// `text` is the line that base_name begins: when it holds 8 characters, the
// name field is one load, a mask and one store, and no byte is stored twice.
// Gives the name field as one number, as RecordDigest takes it.
inline std::uint64_t write_record(char* out, std::string_view base_name, std::string_view text,
                                  std::uint32_t ref, std::uint64_t position) {
  const std::size_t name_chars = std::min(base_name.size(), kNameWidth);
  if (text.data() == base_name.data() && text.size() >= kNameWidth) {
    constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
    std::uint64_t word;
    std::memcpy(&word, text.data(), kNameWidth);
    if (name_chars < kNameWidth) {
      // The first name_chars bytes in memory order, wherever the CPU keeps them.
      const unsigned kept_bits = static_cast<unsigned>(name_chars * 8);
      std::uint64_t kept = 0;
      if (kept_bits > 0) {
        kept = std::endian::native == std::endian::little ? ~std::uint64_t{0} >> (64 - kept_bits)
                                                          : ~std::uint64_t{0} << (64 - kept_bits);
      }
      word = (word & kept) | (kBlanks & ~kept);
    }
    std::memcpy(out, &word, kNameWidth);
    write_tail(out, ref, position);
    return word;
  }
  std::memset(out, ' ', kNameWidth);
  std::memcpy(out, base_name.data(), name_chars);
  write_tail(out, ref, position);
  std::uint64_t word;
  std::memcpy(&word, out, kNameWidth);
  return word;
}

// A digest of a set of records that does not depend on their order: the records
// as the scan wrote them and the sorted index must give the same one. It counts
// the records and adds up (and folds together) a 64-bit mix of each, so a record
// lost, added or changed on the way shows, whatever a sort did with the order.
// It guards against a broken or foreign sort program, not against one that was
// made to deceive it.
class RecordDigest {
 public:
  // Adds a record given as its two parts: the 8 name bytes as one number (as
  // memcpy loads them), and bytes 8 to 12 as a little-endian number. Two
  // multiplies and a shift, from values the scan holds in registers anyway.
  void add(std::uint64_t name_word, std::uint64_t tail) {
    std::uint64_t h = name_word * 0x9E3779B97F4A7C15ULL ^ (tail + 1) * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 29;
    ++count_;
    sum_ += h;
    folded_ ^= h * 0xD6E8FEB86659FD93ULL;
  }
  // Adds the kRecordSize bytes at `record`.
  void add(const char* record) { add(name_word_of(record), tail_of(record)); }

  static std::uint64_t name_word_of(const char* record) {
    std::uint64_t word;
    std::memcpy(&word, record, kNameWidth);
    return word;
  }
  // Bytes 8 to 12 of a record, the first the lowest.
  static std::uint64_t tail_of(const char* record) {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint64_t word;  // bytes 5 to 12; one load
      std::memcpy(&word, record + kRecordSize - 8, 8);
      return word >> 24;
    }
    std::uint64_t tail = 0;
    for (std::size_t i = kRecordSize; i-- > kNameWidth;) {
      tail = tail << 8 | static_cast<unsigned char>(record[i]);
    }
    return tail;
  }
  // tail_of() of a record with this listing number and position.
  static std::uint64_t tail_of(std::uint32_t ref, std::uint64_t position) {
    return std::uint64_t{ref & 0xFFFFu} << 8 | (position & 0xFFFFu) << 24;
  }

  // Adds the records of `other`, as if each had been added here.
  void add(const RecordDigest& other) {
    count_ += other.count_;
    sum_ += other.sum_;
    folded_ ^= other.folded_;
  }

  std::uint64_t count() const { return count_; }
  bool operator==(const RecordDigest&) const = default;

 private:
  std::uint64_t count_ = 0;
  std::uint64_t sum_ = 0;
  std::uint64_t folded_ = 0;
};

}  // namespace tav
