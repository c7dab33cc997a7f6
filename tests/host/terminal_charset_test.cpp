// The CP437 characters of the PC screen, checked against the system's iconv,
// which the Windows build lacks.

#include "host/terminal_charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/environment.h"

namespace tav {
namespace {

// Pins the CP437 conversions in both directions and the choice of locale variable. Two mappings
// from byte to character are compared: cp437_to_utf16 keeps bytes below 0x80 as their ASCII codes,
// while cp437_to_unicode gives what the screen draws, so the two are held equal only from 0x80 up.
// iconv_cp437 acts as an independent reference for the printable bytes, and the UTF-8 test feeds
// the result of cp437_to_unicode back through utf8_to_cp437. The locale cases stand apart and use
// only an Environment filled for each case.
TEST(Cp437ToUtf16, GivesAsciiAsItselfAndTheHighHalfFromTheTable) {
  const std::vector<std::pair<std::uint8_t, char16_t>> cases = {
      {0x00, 0x0000}, {0x09, 0x0009}, {0x1A, 0x001A}, {0x41, u'A'},   {0x7F, 0x007F},
      {0x80, 0x00C7}, {0x9B, 0x00A2}, {0xB0, 0x2591}, {0xE1, 0x00DF}, {0xFF, 0x00A0},
  };
  for (const auto& [byte, unit] : cases) {
    EXPECT_EQ(unit, cp437_to_utf16(byte)) << int{byte};
  }
  for (int byte = 0x80; byte < 0x100; ++byte) {
    EXPECT_EQ(cp437_to_unicode(static_cast<std::uint8_t>(byte)),
              char32_t{cp437_to_utf16(static_cast<std::uint8_t>(byte))});
  }
}

// The character that the system's own CP437 converter gives for `byte`, or 0.
char32_t iconv_cp437(std::uint8_t byte) {
  // Naming the byte order keeps iconv from putting a byte order mark first, which would fill the
  // four bytes of `out` by itself.
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return 0;
  }
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[4] = {};
  char* in_ptr = in;
  char* out_ptr = reinterpret_cast<char*>(out);
  std::size_t in_left = 1;
  std::size_t out_left = 4;
  const std::size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  iconv_close(cd);
  // Success needs exactly one UTF-32 unit, so a call that reports no error but leaves `out` partly
  // unfilled also counts as no answer.
  if (done == static_cast<std::size_t>(-1) || out_left != 0) {
    return 0;
  }
  // Lowest byte first: 0xC4 gives the bytes 00 25 00 00, which make U+2500. `out` is unsigned so
  // that a byte from 0x80 up is not sign-extended over the others.
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

TEST(Cp437, PrintableBytesAgreeWithTheSystemConverter) {
  // Since 0 stands for every failure, one letter that must convert tells a missing converter from
  // a wrong table entry.
  if (iconv_cp437('A') != U'A') {
    GTEST_SKIP() << "no CP437 converter on this system";
  }
  // Below 0x20 the two differ by design: the converter gives control codes, cp437_to_unicode gives
  // symbols.
  for (int byte = 0x20; byte < 0x100; ++byte) {
    if (byte == 0x7F) {
      continue;  // the converter gives DEL; the screen shows a house
    }
    SCOPED_TRACE(byte);
    EXPECT_EQ(iconv_cp437(static_cast<std::uint8_t>(byte)),
              cp437_to_unicode(static_cast<std::uint8_t>(byte)));
  }
}

TEST(Cp437, ControlBytesShowAsTheScreensSymbolsNeverAsControlCodes) {
  EXPECT_EQ(U' ', cp437_to_unicode(0x00));
  EXPECT_EQ(U'\u263A', cp437_to_unicode(0x01));  // smiling face
  EXPECT_EQ(U'\u25D9', cp437_to_unicode(0x0A));  // inverse circle, not a line feed
  EXPECT_EQ(U'\u2190', cp437_to_unicode(0x1B));  // left arrow, not an escape
  EXPECT_EQ(U'\u2302', cp437_to_unicode(0x7F));  // house
  for (int byte = 0; byte < 0x100; ++byte) {
    SCOPED_TRACE(byte);
    const char32_t ch = cp437_to_unicode(static_cast<std::uint8_t>(byte));
    EXPECT_GE(ch, U' ');
    // 0x7F to 0x9F are DEL and the C1 control codes, which a terminal could act on instead of
    // drawing.
    EXPECT_FALSE(ch >= 0x7F && ch < 0xA0);
  }
}

TEST(Cp437, Utf8TextTurnsBackIntoTheBytesItShows) {
  // Every byte from 0x80 round-trips through the UTF-8 of its character.
  for (int byte = 0x80; byte < 0x100; ++byte) {
    SCOPED_TRACE(byte);
    const char32_t ch = cp437_to_unicode(static_cast<std::uint8_t>(byte));
    std::string utf8;
    // No one-byte form is needed, as these characters all lie above U+007F. 0x80 is U+00C7, sent
    // as C3 87; 0xB3 is U+2502, sent as E2 94 82.
    if (ch < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (ch >> 6)), static_cast<char>(0x80 | (ch & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xE0 | (ch >> 12)), static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
              static_cast<char>(0x80 | (ch & 0x3F))};
    }
    EXPECT_EQ(std::string(1, static_cast<char>(byte)), utf8_to_cp437(utf8));
  }
  struct Case {
    const char* what;
    std::string utf8;
    std::optional<std::string> cp437;
  };
  // One bad or unmappable sequence rejects the whole text: "AB" before a cut sequence still gives
  // nullopt, not "AB".
  const Case cases[] = {
      {"ASCII stays", "UTILS15.ZIP", "UTILS15.ZIP"},
      {"a letter and a box line", "AB\xC3\x84\xE2\x94\x82", "AB\x8E\xB3"},
      {"a character CP437 lacks", "\xE2\x82\xAC", std::nullopt},
      {"a CP437 byte is no UTF-8", "AB\x8E", std::nullopt},
      {"an overlong form", "\xC0\xC1", std::nullopt},
      {"a cut sequence", "AB\xC3", std::nullopt},
      {"a surrogate", "\xED\xA0\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.cp437, utf8_to_cp437(c.utf8));
  }
}

TEST(Cp437, BoxCharactersAreLines) {
  EXPECT_EQ(U'┌', cp437_to_unicode(0xDA));
  EXPECT_EQ(U'─', cp437_to_unicode(0xC4));
  EXPECT_EQ(U'┐', cp437_to_unicode(0xBF));
  EXPECT_EQ(U'│', cp437_to_unicode(0xB3));
  EXPECT_EQ(U'└', cp437_to_unicode(0xC0));
  EXPECT_EQ(U'┘', cp437_to_unicode(0xD9));
}

TEST(LocaleIsUtf8, TheFirstSetVariableDecidesByItsCodeset) {
  // The codeset is what follows the dot, up to any "@" modifier; "utf8" counts as well as "UTF-8",
  // and a name without a codeset does not.
  const struct {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "sr_RS.UTF-8@latin", true},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
      {nullptr, nullptr, "en_US", false},
      {nullptr, "C", "en_US.UTF-8", false},  // LC_CTYPE before LANG
      {"C.UTF-8", "C", "C", true},           // LC_ALL before both
      {"", "", "en_US.UTF-8", true},         // empty ones do not count
      {nullptr, nullptr, "xx.UTF-16", false},
  };
  for (const auto& c : cases) {
    Environment env;
    // A null leaves the variable unset, while "" sets it to an empty value, so both ways of being
    // passed over are covered.
    if (c.lc_all) env.set("LC_ALL", c.lc_all);
    if (c.lc_ctype) env.set("LC_CTYPE", c.lc_ctype);
    if (c.lang) env.set("LANG", c.lang);
    SCOPED_TRACE(testing::Message()
                 << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
                 << (c.lang ? c.lang : "-"));
    EXPECT_EQ(c.utf8, locale_is_utf8(env));
  }
}

}  // namespace
}  // namespace tav
