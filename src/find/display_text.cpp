/*
 * Turns host bytes and JSON text into what an output stream may receive. shown_on picks the form
 * from the device and locale, and the caller passes that choice to append_shown for raw bytes or
 * shown_json for JSON; no state is kept between calls.
 */
#include "find/display_text.h"

#include <algorithm>
#include <cstdint>

#include "find/json_text.h"
#include "host/std_stream.h"
#include "host/terminal_charset.h"

namespace tav {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped_unit(char16_t unit, std::string* out) {
  out->append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) {
    out->push_back(kHex[(unit >> shift) & 0xF]);
  }
}

}  // namespace

void append_shown(std::string_view bytes, ShownAs how, std::string* out) {
  if (how == ShownAs::Bytes) {
    out->append(bytes);
    return;
  }
  const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
  for (auto at = bytes.begin(); at != bytes.end(); ++at) {
    // A run of printable ASCII at once: most of a message or a line is.
    const auto run_end = std::find_if_not(at, bytes.end(), printable);
    out->append(at, run_end);
    if (run_end == bytes.end()) {
      break;
    }
    // Here c is a control byte, DEL or 0x80 and up; tabs and line feeds count too, so they are
    // also converted.
    at = run_end;
    const char c = *at;
    const auto byte = static_cast<unsigned char>(c);
    if (how == ShownAs::Glyphs) {
      append_utf8(cp437_to_unicode(byte), out);
    } else if (byte >= 0xA0) {
      out->push_back(c);  // no control code in any 8-bit character set
    } else {
      if (byte >= 0x80) {
        out->append("M-");
      }
      // Dropping the high bit lets both ranges share one rule: 0x1B gives ^[, 0x9B gives M-^[.
      const unsigned low = byte & 0x7F;
      out->push_back('^');
      out->push_back(low == 0x7F ? '?' : static_cast<char>(low + 0x40));
    }
  }
}

std::string shown_json(std::string_view json, ShownAs how) {
  if (how == ShownAs::Bytes) {
    return std::string(json);
  }
  std::string shown;
  shown.reserve(json.size());
  if (how == ShownAs::Glyphs) {
    for (char c : json) {
      // Bytes below 0x20 pass through, since JSON requires them to be escaped inside strings
      // already.
      if (c == '\x7F') {
        append_escaped_unit(0x7F, &shown);
      } else {
        shown.push_back(c);
      }
    }
    return shown;
  }
  std::size_t used = 0;
  for (char16_t unit : console_units(json, &used)) {
    // Starts at DEL, so everything pushed unescaped fits one ASCII byte.
    if (unit >= 0x7F) {
      append_escaped_unit(unit, &shown);
    } else {
      shown.push_back(static_cast<char>(unit));
    }
  }
  return shown;
}

ShownAs shown_on(StreamDevice device, const Environment& env) {
  switch (device) {
    case StreamDevice::File:
      return ShownAs::Bytes;
    case StreamDevice::Terminal:
      return locale_is_utf8(env) ? ShownAs::Glyphs : ShownAs::Escaped;
    case StreamDevice::Console:
      return ShownAs::Glyphs;  // written as UTF-16, whatever the console's code page
  }
  return ShownAs::Bytes;
}

}  // namespace tav
