// The file entry test on any line and any name width: it answers 1 or 0, the
// same each time, and a line that it takes begins the way every file entry must.

#include <string>
#include <string_view>

#include "fuzz_host.h"
#include "index/file_entry.h"

namespace {

using tav::fuzz::check;

// What every accepted line has, whatever else the rules say.
void check_accepted(std::string_view line) {
  const std::string_view head = line.substr(0, std::min(line.find('\n'), std::size_t{4}));
  check(head.size() >= 2, "a file entry has two characters before its line feed");
  const int first = static_cast<signed char>(head[0]);
  const int second = static_cast<signed char>(head[1]);
  check(first >= '0' && first <= '^', "a file entry starts with a digit, a capital or a mark");
  check(second >= '+' && second <= '_', "the second character of a file entry is in range");
  check(head != "Down" && head != "MAIN", "Down and MAIN lines are no file entries");
  const std::string_view word = line.substr(0, line.find_first_of(" \n"));
  check(word.find_first_of("*:abcdefghijklmnopqrstuvwxyz") == std::string_view::npos,
        "the name of a file entry has no lower-case letter, asterisk or colon");
  check(word.find_first_not_of("0123456789") != std::string_view::npos,
        "the name of a file entry is not all digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The name width (1 byte, taken as signed), then the line.
  tav::fuzz::InputReader input(data, size);
  const int width = input.take<std::int8_t>();
  const std::string line = input.rest();

  const int answer = tav::is_file_entry(line, width);
  check(answer == tav::kFileEntry || answer == tav::kNotFileEntry, "the answer is 1 or 0");
  check(answer == tav::is_file_entry(line, width), "the same line gets the same answer");
  if (answer == tav::kFileEntry) {
    check_accepted(line);
  }
  if (width == 0) {
    check(answer == tav::is_file_entry(line, 8), "width 0 stands for 8");
  }
  return 0;
}
