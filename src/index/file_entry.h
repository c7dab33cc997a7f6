#pragma once

// Whether a line of a listing is a file entry: a line that begins, in its first
// column, with a file's name. Headings, indented description lines, lines of
// ordinary words and lines that mark a file as missing or deleted are not.

#include <string_view>

namespace tav {

inline constexpr int kFileEntry = 1;
inline constexpr int kNotFileEntry = 0;

// The rules after the range test of the first two characters, for a line that
// passed it.
int judge_past_range_test(std::string_view line, int name_width);

// Judges one line as the listing scan hands it over (at most 80 characters,
// normally ending in its line feed). `name_width` is the number of leading
// columns over which the blank rule applies; 0 stands for 8. kFileEntry or
// kNotFileEntry; the test has no state and cannot fail.
//
// The range test of the first two characters comes first, inline: it turns away
// the description lines that begin with blanks, most of a listing. Signed, so
// that the bytes 128 to 255 lie below both ranges; a line feed fails it as the
// end of the line would.
inline int is_file_entry(std::string_view line, int name_width) {
  const int first = line.size() > 0 ? static_cast<signed char>(line[0]) : 0;
  const int second = line.size() > 1 ? static_cast<signed char>(line[1]) : 0;
  if (first < '0' || first > '^' || second > '_' || second < '+') {
    return kNotFileEntry;
  }
  return judge_past_range_test(line, name_width);
}

}  // namespace tav
