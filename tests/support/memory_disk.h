#pragma once

// A Disk in memory for tests: directories and files with their bytes and time
// stamps, names kept as spelled (DosFs matches them without regard to case, as
// it does on the host), and faults on demand: a disk that is full after so many
// bytes, a read error at a byte of a file, a rename that fails, a file that is
// removed from its directory as soon as it is opened. A fault shows where the
// real disk would show it, so the programs' handling of it can be asserted
// without /dev/full, file-size limits or another user.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_fs.h"
#include "host/disk.h"

namespace tav::test {

class MemoryDisk : public Disk, public std::enable_shared_from_this<MemoryDisk> {
 public:
  // A disk with the directory "/" and nothing else.
  static std::shared_ptr<MemoryDisk> create();

  // --- Setting up and looking -------------------------------------------------
  // Makes the directory and its parents.
  void make_dirs(const std::string& path);
  // Puts a file (its parents made), stamped `mtime_seconds`.
  void put(std::string path, std::string bytes, std::int64_t mtime_seconds);
  // The bytes of a file; nullopt when there is none.
  std::optional<std::string> get(const std::string& path) const;
  std::optional<std::int64_t> mtime(const std::string& path) const;
  // Every file below `dir`, by its path relative to it, sorted.
  std::vector<std::string> files_below(const std::string& dir) const;
  // The time stamp that files written from now on get.
  void set_now(std::int64_t unix_seconds);
  void set_working_directory(std::optional<std::string> dir);

  // --- Faults -------------------------------------------------------------------
  // Bytes the disk takes from now on before every write fails with ENOSPC
  // (counted over files, replacements and scratch files alike).
  void fill_after(std::uint64_t bytes);
  // Bytes written so far, all files together.
  std::uint64_t bytes_written() const;
  // Reads at an offset (InputFile::read_at) made so far of the file at `path`.
  std::uint64_t positional_reads(const std::string& path) const;
  // Reads of the file fail with EIO once they reach the byte `offset`.
  void fail_reads_at(const std::string& path, std::uint64_t offset);
  // Reads of the file throw std::bad_alloc once they reach the byte `offset`:
  // an allocation that fails in whichever thread reads it.
  void run_out_of_memory_at(const std::string& path, std::uint64_t offset);
  // Renames onto `target` fail with EIO.
  void fail_renames_to(const std::string& target);
  // The file is taken out of its directory as it is opened; what was opened
  // reads on, as an unlinked file does on POSIX.
  void vanish_when_opened(const std::string& path);
  // Runs `action` once, right after the file at `path` is next opened (as
  // another process would act between two steps of the program).
  void when_opened(const std::string& path, std::function<void()> action);
  // Runs `action` once, right before the next rename onto `target`.
  void when_renamed_to(const std::string& target, std::function<void()> action);
  // Hard links fail with EPERM, as on a file system without them.
  void fail_links();
  // How many streams hold the file at `path` open (0 also when there is none).
  std::size_t open_readers(const std::string& path) const;
  // How often a stream of the file at `path` was told to forget its cached pages.
  std::uint64_t cache_forgets(const std::string& path) const;

  // --- Disk ---------------------------------------------------------------------
  std::optional<std::string> working_directory() const override;
  std::string canonical(const std::string& path) const override { return path; }
  std::vector<std::string> names_in(const std::string& dir) const override;
  PathInfo inspect(const std::string& path, FollowLinks follow) const override;
  std::unique_ptr<InputFile> open_input(const std::string& path, int* errnum) const override;
  std::unique_ptr<OutputFile> create_exclusive(const std::string& path, const PathInfo& replaced,
                                               int* errnum) const override;
  std::unique_ptr<OutputFile> create_replacement(const std::string& target, DeviceTarget devices,
                                                 const std::string& permissions_of,
                                                 int* errnum) const override;
  std::unique_ptr<ScratchStore> create_scratch(const std::string& dir, int* errnum) const override;
  int remove(const std::string& path) const override;
  int rename(const std::string& from, const std::string& to) const override;
  int link(const std::string& from, const std::string& to) const override;
  int set_mtime(const std::string& path, std::int64_t unix_seconds) const override;
  LockStatus try_lock(const std::string& path, std::unique_ptr<HeldLock>* lock,
                      int* errnum) const override;

  // The bytes of one file; shared with the streams open on it.
  struct Node {
    std::string bytes;
    std::int64_t mtime_seconds = 0;
  };

  // Takes `len` bytes of space: 0, or ENOSPC.
  int take_space(std::size_t len) const;
  std::optional<std::uint64_t> read_error_at(const std::string& path) const;
  std::optional<std::uint64_t> memory_runs_out_at(const std::string& path) const;
  // Whether any file's reads fail or run out of memory: a read looks up
  // neither while none does.
  bool has_read_faults() const { return read_faults_.load(std::memory_order_acquire); }
  // Counts a positional read of the file at `path`. *count, null at a
  // stream's first read, keeps where the count is, so that the next reads of
  // that stream add to it without a lookup (the mutex guards it).
  void count_positional_read(const std::string& path, std::uint64_t** count) const;
  void count_cache_forget(const std::string& path) const;
  // Puts `node` at `path` (the directory must exist): 0, or the errno.
  int place(const std::string& path, std::shared_ptr<Node> node) const;
  std::int64_t now() const;
  void release_lock(const std::string& path) const;

 private:
  MemoryDisk() = default;
  bool has_dir(std::string_view path) const;
  // Makes the directory and its parents; the mutex is held.
  void make_dirs_held(std::string_view path);

  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<Node>> files_;
  // A directory stands here with all of its parents. Looked up by views too.
  mutable std::set<std::string, std::less<>> dirs_{"/"};
  mutable std::set<std::string> locked_;
  std::optional<std::string> cwd_ = "/";
  std::int64_t now_ = 1700000000;
  mutable std::uint64_t space_left_ = UINT64_MAX;
  mutable std::uint64_t written_ = 0;
  std::map<std::string, std::uint64_t> read_errors_;
  std::map<std::string, std::uint64_t> memory_limits_;
  std::atomic<bool> read_faults_{false};
  mutable std::map<std::string, std::uint64_t> positional_reads_;
  mutable std::map<std::string, std::uint64_t> cache_forgets_;
  std::set<std::string> failing_renames_;
  std::set<std::string> vanishing_;
  mutable std::map<std::string, std::function<void()>> open_actions_;
  mutable std::map<std::string, std::function<void()>> rename_actions_;
  bool links_fail_ = false;
};

// A DosFs on a memory disk: drive C: is the directory /c, standing in /c.
struct MemoryHost {
  std::shared_ptr<MemoryDisk> disk = MemoryDisk::create();
  DosFs fs() const;
};

}  // namespace tav::test
