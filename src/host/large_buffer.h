#pragma once

// Working memory of many megabytes, as the record sort takes for its chunk and
// scratch space. It is mapped on its own, aligned to 2 MiB, and the kernel is
// asked for transparent huge pages: a sort of 13 MB then takes a dozen page
// faults instead of three thousand, which with several threads touching fresh
// memory at once cost more than the sort itself. Where huge pages are not to be
// had the memory is the same, in 4 KiB pages. Not cleared: the kernel's pages
// read as zeros until written. On Windows it is reserved and committed with
// VirtualAlloc, aligned the same, in 4 KiB pages only: large pages there take
// a privilege that the programs' account does not have.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace tav {

class LargeBuffer {
 public:
  // nullopt when the memory is not there, a size past the address space
  // included (a 32-bit system's, for one).
  static std::optional<LargeBuffer> allocate(std::uint64_t bytes);

  LargeBuffer(LargeBuffer&& other) noexcept
      : mapping_(std::exchange(other.mapping_, nullptr)),
        mapped_bytes_(std::exchange(other.mapped_bytes_, 0)),
        data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
      release();
      mapping_ = std::exchange(other.mapping_, nullptr);
      mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer() { release(); }

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  LargeBuffer(char* mapping, std::size_t mapped_bytes, char* data, std::size_t size)
      : mapping_(mapping), mapped_bytes_(mapped_bytes), data_(data), size_(size) {}
  // Gives the mapping back to the system (munmap, VirtualFree): the host's part.
  void release();

  char* mapping_ = nullptr;
  std::size_t mapped_bytes_ = 0;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tav
