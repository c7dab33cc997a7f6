// Read-only views of files on Windows: a file mapping object over the open
// handle, and a view of it. The mapping object is closed at once; the view
// keeps what it needs. A file with a view cannot be cut shorter (SetEndOfFile
// fails with ERROR_USER_MAPPED_FILE), so no mapping is ever cut.

#include <windows.h>

#include <cstdint>

#include "host/file_map.h"

namespace tav {

std::optional<FileMap> FileMap::map_native(std::intptr_t native, std::uint64_t size) {
  if (size == 0 || size > SIZE_MAX / 2) {
    return std::nullopt;
  }
  HANDLE const file = reinterpret_cast<HANDLE>(native);
  HANDLE const mapping =
      CreateFileMappingW(file, nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                         static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr);
  if (mapping == nullptr) {
    return std::nullopt;
  }
  void* const view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  CloseHandle(mapping);
  if (view == nullptr) {
    return std::nullopt;
  }
  return FileMap(static_cast<char*>(view), static_cast<std::size_t>(size), -1);
}

bool FileMap::was_cut() const { return false; }

void FileMap::release() {
  if (base_ != nullptr) {
    UnmapViewOfFile(base_);
  }
  base_ = nullptr;
  size_ = 0;
  slot_ = -1;
}

}  // namespace tav
