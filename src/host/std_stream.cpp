/*
 * Gathers a standard stream's bytes in a string and hands them to write_out in large pieces, and
 * turns UTF-8 into the UTF-16 that a console takes. No put area is set, so single characters
 * arrive through overflow and runs of text through xsputn. Both share buffer_ and go through
 * drain, which keeps the first error; after it nothing more is written.
 */
#include "host/std_stream.h"

#include <cerrno>

namespace tav {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The length of the UTF-8 sequence that `lead` begins, 0 for a byte that begins none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 0;
}

}  // namespace

std::u16string console_units(std::string_view text, std::size_t* used) {
  std::u16string units;
  units.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = sequence_length(lead);
    if (length == 0) {
      units.push_back(kReplacement);
      ++at;
      continue;
    }
    if (length == 1) {
      units.push_back(lead);
      ++at;
      continue;
    }
    // The shift leaves the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t code = lead & (0x7F >> length);
    std::size_t i = 1;
    for (; i < length && at + i < text.size(); ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) {
        break;
      }
      code = code << 6 | (next & 0x3F);
    }
    if (i < length && at + i == text.size()) {
      break;  // cut at the end: the rest comes with the next text
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // Only the bytes that fitted are skipped, so the one that broke the sequence is read again as
    // a lead: E2 82 41 gives U+FFFD, then A.
    if (i < length || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      units.push_back(kReplacement);
      at += i;
      continue;
    }
    if (code >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
    at += length;
  }
  *used = at;
  return units;
}

StdStreamBuf::StdStreamBuf(StdStream stream) : stream_(stream), device_(stream_device(stream)) {
  buffer_.reserve(kBufferSize);
}

StdStreamBuf::~StdStreamBuf() { drain(); }

int StdStreamBuf::overflow(int ch) {
  if (error_ != 0) {
    return traits_type::eof();
  }
  if (ch != traits_type::eof()) {
    buffer_.push_back(static_cast<char>(ch));
    if (buffer_.size() >= kBufferSize && !drain()) {
      return traits_type::eof();
    }
  }
  // not_eof keeps a call with eof, which adds nothing, from reading as a failure.
  return traits_type::not_eof(ch);
}

std::streamsize StdStreamBuf::xsputn(const char* data, std::streamsize count) {
  if (error_ != 0) {
    return 0;
  }
  const auto size = static_cast<std::size_t>(count);
  // With 40000 bytes waiting, 32768 more go out directly, while 30000 are appended and drained
  // together with them.
  if (buffer_.size() + size >= kBufferSize && size >= kBufferSize / 2) {
    // A large text goes out as it is, after what waits before it, with no
    // copy into the buffer.
    if (!drain()) {
      return 0;
    }
    error_ = write_out(data, size);
    return error_ == 0 ? count : 0;
  }
  buffer_.append(data, size);
  if (buffer_.size() >= kBufferSize && !drain()) {
    return 0;
  }
  return count;
}

int StdStreamBuf::sync() { return drain() ? 0 : -1; }

bool StdStreamBuf::drain() {
  if (error_ == 0 && !buffer_.empty()) {
    error_ = write_out(buffer_.data(), buffer_.size());
  }
  // Cleared after a failure too, so the destructor's drain doesn't try the lost text again.
  buffer_.clear();
  return error_ == 0;
}

}  // namespace tav
