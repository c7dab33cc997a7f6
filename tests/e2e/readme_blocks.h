#pragma once

// The fenced blocks of the README, for the tests that run its examples.

#include <string>
#include <vector>

namespace tav::test {

struct Block {
  std::string info;                // what follows the opening ```
  std::vector<std::string> lines;  // the lines between the fences
  int first_line = 0;              // line number of the opening fence
};

std::vector<Block> fenced_blocks(const std::string& markdown);

// The README's text (a test failure when it cannot be read).
std::string readme();

}  // namespace tav::test
