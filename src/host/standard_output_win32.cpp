#include "host/standard_output.h"

namespace tav {

// Windows has no name of its own for standard output that a program would be
// given as a file to write (CON is the console, whatever standard output is).
bool is_standard_output(const std::string& host_path) {
  (void)host_path;
  return false;
}

}  // namespace tav
