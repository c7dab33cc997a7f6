// Listing text as JSON strings: CP437 bytes as the UTF-8 of their characters,
// the quote, the backslash and the control characters escaped, the rest as
// it is.

#include "find/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tav::test {
namespace {

TEST(JsonText, EscapesWhatJsonMustAndGivesCp437AsUtf8) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"", "\"\""},
      {"UTILS.ZIP  100  01-02-95  A modem", "\"UTILS.ZIP  100  01-02-95  A modem\""},
      {"say \"hi\" C:\\DOS\\", "\"say \\\"hi\\\" C:\\\\DOS\\\\\""},
      {"\"", "\"\\\"\""},
      {"a\tb", "\"a\\tb\""},
      {std::string("\x00\x01\x1B[2J\x1F", 7), "\"\\u0000\\u0001\\u001b[2J\\u001f\""},
      {"\x7F~ ", "\"\x7F~ \""},
      {"\x80\xFF\xE4", "\"\xC3\x87\xC2\xA0\xCE\xA3\""},
      {"end\x9A", "\"end\xC3\x9C\""},
      {"\xDB\xDB plain \x01", "\"\xE2\x96\x88\xE2\x96\x88 plain \\u0001\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out = "[";
    append_json_string(c.text, &out);
    EXPECT_EQ(out, "[" + c.json);
  }
}

TEST(JsonText, EscapesEachByteWhereverItStandsInALongText) {
  // Long texts are looked through many bytes at a time: each byte that is not
  // plain ASCII, at each place of a text that spans a few such blocks.
  struct Case {
    char byte;
    std::string json;
  } cases[] = {
      {'"', "\\\""},        {'\\', "\\\\"},           {'\t', "\\t"},    {'\x01', "\\u0001"},
      {'\x1F', "\\u001f"},  {'\x00', "\\u0000"},      {'\x7F', "\x7F"}, {'\x80', "\xC3\x87"},
      {'\xFF', "\xC2\xA0"}, {'\xDB', "\xE2\x96\x88"}, {' ', " "},       {'~', "~"},
  };
  constexpr std::size_t kSize = 40;
  for (const Case& c : cases) {
    for (std::size_t at = 0; at < kSize; ++at) {
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(c.byte) << " at " << at);
      std::string text(kSize, 'a');
      text[at] = c.byte;
      std::string json = text.substr(0, at) + c.json + text.substr(at + 1);
      std::string out;
      append_json_string(text, &out);
      EXPECT_EQ(out, "\"" + json + "\"");
      const std::size_t plain = json_plain_size(text);
      EXPECT_EQ(plain, c.json == std::string(1, c.byte) ? kSize : at);
      // What is known of a whole text holds for the texts it begins, as a
      // name begins its entry line.
      for (const std::size_t size : {std::size_t{0}, std::size_t{5}, at, at + 1, kSize}) {
        const std::string begins = text.substr(0, size);
        std::string told;
        std::string looked;
        append_json_string(begins, &told, plain);
        append_json_string(begins, &looked);
        EXPECT_EQ(told, looked) << "the first " << size << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace tav::test
