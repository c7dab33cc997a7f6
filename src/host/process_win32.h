#pragma once

// The parts of the Windows runner that its tests look at: how the command line
// is made, and how long a stopped child is given.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tav {

// The command line that starts `program` with `args`, as the MS C runtime
// (ProgramArguments reads its parse) and CommandLineToArgvW take it apart again: the program path
// in quotes, then each argument, quoted when it is empty or holds a blank, a tab, a line break or a
// quote, with a quote inside as \" and the backslashes before a quote (or the
// closing one) doubled. `program` (a host path) and `args` are CP437 bytes,
// each made into UTF-16 by the CP437 table (cp437_to_utf16). nullopt, with
// *err saying why, when a text cannot be carried: a path that holds a quote,
// an argument with a NUL byte, or a line longer than the 32766 characters (and
// closing NUL) that Windows takes.
std::optional<std::wstring> windows_command_line(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::string* err);

// How long a child that a stop (the run's `signal`) ends may take to end by
// itself before it is ended: none after the console's close, a logoff or a
// shutdown (SIGTERM), which leave the whole run a few seconds; a little while
// after Ctrl-C or Ctrl-Break, which the child is then sent.
std::chrono::milliseconds child_stop_grace(int signal);

}  // namespace tav
