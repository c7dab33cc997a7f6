#pragma once

// The pure model of a DOS path: no host knowledge, no I/O.
//
// A path is an optional drive ("C:"), an optional leading separator (rooted),
// and components separated by '\' or '/'. A path that begins with '/' is a host
// path. Trailing blanks are ignored, as MS-DOS ignores them; a path holding a
// control character (below 0x20) names no file.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav {

struct DosPath {
  char drive = 0;                  // 'A'..'Z' when the path began with "X:", else 0
  bool host = false;               // began with '/': a path on the host itself
  bool rooted = false;             // a separator stood first (after the drive)
  std::vector<std::string> parts;  // components as written; "." dropped, empty ones too
};

// nullopt: the text names no file (it holds a control character, or a drive that
// is not a letter, such as "1:"); dos_path_problem says which.
std::optional<DosPath> parse_dos_path(std::string_view text);

// The same without a copy of the components: *head takes the drive and the
// flags (its parts stay empty), and `part` is called with each component, a
// view into `text`, in order. false where parse_dos_path gives nullopt (part
// then never called).
template <class Part>
bool parse_dos_path(std::string_view text, DosPath* head, Part&& part);

// The drive and the flags alone, the components not looked at: false where
// parse_dos_path gives nullopt.
bool parse_dos_path_head(std::string_view text, DosPath* head);
// The same, leaving in *text what holds the components (the drive and the
// trailing blanks taken off), for for_each_dos_part: a path resolved at every
// open is so looked at once.
bool take_dos_path_head(std::string_view* text, DosPath* head);
// Calls `part` with each component of `text` (what take_dos_path_head left),
// a view into it, in order: "." and empty ones are left out.
template <class Part>
void for_each_dos_part(std::string_view text, Part&& part);

// Why parse_dos_path refuses `text`, in the words of the one who typed it:
// "it holds a control character (0x09) at column 4" or "\"1:\" is not a drive
// letter (A: to Z:)". Empty when the text is a path.
std::string dos_path_problem(std::string_view text);
// The same appended to *out, which takes nothing when the text is a path.
void append_dos_path_problem(std::string_view text, std::string* out);

// Whether Windows (and DOS before it) takes a file name for one of its devices,
// in whatever folder it stands: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to
// COM9 and LPT0 to LPT9 (and COM\xFD, LPT\xFD: '2' as a CP437 superscript), in
// any case, with or without an extension, and with blanks, dots or a colon
// after the device's name ("nul.txt", "Com1 .lst", "AUX:"). `name` is one
// component of a path, no separator in it.
bool is_dos_device_name(std::string_view name);

// Whether any component of a path (with '/' or '\' between them) is such a name:
// Windows takes a path through one for the device, or for no file at all.
bool path_has_device_name(std::string_view path);

// Applies ".." lexically over `parts`; ".." at the root stays at the root.
std::vector<std::string> apply_dot_dot(const std::vector<std::string>& parts);

// One step of the same: `part` added at the end of `parts`, or the last one
// taken off for "..", nothing for ".".
template <class Parts>
void push_dot_dot(Parts* parts, std::string_view part) {
  if (part == "..") {
    if (!parts->empty()) {
      parts->pop_back();
    }
  } else if (part != ".") {
    parts->emplace_back(part);
  }
}

// ASCII case-insensitive equality; bytes above 0x7F compare as they are.
bool equal_nocase(std::string_view a, std::string_view b);

// Picks the host name for `wanted` among the names of one directory: the exact
// name when present, else a case-insensitive match (the smallest in byte order, so
// the choice does not depend on directory order). nullopt when none matches.
std::optional<std::string> match_name(const std::vector<std::string>& names,
                                      std::string_view wanted);

}  // namespace tav

namespace tav {

namespace dos_path_detail {
// Trims the trailing blanks, refuses a control character, takes the drive and
// the flags into *head; false when the text names no file.
bool parse_head(std::string_view* text, DosPath* head);
inline bool is_separator(char c) { return c == '\\' || c == '/'; }
}  // namespace dos_path_detail

template <class Part>
void for_each_dos_part(std::string_view text, Part&& part) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = start;
    while (end < text.size() && !dos_path_detail::is_separator(text[end])) {
      ++end;
    }
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece != ".") {
      part(piece);
    }
    start = end + 1;
  }
}

template <class Part>
bool parse_dos_path(std::string_view text, DosPath* head, Part&& part) {
  if (!dos_path_detail::parse_head(&text, head)) {
    return false;
  }
  for_each_dos_part(text, std::forward<Part>(part));
  return true;
}

}  // namespace tav
