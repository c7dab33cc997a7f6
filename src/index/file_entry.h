#pragma once

// Whether a line of a listing is a file entry: a line that begins, in its first
// column, with a file's name. Headings, indented description lines, lines of
// ordinary words and lines that mark a file as missing or deleted are not.

#include <string_view>

namespace tav {

inline constexpr int kFileEntry = 1;
inline constexpr int kNotFileEntry = 0;

// Judges one line as the listing scan hands it over (at most 80 characters,
// normally ending in its line feed). `name_width` is the number of leading
// columns over which the blank rule applies; 0 stands for 8. kFileEntry or
// kNotFileEntry; the test has no state and cannot fail.
int is_file_entry(std::string_view line, int name_width);

}  // namespace tav
