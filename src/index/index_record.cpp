#include "index/index_record.h"

namespace tav {

std::string IndexRecord::trimmed_name() const {
  std::string text(name.data(), name.size());
  std::size_t blank = text.find(' ');
  if (blank != std::string::npos) {
    text.resize(blank);
  }
  return text;
}

IndexRecord make_record(std::string_view base_name, std::uint32_t ref, std::uint64_t position) {
  IndexRecord rec;
  rec.name.fill(' ');
  for (std::size_t i = 0; i < kNameWidth && i < base_name.size(); ++i) {
    rec.name[i] = base_name[i];
  }
  rec.ref = static_cast<std::uint16_t>(ref & 0xFFFF);
  rec.offset = static_cast<std::uint16_t>(position & 0xFFFF);
  return rec;
}

RecordBytes encode_record(const IndexRecord& rec) {
  RecordBytes bytes{};
  for (std::size_t i = 0; i < kNameWidth; ++i) {
    bytes[i] = static_cast<std::uint8_t>(rec.name[i]);
  }
  bytes[8] = 0;
  bytes[9] = static_cast<std::uint8_t>(rec.ref & 0xFF);
  bytes[10] = static_cast<std::uint8_t>(rec.ref >> 8);
  bytes[11] = static_cast<std::uint8_t>(rec.offset & 0xFF);
  bytes[12] = static_cast<std::uint8_t>(rec.offset >> 8);
  return bytes;
}

IndexRecord decode_record(std::span<const std::uint8_t, kRecordSize> bytes) {
  IndexRecord rec;
  for (std::size_t i = 0; i < kNameWidth; ++i) {
    rec.name[i] = static_cast<char>(bytes[i]);
  }
  rec.ref = static_cast<std::uint16_t>(bytes[9] | (bytes[10] << 8));
  rec.offset = static_cast<std::uint16_t>(bytes[11] | (bytes[12] << 8));
  return rec;
}

}  // namespace tav
