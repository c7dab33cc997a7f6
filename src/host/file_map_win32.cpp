// Windows gives no views of files (file_map.h says why): every listing is
// read, and no FileMap is ever made there.

#include "host/file_map.h"

namespace tav {

std::optional<FileMap> FileMap::map_native(std::intptr_t, std::uint64_t) { return std::nullopt; }

bool FileMap::was_cut() const { return false; }

void FileMap::release() {
  base_ = nullptr;
  size_ = 0;
  slot_ = -1;
}

}  // namespace tav
