#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "host/file_map.h"
#include "host/host_features_posix.h"

namespace tav {
namespace {

// The mappings that the SIGBUS handler knows, in a fixed table that it reads
// without a lock: a slot is claimed (Claimed), filled, then made Live; it is
// made Claimed again before its mapping goes, so that the handler never looks
// at a range that is being unmapped. tavfind holds a few hundred listings at
// most; past this many at once a listing is read instead.
constexpr int kSlots = 1024;
enum SlotState : int { kFree = 0, kClaimed = 1, kLive = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};  // page-aligned: the mapping's last byte + 1
  std::atomic<bool> cut{false};
};

Slot g_slots[kSlots];
std::uintptr_t g_page_bytes = 4096;  // set before the handler is installed
struct sigaction g_previous {};
std::once_flag g_installed;

void restore_previous_and_raise(const siginfo_t* info) {
  sigaction(SIGBUS, &g_previous, nullptr);
  // A fault comes again when the read is retried, now under the old action; a
  // signal that was sent does not, and is sent again.
  if (info == nullptr || info->si_code <= 0) {
    raise(SIGBUS);
  }
}

void on_bus_error(int, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr);
  if (info != nullptr && info->si_code > 0) {
    for (Slot& slot : g_slots) {
      if (slot.state.load(std::memory_order_acquire) != kLive) {
        continue;
      }
      const std::uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
      const std::uintptr_t end = slot.end.load(std::memory_order_relaxed);
      if (at < begin || at >= end) {
        continue;
      }
      // Zero pages from the faulting one to the end: the read goes on, and
      // what it reads is known to be wrong.
      const std::uintptr_t page = at - at % g_page_bytes;
      void* const zeros = mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zeros == MAP_FAILED) {
        break;
      }
      slot.cut.store(true, std::memory_order_release);
      return;
    }
  }
  restore_previous_and_raise(info);
}

void install_handler() {
  const long page = sysconf(_SC_PAGESIZE);
  g_page_bytes = page > 0 ? static_cast<std::uintptr_t>(page) : 4096;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous);
}

int claim_slot(std::uintptr_t begin, std::uintptr_t end) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (g_slots[i].state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) {
      g_slots[i].begin.store(begin, std::memory_order_relaxed);
      g_slots[i].end.store(end, std::memory_order_relaxed);
      g_slots[i].cut.store(false, std::memory_order_relaxed);
      g_slots[i].state.store(kLive, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

#if defined(TAV_HAVE_HUGE_PAGES)
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// MADV_POPULATE_READ, which headers older than the kernels that have it lack.
constexpr int kPopulateRead = 22;
#endif

// Maps the file read-only; MAP_FAILED when it cannot. Where the system has huge
// pages the mapping begins on a 2 MiB boundary and asks for them: the page
// cache may hold the file in folios of 2 MiB, which are then mapped whole, and
// lines read all over a large listing miss the processor's TLB far less.
void* map_at_huge_page(std::intptr_t native, std::size_t bytes) {
  const int fd = static_cast<int>(native);
#if defined(TAV_HAVE_HUGE_PAGES)
  if (bytes >= kHugePageBytes) {
    // Room for the mapping and an alignment's slack, of which the ends go back.
    const std::size_t room_bytes = bytes + kHugePageBytes;
    void* const room = mmap(nullptr, room_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room != MAP_FAILED) {
      const auto room_at = reinterpret_cast<std::uintptr_t>(room);
      const std::uintptr_t at = (room_at + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
      void* const mapped =
          mmap(reinterpret_cast<void*>(at), bytes, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0);
      if (mapped == MAP_FAILED) {
        munmap(room, room_bytes);
        return MAP_FAILED;
      }
      const std::uintptr_t mapped_end =
          at + (bytes + g_page_bytes - 1) / g_page_bytes * g_page_bytes;
      if (at > room_at) {
        munmap(room, at - room_at);
      }
      if (room_at + room_bytes > mapped_end) {
        munmap(reinterpret_cast<void*>(mapped_end), room_at + room_bytes - mapped_end);
      }
      madvise(mapped, bytes, MADV_HUGEPAGE);  // only a hint
      return mapped;
    }
  }
#endif
  return mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
}

}  // namespace

std::optional<FileMap> FileMap::map_native(std::intptr_t native, std::uint64_t size) {
  if (!kHostGivesFileViews || size == 0 || size > SIZE_MAX / 2) {
    return std::nullopt;
  }
  std::call_once(g_installed, install_handler);
  const auto bytes = static_cast<std::size_t>(size);
  void* const mapped = map_at_huge_page(native, bytes);
  if (mapped == MAP_FAILED) {
    return std::nullopt;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t end = begin + (bytes + g_page_bytes - 1) / g_page_bytes * g_page_bytes;
  const int slot = claim_slot(begin, end);
  if (slot < 0) {
    munmap(mapped, bytes);
    return std::nullopt;
  }
  // The pages are in the page cache and mostly all read, in no order: they are
  // mapped at once, here where a cut file shows as a bus error that the
  // handler knows, and a processor's prefetch of a page not yet mapped would
  // be dropped. Only a hint where the system has no such call.
#if defined(TAV_HAVE_HUGE_PAGES)
  madvise(mapped, bytes, kPopulateRead);
#else
  posix_madvise(mapped, bytes, POSIX_MADV_WILLNEED);
#endif
  return FileMap(static_cast<char*>(mapped), bytes, slot);
}

bool FileMap::was_cut() const {
  return slot_ >= 0 && g_slots[slot_].cut.load(std::memory_order_acquire);
}

void FileMap::release() {
  if (base_ == nullptr) {
    return;
  }
  if (slot_ >= 0) {
    g_slots[slot_].state.store(kClaimed, std::memory_order_release);
  }
  munmap(base_, size_);
  if (slot_ >= 0) {
    g_slots[slot_].state.store(kFree, std::memory_order_release);
  }
  base_ = nullptr;
  size_ = 0;
  slot_ = -1;
}

}  // namespace tav
