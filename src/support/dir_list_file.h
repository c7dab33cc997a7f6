#pragma once

// How every reader of the directory list tavxh.dat takes it: in pieces of at most
// 119 characters, each piece one listing number from 0 (a longer line gives
// more than one piece, and so more than one number). A piece names its listing
// by the text before its first run of two blanks, and its files directory by the
// text after the blanks that follow, up to the next run of two blanks. A piece
// without two blanks is taken whole, line feed and all, for the listing's path:
// a line feed names no file, so such a line opens nothing.

#include <cstddef>
#include <string>
#include <string_view>

#include "dos/text_reader.h"

namespace tav {

inline constexpr std::size_t kDirListPieceChars = 119;

struct DirListLine {
  std::string piece;      // as read, line feed included (the go batch's entry)
  std::string path;       // the listing's DOS path, as the runs open it
  std::string files_dir;  // without line feed; empty when the piece has none
  bool is_blank = false;  // blanks, tabs and line ends only: it names no listing
  // No two blanks end the path of a whole line: `path` holds the line, line
  // feed and all. Never with is_blank.
  bool lacks_two_blanks = false;
};

// Splits one piece of tavxh.dat.
DirListLine split_dir_list_line(std::string_view piece);

// Reads the next piece of `list` into *line. false at the end of the list or on
// a read failure (list.failed() then says which).
bool read_dir_list_line(TextReader& list, DirListLine* line);

}  // namespace tav
