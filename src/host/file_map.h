#pragma once

// A read-only view of a regular file's bytes, mapped into memory: tavfind
// reads a listing that it holds whole through one, so that its pages come
// from the page cache as they are, with no copy and no fresh memory to clear.
//
// A file that another program cuts shorter while it is mapped must never end
// the process. On POSIX a read of a page past the new end raises SIGBUS; the
// handler, for an address inside one of these mappings, maps zero pages over
// the rest of it, notes the mapping as cut and lets the read go on (it reads
// zeros); was_cut() then tells the reader not to trust what it read. A SIGBUS
// at any other address is raised again with the action it had before.
//
// Windows gives no views: a file with a view there cannot be cut shorter or
// rewritten by the board software while tavfind holds it, and a read error
// inside a view (a network share gone) would end the process. Nor does a
// 32-bit host (armhf): its few gigabytes of addresses are better kept for the
// tables than crowded with views of large listings. tavfind reads its listings
// there as before.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "host/host_kind.h"

namespace tav {

// Whether this host gives views of files at all (see above).
inline constexpr bool kHostGivesFileViews = kHostKind == HostKind::Posix && sizeof(void*) >= 8;

class FileMap {
 public:
  // Maps the first `size` bytes of the open file `native` (a descriptor),
  // which the caller keeps or closes: the mapping does not need it. nullopt
  // when it cannot be mapped: an empty file, a size past the address space,
  // no room, too many mappings at once for the SIGBUS handler to know, or a
  // host without views (Windows); the caller then reads the file.
  static std::optional<FileMap> map_native(std::intptr_t native, std::uint64_t size);

  FileMap(FileMap&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        slot_(std::exchange(other.slot_, -1)) {}
  FileMap& operator=(FileMap&& other) noexcept {
    if (this != &other) {
      release();
      base_ = std::exchange(other.base_, nullptr);
      size_ = std::exchange(other.size_, 0);
      slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
  }
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;
  ~FileMap() { release(); }

  const char* data() const { return base_; }
  std::size_t size() const { return size_; }
  // Whether the file was cut shorter while mapped: from the first page read
  // past its new end, the mapping reads as zeros.
  bool was_cut() const;

 private:
  FileMap(char* base, std::size_t size, int slot) : base_(base), size_(size), slot_(slot) {}
  // Unmaps the view (munmap, UnmapViewOfFile): the host's part.
  void release();

  char* base_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = -1;  // where the SIGBUS handler knows the mapping; -1: nowhere
};

}  // namespace tav
