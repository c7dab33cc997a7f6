#pragma once

// Work shared by the sort's threads: part(0) to part(parts - 1) run side by
// side, part(0) on the calling thread. Internal to the sort.

#include <system_error>
#include <thread>
#include <vector>

namespace tav::sort_detail {

// Runs part(0) to part(parts - 1) side by side and returns when all are done.
// A part whose thread cannot be started runs here, after part(0).
template <class Part>
void run_side_by_side(unsigned parts, const Part& part) {
  std::vector<std::thread> helpers;
  unsigned started = 1;
  for (; started < parts; ++started) {
    try {
      helpers.emplace_back([&part, started] { part(started); });
    } catch (const std::system_error&) {
      break;
    }
  }
  part(0);
  for (unsigned i = started; i < parts; ++i) {
    part(i);
  }
  for (std::thread& helper : helpers) {
    helper.join();
  }
}

}  // namespace tav::sort_detail
