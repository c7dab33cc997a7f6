#pragma once

// Every outcome of a tavindex run, with the one line it prints on standard output.

#include <string_view>

namespace tav {

enum class ExitCode : int {
  Done = 0,            // the index run was carried out
  NoSortf = 1,         // sortf lies in no directory named in PATH
  NoTavdir = 2,        // TAVDIR is not set
  NotConfigured = 3,   // neither tavxh.dat nor main\cnames exists under TAVDIR
  IndexCurrent = 4,    // the index is current and F was not given
  IndexRunFailed = 5,  // the index could not be built; the old one is kept
};

// The message of a code, without its line feed; empty for Done. IndexRunFailed
// is followed by what failed.
std::string_view exit_message(ExitCode code);

}  // namespace tav
