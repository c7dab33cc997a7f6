#pragma once

// Listing text for JSON: listings are CP437 bytes, JSON is UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// Appends `text` (CP437) as a JSON string, quotes included: bytes 0x80..0xFF
// become the UTF-8 of the CP437 characters they stand for, control characters
// and the quote and backslash are escaped.
void append_json_string(std::string_view text, std::string* out);

// Appends the UTF-8 of a character of the Basic Multilingual Plane.
void append_utf8(std::uint32_t code, std::string* out);

}  // namespace tav
