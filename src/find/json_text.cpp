#include "find/json_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "host/simd.h"
#include "host/terminal_charset.h"

namespace tav {
namespace {

bool goes_as_it_is(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
}

// Where the first byte from `from` on stands that does not go into a JSON
// string as it is, or the size of `text`: sixteen bytes at a time, as most
// listing text is plain ASCII.
std::size_t next_to_escape(std::string_view text, std::size_t from) {
  std::size_t at = from;
#if TAV_SIMD
  const auto plain_bytes = [](const char* p) {
    const simd::Bytes16 v = simd::load16(p);
    // Signed, the bytes from 0x80 up lie below the blank.
    return simd::bits16(simd::within(v, ' ', '~') | simd::equal(v, '\x7F')) &
           ~simd::bits16(simd::equal(v, '"') | simd::equal(v, '\\'));
  };
  for (; at + 16 <= text.size(); at += 16) {
    if (const std::uint32_t plain = plain_bytes(text.data() + at); plain != 0xFFFF) {
      return at + static_cast<std::size_t>(std::countr_one(plain));
    }
  }
  if (at < text.size() && text.size() >= 16) {
    // The last bytes with the ones before them, which are plain.
    const std::size_t back = text.size() - 16;
    const std::uint32_t plain = plain_bytes(text.data() + back) | ((1u << (at - back)) - 1);
    return std::min(text.size(), back + static_cast<std::size_t>(std::countr_one(plain)));
  }
#endif
  while (at < text.size() && goes_as_it_is(text[at])) {
    ++at;
  }
  return at;
}

}  // namespace

void append_utf8(std::uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::size_t json_plain_size(std::string_view text) { return next_to_escape(text, 0); }

void append_json_string(std::string_view text, std::string* out, std::size_t plain) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (std::size_t i = 0;;) {
    const std::size_t other = next_to_escape(text, i == 0 ? std::min(plain, text.size()) : i);
    out->append(text.data() + i, other - i);
    if (other == text.size()) {
      break;
    }
    i = other + 1;
    const char c = text[other];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      append_utf8(cp437_to_unicode(byte), out);
    } else if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (c == '\t') {
      out->append("\\t");
    } else {
      out->append("\\u00");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0xF]);
    }
  }
  out->push_back('"');
}

}  // namespace tav
