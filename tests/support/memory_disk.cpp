/*
 * Keeps a file system in memory, so that file code can run without a real disk and be made to fail
 * on demand. Names map to shared nodes that hold bytes and a time; directories are a separate set
 * of paths. The open and create calls return handles that keep the disk alive along with their
 * node or buffer. One mutex guards the maps, the space count and the settings. It is not
 * recursive, so a method that holds it must not call one that takes it, and hooks run with it
 * released.
 */
#include "support/memory_disk.h"

#include <errno.h>

#include <algorithm>
#include <new>
#include <string_view>

namespace tav::test {
namespace {

// The directory that holds `path`; a view into it, or "/".
std::string_view parent_view(std::string_view path) {
  // "/c/a/x" gives "/c/a"; "/c", "/" and a name without a slash give "/". A walk upwards therefore
  // ends at "/".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

// Reads through the node it got at opening, not through the name, so removing or replacing the
// file does not change what it reads. The info is a snapshot taken by the constructor.
class MemoryInput : public InputFile {
 public:
  MemoryInput(std::shared_ptr<const MemoryDisk> disk, std::string path,
              std::shared_ptr<MemoryDisk::Node> node)
      : disk_(std::move(disk)), path_(std::move(path)), node_(std::move(node)) {
    info_.kind = PathInfo::Kind::File;
    info_.size = node_->bytes.size();
    info_.mtime_seconds = node_->mtime_seconds;
    info_.owner_is_caller_or_root = true;
    info_.volume = 1;
    // The node's address identifies the file, so two names joined by link() report the same id.
    info_.file_id = reinterpret_cast<std::uintptr_t>(node_.get());
  }

  int read(char* buf, std::size_t len, std::size_t* got) override {
    const int errnum = read_bytes(position_, buf, len, got);
    position_ += *got;
    return errnum;
  }

  int read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got) const override {
    disk_->count_positional_read(path_, &positional_reads_);
    return read_bytes(offset, buf, len, got);
  }

  const PathInfo& info() const override { return info_; }

  void forget_cached() const override { disk_->count_cache_forget(path_); }

 private:
  int read_bytes(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got) const {
    *got = 0;
    const std::uint64_t size = node_->bytes.size();
    // Cut to the file size first: a fault set at or beyond the end of the file is therefore never
    // met.
    std::uint64_t end = std::min<std::uint64_t>(size, offset + len);
    if (disk_->has_read_faults()) {
      // A range that passes the limit throws even if its first bytes lie before it; a read error
      // gives those bytes first.
      if (const std::optional<std::uint64_t> limit = disk_->memory_runs_out_at(path_);
          limit && end > *limit) {
        throw std::bad_alloc();
      }
      const std::optional<std::uint64_t> error_at = disk_->read_error_at(path_);
      // With an error at 10, a read of 16 bytes at 4 has end 20, is cut to 10 and returns 6 bytes
      // with success. The next read, at 10, gets EIO.
      if (error_at && end > *error_at) {
        if (offset >= *error_at) {
          return EIO;
        }
        end = *error_at;  // the bytes before the bad one come first
      }
    }
    // At or past the end *got stays 0 and the result is 0, which is how the end of the file shows.
    if (offset < end) {
      node_->bytes.copy(buf, end - offset, offset);
      *got = end - offset;
    }
    return 0;
  }

  std::shared_ptr<const MemoryDisk> disk_;
  std::string path_;
  std::shared_ptr<MemoryDisk::Node> node_;
  // Where the disk counts this file's positional reads, once the first is made.
  mutable std::uint64_t* positional_reads_ = nullptr;
  PathInfo info_;
  std::uint64_t position_ = 0;
};

// A new file: its bytes are in place as they are written.
class MemoryOutput : public OutputFile {
 public:
  MemoryOutput(std::shared_ptr<const MemoryDisk> disk, std::shared_ptr<MemoryDisk::Node> node)
      : disk_(std::move(disk)), node_(std::move(node)) {}

  int write(const char* data, std::size_t len) override {
    if (const int errnum = disk_->take_space(len); errnum != 0) {
      return errnum;
    }
    node_->bytes.append(data, len);
    return 0;
  }
  // Nothing is left to do: create_exclusive entered the name before the first write.
  int commit() override { return 0; }

 private:
  std::shared_ptr<const MemoryDisk> disk_;
  std::shared_ptr<MemoryDisk::Node> node_;
};

// A replacement: no name until commit() puts it in place of its target.
class MemoryReplacement : public OutputFile {
 public:
  MemoryReplacement(std::shared_ptr<const MemoryDisk> disk, std::string target)
      : disk_(std::move(disk)),
        target_(std::move(target)),
        node_(std::make_shared<MemoryDisk::Node>()) {}

  int write(const char* data, std::size_t len) override {
    if (const int errnum = disk_->take_space(len); errnum != 0) {
      return errnum;
    }
    node_->bytes.append(data, len);
    return 0;
  }
  int commit() override {
    // The time is that of the commit, not of the creation, and is set before place() makes the
    // node visible. If place() fails, the target keeps its old file.
    node_->mtime_seconds = disk_->now();
    return disk_->place(target_, node_);
  }

 private:
  std::shared_ptr<const MemoryDisk> disk_;
  std::string target_;
  std::shared_ptr<MemoryDisk::Node> node_;
};

class MemoryScratch : public ScratchStore {
 public:
  explicit MemoryScratch(std::shared_ptr<const MemoryDisk> disk) : disk_(std::move(disk)) {}

  std::uint64_t size() const override { return bytes_.size(); }
  int append(const char* data, std::size_t len) override {
    if (const int errnum = disk_->take_space(len); errnum != 0) {
      return errnum;
    }
    bytes_.append(data, len);
    return 0;
  }
  int read_at(std::uint64_t offset, char* buf, std::size_t len) const override {
    // Unlike MemoryInput, a range that reaches past the end is an error and not a short read.
    if (offset + len > bytes_.size()) {
      return EIO;
    }
    bytes_.copy(buf, len, offset);
    return 0;
  }
  int clear() override {
    bytes_.clear();
    return 0;
  }

 private:
  std::shared_ptr<const MemoryDisk> disk_;
  std::string bytes_;
};

// The lock lasts as long as this object. The destructor takes the disk's mutex, so it must not run
// in code that holds it.
class MemoryLock : public HeldLock {
 public:
  MemoryLock(std::shared_ptr<const MemoryDisk> disk, std::string path)
      : disk_(std::move(disk)), path_(std::move(path)) {}
  ~MemoryLock() override { disk_->release_lock(path_); }

 private:
  std::shared_ptr<const MemoryDisk> disk_;
  std::string path_;
};

}  // namespace

std::shared_ptr<MemoryDisk> MemoryDisk::create() {
  // The disk needs a shared_ptr as its owner, since the open calls hand shared_from_this() to
  // their handles.
  return std::shared_ptr<MemoryDisk>(new MemoryDisk());
}

void MemoryDisk::make_dirs(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  make_dirs_held(path);
}

// The caller holds mutex_. With "/c" present, "/c/a/b" adds itself and then "/c/a".
void MemoryDisk::make_dirs_held(std::string_view path) {
  // The walk up ends at the first directory that stands: its parents do too.
  for (std::string_view dir = path; dir != "/" && !dir.empty() && !has_dir(dir);
       dir = parent_view(dir)) {
    dirs_.emplace(dir);
  }
}

void MemoryDisk::put(std::string path, std::string bytes, std::int64_t mtime_seconds) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  node->mtime_seconds = mtime_seconds;
  std::lock_guard<std::mutex> lock(mutex_);
  // parent_view looks into `path`, so this must come before the move below.
  make_dirs_held(parent_view(path));
  files_.insert_or_assign(std::move(path), std::move(node));
}

std::optional<std::string> MemoryDisk::get(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) {
    return std::nullopt;
  }
  return it->second->bytes;
}

std::optional<std::int64_t> MemoryDisk::mtime(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) {
    return std::nullopt;
  }
  return it->second->mtime_seconds;
}

std::vector<std::string> MemoryDisk::files_below(const std::string& dir) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  // The closing slash keeps "/cd/x" out of a search below "/c". Files at any depth count: "/c/a/b"
  // yields "a/b".
  const std::string prefix = dir == "/" ? dir : dir + "/";
  for (const auto& [path, node] : files_) {
    if (path.compare(0, prefix.size(), prefix) == 0) {
      names.push_back(path.substr(prefix.size()));
    }
  }
  return names;
}

void MemoryDisk::set_now(std::int64_t unix_seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ = unix_seconds;
}

void MemoryDisk::set_working_directory(std::optional<std::string> dir) {
  std::lock_guard<std::mutex> lock(mutex_);
  cwd_ = std::move(dir);
}

void MemoryDisk::fill_after(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  space_left_ = bytes;
}

void MemoryDisk::fail_reads_at(const std::string& path, std::uint64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  read_errors_[path] = offset;
  // Raised after the entry is stored, so a reader that sees the flag also finds the entry once it
  // has the mutex.
  read_faults_.store(true, std::memory_order_release);
}

void MemoryDisk::run_out_of_memory_at(const std::string& path, std::uint64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  memory_limits_[path] = offset;
  read_faults_.store(true, std::memory_order_release);
}

void MemoryDisk::fail_renames_to(const std::string& target) {
  std::lock_guard<std::mutex> lock(mutex_);
  // place() checks this, so it stops rename() and the commit of a replacement alike.
  failing_renames_.insert(target);
}

void MemoryDisk::vanish_when_opened(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The open itself still succeeds. The entry is not cleared, so a file put there again vanishes
  // at its next open too.
  vanishing_.insert(path);
}

std::size_t MemoryDisk::open_readers(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) {
    return 0;
  }
  long names = 0;  // the node's names, each of which holds it too
  for (const auto& [name, node] : files_) {
    names += node == it->second ? 1 : 0;
  }
  // A node with two names and one open input has a use count of 3, less 2 names: 1. An output
  // handle that still holds the node counts as well.
  return static_cast<std::size_t>(it->second.use_count() - names);
}

void MemoryDisk::when_renamed_to(const std::string& target, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept for one rename() to this target; the commit of a replacement does not run it.
  rename_actions_[target] = std::move(action);
}

void MemoryDisk::fail_links() {
  std::lock_guard<std::mutex> lock(mutex_);
  links_fail_ = true;
}

void MemoryDisk::when_opened(const std::string& path, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_actions_[path] = std::move(action);
}

int MemoryDisk::take_space(std::size_t len) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (len > space_left_) {
    // A refused write uses up the rest: with 10 bytes left, 12 are refused, and after that even 1
    // byte is. Only fill_after() gives space again; remove() and a scratch store's clear() do not.
    space_left_ = 0;
    return ENOSPC;
  }
  space_left_ -= len;
  written_ += len;
  return 0;
}

std::uint64_t MemoryDisk::bytes_written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

// `*count` is null at an input's first call; later calls skip the lookup. The counter belongs to
// the path, so inputs opened on the same path share it.
void MemoryDisk::count_positional_read(const std::string& path, std::uint64_t** count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (*count == nullptr) {
    *count = &positional_reads_[path];  // a node of the map, which stays where it is
  }
  ++**count;
}

std::uint64_t MemoryDisk::positional_reads(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = positional_reads_.find(path);
  return it == positional_reads_.end() ? 0 : it->second;
}

void MemoryDisk::count_cache_forget(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  ++cache_forgets_[path];
}

std::uint64_t MemoryDisk::cache_forgets(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = cache_forgets_.find(path);
  return it == cache_forgets_.end() ? 0 : it->second;
}

std::optional<std::uint64_t> MemoryDisk::memory_runs_out_at(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = memory_limits_.find(path);
  if (it == memory_limits_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<std::uint64_t> MemoryDisk::read_error_at(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = read_errors_.find(path);
  if (it == read_errors_.end()) {
    return std::nullopt;
  }
  return it->second;
}

// Takes the mutex itself, so callers must not hold it. A file already at `path` loses only this
// name to the new node; inputs opened earlier read on from the old one.
int MemoryDisk::place(const std::string& path, std::shared_ptr<Node> node) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failing_renames_.count(path) != 0) {
    return EIO;
  }
  if (!has_dir(parent_view(path))) {
    return ENOENT;
  }
  if (dirs_.count(path) != 0) {
    return EISDIR;
  }
  files_[path] = std::move(node);
  return 0;
}

std::int64_t MemoryDisk::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void MemoryDisk::release_lock(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  locked_.erase(path);
}

// Expects the caller to hold mutex_.
bool MemoryDisk::has_dir(std::string_view path) const { return dirs_.find(path) != dirs_.end(); }

std::optional<std::string> MemoryDisk::working_directory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cwd_;
}

std::vector<std::string> MemoryDisk::names_in(const std::string& dir) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  // The paths below `dir` stand together in the sorted maps, from dir + "/" on.
  const std::string prefix = dir == "/" ? dir : dir + "/";
  const auto below = [&prefix](const std::string& path) {
    return path.compare(0, prefix.size(), prefix) == 0;
  };
  // Counted first, so that the names take one block.
  const auto each_name = [&](auto&& take) {
    for (auto it = files_.lower_bound(prefix); it != files_.end() && below(it->first); ++it) {
      const std::string& path = it->first;
      if (parent_view(path) == dir && path != dir) {
        take(std::string_view(path).substr(path.rfind('/') + 1));
      }
    }
    for (auto it = dirs_.lower_bound(prefix); it != dirs_.end() && below(*it); ++it) {
      const std::string& path = *it;
      // parent_view gives "/" as the parent of "/", so without this test the root would list
      // itself under an empty name.
      if (path != "/" && parent_view(path) == dir) {
        take(std::string_view(path).substr(path.rfind('/') + 1));
      }
    }
  };
  std::size_t count = 0;
  each_name([&count](std::string_view) { ++count; });
  names.reserve(count);
  each_name([&names](std::string_view name) { names.emplace_back(name); });
  return names;
}

// A path that does not exist is no error: the kind keeps its default. The FollowLinks argument has
// no effect, as link() only adds a second name for the same node.
PathInfo MemoryDisk::inspect(const std::string& path, FollowLinks) const {
  std::lock_guard<std::mutex> lock(mutex_);
  PathInfo info;
  info.owner_is_caller_or_root = true;
  if (dirs_.count(path) != 0) {
    info.kind = PathInfo::Kind::Directory;
  } else if (auto it = files_.find(path); it != files_.end()) {
    info.kind = PathInfo::Kind::File;
    info.size = it->second->bytes.size();
    info.mtime_seconds = it->second->mtime_seconds;
    info.permissions = 0644;
  }
  return info;
}

std::unique_ptr<InputFile> MemoryDisk::open_input(const std::string& path, int* errnum) const {
  std::shared_ptr<Node> node;
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dirs_.count(path) != 0) {
      *errnum = EISDIR;
      return nullptr;
    }
    auto it = files_.find(path);
    if (it == files_.end()) {
      *errnum = ENOENT;
      return nullptr;
    }
    node = it->second;
    if (vanishing_.count(path) != 0) {
      files_.erase(it);
    }
    if (auto at = open_actions_.find(path); at != open_actions_.end()) {
      // Taken out of the map, so it runs once and may set another for the same path. A failed open
      // leaves it waiting.
      action = std::move(at->second);
      open_actions_.erase(at);
    }
  }
  auto input = std::make_unique<MemoryInput>(shared_from_this(), path, std::move(node));
  if (action) {
    // Runs without the mutex, so it may call the disk, and after the input is built: if it
    // replaces the file, the input still shows the old one.
    action();
  }
  return input;
}

std::unique_ptr<OutputFile> MemoryDisk::create_exclusive(const std::string& path, const PathInfo&,
                                                         int* errnum) const {
  auto node = std::make_shared<Node>();
  // now() takes the mutex, so it has to come before the lock below.
  node->mtime_seconds = now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (files_.count(path) != 0 || dirs_.count(path) != 0) {
    *errnum = EEXIST;
    return nullptr;
  }
  if (!has_dir(parent_view(path))) {
    *errnum = ENOENT;
    return nullptr;
  }
  files_[path] = node;
  return std::make_unique<MemoryOutput>(shared_from_this(), std::move(node));
}

std::unique_ptr<OutputFile> MemoryDisk::create_replacement(const std::string& target, DeviceTarget,
                                                           const std::string&, int* errnum) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked again by place() at commit, as the directories may have changed by then. A failure set
  // for the target shows only there.
  if (dirs_.count(target) != 0) {
    *errnum = EISDIR;
    return nullptr;
  }
  if (!has_dir(parent_view(target))) {
    *errnum = ENOENT;
    return nullptr;
  }
  return std::make_unique<MemoryReplacement>(shared_from_this(), target);
}

std::unique_ptr<ScratchStore> MemoryDisk::create_scratch(const std::string& dir,
                                                         int* errnum) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!has_dir(dir)) {
    *errnum = ENOENT;
    return nullptr;
  }
  return std::make_unique<MemoryScratch>(shared_from_this());
}

int MemoryDisk::remove(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dirs_.count(path) != 0) {
    return EISDIR;
  }
  return files_.erase(path) != 0 ? 0 : ENOENT;
}

int MemoryDisk::rename(const std::string& from, const std::string& to) const {
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The action runs before the source is looked up, so it can still change or remove it. It is
    // used up even if the rename then fails.
    if (auto at = rename_actions_.find(to); at != rename_actions_.end()) {
      action = std::move(at->second);
      rename_actions_.erase(at);
    }
  }
  if (action) {
    action();
  }
  std::shared_ptr<Node> node;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(from);
    if (it == files_.end()) {
      return ENOENT;
    }
    node = it->second;
  }
  if (const int errnum = place(to, node); errnum != 0) {
    return errnum;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  files_.erase(from);
  return 0;
}

int MemoryDisk::link(const std::string& from, const std::string& to) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (links_fail_) {
    return EPERM;
  }
  auto it = files_.find(from);
  if (it == files_.end()) {
    return ENOENT;
  }
  if (files_.count(to) != 0 || dirs_.count(to) != 0) {
    return EEXIST;
  }
  // Both names share one node, so a time set through one shows through the other; a put() to one
  // gives just that name a new node.
  files_[to] = it->second;
  return 0;
}

int MemoryDisk::set_mtime(const std::string& path, std::int64_t unix_seconds) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) {
    return ENOENT;
  }
  it->second->mtime_seconds = unix_seconds;
  return 0;
}

LockStatus MemoryDisk::try_lock(const std::string& path, std::unique_ptr<HeldLock>* lock,
                                int* errnum) const {
  std::lock_guard<std::mutex> guard(mutex_);
  if (dirs_.count(path) != 0) {
    *errnum = EINVAL;
    return LockStatus::Failed;
  }
  // insert reports a path already in the set, which means that it is locked; *lock and *errnum are
  // then left as they were.
  if (!locked_.insert(path).second) {
    return LockStatus::Held;
  }
  if (files_.count(path) == 0) {
    auto node = std::make_shared<Node>();
    // Read directly, as now() would lock the mutex a second time.
    node->mtime_seconds = now_;
    files_[path] = std::move(node);
  }
  *lock = std::make_unique<MemoryLock>(shared_from_this(), path);
  return LockStatus::Taken;
}

DosFs MemoryHost::fs() const {
  Environment env;
  env.set("TAVDRIVE_C", "/c");
  // Does nothing if the directory stands, so fs() can be called again and the files on the disk
  // remain.
  disk->make_dirs("/c");
  return DosFs(env, "/c", disk);
}

}  // namespace tav::test
