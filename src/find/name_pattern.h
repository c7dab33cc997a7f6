#pragma once

// The file names that tavfind looks for, with the wildcards of DOS.
//
// A name is split at its first dot into a base and an extension, each matched on
// its own without regard to case (ASCII letters):
// - `?` matches any one character, or none at the end of the part;
// - `*` matches the rest of the part; what follows it in that part is ignored;
// - a name without a dot matches any extension (UTILS15 finds UTILS15.ZIP and
//   UTILS15.ARJ); a name that ends in a dot matches only names without one.
// The match is against the whole file name as it stands in the entry line, so a
// name longer than the 8 characters that the index keeps is checked in full.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index_record.h"

namespace tav {

struct NamePattern {
  std::string base;       // before the first dot
  std::string extension;  // after the first dot
  bool has_dot = false;   // false: any extension matches
};

// nullopt for an empty name.
std::optional<NamePattern> parse_name_pattern(std::string_view text);

// Whether the file name (the first word of an entry line) matches.
bool matches_file_name(const NamePattern& pattern, std::string_view file_name);

// Where in the index the candidates of a pattern lie: the records whose name
// begins with one of `prefixes`, or every record when `scan_all` is set (a base
// that begins with a wildcard).
struct IndexLookup {
  bool scan_all = false;
  std::vector<std::string> prefixes;
};
IndexLookup index_lookup(const NamePattern& pattern);

// Whether an entry whose record carries this name field may match: a cheap test
// that spares the listing read for most records of a scan. Never false for a
// record whose entry line matches.
bool name_field_may_match(const NamePattern& pattern,
                          const std::array<char, kNameWidth>& name_field);

}  // namespace tav
