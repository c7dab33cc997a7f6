#pragma once

// Reads a file at given byte offsets, so that the reader of the index can probe
// a large sorted index and go straight to a line of a listing without reading
// either file from its start. The file is named by its DOS path and resolved
// through DosFs; the reads themselves use the standard C library.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_fs.h"

namespace tav {

class RandomFile {
 public:
  // Opens a file (never a directory) for reading. nullopt: *err says why, as
  // "<dos path>: <reason>".
  static std::optional<RandomFile> open(const DosFs& fs, std::string_view dos_path,
                                        std::string* err);

  std::uint64_t size() const { return size_; }
  const std::string& name() const { return name_; }

  // Reads up to `count` bytes from `offset` into `out`; fewer only at the end of
  // the file. false on a read error: *err says why.
  bool read_at(std::uint64_t offset, std::size_t count, char* out, std::size_t* got,
               std::string* err) const;

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  std::unique_ptr<std::FILE, Closer> file_;
  std::uint64_t size_ = 0;
  std::string name_;  // the DOS path, for messages
};

}  // namespace tav
