// The global operator new and delete of the fuzz targets: the large buffers
// that the programs take for every file they open (a reader's 256 KiB, a
// writer's 512 KiB) are kept for the next run rather than mapped and unmapped
// each time, which cost more than the run itself. A kept buffer is poisoned
// for AddressSanitizer while it waits, so that a use after delete is still
// caught; every block has a poisoned header and a poisoned guard behind it, so
// that a write past either end is caught as well.

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kHeader = 64;  // the largest alignment asked for, and the block's size
constexpr std::size_t kGuard = 64;
constexpr std::size_t kLarge = std::size_t{64} << 10;
constexpr std::size_t kKeptPerSize = 8;

struct Kept {
  std::size_t size;
  std::vector<char*> blocks;
};

std::mutex& kept_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Heap-made once and never freed: operator delete may run after the statics are gone.
std::vector<Kept>& kept() {
  static std::vector<Kept>* sizes = new std::vector<Kept>;
  return *sizes;
}

char* take_kept(std::size_t size) {
  std::lock_guard<std::mutex> lock(kept_mutex());
  for (Kept& entry : kept()) {
    if (entry.size == size && !entry.blocks.empty()) {
      char* block = entry.blocks.back();
      entry.blocks.pop_back();
      return block;
    }
  }
  return nullptr;
}

bool keep(char* block, std::size_t size) {
  std::lock_guard<std::mutex> lock(kept_mutex());
  for (Kept& entry : kept()) {
    if (entry.size == size) {
      if (entry.blocks.size() >= kKeptPerSize) {
        return false;
      }
      entry.blocks.push_back(block);
      return true;
    }
  }
  kept().push_back(Kept{size, {block}});
  return true;
}

void* allocate(std::size_t size, std::size_t align, bool nothrow) {
  if (align > kHeader || size > SIZE_MAX - 3 * kHeader) {
    if (nothrow) {
      return nullptr;
    }
    throw std::bad_alloc();
  }
  char* block = size >= kLarge ? take_kept(size) : nullptr;
  if (block == nullptr) {
    // Aligned as the header is long, so that the block after it is too.
    const std::size_t whole = (kHeader + size + kGuard + kHeader - 1) / kHeader * kHeader;
    block = static_cast<char*>(std::aligned_alloc(kHeader, whole));
    if (block == nullptr) {
      if (nothrow) {
        return nullptr;
      }
      throw std::bad_alloc();
    }
  }
  ASAN_UNPOISON_MEMORY_REGION(block, kHeader);
  *reinterpret_cast<std::size_t*>(block) = size;
  ASAN_POISON_MEMORY_REGION(block, kHeader);
  ASAN_UNPOISON_MEMORY_REGION(block + kHeader, size);
  ASAN_POISON_MEMORY_REGION(block + kHeader + size, kGuard);
  return block + kHeader;
}

void release(void* pointer) {
  if (pointer == nullptr) {
    return;
  }
  char* block = static_cast<char*>(pointer) - kHeader;
  ASAN_UNPOISON_MEMORY_REGION(block, kHeader);
  const std::size_t size = *reinterpret_cast<std::size_t*>(block);
  if (size >= kLarge) {
    ASAN_POISON_MEMORY_REGION(block, kHeader + size + kGuard);
    if (keep(block, size)) {
      return;
    }
    ASAN_UNPOISON_MEMORY_REGION(block, kHeader + size + kGuard);
  } else {
    ASAN_UNPOISON_MEMORY_REGION(block + kHeader, size + kGuard);
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 16, false); }
void* operator new[](std::size_t size) { return allocate(size, 16, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 16, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 16, true);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate(size, static_cast<std::size_t>(align), false);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate(size, static_cast<std::size_t>(align), false);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(align), true);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(align), true);
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
