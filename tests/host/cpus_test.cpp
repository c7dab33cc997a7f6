// The mask is narrowed with sched_setaffinity: POSIX hosts only.

#include "host/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "host/host_features_posix.h"

namespace tav {
namespace {

// The count follows the affinity mask, as taskset or a container's cpuset sets
// it, not the number of CPUs the machine has.
TEST(UsableCpus, CountsTheCpusOfTheAffinityMask) {
#if !defined(TAV_HAVE_AFFINITY)
  // Without an affinity mask to read, the CPUs that are online count.
  EXPECT_EQ(static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)), usable_cpus());
  GTEST_SKIP() << "this build reads no affinity mask";
#endif
  cpu_set_t saved;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
  EXPECT_EQ(static_cast<unsigned>(CPU_COUNT(&saved)), usable_cpus());

  int first = 0;
  while (!CPU_ISSET(first, &saved)) {
    ++first;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  EXPECT_EQ(1u, usable_cpus());
  ASSERT_EQ(0, sched_setaffinity(0, sizeof saved, &saved));
}

}  // namespace
}  // namespace tav
