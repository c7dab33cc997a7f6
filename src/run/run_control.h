#pragma once

#include <string>
#include <vector>

namespace tav {

struct RunOptions {
  bool opt_text = false;   // t: also write xh.txt
  bool opt_go = false;     // g: write go.bat and 4go.bat
  bool opt_force = false;  // f: rebuild even when the index is current
};

// Each argument's second character, compared without regard to case with t, g
// and f; the first character is not looked at (/t, -T and xt are alike) and
// everything else is ignored without a word.
RunOptions read_options(const std::vector<std::string>& args);

// The whole program: returns the process exit code.
int tavindex_main(int argc, char** argv);

}  // namespace tav
