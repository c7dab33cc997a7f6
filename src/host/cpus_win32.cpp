// The CPUs of a Windows process: its affinity mask.

#include <windows.h>

#include <bit>

#include "host/cpus.h"

namespace tav {

unsigned usable_cpus() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
  }
  // A process whose threads span processor groups has no one mask (the call
  // gives zero): it may use the CPUs of every group.
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? static_cast<unsigned>(active) : 1u;
}

}  // namespace tav
