#include "find/name_pattern.h"

namespace tav {
namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

enum class TextMayGoOn { Yes, No };

// DOS matching of one part. With TextMayGoOn::Yes the text is the start of a
// longer one (a name cut to 8 characters in the index) and a pattern that is not
// used up yet may still match.
bool match_part(std::string_view pattern, std::string_view text, TextMayGoOn goes_on) {
  std::size_t at = 0;
  for (char p : pattern) {
    if (p == '*') {
      return true;
    }
    if (at == text.size() && goes_on == TextMayGoOn::Yes) {
      return true;
    }
    if (p == '?') {
      if (at < text.size()) {
        ++at;
      }
      continue;
    }
    if (at == text.size() || fold(text[at]) != fold(p)) {
      return false;
    }
    ++at;
  }
  return at == text.size();
}

}  // namespace

std::optional<NamePattern> parse_name_pattern(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  NamePattern pattern;
  const std::size_t dot = text.find('.');
  pattern.base = std::string(text.substr(0, dot));
  if (dot != std::string_view::npos) {
    pattern.has_dot = true;
    pattern.extension = std::string(text.substr(dot + 1));
  }
  return pattern;
}

bool matches_file_name(const NamePattern& pattern, std::string_view file_name) {
  const std::size_t dot = file_name.find('.');
  const std::string_view base = file_name.substr(0, dot);
  if (!match_part(pattern.base, base, TextMayGoOn::No)) {
    return false;
  }
  if (!pattern.has_dot) {
    return true;
  }
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
  return match_part(pattern.extension, extension, TextMayGoOn::No);
}

IndexLookup index_lookup(const NamePattern& pattern) {
  // The entry test accepts no lower-case letter in an entry's file name, so the
  // index holds every name in upper case: one case variant is all there is.
  std::string literal;
  bool has_wildcard = false;
  for (char c : pattern.base) {
    if (c == '*' || c == '?') {
      has_wildcard = true;
      break;
    }
    literal.push_back(fold(c));
  }
  IndexLookup lookup;
  if (has_wildcard && literal.empty()) {
    lookup.scan_all = true;
  } else if (has_wildcard || literal.size() >= kNameWidth) {
    lookup.prefixes.push_back(literal.substr(0, kNameWidth));
  } else {
    // A whole base name shorter than the field ends in the field's blank fill,
    // or, for a line that ends right after the name's dot, in that dot.
    lookup.prefixes.push_back(literal + ' ');
    lookup.prefixes.push_back(literal + '.');
  }
  return lookup;
}

bool name_field_may_match(const NamePattern& pattern,
                          const std::array<char, kNameWidth>& name_field) {
  // A base that begins with '*' matches every name: a scan of the whole index
  // asks this of each record.
  if (!pattern.base.empty() && pattern.base[0] == '*') {
    return true;
  }
  // A loop of its own: find_first_of asks memchr of the set for each character.
  std::size_t end = 0;
  while (end < name_field.size() && name_field[end] != ' ' && name_field[end] != '.') {
    ++end;
  }
  const std::string_view word(name_field.data(), end);
  const TextMayGoOn goes_on = end == name_field.size() ? TextMayGoOn::Yes : TextMayGoOn::No;
  return match_part(pattern.base, word, goes_on);
}

}  // namespace tav
