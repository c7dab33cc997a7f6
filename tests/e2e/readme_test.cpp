// The README's examples, run as a newcomer would run them: every `console`
// block is a shell session at the top of a fresh clone after `make`, its `$ `
// lines the commands and the other lines what they print. The `sh` blocks hold
// the setup commands, checked against what CI installs and the Makefile offers.

// The README's shell examples: POSIX hosts only.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace tav::test {
namespace {

struct Block {
  std::string info;                // what follows the opening ```
  std::vector<std::string> lines;  // the lines between the fences
  int first_line = 0;              // line number of the opening fence
};

std::vector<Block> fenced_blocks(const std::string& markdown) {
  std::vector<Block> blocks;
  std::istringstream in(markdown);
  bool inside = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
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
  return text.value_or("");
}

// The words of a text, split at blanks.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    out.push_back(word);
  }
  return out;
}

TEST(Readme, EveryBlockIsASessionOrSetupCommands) {
  std::vector<Block> blocks = fenced_blocks(readme());
  int sessions = 0;
  for (const Block& block : blocks) {
    EXPECT_TRUE(block.info == "console" || block.info == "sh")
        << "README.md:" << block.first_line << ": a block is `console` (run by this test) or `sh`";
    sessions += block.info == "console" ? 1 : 0;
  }
  EXPECT_GT(sessions, 0);
}

TEST(Readme, ConsoleExamplesPrintWhatTheyShowOnACopyOfTheSampleHost) {
  // A fresh clone after `make`: the sample host, and build/bin with the programs.
  TempDir clone;
  make_dirs(clone / "examples");
  copy_tree(source_path("examples/host"), clone / "examples/host");
  make_dirs(clone / "build");
  std::filesystem::create_directory_symlink(TAV_BIN_DIR, clone / "build/bin");

  // One shell for all blocks, as the README's "in the same shell" says; a line
  // after each block tells where its output ends.
  const std::string kEnd = "--- end of block ---";
  std::string script = "set -e\nexec 2>&1\n";
  const std::vector<Block> blocks = fenced_blocks(readme());
  std::vector<const Block*> sessions;
  for (const Block& block : blocks) {
    if (block.info != "console") {
      continue;
    }
    sessions.push_back(&block);
    for (const std::string& line : block.lines) {
      if (line.rfind("$ ", 0) == 0) {
        script += line.substr(2) + "\n";
      }
    }
    script += "echo '" + kEnd + "'\n";
  }
  ASSERT_FALSE(sessions.empty());

  RunResult r = run_program({"/bin/sh",
                             {"-c", script},
                             {{"PATH", "/usr/bin:/bin"}, {"HOME", clone.path()}},
                             clone.path()});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
  std::istringstream printed(r.out);
  for (const Block* block : sessions) {
    std::string expected;
    for (const std::string& line : block->lines) {
      if (line.rfind("$ ", 0) != 0) {
        expected += line + "\n";
      }
    }
    std::string got;
    for (std::string line; std::getline(printed, line) && line != kEnd;) {
      got += line + "\n";
    }
    EXPECT_EQ(expected, got) << "README.md:" << block->first_line;
  }
}

TEST(Readme, InstallLineNamesWhatCiInstalls) {
  std::optional<std::string> ci = read_file(source_path(".ci/run"));
  ASSERT_TRUE(ci.has_value());
  // .ci/run: for pkg in NAME... ; do (over lines ending in a backslash).
  std::size_t from = ci->find("for pkg in ");
  ASSERT_NE(std::string::npos, from) << ".ci/run lists no packages";
  std::string list = ci->substr(from + 11, ci->find("; do", from) - from - 11);
  std::set<std::string> ci_packages;
  for (const std::string& word : words(list)) {
    if (word != "\\") {
      ci_packages.insert(word);
    }
  }

  std::set<std::string> readme_packages;
  int install_lines = 0;
  for (const Block& block : fenced_blocks(readme())) {
    for (const std::string& line : block.lines) {
      std::size_t at = line.find("apt-get install");
      if (at == std::string::npos) {
        continue;
      }
      ++install_lines;
      for (const std::string& word : words(line.substr(at + 15))) {
        if (word[0] != '-') {
          readme_packages.insert(word);
        }
      }
    }
  }
  EXPECT_EQ(1, install_lines);
  EXPECT_EQ(ci_packages, readme_packages);
}

TEST(Readme, SetupCommandsNameMakeTargetsThatExist) {
  std::optional<std::string> makefile = read_file(source_path("Makefile"));
  ASSERT_TRUE(makefile.has_value());
  std::set<std::string> targets;
  std::istringstream lines(*makefile);
  for (std::string line; std::getline(lines, line);) {
    std::size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0 && line[0] != '\t' && line[0] != '#' &&
        line.find('=') == std::string::npos) {
      targets.insert(line.substr(0, colon));
    }
  }
  for (const Block& block : fenced_blocks(readme())) {
    if (block.info != "sh") {
      continue;
    }
    for (const std::string& line : block.lines) {
      std::vector<std::string> command = words(line.substr(0, line.find('#')));
      if (command.empty() || command[0] != "make") {
        continue;
      }
      for (std::size_t i = 1; i < command.size(); ++i) {
        if (command[i].find('=') == std::string::npos) {
          EXPECT_EQ(1u, targets.count(command[i]))
              << "README.md:" << block.first_line << ": no make target " << command[i];
        }
      }
    }
  }
}

}  // namespace
}  // namespace tav::test

#endif  // !defined(_WIN32)
