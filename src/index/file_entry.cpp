#include "index/file_entry.h"

#include <array>

namespace tav {
namespace {

constexpr int kDefaultNameWidth = 8;

// Words that mark a file as gone; found anywhere in the first 24 characters.
constexpr std::array<std::string_view, 5> kMarkerWords = {"MISSING", "DELETED", "DISCONNECT",
                                                          "INVALID C", "Missing"};
// Marks of headings, boxes and separators.
constexpr std::string_view kHeadingMarks = "=<>/,;";

// The first `width` characters of the line, ending early before a line feed.
std::string_view head(std::string_view line, std::size_t width) {
  std::string_view head = line.substr(0, width);
  return head.substr(0, head.find('\n'));
}

int as_signed(char c) { return static_cast<int>(static_cast<signed char>(c)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// A blank among the first width - 1 characters must be followed by a second
// blank or by the line feed: a name is padded, a heading's words are not.
bool breaks_blank_rule(std::string_view line, int width) {
  for (int p = 0; p < width && static_cast<std::size_t>(p) < line.size(); ++p) {
    if (line[p] != ' ') {
      continue;
    }
    if (p + 1 >= width) {
      return false;
    }
    std::size_t next = static_cast<std::size_t>(p) + 1;
    return next >= line.size() || (line[next] != ' ' && line[next] != '\n');
  }
  return false;
}

}  // namespace

int is_file_entry(std::string_view line, int name_width) {
  const int width = name_width == 0 ? kDefaultNameWidth : name_width;
  const std::string_view head4 = head(line, 4);
  const std::string_view head24 = head(line, 24);

  if (head4 == "Down") {
    return kNotFileEntry;
  }
  for (std::string_view word : kMarkerWords) {
    if (head24.find(word) != std::string_view::npos) {
      return kNotFileEntry;
    }
  }
  if (head4 == "MAIN") {
    return kNotFileEntry;
  }
  if (head4.find_first_of(kHeadingMarks) != std::string_view::npos) {
    return kNotFileEntry;
  }
  // Signed, so that the bytes 128 to 255 lie below both ranges.
  const int first = head4.size() > 0 ? as_signed(head4[0]) : 0;
  const int second = head4.size() > 1 ? as_signed(head4[1]) : 0;
  if (first < '0' || first > '^') {
    return kNotFileEntry;
  }
  if (second > '_' || second < '+') {
    return kNotFileEntry;
  }
  if (line == "OK\n" || line == "@D\n") {
    return kNotFileEntry;
  }
  if (breaks_blank_rule(line, width)) {
    return kNotFileEntry;
  }
  const std::string_view word = line.substr(0, line.find_first_of(" \n"));
  bool all_digits = true;
  for (char c : word) {
    if (c == '*' || c == ':' || is_lower(c)) {
      return kNotFileEntry;
    }
    all_digits = all_digits && is_digit(c);
  }
  if (all_digits) {
    return kNotFileEntry;
  }
  return kFileEntry;
}

}  // namespace tav
