#pragma once

// The search for a program along PATH. PATH is split on ':' (on Windows on
// ';'), its entries are taken as they stand (host directories; on Windows, as
// its command prompt reads PATH, the double quotes are dropped and a ';' between
// them is part of the entry), an empty entry never matches, the first entry
// that holds the program wins, and the working directory is not searched
// unless PATH names it (on Windows too, unlike its command prompt).

#include <string>
#include <string_view>
#include <vector>

#include "host/environment.h"
#include "host/host_kind.h"

namespace tav {

inline constexpr int kNotOnPath = -1;

inline constexpr char kPathListSeparator = kHostKind == HostKind::Windows ? ';' : ':';

// How a PATH value is split: on ':' as it stands, or on ';' with the quotes
// of Windows ("C:\Program Files;x";D:\BIN is two entries, C:\Program
// Files;x and D:\BIN). A trailing separator adds no entry, two together give
// an empty one, and an empty value gives one empty entry.
enum class PathListStyle { Posix, Windows };
inline constexpr PathListStyle kPathListStyle =
    kHostKind == HostKind::Windows ? PathListStyle::Windows : PathListStyle::Posix;
std::vector<std::string> split_path_list(std::string_view value, PathListStyle style);

// The 0-based number of the first PATH entry whose directory holds `name` as an
// executable file, with that entry in *directory; kNotOnPath when none does (or
// PATH is not set), *directory untouched.
int find_on_path(const Environment& env, std::string_view name, std::string* directory);

// true when `entry` (a PATH entry) holds `name` as an executable file.
bool file_present(std::string_view entry, std::string_view name);

// The host path of `name` in a PATH entry.
std::string program_path(std::string_view entry, std::string_view name);

}  // namespace tav
