#pragma once

// The new content of a file, written beside it and renamed over it at commit():
// the target is at every moment the old file or the new one, and a replacement
// destroyed without commit() leaves nothing behind. Errors are worded
// "<name>: <reason>".

#include <memory>
#include <string>

#include "platform/disk.h"

namespace tav {

class ReplacementFile {
 public:
  ReplacementFile(std::unique_ptr<OutputFile> file, std::string name)
      : file_(std::move(file)), name_(std::move(name)) {}

  // false: *err says why (a full disk among others); the file is given up.
  bool write(const char* data, std::size_t len, std::string* err);
  // Asks for what has been written to go to the disk now, without waiting.
  void start_writeback() {
    if (file_) {
      file_->start_writeback();
    }
  }
  // Syncs and renames over the target. false: *err says why, and nothing is left.
  bool commit(std::string* err);

 private:
  std::unique_ptr<OutputFile> file_;
  std::string name_;
};

}  // namespace tav
