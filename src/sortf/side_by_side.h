#pragma once

// Work shared by the sort's threads: part(0) to part(parts - 1) run side by
// side, part(0) on the calling thread. Internal to the sort.

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tav::sort_detail {

// Runs part(0) to part(parts - 1) side by side and returns when all are done.
// A part whose thread cannot be started runs here, after part(0). An exception
// of any part (memory that ran out) is thrown here once every thread has ended,
// the first one that came; the parts themselves see to it that the others are
// not left waiting for the one that failed.
template <class Part>
void run_side_by_side(unsigned parts, const Part& part) {
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto run = [&](unsigned i) {
    try {
      part(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) {
        failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  unsigned started = 1;
  try {
    helpers.reserve(parts > 0 ? parts - 1 : 0);
    for (; started < parts; ++started) {
      helpers.emplace_back([&run, started] { run(started); });
    }
  } catch (...) {
    // No thread (or no memory for one): the rest runs here.
  }
  run(0);
  for (unsigned i = started; i < parts; ++i) {
    run(i);
  }
  for (std::thread& helper : helpers) {
    helper.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

}  // namespace tav::sort_detail
