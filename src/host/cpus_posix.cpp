/*
 * Takes the CPU count from one system source chosen at build time, falling back to the standard
 * library when that fails.
 */
#include <unistd.h>

#include "host/cpus.h"
#include "host/host_features_posix.h"
#if defined(TAV_HAVE_AFFINITY)
#include <sched.h>
#endif

#include <algorithm>
#include <thread>

namespace tav {

unsigned usable_cpus() {
#if defined(TAV_HAVE_AFFINITY)
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 asks for the calling thread's mask; a kernel mask wider than cpu_set_t fails with
  // EINVAL.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return static_cast<unsigned>(count);
    }
  }
#else
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) {
    return static_cast<unsigned>(online);
  }
#endif
  // hardware_concurrency() may return 0 for unknown, which becomes 1 here.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace tav
