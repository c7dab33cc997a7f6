#pragma once

// Sequential untranslated reads of one file, as sortf reads its input. Errors
// are worded "<name>: <reason>", the name being the DOS path the user gave.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/disk.h"

namespace tav {

class BinaryReader {
 public:
  BinaryReader(std::unique_ptr<InputFile> file, std::string name)
      : file_(std::move(file)), name_(std::move(name)) {}

  // The size when the file is a regular one; nullopt for pipes and devices.
  std::optional<std::uint64_t> size() const;
  // Reads up to `len` bytes into `buf`; *got < len only at the end of the file.
  // false on a read error: *err says why.
  bool read(char* buf, std::size_t len, std::size_t* got, std::string* err);

 private:
  std::unique_ptr<InputFile> file_;
  std::string name_;
};

}  // namespace tav
