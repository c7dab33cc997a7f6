#pragma once

// The wording of every file error: "<name>: <reason>", the name being the DOS
// path the user gave and the reason the system's text for the errno.

#include <errno.h>
#include <string.h>

#include <string>
#include <string_view>

#include "host/host_kind.h"

namespace tav {

// The system's text for an errno. The Windows C library knows only the errnos
// of old (to ERANGE); the few others the Windows host gives are worded here.
// A view of the text, which stands until the next call.
inline std::string_view error_words(int errnum) {
  if constexpr (kHostKind == HostKind::Windows) {
    switch (errnum) {
      case EBUSY:
        return "the file is in use by another program";
      case ELOOP:
        return "a symbolic link or junction stands at the name";
      case EOPNOTSUPP:
        return "not supported by this file system";
      case EINTR:
        return "interrupted";
      default:
        break;
    }
  }
  return strerror(errnum);
}

inline std::string error_text(int errnum) { return std::string(error_words(errnum)); }

// Built in one block: the name, ": " and the reason.
inline std::string io_error(std::string_view name, int errnum) {
  const std::string_view reason = error_words(errnum);
  std::string text;
  text.reserve(name.size() + 2 + reason.size());
  text.append(name).append(": ").append(reason);
  return text;
}

}  // namespace tav
