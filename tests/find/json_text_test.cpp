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

}  // namespace
}  // namespace tav::test
