#pragma once

// What the Windows pieces of the host share: the texts of the DOS
// world in UTF-16, and the errno of a Win32 error.
//
// On Windows every text the programs deal in (DOS paths, the host paths that
// stand for them, the environment, the command line) is kept as CP437 bytes,
// as the DOS programs of the board see them. The system's UTF-16 is made from
// them at the call, byte by byte through the CP437 table: ASCII as itself,
// 0x80-0xFF as the characters the PC screen shows for them. A character that
// CP437 lacks becomes SUB (0x1A), a control character that no DOS path may
// hold, so that it can name no file.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

inline constexpr char kNoCp437Character = '\x1A';

// The UTF-16 of CP437 bytes; '/' becomes '\' when `path` (a host path).
enum class TextKind { Text, Path };
std::wstring wide_from_cp437(std::string_view bytes, TextKind kind = TextKind::Text);
// The CP437 bytes of a UTF-16 text; '\' becomes '/' when `path`.
std::string cp437_from_wide(std::wstring_view text, TextKind kind = TextKind::Text);

// The name by which the system takes a host path: its UTF-16, '\' between the
// parts. An absolute path as long as MAX_PATH or longer is made whole by
// GetFullPathNameW (which takes "." and ".." as every shorter path has them
// taken) and given the "\\?\" prefix ("\\?\UNC\" for a share), which lifts
// that limit.
std::wstring system_path(std::string_view host_path);

// The errno that stands for a Win32 error code (ENOENT, EACCES, EBUSY for a
// file in use, ENOSPC, ...; EIO for one without a closer match).
int errno_from_win32(DWORD error);

// Seconds since 1970 of a FILETIME, and back.
std::int64_t unix_seconds_from_filetime(const FILETIME& time);
FILETIME filetime_from_unix_seconds(std::int64_t seconds);

}  // namespace tav
