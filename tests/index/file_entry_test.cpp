#include "index/file_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace tav {
namespace {

struct EntryCase {
  std::string line;
  int expected;
  const char* why;
};

std::string pad_to(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

TEST(IsFileEntry, JudgesEachRuleAtItsBoundaries) {
  const EntryCase cases[] = {
      {"A.ZIP     1234  01-01-90  A short name padded with blanks\n", 1, "plain entry"},
      {"UTILS15.ZIP  20480  03-04-91  Utilities\n", 1, "eight-character base name"},
      // The mark words.
      {"Down.ZIP  12  x\n", 0, "head is Down"},
      {"DOWN.ZIP  12  x\n", 1, "DOWN in capitals is a name"},
      {"A.ZIP   MISSING\n", 0, "MISSING in the head"},
      {"A.ZIP   Missing\n", 0, "Missing in the head"},
      {"A.ZIP   missing\n", 1, "case is as written"},
      {"A.ZIP   DISCONNECT\n", 0, "DISCONNECT"},
      {"A.ZIP   INVALID C\n", 0, "INVALID C, blank included"},
      {"A.ZIP   INVALID D\n", 1, "INVALID alone is no mark"},
      {pad_to("A.ZIP", 17) + "DELETED\n", 0, "DELETED ends at the 24th character"},
      {pad_to("A.ZIP", 18) + "DELETED\n", 1, "DELETED runs past the 24th character"},
      {"DELETED.ZIP  1\n", 0, "a mark word in the name itself"},
      {"ABCDEFGMISSING.ZIP  1\n", 0, "a mark word across the 8th and 9th characters"},
      {pad_to("A.ZIP", 15) + "INVALID C\n", 0, "INVALID C ends at the 24th character"},
      {pad_to("A.ZIP", 16) + "INVALID C\n", 1, "INVALID C runs past the 24th character"},
      {"MIDI.ZIP  1  DI IN Mi DE\n", 1, "first letters of the mark words alone"},
      {"MAIN.ZIP  12  x\n", 0, "head is MAIN"},
      {"MAINT.EXE  12  x\n", 0, "head is MAIN, longer name"},
      {"MAI.ZIP  12  x\n", 1, "MAI is not MAIN"},
      // Heading marks in the first four characters only.
      {"A=B.ZIP  1\n", 0, "equals sign"},
      {"AB<C.ZIP  1\n", 0, "less-than sign"},
      {"ABC>.ZIP  1\n", 0, "greater-than sign in the fourth place"},
      {"A/B.ZIP  1\n", 0, "slash"},
      {"AB,C.ZIP  1\n", 0, "comma"},
      {"A;B.ZIP  1\n", 0, "semicolon"},
      {"ABCD,E.ZIP  1\n", 1, "comma from the fifth character on"},
      {"ABCD;E.ZIP  1\n", 1, "semicolon from the fifth character on"},
      // First character: 48 ('0') to 94 ('^').
      {"", 0, "empty line"},
      {"\n", 0, "line feed alone"},
      {" A.ZIP  1\n", 0, "leading blank"},
      {".A.ZIP  1\n", 0, "first character 46"},
      {"0A.ZIP  1\n", 1, "first character 48"},
      {"^A.ZIP  1\n", 1, "first character 94"},
      {"_A.ZIP  1\n", 0, "first character 95"},
      {"a.ZIP  1\n", 0, "lower-case first character"},
      {"\x80"
       "A.ZIP  1\n",
       0, "byte 128 first"},
      // Second character: 43 ('+') to 95 ('_').
      {"A\n", 0, "single character and its line feed"},
      {"A", 0, "single character, no line feed"},
      {"A)B.ZIP  1\n", 0, "second character 41"},
      {"A+B.ZIP  1\n", 1, "second character 43"},
      {"A_B.ZIP  1\n", 1, "second character 95"},
      {"A`B.ZIP  1\n", 0, "second character 96"},
      {"A\xff"
       "B.ZIP  1\n",
       0, "byte 255 second"},
      {"AB\x80"
       "C.ZIP  1\n",
       1, "a high byte later in the first word"},
      // OK and @D alone on their lines.
      {"OK\n", 0, "OK and its line feed"},
      {"OK", 1, "OK without a line feed"},
      {"OK.ZIP  12  x\n", 1, "OK.ZIP"},
      {"@D\n", 0, "@D and its line feed"},
      {"@D.ZIP  12  x\n", 1, "@D.ZIP"},
      // The blank rule over the first eight columns.
      {"NEW FILES\n", 0, "two words, one blank"},
      {"ABCDEF X.ZIP\n", 0, "first blank at the 7th character, then text"},
      {"ABCDEFG X.ZIP\n", 1, "first blank at the 8th character is not looked at"},
      {"A.ZIP \n", 1, "blank followed by the line feed"},
      {"A.ZIP ", 0, "blank at the end of a line without line feed"},
      {"A.ZIP  X Y Z\n", 1, "later single blanks are never looked at"},
      // The first word.
      {"AB*.ZIP  1\n", 0, "asterisk in the first word"},
      {"AB:C.ZIP  1\n", 0, "colon in the first word"},
      {"README.txt  1\n", 0, "lower-case letter in the first word"},
      {"README.TXT  read me first\n", 1, "lower-case letters after the first blank"},
      {"12345  1\n", 0, "first word all digits"},
      {"1234567890123  1\n", 0, "long first word all digits"},
      {"1ST.ZIP  1\n", 1, "one letter among digits"},
      {std::string(80, 'X'), 1, "a line cut at 80 characters, no line feed"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.expected, is_file_entry(c.line, 0)) << '"' << c.line << '"';
  }
}

TEST(IsFileEntry, NameWidthSetsTheColumnsOfTheBlankRule) {
  // Width 0 stands for 8.
  EXPECT_EQ(is_file_entry("ABCDEF X\n", 8), is_file_entry("ABCDEF X\n", 0));
  EXPECT_EQ(kNotFileEntry, is_file_entry("ABCDEF X\n", 8));
  EXPECT_EQ(kFileEntry, is_file_entry("ABCDEFGH X\n", 0));
  EXPECT_EQ(kNotFileEntry, is_file_entry("ABCDEFGH X\n", 10));
  EXPECT_EQ(kFileEntry, is_file_entry("AB CD\n", 3));
}

}  // namespace
}  // namespace tav
