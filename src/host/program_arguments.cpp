#include "host/program_arguments.h"

namespace tav {

ProgramArguments::ProgramArguments(int argc, char** argv) : texts_(host_command_line_words()) {
  if (texts_.empty()) {  // main's argv is the command line
    for (int i = 0; i < argc; ++i) {
      texts_.emplace_back(argv[i]);
    }
  }
  for (std::string& text : texts_) {
    pointers_.push_back(text.data());
  }
  pointers_.push_back(nullptr);
}

}  // namespace tav
