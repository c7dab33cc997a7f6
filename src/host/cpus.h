#pragma once

namespace tav {

// The number of CPUs this process may run on: its affinity mask, as taskset or
// a container's cpuset narrows it (on Windows, `start /affinity` or a job), not
// all the machine has (where the system has no such mask, the CPUs online; on
// Windows, for a process that spans processor groups, the CPUs of them all).
// At least 1.
unsigned usable_cpus();

}  // namespace tav
