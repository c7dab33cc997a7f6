/*
 * Translates between CP437 bytes and Unicode in both directions, and reads from the environment
 * whether the locale uses UTF-8. Two tables and a few fixed cases give the character of a byte.
 * The reverse table is computed from that same mapping at compile time and sorted by character, so
 * the two directions can't drift apart. Text going to CP437 is decoded one code point at a time,
 * and the first one that is malformed or has no byte ends the conversion with nullopt.
 */
#include "host/terminal_charset.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav {
namespace {

constexpr char32_t kLowSymbols[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
};

// Indexed by the byte less 0x80, so the order of entries is the mapping itself.
constexpr char32_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The next code point of a UTF-8 text at *at, which moves past it; nullopt for a
// byte sequence that is not UTF-8 (overlong forms and surrogates included).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t* at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller must keep *at inside the text, since the lead is read unchecked. On nullopt *at
  // stays where it was.
  const unsigned char lead = byte(*at);
  std::size_t length;
  char32_t code;
  char32_t least;
  if (lead < 0x80) {
    ++*at;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // Checked before the loop so that it can't read past the end of a cut sequence.
  if (*at + length > text.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) {
      return std::nullopt;
    }
    // E2 96 88 goes 0x2, 0x96, 0x2588, the full block.
    code = code << 6 | (byte(*at + i) & 0x3F);
  }
  // The lead patterns above are loose, and this check makes up for it: C0 80 decodes to 0, below
  // its least of 0x80, and F5 80 80 80 to 0x140000, above the last code point.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  *at += length;
  return code;
}

char lower_ascii(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// The character of the PC screen that a CP437 byte shows.
constexpr char32_t glyph_of(std::uint8_t byte) {
  if (byte < 0x20) {
    return kLowSymbols[byte];
  }
  if (byte == 0x7F) {
    return 0x2302;
  }
  if (byte < 0x80) {
    return byte;
  }
  return kHighHalf[byte - 0x80];
}

// The bytes below the blank and from DEL up by the characters they stand for,
// in the order of those: the byte of a character is looked up, not sought.
struct GlyphByte {
  char32_t code;
  std::uint8_t byte;
};

// 32 bytes below the blank and 129 from 0x7F to 0xFF. The size must match the condition in the
// loop, which would otherwise write past the array or leave empty entries.
constexpr std::array<GlyphByte, 32 + 129> kGlyphBytes = [] {
  std::array<GlyphByte, 32 + 129> glyphs{};
  std::size_t n = 0;
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 || b >= 0x7F) {
      const auto byte = static_cast<std::uint8_t>(b);
      glyphs[n++] = GlyphByte{glyph_of(byte), byte};
    }
  }
  // The binary search in utf8_to_cp437 relies on this order by code.
  std::sort(glyphs.begin(), glyphs.end(), [](const GlyphByte& a, const GlyphByte& b) {
    return a.code != b.code ? a.code < b.code : a.byte < b.byte;
  });
  return glyphs;
}();

}  // namespace

char32_t cp437_to_unicode(std::uint8_t byte) { return glyph_of(byte); }

char16_t cp437_to_utf16(std::uint8_t byte) {
  // Differs from glyph_of below the blank and at DEL: 0x0A stays a line feed here, where the
  // screen mapping gives U+25D9.
  return byte < 0x80 ? char16_t{byte} : static_cast<char16_t>(kHighHalf[byte - 0x80]);
}

std::string ctype_locale_name(const Environment& env) {
  for (std::string_view var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::optional<std::string> name = env.get(var);
    // A variable set to the empty string counts as unset, and the next one is asked.
    if (name && !name->empty()) {
      return *name;
    }
  }
  return "";
}

bool locale_is_utf8(const Environment& env) {
  // language[_territory][.codeset][@modifier]
  const std::string name = ctype_locale_name(env);
  std::string_view text = name;
  std::size_t dot = text.find('.');
  // A name with no codeset, such as C or en_US, counts as not UTF-8.
  if (dot == std::string_view::npos) {
    return false;
  }
  std::string_view codeset = text.substr(dot + 1);
  // With no modifier find gives npos, and substr then keeps the whole codeset. de_DE.UTF-8@euro is
  // cut to UTF-8 and folded to utf8.
  codeset = codeset.substr(0, codeset.find('@'));
  std::string folded;
  for (char ch : codeset) {
    if (ch != '-') {
      folded += lower_ascii(ch);
    }
  }
  return folded == "utf8";
}

std::optional<std::string> utf8_to_cp437(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::optional<char32_t> code = next_code_point(text, &at);
    if (!code) {
      return std::nullopt;
    }
    // Printable ASCII stands for itself and skips the search. This also settles the blank, which
    // would otherwise be found as byte 0x00, whose glyph is a blank too.
    if (*code >= 0x20 && *code < 0x7F) {
      bytes.push_back(static_cast<char>(*code));
      continue;
    }
    const auto found =
        std::lower_bound(kGlyphBytes.begin(), kGlyphBytes.end(), *code,
                         [](const GlyphByte& glyph, char32_t c) { return glyph.code < c; });
    // lower_bound gives the first entry not below the code, which may be a different character, so
    // equality is tested. Control characters end here as well: a line feed has no entry and makes
    // the whole result nullopt, while U+2302 gives 0x7F.
    if (found == kGlyphBytes.end() || found->code != *code) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(found->byte));
  }
  return bytes;
}

}  // namespace tav
