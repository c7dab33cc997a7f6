#include "host/memory_limit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/test_util.h"

namespace tav {
namespace {

TEST(MemoryLimit, IsSomethingOnThisMachine) {
  // Every machine the suite runs on tells its available memory.
  const std::optional<std::uint64_t> limit = memory_limit();
  ASSERT_TRUE(limit.has_value());
  EXPECT_GT(*limit, 0u);
}

}  // namespace
}  // namespace tav
