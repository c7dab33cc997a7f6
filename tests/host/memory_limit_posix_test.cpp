/*
 * Lays out small /proc and cgroup trees in a temporary directory and checks the limit that
 * memory_limit_from reads from them. Each row of the table gives the files, an optional address
 * space limit and the expected result, where nullopt means that nothing limits the process.
 */
#include "host/memory_limit_posix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "host/memory_limit.h"
#include "support/test_util.h"

namespace tav {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The least of the limits that bind the process, from a /proc and a cgroup
// tree laid out as the kernel lays them out.
TEST(MemoryLimit, IsTheLeastOfTheGroupsTheAddressSpaceAndTheAvailableMemory) {
  // 307200 kB are the 300 MiB expected below. The other lines hold different amounts, so a value
  // taken from the wrong one would show.
  const std::string meminfo =
      "MemTotal:  524288 kB\nMemFree:  100000 kB\nMemAvailable:  "
      "307200 kB\nBuffers: 1 kB\n";
  // This is 2^63 - 4096, the number cgroup v1 shows where no limit is set. It must come out as
  // nullopt, not as a huge limit.
  const std::string v1_unlimited = "9223372036854771712\n";
  struct Case {
    std::map<std::string, std::string> files;  // below the test's directory
    std::optional<std::uint64_t> address_space;
    std::optional<std::uint64_t> limit;
    const char* why;
  };
  // In the nested v2 case, for example, the process's own group says "max", the group above it
  // 104857600 (100 MiB), and the available memory is 300 MiB, so 100 MiB is the least.
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, "nothing to read: no limit"},
      {{{"proc/meminfo", meminfo}},
       std::nullopt,
       300 * kMiB,
       "a 512 MB machine's available memory"},
      {{{"proc/meminfo", meminfo}}, 20 * kMiB, 20 * kMiB, "an address space limit below it"},
      {{{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/jobs/nightly\n"},
        {"cg/jobs/nightly/memory.max", "max\n"},
        {"cg/jobs/memory.max", "104857600\n"},
        {"cg/memory.max", "max\n"}},
       std::nullopt,
       100 * kMiB,
       "cgroup v2: the limit of a group above the process's"},
      {{{"proc/self/cgroup", "0::/jobs\n"}, {"cg/jobs/memory.max", "max\n"}},
       std::nullopt,
       std::nullopt,
       "cgroup v2 without a limit"},
      {{{"proc/self/cgroup", "0::/\n"}, {"cg/memory.max", "67108864\n"}},
       std::nullopt,
       64 * kMiB,
       "cgroup v2: a container's own group, mounted as the root"},
      {{{"proc/self/cgroup", "0::/gone\n"}, {"cg/unified/gone/memory.max", "50331648\n"}},
       std::nullopt,
       48 * kMiB,
       "cgroup v2 beside v1, under unified/"},
      {{{"proc/self/cgroup", "4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n0::/\n"},
        {"cg/memory/docker/abc/memory.limit_in_bytes", "209715200\n"},
        {"cg/memory/docker/memory.limit_in_bytes", v1_unlimited},
        {"cg/memory/memory.limit_in_bytes", v1_unlimited}},
       std::nullopt,
       200 * kMiB,
       "cgroup v1: the memory controller's group"},
      {{{"proc/self/cgroup", "5:cpu,memory:/a\n"},
        {"cg/memory/a/memory.limit_in_bytes", v1_unlimited}},
       std::nullopt,
       std::nullopt,
       "cgroup v1 without a limit, the controllers joined"},
      {{{"proc/self/cgroup", "0::/../../x\n"}, {"x/memory.max", "1\n"}},
       std::nullopt,
       std::nullopt,
       "a path that would lead out of the tree is not followed"},
      {{{"proc/meminfo", "MemAvailable: lots\n"}, {"proc/self/cgroup", "garbage\n0:\n"}},
       std::nullopt,
       std::nullopt,
       "files that say nothing readable limit nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh directory for each case: a meminfo left by an earlier one would give a limit to
    // cases that expect none.
    test::TempDir dir;
    for (const auto& [path, text] : c.files) {
      test::write_file(dir / path, text);
    }
    // Both roots are passed in, so the real limits of the machine running the test stay out of
    // these files. Comparing optionals also keeps "no limit" apart from a limit of 0.
    EXPECT_EQ(c.limit, memory_limit_from(dir / "proc", dir / "cg", c.address_space));
  }
}

}  // namespace
}  // namespace tav
