// The go batch lines of any tavxh.dat line with any listing number: the number
// stays intact in every line, and every line the batch files get changes the
// drive or the directory, or ends the batch, and nothing else. A directory
// line holds only characters that COMMAND.COM and cmd.exe both take as part of
// a directory, each '%' doubled, within the 127 characters that COMMAND.COM
// reads; a directory that cannot be so written leaves its lines out, with a
// hint in printable ASCII, and its label then ends the batch.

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

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The characters that stand for themselves to every interpreter, and '%' in
// pairs, which each reads as one '%'.
bool is_plain_directory(std::string_view dir) {
  for (std::size_t i = 0; i < dir.size(); ++i) {
    const char c = dir[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%') {
      if (i + 1 == dir.size() || dir[i + 1] != '%') {
        return false;
      }
      ++i;
      continue;
    }
    if (!((byte >= 0x80 && byte != 0xFF) || is_letter(c) || (c >= '0' && c <= '9') ||
          std::string_view("\\._-$#'()@{}~+").find(c) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The listing number (4 bytes, low byte first), then the line as read.
  tav::fuzz::InputReader input(data, size);
  const std::uint32_t ref = input.take<std::uint32_t>();
  const std::string line = input.rest();

  const tav::GoEntryLines lines = tav::go_entry_lines(line, ref);
  const std::string number = std::to_string(ref & 0xFFFF);
  const std::string label = ":dir" + number + "\n";

  check(lines.bat1 == "if %1 = " + number + " goto dir" + number + "\n", "the dispatch line");
  check(starts_with(lines.bat2, label), "the bat2 block begins with its label");
  const std::string_view block = std::string_view(lines.bat2).substr(label.size());

  if (!lines.left_out.empty()) {
    check(lines.four_go.empty(), "a directory left out has no 4go.bat line");
    check(block == "goto end\n\n", "a directory left out leaves its label to end the batch");
    for (char c : lines.left_out) {
      check(c >= 0x20 && c < 0x7F, "the hint is printable ASCII");
    }
    return 0;
  }

  const std::string four_go_head = "if %1 = " + number + " cdd ";
  check(starts_with(lines.four_go, four_go_head) && count_line_feeds(lines.four_go) == 1 &&
            lines.four_go.back() == '\n',
        "the 4go.bat line is one line with its number");
  check(lines.four_go.size() - 1 <= tav::kLongestBatchLine,
        "the 4go.bat line fits a COMMAND.COM line");
  const std::string_view target =
      std::string_view(lines.four_go)
          .substr(four_go_head.size(), lines.four_go.size() - four_go_head.size() - 1);
  check(count_line_feeds(block) == 4, "the bat2 block is five lines with its label");
  if (target.empty()) {
    check(block == "\ncd \ngoto end\n\n", "an unfilled slot changes nothing");
    return 0;
  }
  check(target.size() >= 2 && is_letter(target[0]) && target[1] == ':',
        "the target begins with a drive letter and a colon");
  check(is_plain_directory(target.substr(2)), "the directory holds nothing but a directory");
  check(block == std::string(target.substr(0, 2)) + "\ncd " + std::string(target.substr(2)) +
                     "\ngoto end\n\n",
        "the bat2 block changes to the target directory of the 4go.bat line");
  return 0;
}
