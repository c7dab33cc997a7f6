#include "support/dir_list_file.h"

#include <algorithm>

namespace tav {

namespace {

// Splits line->piece into the other fields, whose strings are reused.
void split_piece(DirListLine* line) {
  const std::string_view piece = line->piece;
  const std::size_t blanks = piece.find("  ");
  const bool cut = blanks != std::string_view::npos;
  const std::string_view path = piece.substr(0, blanks);
  line->path.assign(path);
  line->is_blank = path.find_first_not_of(" \t\r\n") == std::string_view::npos;
  line->lacks_two_blanks = !cut && !line->is_blank && piece.ends_with('\n');
  line->files_dir.clear();
  if (cut) {
    std::string_view rest = piece.substr(path.size());
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    rest = rest.substr(0, rest.find("  "));
    line->files_dir.assign(rest.substr(0, rest.find('\n')));
  }
}

}  // namespace

DirListLine split_dir_list_line(std::string_view piece) {
  DirListLine line;
  line.piece = std::string(piece);
  split_piece(&line);
  return line;
}

bool read_dir_list_line(TextReader& list, DirListLine* line) {
  // Into the strings of the line before: a reader of the whole list takes
  // no new ones for each line.
  if (!list.read_line(kDirListPieceChars, &line->piece)) {
    return false;
  }
  split_piece(line);
  return true;
}

}  // namespace tav
