#pragma once

// tavfind, the reader of the index: looks file names up in xh.xdb and prints
// their entry lines as they stand in the listings.

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/dos_fs.h"
#include "platform/environment.h"

namespace tav {

// Exit codes, as grep's.
enum class FindExit : int {
  Found = 0,         // something matched; with --stale: the index is current
  NothingFound = 1,  // nothing matched; with --stale: the index is out of date
  Failed = 2,        // an error, told in one line on `err`
};

// The whole program over the given arguments (without the program name),
// environment and file system; matches go to `out`, problems to `err`.
FindExit run_tavfind(const std::vector<std::string>& args, const Environment& env, const DosFs& fs,
                     std::ostream& out, std::ostream& err);

// main() of tavfind: the process's arguments, environment and streams.
int tavfind_main(int argc, char** argv);

}  // namespace tav
