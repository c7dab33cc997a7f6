#pragma once

// Reads of one regular file at given offsets, as tavfind probes the index and
// goes straight to a listing's line, and as sortf's merge reads its runs. Errors
// are worded "<name>: <reason>".

#include <cstdint>
#include <memory>
#include <string>

#include "platform/disk.h"

namespace tav {

class PositionalReader {
 public:
  PositionalReader(std::unique_ptr<InputFile> file, std::string name)
      : file_(std::move(file)), name_(std::move(name)) {}

  // The size at the open.
  std::uint64_t size() const { return file_->info().size; }
  const std::string& name() const { return name_; }
  // What was opened, as it was at the open.
  const PathInfo& info() const { return file_->info(); }
  // Reads up to `len` bytes at `offset` into `buf`; *got < len only at the end of
  // the file. false on a read error: *err says why.
  bool read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got,
               std::string* err) const;

 private:
  std::unique_ptr<InputFile> file_;
  std::string name_;
};

}  // namespace tav
