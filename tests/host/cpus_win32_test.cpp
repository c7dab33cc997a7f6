/*
 * Checks that usable_cpus() follows the process affinity mask as it is narrowed to one CPU and
 * then put back.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <bit>

#include "host/cpus.h"

namespace tav {
namespace {

TEST(UsableCpusOnWindows, CountsTheCpusOfTheAffinityMask) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  EXPECT_EQ(static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask))),
            usable_cpus());

  // Keeps only the lowest set bit, a CPU the process may already use: 0b1100 gives 0b0100.
  const DWORD_PTR lowest = process_mask & (~process_mask + 1);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), lowest));
  EXPECT_EQ(1u, usable_cpus());
  // The mask is process-wide, so later tests would otherwise inherit the single CPU.
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process_mask));
  EXPECT_EQ(static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask))),
            usable_cpus());
}

}  // namespace
}  // namespace tav
