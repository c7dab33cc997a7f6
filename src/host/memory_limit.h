#pragma once

// How much memory this process may have: the least of the limits that bind it.
// On Linux those are the memory limit of its control group (cgroup v2's
// memory.max, v1's memory.limit_in_bytes, of its own group and the groups
// above it), the address space that its limit (ulimit -v) leaves, and the
// memory that the machine has available (MemAvailable: free memory and the
// page cache that can be given back). Elsewhere on POSIX, the address space
// limit only. On Windows, the memory limits of the job object the process
// runs in, the physical memory available and the address space left.
//
// A program sizes its buffers by it, so that on a small machine, or in a
// group with a limit, it works within the memory there is instead of being
// ended by the system when it takes more.

#include <cstdint>
#include <optional>

namespace tav {

// Bytes; nullopt when nothing that can be read limits the process.
std::optional<std::uint64_t> memory_limit();

}  // namespace tav
