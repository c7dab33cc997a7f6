// How much memory the process may have, on Windows: the memory limits of its
// job object, the physical memory available and the address space left.

#include <windows.h>

#include <cstdint>
#include <optional>

#include "host/memory_limit.h"

namespace tav {
namespace {

void take_least(std::optional<std::uint64_t>* least, std::uint64_t limit) {
  if (!*least || limit < **least) {
    *least = limit;
  }
}

}  // namespace

std::optional<std::uint64_t> memory_limit() {
  std::optional<std::uint64_t> least;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status)) {
    take_least(&least, status.ullAvailPhys);
    take_least(&least, status.ullAvailVirtual);
  }
  // The job object the process runs in, if any (NULL: its own).
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                nullptr)) {
    if ((job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
      take_least(&least, job.ProcessMemoryLimit);
    }
    if ((job.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) {
      take_least(&least, job.JobMemoryLimit);
    }
  }
  return least;
}

}  // namespace tav
