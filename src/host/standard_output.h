#pragma once

// Whether a host path names what standard output writes to: the same file, pipe
// or terminal (/dev/stdout, /dev/fd/1, or the file that standard output was
// sent to). A program that writes its result there keeps its own messages off
// standard output, where they would land in the middle of the result.

#include <string>

namespace tav {

// false also when either cannot be looked at (nothing at the path, standard
// output closed).
bool is_standard_output(const std::string& host_path);

}  // namespace tav
