#include "support/files.h"

namespace tav {

int file_exists(const DosFs& fs, std::string_view dos_path) {
  return fs.is_readable_file(dos_path) ? 1 : 0;
}

}  // namespace tav
