#pragma once

// Listing text for JSON: listings are CP437 bytes, JSON is UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// Appends `text` (CP437) as a JSON string, quotes included: bytes 0x80..0xFF
// become the UTF-8 of the CP437 characters they stand for, control characters
// and the quote and backslash are escaped. The first `plain` bytes are known to
// go as they are (json_plain_size of `text` or of a text it begins).
void append_json_string(std::string_view text, std::string* out, std::size_t plain = 0);

// How many bytes from the start of `text` go into a JSON string as they are.
std::size_t json_plain_size(std::string_view text);

// Appends the UTF-8 of a character of the Basic Multilingual Plane.
void append_utf8(std::uint32_t code, std::string* out);

}  // namespace tav
