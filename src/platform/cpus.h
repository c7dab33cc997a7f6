#pragma once

namespace tav {

// The number of CPUs this process may run on: its affinity mask, as taskset or
// a container's cpuset narrows it, not all the machine has (where the system
// has no such mask, the CPUs online). At least 1.
unsigned usable_cpus();

}  // namespace tav
