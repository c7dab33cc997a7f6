// The go batch lines of any tavxh.dat line with any listing number: the number
// stays intact in every line, each fragment keeps its line structure, and the
// 4go.bat line and the bat2 block agree on the target directory.

#include <string>
#include <string_view>

#include "fuzz_host.h"
#include "gobatch/go_batch.h"

namespace {

using tav::fuzz::check;

std::size_t count_line_feeds(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    n += c == '\n' ? 1 : 0;
  }
  return n;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The listing number (4 bytes, low byte first), then the line as read.
  tav::fuzz::InputReader input(data, size);
  const std::uint32_t ref = input.take<std::uint32_t>();
  const std::string line = input.rest();

  const tav::GoEntryLines lines = tav::go_entry_lines(line, ref);
  const std::string number = std::to_string(ref & 0xFFFF);

  check(lines.bat1 == "if %1 = " + number + " goto dir" + number + "\n", "the dispatch line");

  const std::string four_go_head = "if %1 = " + number + " cdd ";
  check(starts_with(lines.four_go, four_go_head) && ends_with(lines.four_go, "\n") &&
            count_line_feeds(lines.four_go) == 1,
        "the 4go.bat line is one line with its number");
  const std::string_view target =
      std::string_view(lines.four_go)
          .substr(four_go_head.size(), lines.four_go.size() - four_go_head.size() - 1);
  check(target.find("  ") == std::string_view::npos, "the target directory ends before two blanks");

  const std::string label = ":dir" + number + "\n";
  check(starts_with(lines.bat2, label) && ends_with(lines.bat2, "\ngoto end\n\n") &&
            count_line_feeds(lines.bat2) == 5,
        "the bat2 block is five lines with its label");
  const std::string_view block = std::string_view(lines.bat2).substr(label.size());
  const std::string drive_line = target.empty() ? "" : std::string(1, target[0]) + ":";
  const std::string cd_line = "cd " + std::string(target.size() > 2 ? target.substr(2) : "");
  check(block == drive_line + "\n" + cd_line + "\ngoto end\n\n",
        "the bat2 block changes to the target directory of the 4go.bat line");
  return 0;
}
