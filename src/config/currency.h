#pragma once

// The index currency check: is xh.xdb newer, by the minute, than every listing
// named in tavxh.dat? Stamps are whole minutes since 1980 (month ends and leap
// days compare correctly; two stamps in the same minute are equal).

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos_fs.h"

namespace tav {

inline constexpr int kIndexCurrent = 1;
inline constexpr int kIndexNotCurrent = -1;

// kIndexCurrent when home_dir\xh.xdb exists and is newer than home_dir\tavxh.dat
// and than every listing that tavxh.dat names; kIndexNotCurrent otherwise,
// including when tavxh.dat cannot be read, a listing cannot be opened, or a line
// names no file. Never 0.
int index_is_current(const DosFs& fs, std::string_view home_dir);

// 1 when the first file's minute count is greater than the second's, 0 when it is
// equal or smaller, -1 when either cannot be opened. *difference receives the first
// count minus the second, or -1 with the result -1.
int file_newer(const DosFs& fs, std::string_view first, std::string_view second,
               std::int64_t* difference);

// The file's minute count, or -1 when it cannot be opened.
std::int64_t file_minutes(const DosFs& fs, std::string_view path);

// Whether tavindex, run now without /F, would rebuild the index: when the
// conference file gives a directory list that differs from tavxh.dat (a list that
// renumbers the listings), when a run died while it put its files in place (the
// old files' second names are still there), or else when the index is not
// current. Reads only.
// tavindex asks before it takes the host's lock; tavfind --stale tells the answer.
bool index_would_rebuild(const DosFs& fs, std::string_view home_dir);
// Why it would: "the listing C:\LISTS\DIR3 is not older than the index", "the
// listing C:\LISTS\GONE cannot be opened (the host file /srv/bbs/c/LISTS/GONE)",
// and the like, for the first thing found; empty when it would not.
std::string rebuild_reason(const DosFs& fs, std::string_view home_dir);

}  // namespace tav
