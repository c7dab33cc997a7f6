#pragma once

// Untranslated reads of one file, as sortf reads its input: sequential, or at
// given offsets when the file is a regular one. Errors are worded
// "<name>: <reason>", the name being the DOS path the user gave.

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
  // Reads up to `len` bytes at `offset`, leaving the position of read() where it
  // was; *got < len only at the end of the file. A regular file only (size() has
  // a value); several threads may read at once. false on a read error: *err says
  // why.
  bool read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got,
               std::string* err) const;

 private:
  std::unique_ptr<InputFile> file_;
  std::string name_;
};

}  // namespace tav
