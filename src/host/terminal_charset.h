#pragma once

// The characters of the PC text screen (code page 437) on a terminal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/environment.h"

namespace tav {

// The Unicode character that a CP437 byte shows on the PC screen. Bytes 0x01-0x1F and
// 0x7F are the screen's symbols (smileys, arrows, the house), never control
// characters, and 0x00 shows as a blank, so no byte can reach a terminal as a control
// code.
char32_t cp437_to_unicode(std::uint8_t byte);

// The UTF-16 code unit of a CP437 byte in a text handed to the system, such as a
// command line: bytes below 0x80 are the ASCII characters, control codes
// included, and the high half is as cp437_to_unicode shows it. Every CP437
// character lies in the Basic Multilingual Plane, so one unit is the whole of it.
char16_t cp437_to_utf16(std::uint8_t byte);

// The CP437 bytes of a UTF-8 text whose every character the PC screen shows (the
// inverse of cp437_to_unicode, ASCII letters and signs staying as they are).
// nullopt when the text is not valid UTF-8 or holds a character that CP437 lacks.
std::optional<std::string> utf8_to_cp437(std::string_view text);

// The name of the character-type locale of `env`: the first of LC_ALL, LC_CTYPE and
// LANG that is set and not empty; "" when none is.
std::string ctype_locale_name(const Environment& env);

// Whether the character-type locale of `env` encodes characters in UTF-8: its
// codeset is "UTF-8" or "utf8", in any case.
bool locale_is_utf8(const Environment& env);

}  // namespace tav
