#pragma once

// The streams of the DOS world's files, each over a stream of the host's
// Disk: untranslated sequential reads, positional reads, replacement files
// and scratch files. Errors are worded "<name>: <reason>", the name being
// the DOS path the user gave.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/disk.h"

namespace tav {

// Untranslated reads of one file, as sortf reads its input: sequential, or at
// given offsets when the file is a regular one.
class BinaryReader {
 public:
  BinaryReader(std::unique_ptr<InputFile> file, std::string name)
      : file_(std::move(file)), name_(std::move(name)) {}

  // The size when the file is a regular one; nullopt for pipes and devices.
  std::optional<std::uint64_t> size() const;
  // What was opened, as it was at the open.
  const PathInfo& info() const { return file_->info(); }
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

// Reads of one regular file at given offsets, as tavfind probes the index and
// goes straight to a listing's line, and as sortf's merge reads its runs.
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
  // Tells the host that the file's cached pages will not be read again.
  void forget_cached() const { file_->forget_cached(); }
  // A read-only view of the file's bytes, of its size at the open; nullopt
  // where the Disk has none to give (InputFile::map): read_at() then.
  std::optional<FileMap> map() const { return file_->map(); }

 private:
  std::unique_ptr<InputFile> file_;
  std::string name_;
};

// The new content of a file, written beside it and renamed over it at commit():
// the target is at every moment the old file or the new one, and a replacement
// destroyed without commit() leaves nothing behind.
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

// A file without a name for sortf's sorted runs: it disappears with the process,
// however it ends.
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
