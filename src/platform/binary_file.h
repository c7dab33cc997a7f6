#pragma once

// Binary files for the record sort: a chunked reader, an unnamed scratch file for
// sorted runs, and an output file that replaces its target by a rename. Paths here
// are host paths (DosFs::to_host gives them); `name` is the text used in messages,
// normally the DOS path the user gave. Every system call retries EINTR and loops on
// short reads and writes; every failure is reported as "<name>: <reason>".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace tav {

// Sequential reader of one file (never a directory). The open never waits; the
// reads of a pipe wait for its writer.
class BinaryReader {
 public:
  // nullopt: *err says why (a missing file, a directory, no permission).
  static std::optional<BinaryReader> open(const std::string& host_path, std::string_view name,
                                          std::string* err);

  // The size when the file is a regular one; nullopt for pipes and devices.
  std::optional<std::uint64_t> size() const { return size_; }

  // Reads up to `len` bytes into `buf`; *got < len only at the end of the file.
  // false on a read error: *err says why.
  bool read(char* buf, std::size_t len, std::size_t* got, std::string* err);

 private:
  BinaryReader(UniqueFd fd, std::string name, std::optional<std::uint64_t> size);

  UniqueFd fd_;
  std::string name_;
  std::optional<std::uint64_t> size_;
};

// Reads of one regular file at given offsets; the open never waits.
class PositionalReader {
 public:
  // nullopt: *err says why (a missing file, a directory, a pipe or a device).
  static std::optional<PositionalReader> open(const std::string& host_path,
                                              std::string_view name, std::string* err);

  // The size at the open.
  std::uint64_t size() const { return size_; }
  const std::string& name() const { return name_; }
  // Reads up to `len` bytes at `offset` into `buf`; *got < len only at the end of
  // the file. false on a read error: *err says why.
  bool read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got,
               std::string* err) const;

 private:
  PositionalReader(UniqueFd fd, std::string name, std::uint64_t size);

  UniqueFd fd_;
  std::string name_;
  std::uint64_t size_ = 0;
};

// A file without a name in a directory: it takes no name in the directory at any
// moment after create_beside returns, so it disappears with its descriptor, even when
// the process is killed.
class ScratchFile {
 public:
  // A scratch file in the directory that holds `host_path`. nullopt: *err says why.
  static std::optional<ScratchFile> create_beside(const std::string& host_path,
                                                  std::string_view name, std::string* err);

  std::uint64_t size() const { return size_; }
  // Appends at the end. false: *err says why (a full disk among others).
  bool append(const char* data, std::size_t len, std::string* err);
  // Reads exactly `len` bytes at `offset`; reading past the end is an error.
  bool read_at(std::uint64_t offset, char* buf, std::size_t len, std::string* err) const;
  // Empties the file. false: *err says why.
  bool clear(std::string* err);

 private:
  ScratchFile(UniqueFd fd, std::string name);

  UniqueFd fd_;
  std::string name_;
  std::uint64_t size_ = 0;
};

// What a replacement does with a device or a pipe at the target's name.
enum class DeviceTarget {
  Replace,  // it is replaced like any file
  // It is written directly: a device or a pipe named as the target, or reached
  // through a symbolic link that the caller (or root) owns, such as /dev/stdout.
  // A link that someone else owns is replaced, never followed.
  WriteThrough,
};

// The new content of a file. The target (missing, a regular file or a symbolic
// link) is written to an unnamed file in its directory (or, where the file system
// has none, to a new file of a unique name ".<name>.XXXXXX" beside it), and
// commit() syncs it, names it and renames it over the target: the target is at
// every moment the old file or the new one, a link at its name is replaced and
// never written through, and a writer destroyed without commit() leaves nothing
// behind (only a kill leaves a named temporary, where there are no unnamed
// files). A device or a pipe is handled as `devices` says; a directory is refused.
class ReplacementFile {
 public:
  // nullopt: *err says why; nothing has been created then.
  // The file takes the permissions of the regular file that it replaces, else
  // of `permissions_of` (a host path) when that is a regular file, else the usual
  // ones.
  static std::optional<ReplacementFile> create_for(const std::string& host_target,
                                                   std::string_view name, DeviceTarget devices,
                                                   std::string* err,
                                                   const std::string& permissions_of = "");

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // false: *err says why (a full disk among others).
  bool write(const char* data, std::size_t len, std::string* err);
  // Asks the kernel to start writing what has been written so far to the disk,
  // without waiting for it, so that less is left for commit()'s sync. Only a
  // hint: a failure shows at commit().
  void start_writeback();
  // Syncs, closes and renames over the target. false: *err says why, and the
  // temporary file is gone.
  bool commit(std::string* err);

 private:
  ReplacementFile(UniqueFd fd, std::string target, std::string temp, std::string name,
                  bool unnamed);
  void discard();
  bool writes_directly() const { return !unnamed_ && temp_path_.empty(); }

  UniqueFd fd_;
  std::string target_;
  std::string temp_path_;  // the named temporary; empty while unnamed or writing directly
  std::string name_;
  bool unnamed_ = false;  // the temporary has no name on disk yet
};

}  // namespace tav
