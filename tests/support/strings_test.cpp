#include "support/strings.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(StrTrim, CutsJunkAfterTheLastCharacterInRangeAndAppendsOneBlank) {
  struct Case {
    const char* in;
    const char* out;
    const char* why;
  } cases[] = {
      {"abc\n", "abc ", "line feed is junk"},
      {"abc  \n", "abc ", "blanks and line feed"},
      {"abc", "abc ", "grows by one"},
      {"xyz", "xy ", "'z' lies outside '!'..'y'"},
      {"ab~", "ab ", "'~' is junk"},
      {"a z b\n", "a z b ", "junk before the last good character stays"},
      {"", " ", "empty text"},
      {"\n", " ", "lone line feed"},
      {"   ", " ", "only blanks"},
      {"ab\xC4", "ab ", "bytes above 0x7F are junk (signed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string text = c.in;
    str_trim(text);
    EXPECT_EQ(c.out, text);
  }
}

TEST(StrCutAt, CutsAtTheFirstOccurrence) {
  struct Case {
    const char* in;
    const char* pattern;
    const char* out;
    int result;
  } cases[] = {
      {"LIST1    PATH1", "  ", "LIST1", kCut},
      {"ABCDEFG ", " ", "ABCDEFG", kCut},
      {"abc", "abcd", "abc", kNotCut},
      {"abc", "", "", kCut},
      {"if %1 = 3 goto dir3", "goto", "if %1 = 3 ", kCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    EXPECT_EQ(c.result, str_cut_at(text, c.pattern));
    EXPECT_EQ(c.out, text);
  }
}

TEST(StrDelete, RemovesFromAOneBasedPosition) {
  struct Case {
    const char* in;
    int position;
    int count;
    const char* out;
    int result;
  } cases[] = {
      {"abcdef", 1, 2, "cdef", kDeleted},
      {"abcdef", 5, 10, "abcd", kDeleted},
      {"abcdef", 7, 1, "abcdef", kOutside},
      {"abcdef", 0, 1, "abcdef", kOutside},
      {"", 1, 2, "", kOutside},
      {"abcdef", 3, 0, "abcdef", kDeleted},
      {"a", 1, 2, "", kDeleted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " " + std::to_string(c.position));
    std::string text = c.in;
    EXPECT_EQ(c.result, str_delete(text, c.position, c.count));
    EXPECT_EQ(c.out, text);
  }
}

TEST(StrPad, AppendsCountCopies) {
  std::string text = "Uploads";
  str_pad(text, 3, ' ');
  EXPECT_EQ("Uploads   ", text);
  str_pad(text, 0, '*');
  str_pad(text, -4, '*');
  EXPECT_EQ("Uploads   ", text);
}

TEST(StrMid, KeepsCountCharactersFromAOneBasedPosition) {
  struct Case {
    const char* in;
    int count;
    int position;
    const char* out;
  } cases[] = {
      {"abcdef", 3, 2, "bcd"},     {"abcdef", 3, 0, "ab"}, {"abcdef", 10, 4, "def"},
      {"abcdef", 3, 9, ""},        {"ab\ncd", 5, 1, "ab"}, {"ab\ncd", 2, 4, "cd"},
      {"abcdef", 3, -5, ""},       {"abcdef", 6, 7, ""},   {"", 30, 0, ""},
      {"abcdef", 30, 0, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in) + " count " + std::to_string(c.count) + " position " +
                 std::to_string(c.position));
    std::string text = c.in;
    str_mid(text, c.count, c.position);
    EXPECT_EQ(c.out, text);
    // The view keeps the same characters, in the text itself.
    const std::string_view in = c.in;
    const std::string_view kept = str_mid_view(in, c.count, c.position);
    EXPECT_EQ(c.out, kept);
    if (!kept.empty()) {
      EXPECT_TRUE(kept.data() >= in.data() && kept.data() + kept.size() <= in.data() + in.size());
    }
  }
}

TEST(StrSplitWord, TakesTheFirstWordAndTheRestWithoutLineFeed) {
  struct Case {
    const char* in;
    const char* word;
    const char* rest;
  } cases[] = {
      {"LIST1    PATH1   Title\n", "LIST1", "PATH1   Title"},
      {" abc", "", "abc"},
      {"abc\n", "abc", ""},
      {"abc", "abc", ""},
      {"abc    ", "abc", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    std::string word = "junk";
    str_split_word(text, &word);
    EXPECT_EQ(c.word, word);
    EXPECT_EQ(c.rest, text);
  }
}

TEST(StrSplitField, TakesTheTextBeforeTheDelimiter) {
  struct Case {
    const char* in;
    const char* field;
    const char* rest;
    int result;
  } cases[] = {
      {"A:\\X;B:\\Y", "A:\\X", "B:\\Y", 4}, {"B:\\Y", "B:\\Y", "", 0}, {"B:\\Y;", "B:\\Y", "", 0},
      {";B:\\Y", "", "B:\\Y", 4},           {"", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    std::string field = "junk";
    EXPECT_EQ(c.result, str_split_field(text, ';', &field));
    EXPECT_EQ(c.field, field);
    EXPECT_EQ(c.rest, text);
  }
}

TEST(PathDirPart, CutsAtTheLastBackslashButNotTheFirstCharacter) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"A:\\X\\PROG.COM", "A:\\X"},
      {"A:\\PROG.COM", "A:"},
      {"\\PROG.COM", "\\PROG.COM"},
      {"PROG.COM", "PROG.COM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string path = c.in;
    std::string dir;
    path_dir_part(path, &dir);
    EXPECT_EQ(c.out, path);
    EXPECT_EQ(c.out, dir);
  }
}

TEST(PathNamePart, TakesTheTextAfterTheLastBackslash) {
  std::string name;
  path_name_part("A:\\X\\PROG.COM", &name);
  EXPECT_EQ("PROG.COM", name);
  path_name_part("A:PROG.COM", &name);
  EXPECT_EQ("A:PROG.COM", name);
  path_name_part("A:\\X\\", &name);
  EXPECT_EQ("", name);
}

TEST(CharCmpNocase, IgnoresAsciiCaseOnly) {
  EXPECT_EQ(0, char_cmp_nocase('t', 'T'));
  EXPECT_EQ(0, char_cmp_nocase('{', '['));
  EXPECT_LT(char_cmp_nocase('g', 't'), 0);
  EXPECT_NE(0, char_cmp_nocase('\xE4', '\xC4'));  // bytes above 0x7F keep their case
  EXPECT_NE(0, char_cmp_nocase('/', 't'));
}

}  // namespace
}  // namespace tav
