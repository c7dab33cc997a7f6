#pragma once

// Rebuilds the directory list file tavxh.dat from the conference file.

#include <string>
#include <string_view>

#include "platform/dos_fs.h"

namespace tav {

inline constexpr int kDirListWritten = 0;
inline constexpr int kDirListNotWritten = -1;

// Reads home_dir\main\cnames and the conference directory lists it names, and
// writes home_dir\tavxh.dat. kDirListWritten when tavxh.dat holds the new table
// (also when it was left alone because nothing changed); kDirListNotWritten when
// it cannot be written, the old file then left as it was and *err saying why.
int write_dir_list(const DosFs& fs, std::string_view home_dir, std::string* err = nullptr);

// The bytes that write_dir_list would write now, computed without creating,
// changing or removing any file (the list paths are kept in memory, not in
// confdl.dat). A reader can so tell whether a run would renumber the listings.
std::string preview_dir_list(const DosFs& fs, std::string_view home_dir);

}  // namespace tav
