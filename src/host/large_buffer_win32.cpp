// Large buffers on Windows: a VirtualAlloc reservation, committed where the
// buffer lies.

#include <windows.h>

#include <cstdint>

#include "host/large_buffer.h"

namespace tav {
namespace {

constexpr std::size_t kAlignBytes = std::size_t{2} << 20;

}  // namespace

std::optional<LargeBuffer> LargeBuffer::allocate(std::uint64_t bytes) {
  // The same 2 MiB alignment as elsewhere, though Windows gives no huge pages
  // to it: its large pages take a privilege (SeLockMemoryPrivilege) that a
  // board's account does not hold, and are never paged out. Only the aligned
  // part of the reservation is committed, so the slack costs no memory.
  const std::uint64_t slack = bytes >= kAlignBytes ? kAlignBytes : 0;
  if (bytes > SIZE_MAX - slack) {
    return std::nullopt;
  }
  const std::size_t size = bytes == 0 ? 1 : static_cast<std::size_t>(bytes);
  char* mapping =
      static_cast<char*>(::VirtualAlloc(nullptr, size + slack, MEM_RESERVE, PAGE_READWRITE));
  if (mapping == nullptr) {
    return std::nullopt;
  }
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapping);
  char* data = slack > 0 ? mapping + ((kAlignBytes - at % kAlignBytes) % kAlignBytes) : mapping;
  if (::VirtualAlloc(data, size, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    ::VirtualFree(mapping, 0, MEM_RELEASE);
    return std::nullopt;
  }
  return LargeBuffer(mapping, size + slack, data, static_cast<std::size_t>(bytes));
}

void LargeBuffer::release() {
  if (mapping_ != nullptr) {
    ::VirtualFree(mapping_, 0, MEM_RELEASE);  // the whole reservation, committed or not
    mapping_ = nullptr;
  }
}

}  // namespace tav
