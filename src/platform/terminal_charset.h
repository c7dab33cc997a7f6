#pragma once

// The characters of the PC text screen (code page 437) on a terminal.

#include <cstdint>
#include <string>

#include "platform/environment.h"

namespace tav {

// The Unicode character that a CP437 byte shows on the PC screen. Bytes 0x01-0x1F and
// 0x7F are the screen's symbols (smileys, arrows, the house), never control
// characters, and 0x00 shows as a blank, so no byte can reach a terminal as a control
// code.
char32_t cp437_to_unicode(std::uint8_t byte);

// The name of the character-type locale of `env`: the first of LC_ALL, LC_CTYPE and
// LANG that is set and not empty; "" when none is.
std::string ctype_locale_name(const Environment& env);

// Whether the character-type locale of `env` encodes characters in UTF-8: its
// codeset is "UTF-8" or "utf8", in any case.
bool locale_is_utf8(const Environment& env);

}  // namespace tav
