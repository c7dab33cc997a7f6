// The string routines on any text with any counts and positions: no crash, no
// read or write outside the text, and each result keeps the shape that the
// callers rely on.

#include <string>

#include "fuzz_host.h"
#include "support/strings.h"

namespace {

using tav::fuzz::check;

bool in_trim_range(char c) {
  const int value = static_cast<signed char>(c);
  return value >= '!' && value <= 'y';
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

void trim(const std::string& original) {
  std::string text = original;
  tav::str_trim(text);
  check(!text.empty() && text.back() == ' ', "str_trim ends in one blank");
  const std::string kept = text.substr(0, text.size() - 1);
  check(starts_with(original, kept), "str_trim keeps a prefix");
  check(kept.empty() || in_trim_range(kept.back()), "str_trim keeps up to a character in range");
  for (std::size_t i = kept.size(); i < original.size(); ++i) {
    check(!in_trim_range(original[i]), "str_trim cuts only characters out of range");
  }
}

void cut_at(const std::string& original, const std::string& pattern) {
  std::string text = original;
  const int result = tav::str_cut_at(text, pattern);
  const std::size_t at = original.find(pattern);
  if (at == std::string::npos) {
    check(result == tav::kNotCut && text == original,
          "str_cut_at leaves a text without the pattern");
  } else {
    check(result == tav::kCut && text == original.substr(0, at),
          "str_cut_at cuts at the first occurrence");
  }
}

void delete_part(const std::string& original, int position, int count) {
  std::string text = original;
  const int result = tav::str_delete(text, position, count);
  if (result == tav::kOutside) {
    check(text == original, "str_delete outside the text changes nothing");
    return;
  }
  check(result == tav::kDeleted, "str_delete answers kDeleted or kOutside");
  check(position >= 1 && static_cast<std::size_t>(position) <= original.size(),
        "str_delete works only inside the text");
  const std::size_t start = static_cast<std::size_t>(position) - 1;
  check(text.size() <= original.size() && text.compare(0, start, original, 0, start) == 0,
        "str_delete keeps what stands before the position");
  const std::size_t removed = original.size() - text.size();
  check(text.compare(start, std::string::npos, original, start + removed) == 0,
        "str_delete keeps what stands after the removed part");
}

void pad(const std::string& original, int count, char fill) {
  if (count > 4096) {
    count %= 4096;  // a larger count only costs memory
  }
  std::string text = original;
  tav::str_pad(text, count, fill);
  const std::size_t added = count > 0 ? static_cast<std::size_t>(count) : 0;
  check(text.size() == original.size() + added && starts_with(text, original) &&
            text.find_first_not_of(fill, original.size()) == std::string::npos,
        "str_pad appends count fill characters");
}

void mid(const std::string& original, int count, int position) {
  std::string text = original;
  tav::str_mid(text, count, position);
  check(text.find('\n') == std::string::npos, "str_mid ends at a line feed");
  check(text.empty() || original.find(text) != std::string::npos,
        "str_mid keeps a part of the text");
  check(count <= 0 || text.size() < static_cast<std::size_t>(count) + 1,
        "str_mid keeps at most count");
}

void split_word(const std::string& original) {
  std::string text = original;
  std::string word;
  tav::str_split_word(text, &word);
  check(starts_with(original, word) && word.find_first_of(" \n") == std::string::npos,
        "str_split_word takes the text before the first blank or line feed");
  check(text.find('\n') == std::string::npos, "str_split_word leaves no line feed");
  check(text.empty() || text.front() != ' ', "str_split_word passes over the blanks");
  check(text.empty() || original.find(text, word.size()) != std::string::npos,
        "str_split_word leaves a part of what follows the word");
}

void split_field(const std::string& original, char delimiter) {
  std::string text = original;
  std::string field;
  const int rest = tav::str_split_field(text, delimiter, &field);
  check(rest == static_cast<int>(text.size()), "str_split_field answers the length of the rest");
  if (original.find(delimiter) == std::string::npos) {
    check(field == original && text.empty(), "str_split_field without the delimiter takes all");
  } else {
    check(field + delimiter + text == original && field.find(delimiter) == std::string::npos,
          "str_split_field splits at the first delimiter");
  }
}

void path_parts(const std::string& original) {
  std::string path = original;
  std::string directory;
  tav::path_dir_part(path, &directory);
  check(directory == path && starts_with(original, path), "path_dir_part shortens the path");
  check(path == original || original[path.size()] == '\\', "path_dir_part cuts at a backslash");
  std::string name;
  tav::path_name_part(original, &name);
  check(name.find('\\') == std::string::npos &&
            original.compare(original.size() - name.size(), name.size(), name) == 0,
        "path_name_part takes the text after the last backslash");
}

void compare(char a, char b) {
  const int ab = tav::char_cmp_nocase(a, b);
  check(ab == -tav::char_cmp_nocase(b, a), "char_cmp_nocase is antisymmetric");
  check(tav::char_cmp_nocase(a, a) == 0, "char_cmp_nocase of a character with itself");
  if (a >= 'a' && a <= 'z') {
    check(tav::char_cmp_nocase(a, static_cast<char>(a - 32)) == 0, "char_cmp_nocase ignores case");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // count (4 bytes), position (4), two characters, the pattern's length (1),
  // the pattern, then the text.
  tav::fuzz::InputReader input(data, size);
  const int count = input.take<int>();
  const int position = input.take<int>();
  const char a = input.take<char>();
  const char b = input.take<char>();
  const std::string pattern = input.take_text(input.take<std::uint8_t>() % 9);
  const std::string text = input.rest();

  trim(text);
  cut_at(text, pattern);
  delete_part(text, position, count);
  pad(text, count, a);
  mid(text, count, position);
  split_word(text);
  split_field(text, a);
  path_parts(text);
  compare(a, b);
  return 0;
}
