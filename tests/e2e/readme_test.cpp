// The README's examples, run as a newcomer would run them: every `console`
// block is a shell session at the top of a fresh clone after `make`, its `$ `
// lines the commands and the other lines what they print. The `sh` blocks hold
// the setup commands, checked against what CI installs and the Makefile offers.

// The README's shell examples: POSIX hosts only (the Windows suite runs its
// `bat` blocks).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/readme_blocks.h"
#include "support/test_util.h"

namespace tav::test {
namespace {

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
    EXPECT_TRUE(block.info == "console" || block.info == "sh" || block.info == "bat")
        << "README.md:" << block.first_line
        << ": a block is `console` (run by this test), `sh`, or `bat` (run by the Windows suite)";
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
      // How long a run took differs from run to run; the README shows 0.0 s.
      static const std::regex kTook(R"( in [0-9]+\.[0-9] s$)");
      got += std::regex_replace(line, kTook, " in 0.0 s") + "\n";
    }
    EXPECT_EQ(expected, got) << "README.md:" << block->first_line;
  }
}

// The package lists of .ci/run (each "for pkg in NAME... ; do", over lines
// ending in a backslash), in order.
std::vector<std::set<std::string>> ci_package_lists() {
  std::vector<std::set<std::string>> lists;
  std::optional<std::string> ci = read_file(source_path(".ci/run"));
  for (std::size_t from = ci ? ci->find("for pkg in ") : std::string::npos;
       from != std::string::npos; from = ci->find("for pkg in ", from + 1)) {
    std::set<std::string> packages;
    for (const std::string& word :
         words(ci->substr(from + 11, ci->find("; do", from) - from - 11))) {
      if (word != "\\") {
        packages.insert(word);
      }
    }
    lists.push_back(std::move(packages));
  }
  return lists;
}

TEST(Readme, InstallLinesNameWhatCiInstalls) {
  const std::vector<std::set<std::string>> ci_lists = ci_package_lists();
  ASSERT_FALSE(ci_lists.empty()) << ".ci/run lists no packages";
  // The first line is the set-up of a fresh machine, .ci/run's first list; any
  // other (the Windows build's) is another of its lists.
  std::vector<std::set<std::string>> readme_lines;
  for (const Block& block : fenced_blocks(readme())) {
    for (const std::string& line : block.lines) {
      std::size_t at = line.find("apt-get install");
      if (at == std::string::npos) {
        continue;
      }
      std::set<std::string> packages;
      for (const std::string& word : words(line.substr(at + 15))) {
        if (word[0] != '-') {
          packages.insert(word);
        }
      }
      readme_lines.push_back(std::move(packages));
    }
  }
  ASSERT_FALSE(readme_lines.empty());
  EXPECT_EQ(ci_lists.front(), readme_lines.front());
  for (const std::set<std::string>& line : readme_lines) {
    EXPECT_NE(ci_lists.end(), std::find(ci_lists.begin(), ci_lists.end(), line))
        << "a README install line is none of .ci/run's lists";
  }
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
