#include "find/name_pattern.h"

#include <gtest/gtest.h>

#include "index/listing_scan.h"

namespace tav {
namespace {

struct MatchCase {
  const char* pattern;
  const char* file_name;
  bool expected;
};

const MatchCase kMatchCases[] = {
    {"UTILS15.ZIP", "UTILS15.ZIP", true},
    {"utils15.zip", "UTILS15.ZIP", true},
    {"UTILS15", "UTILS15.ZIP", true},  // no dot: any extension
    {"UTILS15", "UTILS15", true},
    {"UTILS15.", "UTILS15", true},  // a final dot: no extension
    {"UTILS15.", "UTILS15.ZIP", false},
    {"UTILS15.ZIP", "UTILS15.ARJ", false},
    {"UTILS15.ZIP", "UTILS150.ZIP", false},
    {"UTIL*", "UTILS15.ZIP", true},
    {"UTIL*", "UTIL", true},
    {"UT*LS", "UTXYZ.ZIP", true},  // what follows * in its part is ignored
    {"*.ZIP", "A.ZIP", true},
    {"*.ZIP", "A.ZIPX", false},
    {"*.Z*", "A.ZOO", true},
    {"*.*", "README", true},
    {"?TILS*.*", "UTILS15.ZIP", true},
    {"?TILS*.*", "TILS.ZIP", false},
    {"U?ILS15", "UTILS15.ZIP", true},
    {"UTILS15?", "UTILS15.ZIP", true},  // ? at the end: one character or none
    {"UTILS15?", "UTILS156.ZIP", true},
    {"UTILS15?", "UTILS1567.ZIP", false},
    {"A?C", "AC", false},
    {"X.Y.Z", "X.Y.Z", true},  // the first dot splits
    {"LONGFILENAME.ZIP", "LONGFILENAME.ZIP", true},
    {"LONGFILE.ZIP", "LONGFILENAME.ZIP", false},
};

TEST(NamePattern, MatchesWithDosWildcards) {
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.file_name);
    const std::optional<NamePattern> pattern = parse_name_pattern(c.pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(matches_file_name(*pattern, c.file_name), c.expected);
  }
  EXPECT_FALSE(parse_name_pattern("").has_value());
}

// The cheap test on a record's name never turns away a record whose entry
// matches: the name field here is made as the listing scan makes it.
TEST(NamePattern, NameFieldTestKeepsEveryMatch) {
  for (const MatchCase& c : kMatchCases) {
    if (!c.expected) {
      continue;
    }
    SCOPED_TRACE(std::string(c.pattern) + " " + c.file_name);
    std::string head = std::string(c.file_name) + "      100";
    head.resize(13);
    std::string base;
    std::string extension;
    split_file_name(head, &base, &extension);
    const IndexRecord record = make_record(base, 0, 0);
    const NamePattern pattern = *parse_name_pattern(c.pattern);
    EXPECT_TRUE(name_field_may_match(pattern, record.name));

    // And a lookup by prefix finds the record.
    const IndexLookup lookup = index_lookup(pattern);
    const std::string_view field(record.name.data(), record.name.size());
    const bool in_range =
        lookup.scan_all ||
        std::any_of(lookup.prefixes.begin(), lookup.prefixes.end(), [&](const std::string& prefix) {
          return field.substr(0, prefix.size()) == prefix;
        });
    EXPECT_TRUE(in_range);
  }
}

TEST(NamePattern, OnlyALeadingWildcardScans) {
  struct Case {
    const char* pattern;
    bool scan_all;
    std::vector<std::string> prefixes;
  } cases[] = {
      {"utils15.zip", false, {"UTILS15 ", "UTILS15."}},
      {"ABCDEFGHIJ.ZIP", false, {"ABCDEFGH"}},
      {"UTIL*", false, {"UTIL"}},
      {"UT?LS", false, {"UT"}},
      {"*.ZIP", true, {}},
      {"?TILS*.*", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const IndexLookup lookup = index_lookup(*parse_name_pattern(c.pattern));
    EXPECT_EQ(lookup.scan_all, c.scan_all);
    EXPECT_EQ(lookup.prefixes, c.prefixes);
  }
}

}  // namespace
}  // namespace tav
