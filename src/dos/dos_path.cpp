/*
 * Splits DOS path text into a drive letter, flags and parts, words the reason when a text names no
 * file, and matches names without regard to case. Parsing goes in two stages: the head takes off
 * trailing spaces and the drive letter, then the parts are read from what is left. Nothing is kept
 * between calls, and case folding covers ASCII letters only.
 */
#include "dos/dos_path.h"

#include <algorithm>
#include <charconv>

namespace tav {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

namespace dos_path_detail {

// Shortens *text as it goes, even when it then returns false. Fields of *head are only set, not
// cleared, so it should arrive fresh. "C:\BBS " gives drive C and rooted, and leaves "\BBS" with
// its separator.
bool parse_head(std::string_view* text, DosPath* head) {
  while (!text->empty() && text->back() == ' ') {
    text->remove_suffix(1);
  }
  for (char c : *text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      return false;
    }
  }
  if (text->size() >= 2 && (*text)[1] == ':') {
    char letter = ascii_upper((*text)[0]);
    if (letter < 'A' || letter > 'Z') {
      return false;  // "1:" and the like name no drive and no file
    }
    head->drive = letter;
    text->remove_prefix(2);
  } else if (!text->empty() && (*text)[0] == '/') {
    // Reached only without a drive letter: "/srv" is both host and rooted, while "C:/srv" is only
    // rooted.
    head->host = true;
  }
  if (!text->empty() && is_separator((*text)[0])) {
    head->rooted = true;
  }
  return true;
}

}  // namespace dos_path_detail

bool parse_dos_path_head(std::string_view text, DosPath* head) {
  // `text` is a copy here, so the caller's view keeps its drive letter and trailing spaces.
  return dos_path_detail::parse_head(&text, head);
}

bool take_dos_path_head(std::string_view* text, DosPath* head) {
  return dos_path_detail::parse_head(text, head);
}

std::optional<DosPath> parse_dos_path(std::string_view text) {
  DosPath path;
  if (!parse_dos_path(text, &path,
                      [&path](std::string_view part) { path.parts.emplace_back(part); })) {
    return std::nullopt;
  }
  return path;
}

// Checks in the same order as parse_head, so the reason fits the refusal; appends nothing for a
// text that parse_head accepts.
void append_dos_path_problem(std::string_view text, std::string* out) {
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      char column[24];
      // Columns count from 1: a byte 07 after "AB" is reported as 0x07 at column 3.
      const char* const column_end = std::to_chars(column, column + sizeof column, i + 1).ptr;
      out->append("it holds a control character (0x");
      *out += kHex[byte >> 4];
      *out += kHex[byte & 0xF];
      out->append(") at column ").append(column, static_cast<std::size_t>(column_end - column));
      return;
    }
  }
  if (text.size() >= 2 && text[1] == ':') {
    const char letter = ascii_upper(text[0]);
    if (letter < 'A' || letter > 'Z') {
      out->append("\"").append(text.substr(0, 2)).append("\" is not a drive letter (A: to Z:)");
    }
  }
}

std::string dos_path_problem(std::string_view text) {
  std::string problem;
  append_dos_path_problem(text, &problem);
  return problem;
}

bool is_dos_device_name(std::string_view name) {
  // Cutting at the first dot comes before the trimming, so "NUL.tar.gz" and "CON .txt" both count
  // as devices.
  name = name.substr(0, name.find('.'));
  while (!name.empty() && (name.back() == ' ' || name.back() == ':')) {
    name.remove_suffix(1);
  }
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (equal_nocase(name, device)) {
      return true;
    }
  }
  if (name.size() != 4 ||
      !(equal_nocase(name.substr(0, 3), "COM") || equal_nocase(name.substr(0, 3), "LPT"))) {
    return false;
  }
  const char digit = name[3];
  return (digit >= '0' && digit <= '9') || digit == '\xFD';
}

bool path_has_device_name(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) {
      ++end;
    }
    if (is_dos_device_name(path.substr(start, end - start))) {
      return true;
    }
    // Steps over the separator; after the last part this passes the end, which stops the loop.
    start = end + 1;
  }
  return false;
}

std::vector<std::string> apply_dot_dot(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  out.reserve(parts.size());
  for (const std::string& part : parts) {
    push_dot_dot(&out, part);
  }
  return out;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> match_name(const std::vector<std::string>& names,
                                      std::string_view wanted) {
  const std::string* best = nullptr;
  for (const std::string& name : names) {
    if (name == wanted) {
      return name;
    }
    // Among names differing only in case, the lowest in byte order wins, whatever order `names`
    // has: "readme" picks "README" over "Readme".
    if (equal_nocase(name, wanted) && (best == nullptr || name < *best)) {
      best = &name;
    }
  }
  if (best == nullptr) {
    return std::nullopt;
  }
  return *best;
}

}  // namespace tav
