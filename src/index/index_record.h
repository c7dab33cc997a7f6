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

#include <array>
#include <cstdint>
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
// offset keep their low 16 bits.
IndexRecord make_record(std::string_view base_name, std::uint32_t ref, std::uint64_t position);

// The only writer and reader of the byte layout.
RecordBytes encode_record(const IndexRecord& rec);
IndexRecord decode_record(std::span<const std::uint8_t, kRecordSize> bytes);

}  // namespace tav
