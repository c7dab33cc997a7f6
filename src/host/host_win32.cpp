
/*
 * Converts between the bytes, paths, error codes and times of the programs and those of Win32.
 * Both text directions share one lazily built table of the upper 128 characters, read by index one
 * way and searched the other. Path conversion builds on the text conversion and asks the system
 * for a full name only when a long absolute path needs the extended prefix. The error and time
 * functions are pure arithmetic or lookup; errors are returned as values, and errno itself is not
 * set.
 */
#include "host/host_win32.h"

#include <errno.h>

#include <array>
#include <cstdint>

#include "host/terminal_charset.h"

namespace tav {
namespace {

// The UTF-16 code unit of each byte from 0x80 (every CP437 character lies in
// the Basic Multilingual Plane).
const std::array<wchar_t, 128>& high_half() {
  // Built by the first call; C++ makes the initialization of a local static safe between threads.
  static const std::array<wchar_t, 128> table = [] {
    std::array<wchar_t, 128> t{};
    for (int i = 0; i < 128; ++i) {
      t[i] = static_cast<wchar_t>(cp437_to_utf16(static_cast<std::uint8_t>(0x80 + i)));
    }
    return t;
  }();
  return table;
}

char cp437_of(wchar_t unit) {
  if (unit < 0x80) {
    return static_cast<char>(unit);
  }
  const std::array<wchar_t, 128>& table = high_half();
  for (int i = 0; i < 128; ++i) {
    if (table[i] == unit) {
      return static_cast<char>(0x80 + i);
    }
  }
  // The table holds no surrogates, so a lone one ends here too.
  return kNoCp437Character;
}

constexpr std::int64_t kFiletimeTicksAt1970 = 116444736000000000LL;  // 100 ns since 1601
constexpr std::int64_t kTicksPerSecond = 10000000LL;

}  // namespace

std::wstring wide_from_cp437(std::string_view bytes, TextKind kind) {
  std::wstring text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0x80 would be negative and the table index below would
    // go wrong.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      text += high_half()[byte - 0x80];
    } else if (kind == TextKind::Path && c == '/') {
      text += L'\\';
    } else {
      text += static_cast<wchar_t>(byte);
    }
  }
  return text;
}

std::string cp437_from_wide(std::wstring_view text, TextKind kind) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      ++i;  // a pair beyond the plane: one character that CP437 lacks
      bytes += kNoCp437Character;
    } else if (kind == TextKind::Path && unit == L'\\') {
      bytes += '/';
    } else {
      bytes += cp437_of(unit);
    }
  }
  return bytes;
}

std::wstring system_path(std::string_view host_path) {
  std::wstring name = wide_from_cp437(host_path, TextKind::Path);
  const bool drive_path = name.size() > 3 && name[1] == L':' && name[2] == L'\\';
  const bool unc_path = name.size() > 2 && name[0] == L'\\' && name[1] == L'\\' && name[2] != L'?';
  // With MAX_PATH at 260, names under 248 units return unchanged, as do relative ones and those
  // that already begin with \\?.
  if (name.size() < MAX_PATH - 12 || !(drive_path || unc_path)) {
    return name;
  }
  // With no buffer the call returns the size including the final null; on success the second
  // returns the length without it. So got >= need means the name no longer fits, and the
  // unprefixed name is returned.
  const DWORD need = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  std::wstring full(need, L'\0');
  const DWORD got = need == 0 ? 0 : GetFullPathNameW(name.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) {
    return name;
  }
  full.resize(got);
  // For a share the two leading backslashes are dropped first: \\srv\dir\f becomes
  // \\?\UNC\srv\dir\f.
  return drive_path ? L"\\\\?\\" + full : L"\\\\?\\UNC\\" + full.substr(2);
}

int errno_from_win32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

std::int64_t unix_seconds_from_filetime(const FILETIME& time) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  // Whole seconds, rounded down also before 1970.
  std::int64_t since = ticks - kFiletimeTicksAt1970;
  std::int64_t seconds = since / kTicksPerSecond;
  // Division truncates toward zero: -15000000 ticks give -1 with remainder -5000000, corrected to
  // -2.
  if (since % kTicksPerSecond < 0) {
    --seconds;
  }
  return seconds;
}

FILETIME filetime_from_unix_seconds(std::int64_t seconds) {
  const auto ticks = static_cast<std::uint64_t>(seconds * kTicksPerSecond + kFiletimeTicksAt1970);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

}  // namespace tav
