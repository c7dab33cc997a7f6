#pragma once

// Rebuilds the directory list file tavxh.dat from the conference file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_fs.h"

namespace tav {

inline constexpr int kDirListWritten = 0;
inline constexpr int kDirListNotWritten = -1;

enum class DirListStatus {
  Unchanged,   // tavxh.dat holds the list already
  Staged,      // the list differs from tavxh.dat and waits in tavxh.new
  NotBuilt,    // the conference file or confdl.dat could not be used
  NotWritten,  // tavxh.new could not be written
};

// Builds the directory list from home_dir\main\cnames and the conference
// directory lists it names, and compares it with tavxh.dat. A list that differs
// is written to home_dir\tavxh.new (synced, replacing whatever stood there), to
// take the place of tavxh.dat once the index built from it is in place; tavxh.dat
// itself is never touched here. NotBuilt and NotWritten: *err says why, and no
// tavxh.new is left. *notes (may be null) receives the operator's hints that are
// no failure (a symbolic link found at a name that is written).
DirListStatus stage_dir_list(const DosFs& fs, std::string_view home_dir, std::string* err,
                             std::vector<std::string>* notes = nullptr);

// stage_dir_list, then tavxh.new renamed over tavxh.dat at once. kDirListWritten
// when tavxh.dat holds the new table (also when it was left alone because nothing
// changed); kDirListNotWritten when the table could not be built or written, the
// old file then left as it was and *err saying why.
int write_dir_list(const DosFs& fs, std::string_view home_dir, std::string* err = nullptr);

// The bytes that write_dir_list would write now, computed without creating,
// changing or removing any file (the list paths are kept in memory, not in
// confdl.dat). A reader can so tell whether a run would renumber the listings.
// nullopt when the conference file cannot be read: a run keeps tavxh.dat then.
std::optional<std::string> preview_dir_list(const DosFs& fs, std::string_view home_dir);

}  // namespace tav
