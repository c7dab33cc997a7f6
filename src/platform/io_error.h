#pragma once

// The wording of every file error: "<name>: <reason>", the name being the DOS
// path the user gave and the reason the system's text for the errno.

#include <string.h>

#include <string>
#include <string_view>

namespace tav {

inline std::string io_error(std::string_view name, int errnum) {
  std::string text(name);
  text += ": ";
  text += strerror(errnum);
  return text;
}

}  // namespace tav
