/*
 * Opens a file by its DOS path and reads it at given offsets through the positional reader, which
 * the RandomFile owns.
 */
#include "find/random_file.h"

namespace tav {

std::optional<RandomFile> RandomFile::open(const DosFs& fs, std::string_view dos_path,
                                           std::string* err) {
  std::optional<PositionalReader> file = fs.open_positional(dos_path, err);
  if (!file) {
    return std::nullopt;
  }
  return RandomFile(std::move(*file));
}

bool RandomFile::read_at(std::uint64_t offset, std::size_t count, char* out, std::size_t* got,
                         std::string* err) const {
  *got = 0;
  // A read at or past the end succeeds with *got at 0, so callers must check *got too.
  if (offset >= size() || count == 0) {
    return true;
  }
  return file_.read_at(offset, out, count, got, err);
}

}  // namespace tav
