// sortf's argument parser and its sort and merge, on the memory disk with a
// fault from the input's first bytes. The checks:
// - the arguments: a command line that parses reads back the same from its own
//   rendering (IN OUT /Ln /Mm [/Q]), within the bounds of each number; one that
//   does not says why;
// - the sort, with a budget of a few hundred bytes so that the runs go to
//   scratch and merge in several passes: Ok gives the input's records in memcmp
//   order, every one of them; an input whose size is no multiple of the record
//   length is refused; a fault fails the sort, saying why, with the old output
//   untouched and nothing left beside it; without a fault the sort succeeds.
//
// The input: the fault (4 bytes), the record length (1 byte: 1 to 16), the
// budget (2 bytes: 1 to 1024), the merge window (1 byte: 1 to 256), the
// command line (one line, split at blanks), then the records: as many as make
// at most 257 runs of the budget, one more than the widest merge takes, and
// the part record after them. A budget of a byte would otherwise cut four
// thousand records into as many runs and merge them in twelve passes, and the
// fuzzer, rewarded for every loop that runs longer, fills its corpus with such
// inputs; 257 runs still take several passes at a narrow window, and more than
// one at the widest.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_host.h"
#include "sortf/file_sort.h"
#include "sortf/sortf.h"

namespace {

using tav::fuzz::check;
using tav::fuzz::words;

constexpr std::size_t kMostRuns = 257;

void check_arguments(const std::vector<std::string>& args) {
  tav::SortfArgs parsed;
  std::string err;
  if (!tav::parse_sortf_args(args, &parsed, &err)) {
    check(!err.empty(), "a command line refused says why");
    return;
  }
  if (parsed.help) {
    return;
  }
  check(args.size() >= 2 && parsed.in_path == args[0] && parsed.out_path == args[1],
        "IN and OUT are the first two arguments");
  check(parsed.record_len >= 1 && parsed.record_len <= tav::kMaxRecordLen,
        "the record length is within its bounds");
  check(parsed.memory_mib >= 1 && parsed.memory_mib <= tav::kMaxMemoryMiB,
        "the memory size is within its bounds");
  std::vector<std::string> again = {parsed.in_path, parsed.out_path,
                                    "/L" + std::to_string(parsed.record_len),
                                    "/M" + std::to_string(parsed.memory_mib)};
  if (parsed.quiet) {
    again.push_back("/Q");
  }
  tav::SortfArgs reread;
  check(tav::parse_sortf_args(again, &reread, &err),
        [&] { return "the rendering parses: " + err; });
  check(reread.in_path == parsed.in_path && reread.out_path == parsed.out_path &&
            reread.record_len == parsed.record_len && reread.memory_mib == parsed.memory_mib &&
            reread.quiet == parsed.quiet && !reread.help,
        "the rendering reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::fuzz::InputReader input(data, size);
  const tav::fuzz::FaultChoice fault = tav::fuzz::take_fault(input);
  const std::size_t record_len = input.take<std::uint8_t>() % 16 + 1;
  const std::uint64_t budget = input.take<std::uint16_t>() % 1024 + 1;
  const std::uint64_t window = input.take<std::uint8_t>() + 1u;
  const std::string text = input.rest();
  const std::size_t line_end = std::min(text.find('\n'), text.size());
  check_arguments(words(std::string_view(text).substr(0, line_end)));
  std::string records = text.substr(std::min(line_end + 1, text.size()));
  // The sort's runs hold half the budget each, one record at least.
  const std::size_t run_records = std::max<std::size_t>(1, budget / 2 / record_len);
  const std::size_t most_bytes = kMostRuns * run_records * record_len;
  if (records.size() > most_bytes) {
    records.erase(most_bytes, records.size() - most_bytes - records.size() % record_len);
  }

  const tav::fuzz::MemoryDrive drive;
  const std::string old_output = "the old output";
  drive.put("IN", records);
  drive.put("OUT", old_output);
  drive.arm(fault, {"IN"}, "OUT");
  const std::string in_bytes = drive.get("IN").value_or("");  // perhaps cut

  const tav::DosFs& fs = drive.fs();
  tav::SortJob job;
  job.fs = &fs;
  job.in_path = "C:\\IN";
  job.out_path = "C:\\OUT";
  job.record_len = record_len;
  job.memory_bytes = budget;
  job.merge_window_bytes = window;
  tav::SortReport report;
  std::string err;
  const tav::SortStatus status = tav::sort_file(job, &report, &err);

  std::vector<std::string> left = drive.files_below("");
  std::sort(left.begin(), left.end());
  if (fault.fault != tav::fuzz::Fault::Vanished) {
    check(left == std::vector<std::string>({"IN", "OUT"}), "nothing is left beside the output");
  }
  if (status != tav::SortStatus::Ok) {
    check(!err.empty(), "a sort that fails says why");
    check(drive.get("OUT") == old_output, "a sort that fails keeps the old output");
    if (in_bytes.size() % record_len != 0) {
      return 0;
    }
    check(fault.fault != tav::fuzz::Fault::None,
          [&] { return "a sort without a fault succeeds: " + err; });
    return 0;
  }
  check(in_bytes.size() % record_len == 0, "a part record is refused");
  std::vector<std::string_view> expected;
  expected.reserve(in_bytes.size() / record_len);
  for (std::size_t at = 0; at < in_bytes.size(); at += record_len) {
    expected.push_back(std::string_view(in_bytes).substr(at, record_len));
  }
  // In memcmp order, by a loop of our own: a call of memcmp would go through
  // the sanitizer's and libFuzzer's hooks for every comparison of the sort.
  std::sort(expected.begin(), expected.end(), [](std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      const auto x = static_cast<unsigned char>(a[i]);
      const auto y = static_cast<unsigned char>(b[i]);
      if (x != y) {
        return x < y;
      }
    }
    return false;
  });
  std::string sorted;
  sorted.reserve(in_bytes.size());
  for (std::string_view record : expected) {
    sorted += record;
  }
  check(report.record_count == expected.size(), "the report counts the records");
  check(drive.get("OUT") == sorted, "the output is the input's records in order");
  return 0;
}
