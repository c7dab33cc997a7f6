#pragma once

// Reads a file at given byte offsets, so that the reader of the index can probe
// a large sorted index and go straight to a line of a listing without reading
// either file from its start. The file is named by its DOS path and opened once,
// through the DOS world's positional reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_fs.h"
#include "dos/streams.h"

namespace tav {

class RandomFile {
 public:
  // Opens a regular file for reading; never waits (a pipe or a device is refused).
  // nullopt: *err says why, as "<dos path>: <reason>".
  static std::optional<RandomFile> open(const DosFs& fs, std::string_view dos_path,
                                        std::string* err);

  std::uint64_t size() const { return file_.size(); }
  const std::string& name() const { return file_.name(); }
  const PathInfo& info() const { return file_.info(); }

  // Reads up to `count` bytes from `offset` into `out`; fewer only at the end of
  // the file. false on a read error: *err says why.
  bool read_at(std::uint64_t offset, std::size_t count, char* out, std::size_t* got,
               std::string* err) const;
  // A read-only view of the whole file as it was at the open; nullopt where
  // there is none (a disk without descriptors): read_at() then.
  std::optional<FileMap> map() const { return file_.map(); }

 private:
  explicit RandomFile(PositionalReader file) : file_(std::move(file)) {}

  PositionalReader file_;
};

}  // namespace tav
