// The directory configuration on any conference file and any conference
// directory lists: tavxh.dat comes out with at most 100 lines of at most 92
// characters, each ending in CR LF, the same for the same input, and no
// temporary file stays behind in the home directory.
//
// The input is the conference file, then up to nine lists, separated by the line
// "=====": the n-th list is C:\L\n (the seeds name C:\L\1 and C:\L\2 on line 31
// of their conference blocks).

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/dir_list.h"
#include "fuzz_host.h"

namespace {

using tav::fuzz::check;

constexpr std::size_t kMaxLines = 100;
constexpr std::size_t kMaxLineChars = 92;

std::string build_list(const tav::fuzz::ScratchDrive& drive, const tav::DosFs& fs) {
  std::string err;
  const int result = tav::write_dir_list(fs, "C:\\BBS", &err);
  check(result == tav::kDirListWritten, "tavxh.dat is written: " + err);
  std::optional<std::string> bytes = drive.get("BBS/tavxh.dat");
  check(bytes.has_value(), "tavxh.dat exists");
  std::vector<std::string> names = drive.names_in("BBS");
  std::sort(names.begin(), names.end());
  check(names == std::vector<std::string>({"main", "tavxh.dat"}),
        "only tavxh.dat is left beside the conference file");
  return *bytes;
}

void check_list_file(std::string_view bytes) {
  check(bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n", "tavxh.dat ends with CR LF");
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", start);
    check(end != std::string_view::npos, "every line ends with CR LF");
    const std::string_view line = bytes.substr(start, end - start);
    check(line.size() <= kMaxLineChars, "a line of tavxh.dat holds at most 92 characters");
    check(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos,
          "a line of tavxh.dat holds no line end and no NUL");
    ++lines;
    start = end + 2;
  }
  check(lines >= 1 && lines <= kMaxLines, "tavxh.dat holds 1 to 100 lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tav::fuzz::ScratchDrive drive;
  static const tav::DosFs fs = drive.fs();
  const std::vector<std::string_view> parts = tav::fuzz::split_input(
      std::string_view(reinterpret_cast<const char*>(data), size), "\n=====\n");

  drive.clear();
  drive.put("BBS/main/cnames", parts[0]);
  for (std::size_t i = 1; i < parts.size() && i <= 9; ++i) {
    drive.put("L/" + std::to_string(i), parts[i]);
  }
  const std::string first = build_list(drive, fs);
  check_list_file(first);
  drive.put("BBS/tavxh.dat", "an older list\r\n");
  check(build_list(drive, fs) == first, "the same input gives the same tavxh.dat");
  return 0;
}
