#pragma once

// The sort utility: `sortf IN OUT /Ln [/Mm] [/Q]` sorts the n-byte records of IN
// into OUT (see record_sort.h for the order). IN and OUT are DOS paths; options
// begin with / or - and a letter in either case.
//
// Exit codes: 0 sorted (also for --help and /?), 2 a bad command line, 3 the
// input cannot be read or its size is not a multiple of n, 4 the output or a
// scratch file cannot be written, 5 not enough memory (not even for the buffers
// of the least budget). Stopped by a signal that ends a program and can be
// caught (SIGINT, SIGTERM, SIGHUP among them), also while it waits on a pipe,
// it removes what it created and ends by that signal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tav {

inline constexpr std::size_t kMaxRecordLen = std::size_t{1} << 30;
inline constexpr std::uint64_t kMaxMemoryMiB = std::uint64_t{1} << 20;

struct SortfArgs {
  std::string in_path;  // DOS paths as given
  std::string out_path;
  std::size_t record_len = 0;
  std::uint64_t memory_mib = 256;
  bool quiet = false;
  bool help = false;  // --help or /?: everything else is ignored
};

// Reads the arguments after the program name. false: *err says what is wrong.
bool parse_sortf_args(const std::vector<std::string>& args, SortfArgs* out, std::string* err);

// The program: returns the process exit code.
int sortf_main(int argc, char** argv);

}  // namespace tav
