#pragma once

// The text routines with which the program takes apart and rebuilds its
// fixed-column lines. They work in place on a std::string, so there is no work
// area to overflow; the semantics are those of the original NUL-terminated
// routines:
// - positions (str_delete, str_mid) count from 1, and str_mid takes the count
//   before the position;
// - a blank is 0x20 alone; str_trim and char_cmp_nocase compare characters as
//   signed 8-bit values, so bytes 0x80..0xFF rank below the blank;
// - texts read from files keep their line feed: str_mid and str_split_word end
//   the text they keep at a line feed, str_trim treats it as junk, the others
//   treat it as an ordinary character.

#include <string>
#include <string_view>

namespace tav {

inline constexpr int kCut = 0;       // str_cut_at: the text was cut
inline constexpr int kNotCut = 1;    // str_cut_at: the pattern does not occur
inline constexpr int kDeleted = 0;   // str_delete: characters were removed
inline constexpr int kOutside = -1;  // str_delete: the position lies outside the text

// Cuts everything after the last character in '!'..'y' and appends one blank; a
// text with no such character becomes a single blank.
void str_trim(std::string& text);

// Cuts the text before the first occurrence of `pattern`. kCut or kNotCut; an
// empty pattern occurs at the start and empties the text.
int str_cut_at(std::string& text, std::string_view pattern);

// Removes `count` characters from `position` (1-based). kDeleted, or kOutside
// (text unchanged) when the position is not within 1..length.
int str_delete(std::string& text, int position, int count);

// Appends `count` copies of `fill`; a count of 0 or less appends nothing.
void str_pad(std::string& text, int count, char fill);

// Keeps the characters from `position` (1-based) on, `count` of them, and ends
// the result at a line feed among them. Position 0 keeps count - 1 characters.
void str_mid(std::string& text, int count, int position);
// What str_mid keeps of `text`, as a view into it.
std::string_view str_mid_view(std::string_view text, int count, int position);

// *word receives the text up to its first blank or line feed; the text becomes
// what follows that delimiter and any further blanks, up to its next line feed.
void str_split_word(std::string& text, std::string* word);

// *field receives the text before the first `delimiter` (all of it when there is
// none); that part and the delimiter are removed. Returns the length of the rest.
int str_split_field(std::string& text, char delimiter, std::string* field);

// Cuts the path at its last backslash, unless that is its first character, and
// copies the result to *directory.
void path_dir_part(std::string& path, std::string* directory);

// *name receives the text after the last backslash, or the whole path.
void path_name_part(std::string_view path, std::string* name);

// Signed difference of the two characters with ASCII case ignored (0x61..0x7F
// lowered by 32); 0 when they are equal that way.
int char_cmp_nocase(char a, char b);

}  // namespace tav
