/*
 * Cuts Markdown into its fenced blocks and loads the README; trouble is a non-fatal test failure,
 * so callers still get a result.
 */
#include "e2e/readme_blocks.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_util.h"

namespace tav::test {

std::vector<Block> fenced_blocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  bool inside = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    // The same prefix opens and closes a block, so an indented fence counts as ordinary text.
    if (line.rfind("```", 0) == 0) {
      if (!inside) {
        blocks.push_back({line.substr(3), {}, number});
      }
      inside = !inside;
    } else if (inside) {
      blocks.back().lines.push_back(line);
    }
  }
  EXPECT_FALSE(inside) << "a fence is not closed";
  return blocks;
}

std::string readme() {
  std::optional<std::string> text = read_file(source_path("README.md"));
  EXPECT_TRUE(text.has_value()) << "no README.md";
  // An unreadable README becomes empty text, which gives no blocks.
  return text.value_or("");
}

}  // namespace tav::test
