#pragma once

// The POSIX half of memory_limit(), open to a test: the limits read from
// a /proc and a cgroup tree given by their places.

#include <cstdint>
#include <optional>
#include <string>

namespace tav {

// The same from the given places (the process's own are "/proc" and
// "/sys/fs/cgroup"), with the address space that the process's limit leaves
// given by the caller (nullopt: no limit).
std::optional<std::uint64_t> memory_limit_from(const std::string& proc_dir,
                                               const std::string& cgroup_dir,
                                               std::optional<std::uint64_t> address_space_left);

}  // namespace tav
