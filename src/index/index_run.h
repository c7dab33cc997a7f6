#pragma once

// The index run: every listing named in tavxh.dat is scanned in order, the
// records go to xh.tmp, sortf sorts them into $$temp, $$temp is checked (in order,
// the same records) and renamed over xh.xdb. xh.xdb is at every moment the
// previous complete index or the new one. A changed directory list waits in
// tavxh.new: the run reads it from there, and it replaces tavxh.dat right after
// the new index replaced xh.xdb, so the index and the list it numbers change
// together; a failed run removes it and keeps both old files.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_fs.h"
#include "host/process.h"
#include "index/parallel_scan.h"
#include "support/go_batch_sink.h"
#include "support/progress.h"

namespace tav {

struct IndexRunOptions {
  bool opt_text = false;  // also write xh.txt
};

// Where the run reads the directory list from.
enum class ListSource {
  Current,  // tavxh.dat
  Staged,   // tavxh.new, which replaces tavxh.dat once the index is in place
};

struct IndexRunResult {
  bool ok = false;
  std::string failure;                 // what failed, one line, when !ok
  std::vector<std::string> warnings;   // failures that do not fail the run (go batch)
  std::uint64_t found_count = 0;       // file entries found
  std::uint32_t listings_read = 0;     // listings that opened
  std::uint32_t listings_skipped = 0;  // lines naming a listing that did not open
  bool interrupted = false;            // a stop, or a Ctrl-C that ended the sort
};

struct IndexRunContext {
  const DosFs& fs;
  std::string_view home_dir;  // TAVDIR as given; paths are home_dir + "\name"
  IndexRunOptions options;
  ListSource list_source;
  ProgramRunner& runner;      // runs sortf
  std::string sortf_program;  // host path of sortf
  Progress& progress;
  GoBatchSink* go = nullptr;  // null without the G option
  // Seconds since 1970 now; null: the system clock. The new index is stamped with
  // the time its scan began, so that a listing changed during the run still
  // makes it out of date.
  std::function<std::int64_t()> unix_now = nullptr;
  // Asked between listings, every few thousand lines and around the sort: true
  // ends the run, with every temporary removed. Empty: never.
  StopCheck stop = nullptr;
  // Threads that scan the listings side by side. 0: decided here: once the
  // listings scanned show a host large enough to gain from them, as many as the
  // usable CPUs (at most kMaxScanThreads); 1: every listing on the run's own
  // thread; n: n threads from the first listing on.
  unsigned scan_threads = 0;
  // Where large listings are cut into parts that the threads scan side by side;
  // a listing as large as that takes the threads whatever came before it.
  ListingCuts listing_cuts = ListingCuts{};
};

inline constexpr unsigned kMaxScanThreads = 8;

IndexRunResult build_index(const IndexRunContext& ctx);

}  // namespace tav
