// The directory configuration on any conference file and any conference
// directory lists: tavxh.dat comes out with at most 100 lines of at most 92
// characters, each ending in CR LF, the same for the same input (built again
// when the input asks for no fault and its file byte is odd), and no temporary
// file stays behind in the home directory. On the memory disk, with a fault from the input's first
// bytes: a run that fails says why and leaves the old tavxh.dat as it was; a
// run that succeeds despite a full disk or a failed rename wrote the list that
// a run without the fault writes.
//
// The input is the fault (4 bytes), then the conference file, then up to nine
// lists, separated by the line "=====": the n-th list is C:\L\n (the seeds
// name C:\L\1 and C:\L\2 on line 31 of their conference blocks).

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

constexpr std::string_view kOlderList = "an older list\r\n";

// The list written, or nullopt when the writer said it could not write it.
std::optional<std::string> build_list(const tav::fuzz::MemoryDrive& drive) {
  std::string err;
  const int result = tav::write_dir_list(drive.fs(), "C:\\BBS", &err);
  std::vector<std::string> names = drive.names_in("BBS");
  std::sort(names.begin(), names.end());
  check(names == std::vector<std::string>({"main", "tavxh.dat"}),
        "only tavxh.dat is left beside the conference file");
  std::optional<std::string> bytes = drive.get("BBS/tavxh.dat");
  check(bytes.has_value(), "tavxh.dat exists");
  if (result != tav::kDirListWritten) {
    check(result == tav::kDirListNotWritten && !err.empty(), "a list not written says why");
    check(*bytes == kOlderList, "a list not written leaves the old tavxh.dat");
    return std::nullopt;
  }
  return *bytes;
}

void put_input(const tav::fuzz::MemoryDrive& drive, const std::vector<std::string_view>& parts,
               std::vector<std::string>* files) {
  drive.put("BBS/main/cnames", parts[0]);
  files->push_back("BBS/main/cnames");
  for (std::size_t i = 1; i < parts.size() && i <= 9; ++i) {
    drive.put("L/" + std::to_string(i), parts[i]);
    files->push_back("L/" + std::to_string(i));
  }
  drive.put("BBS/tavxh.dat", kOlderList);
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
  tav::fuzz::InputReader input(data, size);
  const tav::fuzz::FaultChoice fault = tav::fuzz::take_fault(input);
  const std::string_view text = input.rest_view();
  const std::vector<std::string_view> parts = tav::fuzz::split_input(text, "\n=====\n");

  // A run builds the list once or twice: without a fault, once, and again on
  // the same drive when the fault's file byte is odd (the same input gives the
  // same list); with a read error, a short file or a file gone, once on a drive
  // with the fault; with a full disk or a failed rename, once without and once
  // with the fault, to compare the two.
  const bool compare =
      fault.fault == tav::fuzz::Fault::FullDisk || fault.fault == tav::fuzz::Fault::FailedRename;
  std::optional<std::string> first;
  if (fault.fault == tav::fuzz::Fault::None || compare) {
    std::vector<std::string> files;
    const tav::fuzz::MemoryDrive clean;
    put_input(clean, parts, &files);
    first = build_list(clean);
    check(first.has_value(), "tavxh.dat is written");
    check_list_file(*first);
    if (fault.fault == tav::fuzz::Fault::None) {
      if ((fault.which & 1) != 0) {
        clean.put("BBS/tavxh.dat", kOlderList);
        check(build_list(clean) == first, "the same input gives the same tavxh.dat");
      }
      return 0;
    }
  }
  std::vector<std::string> files;
  const tav::fuzz::MemoryDrive faulty;
  put_input(faulty, parts, &files);
  faulty.arm(fault, files, "BBS/tavxh.dat");
  const std::optional<std::string> written = build_list(faulty);
  if (written) {
    check_list_file(*written);
    if (compare) {
      check(*written == *first, "a write fault never changes the list that is written");
    }
  }
  return 0;
}
