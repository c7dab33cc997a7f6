#pragma once

// Which host the build is for, told once: the rest of the programs ask
// kHostKind, never the compiler's macros, and the build chooses each host
// service's *_posix.cpp or *_win32.cpp by the same test.

namespace tav {

enum class HostKind { Posix, Windows };

#if defined(_WIN32)
inline constexpr HostKind kHostKind = HostKind::Windows;
#else
inline constexpr HostKind kHostKind = HostKind::Posix;
#endif

}  // namespace tav
