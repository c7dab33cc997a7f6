#pragma once

// The door to the host's files. Every stream the programs use comes from a Disk:
// sequential and positional readers, new files, replacement files (an atomic
// replace of their target), scratch files without a name, and the few services
// around them (what stands at a path, a directory's names, remove, rename, a
// file's time, a lock). DosFs maps DOS paths to the Disk's host paths; nothing
// above src/dos/ sees a host path.
//
// host_disk() is the host itself (POSIX or Win32); tests put an in-memory Disk in its place,
// with faults on demand. Errors are errno values (ENOSPC, EIO, ENOENT, ...):
// the callers word them with the DOS path the user gave.
//
// The streams are called once per buffer (64 KiB to 1 MiB), never per line: a
// virtual call there costs nothing that shows.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/file_map.h"
#include "host/stop_check.h"

namespace tav {

// What stands at a path.
struct PathInfo {
  enum class Kind { Missing, File, Directory, Link, Pipe, CharDevice, Other };
  Kind kind = Kind::Missing;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;  // since 1970
  unsigned permissions = 0;        // the mode's permission bits
  bool owner_is_caller_or_root = false;
  // Which file it is, on which volume (st_dev and st_ino, or the volume serial
  // and file index): while a file is held open, no other file has the same
  // pair. 0 and 0 when the host does not say.
  std::uint64_t volume = 0;
  std::uint64_t file_id = 0;
  std::int64_t owner_id = -1;  // the owner's and the group's ids; -1 where there are none
  std::int64_t group_id = -1;
  std::uint32_t attributes = 0;  // on Windows, the file's attributes
};

enum class FollowLinks { Yes, No };

// A file open for reading.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `len` bytes at the current position; *got is 0 only at the end.
  // A pipe without data waits for it (within the Disk's stop check). 0, or the
  // errno of the failure.
  virtual int read(char* buf, std::size_t len, std::size_t* got) = 0;
  // Reads up to `len` bytes at `offset`; *got < len only at the end of the file.
  // A regular file only. 0, or the errno of the failure.
  virtual int read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got) const = 0;
  // What was opened, as it was at the open (size and time of a regular file).
  virtual const PathInfo& info() const = 0;
  // A hint that the file's pages in the system's cache will not be read again:
  // the host may give them back. The file itself never changes.
  virtual void forget_cached() const {}
  // A read-only view of a regular file's bytes, of its size at the open;
  // nullopt when it is not to be had (a disk with no such views, a file that
  // is no longer of that size, FileMap's own limits): the caller reads instead.
  virtual std::optional<FileMap> map() const { return std::nullopt; }
};

// A file open for writing, from its start.
class OutputFile {
 public:
  virtual ~OutputFile() = default;  // a replacement destroyed without commit() leaves nothing
  // Appends all `len` bytes. 0, or the errno of the failure.
  virtual int write(const char* data, std::size_t len) = 0;
  // A hint to start writing to the disk what has been written so far.
  virtual void start_writeback() {}
  // A new file: closes it. A replacement: syncs, names and renames it over its
  // target, which is at every moment the old file or the new one. 0, or the
  // errno of the failure (a replacement then leaves nothing behind).
  virtual int commit() = 0;
};

// A file without a name, gone with the process however it ends: sortf's sorted
// runs.
class ScratchStore {
 public:
  virtual ~ScratchStore() = default;
  virtual std::uint64_t size() const = 0;
  // Appends at the end. 0, or the errno of the failure.
  virtual int append(const char* data, std::size_t len) = 0;
  // Reads exactly `len` bytes at `offset` (past the end: EIO). 0, or the errno.
  virtual int read_at(std::uint64_t offset, char* buf, std::size_t len) const = 0;
  // Empties the file. 0, or the errno.
  virtual int clear() = 0;
};

// A lock held for as long as the object lives, and never longer than the process.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

// What a replacement does with a device or a pipe at the target's name.
enum class DeviceTarget {
  Replace,  // it is replaced like any file
  // It is written directly, never renamed over or made: a device or a pipe
  // named as the target, any name under /dev, /proc or /sys (/dev/shm aside),
  // or what a symbolic link that the caller (or root) owns leads to when that
  // is a device or a pipe or the link leads through those directories, as
  // /dev/stdout leads to the file that standard output was sent to (which is
  // emptied again when the output is given up). A pipe without a reader is
  // waited for, within the stop check. A link that someone else owns is
  // replaced, never followed; a pipe that
  // someone else owns is replaced, never opened.
  WriteThrough,
};

enum class LockStatus {
  Taken,   // the lock is ours
  Held,    // another process holds it
  Failed,  // the lock file could not be opened or locked; the reason is given
};

class Disk {
 public:
  virtual ~Disk() = default;

  // The absolute working directory; nullopt when it cannot be found (removed).
  virtual std::optional<std::string> working_directory() const = 0;
  // The path with every link resolved, or the path as it is when it cannot be.
  virtual std::string canonical(const std::string& path) const = 0;
  // The names in a directory ("." and ".." left out); none when it cannot be read.
  virtual std::vector<std::string> names_in(const std::string& dir) const = 0;
  virtual PathInfo inspect(const std::string& path, FollowLinks follow) const = 0;
  // The last part of an existing path as the directory stores it, where the
  // file system itself matches names without regard to case (Windows): "CNAMES"
  // for ".../main/cnames". nullopt where names match only as spelled, or when
  // nothing stands at the path.
  virtual std::optional<std::string> stored_name(const std::string& path) const {
    (void)path;
    return std::nullopt;
  }

  // Opens a file or a pipe for reading, without waiting (a pipe opens at once).
  // nullptr: *errnum says why: EISDIR for a directory, ENODEV for a device (a
  // character or block device; on Windows also every name that the system takes
  // for one, as CON or COM1.LST), which is refused before it is opened: the
  // reads of most devices never end.
  virtual std::unique_ptr<InputFile> open_input(const std::string& path, int* errnum) const = 0;
  // Creates a new file, exclusively and without following a link (EEXIST when
  // anything stands at the name). `replaced` is what stood at the name before
  // the caller removed it: a regular file there gives the new one its mode and
  // owner (on Windows its attributes); else the file is new, and one that root
  // makes belongs to the owner of its directory. nullptr: *errnum says why.
  virtual std::unique_ptr<OutputFile> create_exclusive(const std::string& path,
                                                       const PathInfo& replaced,
                                                       int* errnum) const = 0;
  // The new content of `target`, written beside it: see OutputFile::commit. A
  // link at the target is replaced (or, with DeviceTarget::WriteThrough, followed
  // to a device as that says); a directory is refused (EISDIR). The new file
  // takes the permissions and the owner (on Windows the attributes) of the
  // regular file it replaces, else of `permissions_of` when that names one, else
  // it is new (see create_exclusive).
  virtual std::unique_ptr<OutputFile> create_replacement(const std::string& target,
                                                         DeviceTarget devices,
                                                         const std::string& permissions_of,
                                                         int* errnum) const = 0;
  // A scratch file in the directory `dir`. nullptr: *errnum says why.
  virtual std::unique_ptr<ScratchStore> create_scratch(const std::string& dir,
                                                       int* errnum) const = 0;

  // 0, or the errno of the failure. A read-only file goes too, as on POSIX.
  virtual int remove(const std::string& path) const = 0;
  // Renames `from` over `to`. A regular file at `to` passes its mode and owner
  // (on Windows its attributes) to `from` first, so that the file keeps them
  // whatever made its new content. 0, or the errno of the failure (EPERM when
  // the mode could not be passed on).
  virtual int rename(const std::string& from, const std::string& to) const = 0;
  // Waits, for a bounded time, until the file at `path` may be renamed over or
  // removed: on Windows another program that holds it open without sharing
  // delete keeps both from happening (EBUSY once the wait is over). 0 where
  // nothing stands in the way, or nothing stands at the path.
  virtual int wait_until_replaceable(const std::string& path) const {
    (void)path;
    return 0;
  }
  // A second name `to` for the file `from` (a hard link; EEXIST when `to`
  // exists, and a file system without such links says so too).
  virtual int link(const std::string& from, const std::string& to) const = 0;
  virtual int set_mtime(const std::string& path, std::int64_t unix_seconds) const = 0;

  // The exclusive lock of the file at `path` (created when missing, never written),
  // without waiting. Taken: *lock holds it, and, on POSIX, the directory it is in:
  // while it lasts, this Disk makes, looks at, renames and removes the files of
  // that directory through the directory that was opened, whatever its path
  // names by then (files are read by their paths).
  // Failed: *errnum says why (ELOOP for a link, EINVAL for anything but a regular
  // file).
  virtual LockStatus try_lock(const std::string& path, std::unique_ptr<HeldLock>* lock,
                              int* errnum) const = 0;
};

// The host's own files, through POSIX or Win32, whichever the build is for.
// `stop` ends every wait of its streams.
std::shared_ptr<const Disk> host_disk(StopCheck stop = {});

}  // namespace tav
