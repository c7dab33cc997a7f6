#include "sortf/sortf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "dos/dos_fs.h"
#include "host/environment.h"
#include "host/memory_limit.h"
#include "host/signals.h"
#include "host/standard_output.h"
#include "sortf/file_sort.h"
#include "sortf/record_sort.h"

#ifndef TAV_VERSION
#define TAV_VERSION "unknown"
#endif

namespace tav {
namespace {

enum class SortfExit { Ok = 0, Usage = 2, Input = 3, Output = 4, NoMemory = 5 };

constexpr std::string_view kUsage =
    "Usage: sortf IN OUT /Ln [/Mm] [/Q]\n"
    "Sorts the n-byte records of IN into OUT, in ascending order of their bytes\n"
    "(unsigned, over the whole record). OUT is replaced only when all went well;\n"
    "it may be IN.\n"
    "\n"
    "  IN, OUT  DOS paths; TAVDRIVE_X=/host/dir maps drive X:\n"
    "  /Ln      record length in bytes (required)\n"
    "  /Mm      memory for the sort in MiB (default 256, at most three quarters\n"
    "           of what the process may have); a larger input is sorted in runs,\n"
    "           kept in temporary files beside OUT, and merged\n"
    "  /Q       quiet: write nothing but errors\n"
    "  --version  print the version\n"
    "Options begin with / or - and a letter in either case.\n"
    "\n"
    "Exit codes: 0 sorted, 2 bad command line, 3 input unreadable or its size not\n"
    "a multiple of n, 4 output not written (a full disk among others), 5 not\n"
    "enough memory.\n";

bool is_help(std::string_view arg) { return arg == "--help" || arg == "/?" || arg == "-?"; }

// Decimal digits only, from `min` to `max`.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t min,
                                          std::uint64_t max) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > max) {
      return std::nullopt;
    }
  }
  if (value < min) {
    return std::nullopt;
  }
  return value;
}

int report_failure(SortfExit code, const std::string& what) {
  std::fprintf(stderr, "sortf: %s\n", what.c_str());
  return static_cast<int>(code);
}

SortfExit exit_for(SortStatus status) {
  switch (status) {
    case SortStatus::Ok:
    case SortStatus::Interrupted:
      return SortfExit::Ok;
    case SortStatus::InputFailed:
    case SortStatus::BadInputSize:
      return SortfExit::Input;
    case SortStatus::OutputFailed:
      return SortfExit::Output;
    case SortStatus::NoMemory:
      return SortfExit::NoMemory;
  }
  return SortfExit::Output;
}

}  // namespace

bool parse_sortf_args(const std::vector<std::string>& args, SortfArgs* out, std::string* err) {
  *out = SortfArgs{};
  for (const std::string& arg : args) {
    if (is_help(arg)) {
      out->help = true;
      return true;
    }
  }
  if (args.size() < 2) {
    *err = "expected IN OUT /Ln [/Mm] [/Q] (sortf --help tells more)";
    return false;
  }
  out->in_path = args[0];
  out->out_path = args[1];
  bool has_length = false;
  // Paths come first because a host path begins with / as an option does.
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) {
      *err = "unexpected argument \"" + arg + "\": options begin with / or -";
      return false;
    }
    std::string_view value = std::string_view(arg).substr(2);
    switch (arg[1]) {
      case 'L':
      case 'l': {
        std::optional<std::uint64_t> n = parse_number(value, 1, kMaxRecordLen);
        if (!n) {
          *err = "bad record length in " + arg + ": give 1 to " + std::to_string(kMaxRecordLen);
          return false;
        }
        out->record_len = static_cast<std::size_t>(*n);
        has_length = true;
        break;
      }
      case 'M':
      case 'm': {
        std::optional<std::uint64_t> mib = parse_number(value, 1, kMaxMemoryMiB);
        if (!mib) {
          *err = "bad memory size in " + arg + ": give 1 to " + std::to_string(kMaxMemoryMiB) +
                 " (MiB)";
          return false;
        }
        out->memory_mib = *mib;
        break;
      }
      case 'Q':
      case 'q':
        if (!value.empty()) {
          *err = "unknown option " + arg;
          return false;
        }
        out->quiet = true;
        break;
      default:
        *err = "unknown option " + arg;
        return false;
    }
  }
  if (!has_length) {
    *err = "the record length is missing: give /Ln";
    return false;
  }
  return true;
}

namespace {

int sortf_run(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // As --help does, --version answers whatever else the command line holds.
  if (std::find(args.begin(), args.end(), "--version") != args.end() &&
      std::none_of(args.begin(), args.end(), is_help)) {
    std::fputs("sortf " TAV_VERSION "\n", stdout);
    return static_cast<int>(SortfExit::Ok);
  }
  SortfArgs parsed;
  std::string err;
  if (!parse_sortf_args(args, &parsed, &err)) {
    return report_failure(SortfExit::Usage, err);
  }
  if (parsed.help) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return static_cast<int>(SortfExit::Ok);
  }

  install_interrupt_handlers();
  const DosFs fs =
      DosFs::for_process(Environment::from_process(), [] { return interrupt_signal() != 0; });
  SortJob job;
  job.fs = &fs;
  job.in_path = parsed.in_path;
  job.out_path = parsed.out_path;
  job.record_len = parsed.record_len;
  // What the process may have bounds what it asks for: past it the input is
  // merged from runs, where more buffers would have the system end the sort.
  job.memory_bytes = sort_budget(parsed.memory_mib << 20, memory_limit());
  job.stop = [] { return interrupt_signal() != 0; };

  // Records written where standard output goes (/dev/stdout, a pipe, a
  // terminal): the count would land among them.
  const std::optional<std::string> host_out = fs.to_host(parsed.out_path);
  const bool out_is_stdout = host_out && is_standard_output(*host_out);

  SortReport report;
  SortStatus status = sort_file(job, &report, &err);
  if (status == SortStatus::Interrupted) {
    // Whatever signal ended the run: the handlers note every one that ends a
    // process and can be caught.
    end_by_signal(interrupt_signal());
  }
  if (status != SortStatus::Ok) {
    return report_failure(exit_for(status), err);
  }
  if (!parsed.quiet && !out_is_stdout) {
    std::printf("sorted %llu records\n", static_cast<unsigned long long>(report.record_count));
    // The records are in place; the message that says so could not be given.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      return report_failure(SortfExit::Output,
                            std::string("standard output cannot be written (") +
                                (errno != 0 ? std::strerror(errno) : "a write failed") +
                                "); the output was sorted");
    }
  }
  return static_cast<int>(SortfExit::Ok);
}

}  // namespace

int sortf_main(int argc, char** argv) {
  try {
    return sortf_run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The sort's own buffers are taken care of where they are asked for; this
    // is memory that ran out anywhere else. Nothing that was made is left.
    std::fputs("sortf: not enough memory\n", stderr);
    return static_cast<int>(SortfExit::NoMemory);
  }
}

}  // namespace tav
