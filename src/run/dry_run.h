#pragma once

// tavindex --dry-run: what a run would do, with nothing written at all (no
// lock, no confdl.dat, no temporary): whether it would rebuild and why, the
// directory list it would read, each listing with its entries or the reason it
// would be skipped, and the count of entries.

#include <string>
#include <string_view>

#include "dos/dos_fs.h"

namespace tav {

struct DryRunReport {
  bool would_build = false;  // false: the index is current, and a run would end with 4
  std::string text;          // the lines to print, each ending in a line feed
};

// `forced`: /F was given. `stop` ends the count midway (the report then says so).
DryRunReport dry_run(const DosFs& fs, std::string_view home_dir, bool forced,
                     const StopCheck& stop);

}  // namespace tav
