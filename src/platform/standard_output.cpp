#include "platform/standard_output.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tav {

#if defined(_WIN32)

// Windows has no name of its own for standard output that a program would be
// given as a file to write (CON is the console, whatever standard output is).
bool is_standard_output(const std::string& host_path) {
  (void)host_path;
  return false;
}

#else

bool is_standard_output(const std::string& host_path) {
  struct stat out;
  struct stat at;
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(host_path.c_str(), &at) == 0 &&
         out.st_dev == at.st_dev && out.st_ino == at.st_ino;
}

#endif

}  // namespace tav
