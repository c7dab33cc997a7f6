#pragma once

// tavfind, the reader of the index: looks file names up in xh.xdb and prints
// their entry lines as they stand in the listings.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "dos/dos_fs.h"
#include "find/display_text.h"
#include "host/environment.h"
#include "host/std_stream.h"

namespace tav {

// Exit codes, as grep's.
enum class FindExit : int {
  Found = 0,         // something matched; with --stale: the index is current
  NothingFound = 1,  // nothing matched; with --stale: the index is out of date
  Failed = 2,        // an error, told in one line on `err`; or the output could not be written
  // A stop (FindStreams::stop) ended the search: what was found before it is
  // written out. tavfind ends then by the signal that stopped it, as tavindex
  // does; this value is never an exit status of its own.
  Interrupted = 3,
};

// Where tavfind writes, and what it waits with.
struct FindStreams {
  FindStreams(std::ostream& out_stream, std::ostream& err_stream)
      : out(out_stream), err(err_stream) {}

  std::ostream& out;  // matches
  std::ostream& err;  // problems
  // How the host's bytes (entry lines, paths, names) show on each.
  ShownAs out_shown = ShownAs::Bytes;
  ShownAs err_shown = ShownAs::Bytes;
  // The errno of the write that failed `out` (0 when not known); may be empty.
  std::function<int()> out_error;
  // Asked while a search runs; true: it stops (a signal came). Empty: never.
  std::function<bool()> stop;
  // The threads that read the listings side by side (0: as many as the index
  // run would take).
  unsigned threads = 0;
  // Waits before the `attempt`-th look (from 2) at an index and a list that were
  // being replaced; empty: a short sleep that grows with each attempt.
  std::function<void(int attempt)> pause;
};

// The whole program over the given arguments (without the program name),
// environment and file system.
FindExit run_tavfind(const std::vector<std::string>& args, const Environment& env, const DosFs& fs,
                     const FindStreams& streams);
// The same with the host's bytes shown as they are on both streams.
FindExit run_tavfind(const std::vector<std::string>& args, const Environment& env, const DosFs& fs,
                     std::ostream& out, std::ostream& err);

// main() of tavfind: the process's arguments, environment and streams.
int tavfind_main(int argc, char** argv);

}  // namespace tav
