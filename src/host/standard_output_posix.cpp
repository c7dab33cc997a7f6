/*
 * Compares device and inode numbers after following links, so another name for standard output's
 * file still matches.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "host/standard_output.h"

namespace tav {

bool is_standard_output(const std::string& host_path) {
  struct stat out;
  struct stat at;
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(host_path.c_str(), &at) == 0 &&
         out.st_dev == at.st_dev && out.st_ino == at.st_ino;
}

}  // namespace tav
