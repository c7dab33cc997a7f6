#pragma once

#include <string_view>

#include "dos/dos_fs.h"

namespace tav {

// 1 when the file opens for reading, 0 otherwise (missing, a directory, no access,
// a path that names no file).
int file_exists(const DosFs& fs, std::string_view dos_path);

}  // namespace tav
