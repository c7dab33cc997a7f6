#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

#include "host/host_features_posix.h"
#include "host/large_buffer.h"

namespace tav {
#if defined(TAV_LARGE_BUFFER_FROM_HEAP)
// The fuzz build takes the buffers from the heap, where AddressSanitizer
// watches their ends, and a small one costs no mapping of its own.
std::optional<LargeBuffer> LargeBuffer::allocate(std::uint64_t bytes) {
  if (bytes >= SIZE_MAX) {
    return std::nullopt;
  }
  const std::size_t size = bytes == 0 ? 1 : static_cast<std::size_t>(bytes);
  char* data = new (std::nothrow) char[size];
  if (data == nullptr) {
    return std::nullopt;
  }
  return LargeBuffer(data, size, data, static_cast<std::size_t>(bytes));
}

void LargeBuffer::release() { delete[] std::exchange(mapping_, nullptr); }
#else
namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

}  // namespace

std::optional<LargeBuffer> LargeBuffer::allocate(std::uint64_t bytes) {
  // Below one huge page the alignment buys nothing.
  const std::uint64_t slack = bytes >= kHugePageBytes ? kHugePageBytes : 0;
  if (bytes > SIZE_MAX - slack) {
    return std::nullopt;
  }
  const std::size_t size = bytes == 0 ? 1 : static_cast<std::size_t>(bytes);
  void* mapped =
      ::mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return std::nullopt;
  }
  char* mapping = static_cast<char*>(mapped);
  char* data = mapping;
  if (slack > 0) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapping);
    data = mapping + ((kHugePageBytes - at % kHugePageBytes) % kHugePageBytes);
#if defined(TAV_HAVE_HUGE_PAGES)
    // Only a hint: without huge pages the buffer works all the same.
    ::madvise(data, size / kHugePageBytes * kHugePageBytes, MADV_HUGEPAGE);
#endif
  }
  return LargeBuffer(mapping, size + slack, data, static_cast<std::size_t>(bytes));
}

void LargeBuffer::release() {
  if (mapping_ != nullptr) {
    ::munmap(mapping_, mapped_bytes_);
    mapping_ = nullptr;
  }
}
#endif

}  // namespace tav
