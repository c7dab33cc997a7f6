#pragma once

// A file without a name for sortf's sorted runs: it disappears with the process,
// however it ends. Errors are worded "<name>: <reason>".

#include <cstdint>
#include <memory>
#include <string>

#include "platform/disk.h"

namespace tav {

class ScratchFile {
 public:
  ScratchFile(std::unique_ptr<ScratchStore> store, std::string name)
      : store_(std::move(store)), name_(std::move(name)) {}

  std::uint64_t size() const { return store_->size(); }
  // Appends at the end. false: *err says why (a full disk among others).
  bool append(const char* data, std::size_t len, std::string* err);
  // Reads exactly `len` bytes at `offset`; reading past the end is an error.
  bool read_at(std::uint64_t offset, char* buf, std::size_t len, std::string* err) const;
  // Empties the file. false: *err says why.
  bool clear(std::string* err);

 private:
  std::unique_ptr<ScratchStore> store_;
  std::string name_;
};

}  // namespace tav
