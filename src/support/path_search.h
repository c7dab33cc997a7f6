#pragma once

// The search for a program along PATH. PATH is split on ':' (on Windows on
// ';'), its entries are taken as they stand (host directories; on Windows a
// quoted entry is not unquoted), an empty entry never matches, the first entry
// that holds the program wins, and the working directory is not searched
// unless PATH names it (on Windows too, unlike its command prompt).

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tav {

inline constexpr int kNotOnPath = -1;

#if defined(_WIN32)
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

// The 0-based number of the first PATH entry whose directory holds `name` as an
// executable file, with that entry in *directory; kNotOnPath when none does (or
// PATH is not set), *directory untouched.
int find_on_path(const Environment& env, std::string_view name, std::string* directory);

// true when `entry` (a PATH entry) holds `name` as an executable file.
bool file_present(std::string_view entry, std::string_view name);

// The host path of `name` in a PATH entry.
std::string program_path(std::string_view entry, std::string_view name);

}  // namespace tav
