#include "host/program_arguments.h"

namespace tav {

// main's argv is the command line, byte for byte.
std::vector<std::string> host_command_line_words() { return {}; }

}  // namespace tav
