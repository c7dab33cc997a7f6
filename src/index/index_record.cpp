/*
 * Turns stored bytes back into a record, whose name keeps its blank fill until trimmed_name cuts a
 * copy.
 */
#include "index/index_record.h"

namespace tav {

std::string IndexRecord::trimmed_name() const {
  std::string text(name.data(), name.size());
  // A name that fills all 8 characters has no blank and stays whole.
  std::size_t blank = text.find(' ');
  if (blank != std::string::npos) {
    text.resize(blank);
  }
  return text;
}

IndexRecord decode_record(std::span<const std::uint8_t, kRecordSize> bytes) {
  IndexRecord rec;
  for (std::size_t i = 0; i < kNameWidth; ++i) {
    rec.name[i] = static_cast<char>(bytes[i]);
  }
  // Low byte first: 0x34, 0x12 give 0x1234; byte 8 is skipped.
  rec.ref = static_cast<std::uint16_t>(bytes[9] | (bytes[10] << 8));
  rec.offset = static_cast<std::uint16_t>(bytes[11] | (bytes[12] << 8));
  return rec;
}

}  // namespace tav
