#include "support/dir_list_file.h"

#include <algorithm>

#include "support/strings.h"

namespace tav {

DirListLine split_dir_list_line(std::string_view piece) {
  DirListLine line;
  line.piece = std::string(piece);
  line.path = line.piece;
  const bool cut = str_cut_at(line.path, "  ") == kCut;
  line.is_blank = line.path.find_first_not_of(" \t\r\n") == std::string::npos;
  line.lacks_two_blanks = !cut && !line.is_blank && piece.ends_with('\n');
  if (cut) {
    std::string_view rest = piece.substr(line.path.size());
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    rest = rest.substr(0, rest.find("  "));
    line.files_dir = std::string(rest.substr(0, rest.find('\n')));
  }
  return line;
}

bool read_dir_list_line(TextReader& list, DirListLine* line) {
  std::string piece;
  if (!list.read_line(kDirListPieceChars, &piece)) {
    return false;
  }
  *line = split_dir_list_line(piece);
  return true;
}

}  // namespace tav
