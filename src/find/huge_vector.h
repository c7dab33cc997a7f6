#pragma once

// The tables of one lookup that take megabytes (the candidates of a scan of the
// whole index, the lines of a listing read whole) are taken from LargeBuffer:
// mapped on their own and, where the system has them, in huge pages, so that a
// table of 10 MB costs a handful of page faults where 4 KiB pages cost 2500.
// The smaller ones come from the ordinary heap, as before.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/large_buffer.h"

namespace tav {

template <class T>
class HugeAllocator {
 public:
  using value_type = T;
  // From here on an allocation is mapped on its own.
  static constexpr std::size_t kMappedBytes = std::size_t{1} << 20;

  HugeAllocator() = default;
  template <class U>
  HugeAllocator(const HugeAllocator<U>&) noexcept {}  // NOLINT: converts as allocators do

  T* allocate(std::size_t n) {
    if (n > (std::numeric_limits<std::size_t>::max() - kHeader) / sizeof(T)) {
      throw std::bad_alloc();
    }
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedBytes) {
      return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
    }
    // The buffer's own handle is kept in front of the memory handed out.
    std::optional<LargeBuffer> buffer = LargeBuffer::allocate(std::uint64_t{bytes} + kHeader);
    if (!buffer) {
      throw std::bad_alloc();
    }
    char* data = buffer->data();
    new (data) LargeBuffer(std::move(*buffer));
    return reinterpret_cast<T*>(data + kHeader);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedBytes) {
      ::operator delete (p, std::align_val_t{alignof(T)});
      return;
    }
    auto* held = std::launder(reinterpret_cast<LargeBuffer*>(reinterpret_cast<char*>(p) - kHeader));
    LargeBuffer buffer(std::move(*held));
    held->~LargeBuffer();
  }  // `buffer` gives the mapping back

  friend bool operator==(const HugeAllocator&, const HugeAllocator&) { return true; }

 private:
  static constexpr std::size_t kHeader = 64;
  static_assert(sizeof(LargeBuffer) <= kHeader && alignof(LargeBuffer) <= kHeader);
  static_assert(alignof(T) <= kHeader);
};

template <class T>
using HugeVector = std::vector<T, HugeAllocator<T>>;
using HugeString = std::basic_string<char, std::char_traits<char>, HugeAllocator<char>>;

}  // namespace tav
