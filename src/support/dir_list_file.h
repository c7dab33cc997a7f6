#pragma once

// How the readers of the directory list tavxh.dat take it: in pieces of at most
// 119 characters, each piece one listing number from 0; a piece names its listing
// by the text before its first two blanks in a row.

#include <cstddef>

namespace tav {

inline constexpr std::size_t kDirListPieceChars = 119;

}  // namespace tav
