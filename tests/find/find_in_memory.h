#pragma once

// tavfind run in the test's own process on a host in memory, so that a test can
// say what its streams are (a file, a terminal, the console), make them fail,
// and act as tavindex between two of its steps. Drive C: is /c, TAVDIR C:\BBS.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "find/tavfind.h"
#include "support/memory_disk.h"

namespace tav::test {

struct FindOutcome {
  FindExit exit = FindExit::Failed;
  std::string out;
  std::string err;
  int pauses = 0;  // the waits for an index and a list that were being replaced
};

class FindInMemory {
 public:
  FindInMemory();

  // Puts a file of drive C: ("BBS/tavxh.dat"), stamped `mtime_seconds`.
  void put(const std::string& relative, const std::string& bytes,
           std::int64_t mtime_seconds = 1700000000);
  std::string path(const std::string& relative) const { return "/c/" + relative; }

  // Runs tavfind with the streams shown so; `on_pause` runs at each wait.
  FindOutcome find(const std::vector<std::string>& args, ShownAs out_shown = ShownAs::Bytes,
                   ShownAs err_shown = ShownAs::Bytes,
                   const std::function<void(int attempt)>& on_pause = {}) const;

  MemoryHost host;
  Environment env;
};

}  // namespace tav::test
