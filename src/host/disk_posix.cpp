// The Disk of a POSIX host: descriptors, with the Linux-only services that
// host_features.h names where the system has them.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "host/disk.h"
#include "host/host_features_posix.h"
#include "host/sys_io_posix.h"
#include "host/unique_fd_posix.h"

namespace tav {
namespace {

using SharedStop = std::shared_ptr<const StopCheck>;

PathInfo info_of(const struct stat& st) {
  PathInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = PathInfo::Kind::File;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = PathInfo::Kind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = PathInfo::Kind::Link;
  } else if (S_ISFIFO(st.st_mode)) {
    info.kind = PathInfo::Kind::Pipe;
  } else if (S_ISCHR(st.st_mode)) {
    info.kind = PathInfo::Kind::CharDevice;
  } else {
    info.kind = PathInfo::Kind::Other;
  }
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime_seconds = static_cast<std::int64_t>(st.st_mtime);
  info.permissions = static_cast<unsigned>(st.st_mode & 07777);
  info.owner_is_caller_or_root = st.st_uid == geteuid() || st.st_uid == 0;
  info.volume = static_cast<std::uint64_t>(st.st_dev);
  info.file_id = static_cast<std::uint64_t>(st.st_ino);
  info.owner_id = static_cast<std::int64_t>(st.st_uid);
  info.group_id = static_cast<std::int64_t>(st.st_gid);
  return info;
}

bool is_device_or_pipe(const struct stat& st) {
  return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
}

// A name under /dev, /proc or /sys stands for the system, not for a file of
// the user's: it is written through, never replaced. /dev/shm holds plain files.
bool is_system_name(const std::string& path) {
  const auto below = [&](std::string_view root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
  };
  return (below("/dev") && !below("/dev/shm")) || below("/proc") || below("/sys");
}

std::string dir_of(const std::string& path);
std::string base_of(const std::string& path);

std::string canonical_dir(const std::string& dir) {
  char buffer[PATH_MAX];
  return realpath(dir.c_str(), buffer) != nullptr ? std::string(buffer) : dir;
}

// Whether a link, or a link that it leads to, stands under /dev, /proc or /sys
// or points there (as /dev/stdout points at /proc/self/fd/1).
bool leads_into_system(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    const std::string name = canonical_dir(dir_of(path)) + "/" + base_of(path);
    if (is_system_name(name)) {
      return true;
    }
    char buffer[PATH_MAX];
    const ssize_t len = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (len <= 0 || static_cast<std::size_t>(len) >= sizeof buffer) {
      return false;  // not a link (the end of the chain), or unreadable
    }
    std::string next(buffer, static_cast<std::size_t>(len));
    path = next[0] == '/' ? next : dir_of(path) + "/" + next;
  }
  return false;
}
bool owned_by_caller_or_root(const struct stat& st) {
  return st.st_uid == geteuid() || st.st_uid == 0;
}

// How long a write through a pipe waits between its looks for a reader.
constexpr auto kReaderWaitStep = std::chrono::milliseconds(50);

std::string dir_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

using SharedFd = std::shared_ptr<const UniqueFd>;

// The directories that a run holds open: the home directory, from the moment
// its lock is taken. The files in them are made, looked at, renamed and
// removed through the directory that was opened, whatever its path names by
// then, so that a home directory renamed away during a run keeps none of the
// run's temporaries.
class HeldDirectories {
 public:
  void add(const std::string& dir, SharedFd fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.emplace(dir, std::move(fd));
  }
  void drop(const std::string& dir, const SharedFd& fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = held_.lower_bound(dir); it != held_.end() && it->first == dir; ++it) {
      if (it->second == fd) {
        held_.erase(it);
        return;
      }
    }
  }
  // The descriptor of the held directory `dir`; null when it is not held.
  SharedFd find(const std::string& dir) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = held_.find(dir);
    return it == held_.end() ? nullptr : it->second;
  }
  // The names of the held directories directly in `dir`.
  std::vector<std::string> names_in(const std::string& dir) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [path, fd] : held_) {
      if (path != dir && dir_of(path) == dir) {
        names.push_back(base_of(path));
      }
    }
    return names;
  }

 private:
  mutable std::mutex mutex_;
  std::multimap<std::string, SharedFd> held_;
};

// A path as the *at calls take it: the held directory of its parent and its
// last part, or the whole path from the working directory.
struct At {
  SharedFd hold;  // keeps the directory open for the call
  int dir = AT_FDCWD;
  std::string name;
  const char* c_str() const { return name.c_str(); }
};

At at_of(const HeldDirectories& held, const std::string& path) {
  if (SharedFd fd = held.find(dir_of(path))) {
    const int dir = fd->get();
    return At{std::move(fd), dir, base_of(path)};
  }
  return At{nullptr, AT_FDCWD, path};
}

// The directory that holds `at`. 0, or -1 with errno set.
int stat_parent(const At& at, const std::string& path, struct stat* st) {
  return at.dir != AT_FDCWD ? ::fstat(at.dir, st) : ::stat(dir_of(path).c_str(), st);
}

// What a file that takes another's place keeps of it.
struct Identity {
  mode_t mode;
  uid_t owner;
  gid_t group;
};

Identity identity_of(const struct stat& st) {
  return Identity{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

// The mode of a file that takes the place of `old` with the owner `owner` and
// the group `group`: old's, narrowed where the owner or the group could not be
// kept, so that nobody gains a right the old file did not give them (a group
// that is not old's gets no more than others had).
mode_t kept_mode(const Identity& old, uid_t owner, gid_t group) {
  mode_t mode = old.mode;
  if (owner != old.owner) {
    mode &= ~static_cast<mode_t>(S_ISUID);
  }
  if (group != old.group) {
    mode &= ~static_cast<mode_t>(S_ISGID);
    mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3));
  }
  return mode;
}

// Gives the open file `fd` the owner, the group and the mode of `old`, as far as
// the caller may: root gives any owner, anyone else only a group of its own
// (EPERM otherwise, which leaves the file the caller's). 0, or the errno of a
// mode that could not be set.
int keep_identity(int fd, const Identity& old) {
  struct stat now;
  if (::fstat(fd, &now) != 0) {
    return errno;
  }
  if (now.st_uid != old.owner || now.st_gid != old.group) {
    if (::fchown(fd, old.owner, old.group) != 0 && now.st_gid != old.group &&
        ::fchown(fd, static_cast<uid_t>(-1), old.group) != 0) {
      // Neither: the file stays the caller's, and its mode is narrowed.
    }
    if (::fstat(fd, &now) != 0) {
      return errno;
    }
  }
  const mode_t mode = kept_mode(old, now.st_uid, now.st_gid);
  if ((now.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
    return errno;
  }
  return 0;
}

// Whether a file that takes the place of one owned by `owner` may keep that
// owner and its mode. Not where others may write the directory and the old
// file is neither the caller's, nor root's, nor the directory owner's: in a
// shared working directory another user could leave a go.bat of their own,
// mode 0666, and would then own, and could change, the batch file that the
// run writes and the board runs. Such a file is replaced by a new one.
bool may_keep_identity(uid_t owner, const At& at, const std::string& path) {
  if (owner == geteuid() || owner == 0) {
    return true;
  }
  struct stat dir;
  if (stat_parent(at, path, &dir) != 0) {
    return false;
  }
  return dir.st_uid == owner || (dir.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A file that root makes new belongs to the owner and the group of its
// directory: a run as root in a board's directory leaves files that the board's
// own user can read and replace.
void give_to_directory_owner(int fd, const At& at, const std::string& path) {
  if (geteuid() != 0) {
    return;
  }
  struct stat st;
  if (stat_parent(at, path, &st) == 0 && S_ISDIR(st.st_mode) &&
      (st.st_uid != 0 || st.st_gid != 0) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    // A file system without owners (FAT, some network mounts): root's it stays.
  }
}

// Passes the owner, the group and the mode of `old` (the file at the name that
// `path` is about to take) to the regular file at `path`. 0 where there is
// nothing to pass (the rename tells what is wrong); else as keep_identity.
int pass_identity(const At& path, const struct stat& old) {
  struct stat st;
  if (::fstatat(path.dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_dev == old.st_dev && st.st_ino == old.st_ino)) {
    return 0;
  }
  const Identity want = identity_of(old);
  // Opened, never followed, and never a pipe or a device: what was looked at.
  int fd;
  do {
    fd =
        ::openat(path.dir, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A file that the caller may not read (a mode of 0200): by its name.
    const int nofollow = AT_SYMLINK_NOFOLLOW;
    if (::fchownat(path.dir, path.c_str(), want.owner, want.group, nofollow) != 0 &&
        st.st_gid != want.group &&
        ::fchownat(path.dir, path.c_str(), static_cast<uid_t>(-1), want.group, nofollow) != 0) {
      // The caller's it stays, with the mode narrowed.
    }
    if (::fstatat(path.dir, path.c_str(), &st, nofollow) != 0 || !S_ISREG(st.st_mode)) {
      return 0;
    }
    const mode_t mode = kept_mode(want, st.st_uid, st.st_gid);
    return (st.st_mode & 07777) == mode || ::fchmodat(path.dir, path.c_str(), mode, 0) == 0 ? 0
                                                                                            : errno;
  }
  UniqueFd owned(fd);
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return 0;
  }
  return keep_identity(fd, want);
}

int sync_data(int fd) {
#if defined(TAV_HAVE_FDATASYNC)
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

// An unnamed file in `dir` where the file system has them: -1 (errno set) else.
// `dir_fd` is the directory held open, or AT_FDCWD for `dir` by its path.
int open_unnamed(int dir_fd, const std::string& dir, int flags, mode_t mode) {
#if defined(TAV_HAVE_UNNAMED_FILES)
  const char* name = dir_fd == AT_FDCWD ? dir.c_str() : ".";
  int fd;
  do {
    fd = ::openat(dir_fd, name, O_TMPFILE | flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
#else
  (void)dir_fd, (void)dir, (void)flags, (void)mode;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// True for the errors by which a file system says it has no unnamed files.
bool no_unnamed_files(int errnum) {
  return errnum == EOPNOTSUPP || errnum == EISDIR || errnum == EINVAL || errnum == ENOENT;
}

// A new file of a unique name "<dir>/.<base>.XXXXXX", created exclusively,
// close-on-exec. -1 with errno set on failure.
int make_unique_temp(const std::string& dir, const std::string& base, std::string* path) {
  *path = dir + "/." + base + ".XXXXXX";
  int fd;
  do {
#if defined(TAV_HAVE_MKOSTEMP)
    fd = mkostemp(path->data(), O_CLOEXEC);
#else
    fd = mkstemp(path->data());
#endif
  } while (fd < 0 && errno == EINTR);
#if !defined(TAV_HAVE_MKOSTEMP)
  if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);  // no program is started by another thread
  }
#endif
  return fd;
}

// A name that no other process picks: the process id, a counter and the clock.
std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ULL);
}

// The start of the names of the temporaries beside `target`: ".<base>.", in the
// held directory or by the path of the target's own.
std::string temp_prefix(const At& target) {
  return target.dir == AT_FDCWD ? dir_of(target.name) + "/." + base_of(target.name) + "."
                                : "." + target.name + ".";
}

// A new file of a unique name beside `target` (see temp_prefix), created
// exclusively, close-on-exec; *name receives it. -1 with errno set on failure.
int make_temp_beside(const At& target, std::string* name) {
  if (target.dir == AT_FDCWD) {
    return make_unique_temp(dir_of(target.name), base_of(target.name), name);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = temp_prefix(target) + unique_suffix();
    int fd;
    do {
      fd = ::openat(target.dir, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

// Gives an unnamed file a new unique name beside `target`; *name receives it.
// Never replaces anything: a name that exists is passed over.
bool link_unnamed(int fd, const At& target, std::string* name) {
#if defined(TAV_HAVE_UNNAMED_FILES)
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = temp_prefix(target) + unique_suffix();
    if (::linkat(AT_FDCWD, self.c_str(), target.dir, name->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
#else
  (void)fd, (void)target, (void)name;
  errno = EOPNOTSUPP;  // never called: open_unnamed gives no such file
  return false;
#endif
}

class PosixInput : public InputFile {
 public:
  PosixInput(UniqueFd fd, PathInfo info, SharedStop stop)
      : fd_(std::move(fd)), info_(info), stop_(std::move(stop)) {}

  int read(char* buf, std::size_t len, std::size_t* got) override {
    const ssize_t n = read_some(fd_.get(), buf, len, *stop_);
    if (n < 0) {
      *got = 0;
      return errno;
    }
    *got = static_cast<std::size_t>(n);
    return 0;
  }

  int read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got) const override {
    return pread_fully(fd_.get(), buf, len, offset, ShortRead::Allowed, got, *stop_);
  }

  const PathInfo& info() const override { return info_; }

  void forget_cached() const override {
#if defined(TAV_HAVE_CACHE_ADVICE)
    // Only clean pages go; a regular file only (a pipe's advice fails anyway).
    if (info_.kind == PathInfo::Kind::File) {
      (void)::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
#endif
  }

  std::optional<FileMap> map() const override {
    // The file that was opened, still of the size it had: a file cut since
    // would have its end read as zeros.
    struct stat st {};
    if (info_.kind != PathInfo::Kind::File || ::fstat(fd_.get(), &st) != 0 ||
        !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != info_.size) {
      return std::nullopt;
    }
    return FileMap::map_native(fd_.get(), info_.size);
  }

 private:
  UniqueFd fd_;
  PathInfo info_;
  SharedStop stop_;
};

// A new file, or a device or a pipe written directly.
class PosixOutput : public OutputFile {
 public:
  // Truncate: a file written through a name of the system (/dev/stdout) is
  // emptied again when it is given up unfinished, so that no part of a result
  // stays there.
  enum class OnDiscard { Keep, Truncate };
  PosixOutput(UniqueFd fd, SharedStop stop, OnDiscard on_discard = OnDiscard::Keep)
      : fd_(std::move(fd)), stop_(std::move(stop)), on_discard_(on_discard) {}
  PosixOutput(const PosixOutput&) = delete;
  PosixOutput& operator=(const PosixOutput&) = delete;
  ~PosixOutput() override {
    if (fd_.valid() && on_discard_ == OnDiscard::Truncate) {
      (void)::ftruncate(fd_.get(), 0);
    }
  }

  int write(const char* data, std::size_t len) override {
    return fd_.valid() ? write_fully(fd_.get(), data, len, *stop_) : EBADF;
  }
  int commit() override {
    if (!fd_.valid()) {
      return EBADF;
    }
    return fd_.close() ? 0 : errno;
  }

 private:
  UniqueFd fd_;
  SharedStop stop_;
  OnDiscard on_discard_;
};

// The new content of a file, written to an unnamed file in its directory (or a
// new file of a unique name) and renamed over it at commit().
class PosixReplacement : public OutputFile {
 public:
  PosixReplacement(UniqueFd fd, At target, std::string temp, bool unnamed, SharedStop stop)
      : fd_(std::move(fd)),
        target_(std::move(target)),
        temp_path_(std::move(temp)),
        unnamed_(unnamed),
        stop_(std::move(stop)) {}
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;
  ~PosixReplacement() override { discard(); }

  int write(const char* data, std::size_t len) override {
    if (!fd_.valid()) {
      return EBADF;
    }
    if (const int errnum = write_fully(fd_.get(), data, len, *stop_); errnum != 0) {
      discard();
      return errnum;
    }
    return 0;
  }

  void start_writeback() override {
#if defined(TAV_HAVE_WRITEBACK)
    if (fd_.valid()) {
      ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
#endif
  }

  int commit() override {
    if (!fd_.valid()) {
      return EBADF;
    }
    if (sync_data(fd_.get()) != 0 && errno != EINVAL) {
      return fail(errno);
    }
    if (unnamed_) {
      if (!link_unnamed(fd_.get(), target_, &temp_path_)) {
        temp_path_.clear();
        return fail(errno);
      }
      unnamed_ = false;  // from here on it has a name to remove on failure
    }
    if (!fd_.close()) {
      return fail(errno);
    }
    if (::renameat(target_.dir, temp_path_.c_str(), target_.dir, target_.c_str()) != 0) {
      return fail(errno);
    }
    temp_path_.clear();
    return 0;
  }

 private:
  int fail(int errnum) {
    discard();
    return errnum;
  }
  void discard() {
    fd_.close();
    if (!temp_path_.empty() && !unnamed_) {
      ::unlinkat(target_.dir, temp_path_.c_str(), 0);
    }
    temp_path_.clear();
  }

  UniqueFd fd_;
  At target_;              // in the held directory, or by its path
  std::string temp_path_;  // the named temporary, as target_ names; empty while unnamed
  bool unnamed_ = false;
  SharedStop stop_;
};

class PosixScratch : public ScratchStore {
 public:
  PosixScratch(UniqueFd fd, SharedStop stop) : fd_(std::move(fd)), stop_(std::move(stop)) {}

  std::uint64_t size() const override { return size_; }
  int append(const char* data, std::size_t len) override {
    const int errnum = pwrite_fully(fd_.get(), data, len, size_, *stop_);
    if (errnum == 0) {
      size_ += len;
    }
    return errnum;
  }
  int read_at(std::uint64_t offset, char* buf, std::size_t len) const override {
    return pread_fully(fd_.get(), buf, len, offset, ShortRead::Error, nullptr, *stop_);
  }
  int clear() override {
    int rc;
    do {
      rc = ::ftruncate(fd_.get(), 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      return errno;
    }
    size_ = 0;
    return 0;
  }

 private:
  UniqueFd fd_;
  SharedStop stop_;
  std::uint64_t size_ = 0;
};

// The lock, and the hold of the directory it is in for as long as it lasts.
class PosixLock : public HeldLock {
 public:
  PosixLock(UniqueFd fd, std::shared_ptr<HeldDirectories> held, std::string dir, SharedFd dir_fd)
      : fd_(std::move(fd)),
        held_(std::move(held)),
        dir_(std::move(dir)),
        dir_fd_(std::move(dir_fd)) {
    if (dir_fd_ != nullptr) {
      held_->add(dir_, dir_fd_);
    }
  }
  PosixLock(const PosixLock&) = delete;
  PosixLock& operator=(const PosixLock&) = delete;
  ~PosixLock() override {
    if (dir_fd_ != nullptr) {
      held_->drop(dir_, dir_fd_);
    }
  }

 private:
  UniqueFd fd_;
  std::shared_ptr<HeldDirectories> held_;
  std::string dir_;
  SharedFd dir_fd_;
};

class PosixDisk : public Disk {
 public:
  explicit PosixDisk(StopCheck stop)
      : stop_(std::make_shared<const StopCheck>(std::move(stop))),
        held_(std::make_shared<HeldDirectories>()) {}

  std::optional<std::string> working_directory() const override {
    char buffer[PATH_MAX];
    // A removed working directory gives none (Linux says ENOENT, or gives a
    // path that does not begin with '/').
    if (getcwd(buffer, sizeof buffer) == nullptr || buffer[0] != '/') {
      return std::nullopt;
    }
    return std::string(buffer);
  }

  std::string canonical(const std::string& path) const override {
    char buffer[PATH_MAX];
    if (!path.empty() && realpath(path.c_str(), buffer) != nullptr) {
      return buffer;
    }
    return path;
  }

  std::vector<std::string> names_in(const std::string& dir) const override {
    std::vector<std::string> names;
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
      return names;
    }
    while (dirent* entry = readdir(handle)) {
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") {
        names.emplace_back(name);
      }
    }
    closedir(handle);
    // A held directory keeps its name for the run, renamed away or not.
    for (std::string& name : held_->names_in(dir)) {
      if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(std::move(name));
      }
    }
    return names;
  }

  PathInfo inspect(const std::string& path, FollowLinks follow) const override {
    struct stat st;
    if (SharedFd dir = held_->find(path)) {
      return ::fstat(dir->get(), &st) == 0 ? info_of(st) : PathInfo{};
    }
    const At at = this->at(path);
    const int rc =
        ::fstatat(at.dir, at.c_str(), &st, follow == FollowLinks::Yes ? 0 : AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? info_of(st) : PathInfo{};
  }

  std::unique_ptr<InputFile> open_input(const std::string& path, int* errnum) const override {
    unsigned mode = 0;
    PathInfo info;
    UniqueFd fd(open_read_nowait(path.c_str(), &mode, &info.size, &info.mtime_seconds, *stop_));
    if (!fd.valid()) {
      *errnum = errno;
      return nullptr;
    }
    struct stat st {};
    st.st_mode = static_cast<mode_t>(mode);
    const PathInfo kind = info_of(st);
    info.kind = kind.kind;
    info.permissions = kind.permissions;
    if (::fstat(fd.get(), &st) == 0) {
      info.volume = static_cast<std::uint64_t>(st.st_dev);
      info.file_id = static_cast<std::uint64_t>(st.st_ino);
    }
    return std::make_unique<PosixInput>(std::move(fd), info, stop_);
  }

  std::unique_ptr<OutputFile> create_exclusive(const std::string& path, const PathInfo& replaced,
                                               int* errnum) const override {
    const At at = this->at(path);
    int fd;
    do {
      fd = ::openat(at.dir, at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *errnum = errno;
      return nullptr;
    }
    UniqueFd owned(fd);
    if (replaced.kind == PathInfo::Kind::File && replaced.owner_id >= 0 &&
        may_keep_identity(static_cast<uid_t>(replaced.owner_id), at, path)) {
      const Identity old{static_cast<mode_t>(replaced.permissions),
                         static_cast<uid_t>(replaced.owner_id),
                         static_cast<gid_t>(replaced.group_id)};
      if (const int failed = keep_identity(fd, old); failed != 0) {
        ::unlinkat(at.dir, at.c_str(), 0);
        *errnum = failed;
        return nullptr;
      }
    } else {
      give_to_directory_owner(fd, at, path);
    }
    return std::make_unique<PosixOutput>(std::move(owned), stop_);
  }

  std::unique_ptr<OutputFile> create_replacement(const std::string& target, DeviceTarget devices,
                                                 const std::string& permissions_of,
                                                 int* errnum) const override {
    const At place = this->at(target);
    struct stat at;
    const bool exists = ::fstatat(place.dir, place.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(at.st_mode)) {
      *errnum = EISDIR;
      return nullptr;
    }
    if (devices == DeviceTarget::WriteThrough) {
      // A name under /dev, /proc or /sys, or a link of the caller's own that
      // leads there (/dev/stdout leads to the file that standard output was
      // sent to), is written through and never made or renamed over.
      const bool in_system = is_system_name(canonical_dir(dir_of(target)) + "/" + base_of(target));
      bool system = in_system;
      struct stat leads_to = at;
      bool write_through = false;
      if (!exists) {
        if (in_system) {
          *errnum = ENOENT;
          return nullptr;
        }
      } else if (S_ISLNK(at.st_mode)) {
        // Followed only when the link is the caller's own (or root's): a link
        // that someone else planted is replaced.
        if (owned_by_caller_or_root(at) && ::stat(target.c_str(), &leads_to) == 0) {
          system = system || leads_into_system(target);
          write_through = is_device_or_pipe(leads_to) || system;
        }
      } else if (S_ISFIFO(at.st_mode)) {
        // A pipe that another user made at the name (another's output name, a
        // temporary) is replaced: its reader could hold the write for ever.
        write_through = owned_by_caller_or_root(at);
      } else if (S_ISCHR(at.st_mode)) {
        write_through = true;  // only root makes device nodes
      } else if (S_ISREG(at.st_mode)) {
        write_through = system;
      } else {
        *errnum = EINVAL;  // a block device or a socket
        return nullptr;
      }
      if (write_through && S_ISDIR(leads_to.st_mode)) {
        *errnum = EISDIR;
        return nullptr;
      }
      if (write_through && !S_ISREG(leads_to.st_mode) && !is_device_or_pipe(leads_to)) {
        *errnum = EINVAL;  // a block device or a socket
        return nullptr;
      }
      if (write_through) {
        int fd = -1;
        if (const int failed = open_write_through(target, leads_to, system, &fd); failed != 0) {
          *errnum = failed;
          return nullptr;
        }
        if (fd >= 0) {
          // A file reached so is written from its start, and emptied again
          // should the output be given up.
          const bool is_file = S_ISREG(leads_to.st_mode);
          if (is_file && ::ftruncate(fd, 0) != 0) {
            *errnum = errno;
            ::close(fd);
            return nullptr;
          }
          return std::make_unique<PosixOutput>(
              UniqueFd(fd), stop_,
              is_file ? PosixOutput::OnDiscard::Truncate : PosixOutput::OnDiscard::Keep);
        }
        // What stands at the name changed under the open: it is replaced,
        // unless it is the system's.
        if (system) {
          *errnum = EBUSY;
          return nullptr;
        }
        if (::fstatat(place.dir, place.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0) {
          at.st_mode = 0;
        } else if (S_ISDIR(at.st_mode)) {
          *errnum = EISDIR;
          return nullptr;
        }
      } else if (in_system) {
        *errnum = EPERM;  // the system's names are never renamed over
        return nullptr;
      }
    }

    // The new file takes the mode and owner of the regular file it replaces,
    // else of the one that `permissions_of` names; else it is a new file.
    struct stat like = at;
    bool has_like = exists && S_ISREG(at.st_mode);
    if (!has_like && !permissions_of.empty()) {
      has_like = ::stat(permissions_of.c_str(), &like) == 0 && S_ISREG(like.st_mode);
    }
    std::string temp;
    bool unnamed = true;
    int fd = open_unnamed(place.dir, dir_of(target), O_WRONLY, 0600);
    if (fd < 0 && no_unnamed_files(errno)) {
      unnamed = false;
      fd = make_temp_beside(place, &temp);
    }
    if (fd < 0) {
      *errnum = errno;
      return nullptr;
    }
    auto file = std::make_unique<PosixReplacement>(UniqueFd(fd), place, temp, unnamed, stop_);
    if (has_like && may_keep_identity(like.st_uid, place, target)) {
      if (const int failed = keep_identity(fd, identity_of(like)); failed != 0) {
        *errnum = failed;
        return nullptr;
      }
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      if (fchmod(fd, 0666 & ~mask) != 0) {
        *errnum = errno;
        return nullptr;
      }
      give_to_directory_owner(fd, place, target);
    }
    return file;
  }

  std::unique_ptr<ScratchStore> create_scratch(const std::string& dir, int* errnum) const override {
    // An unnamed file where the file system has them; else a unique name, removed
    // at once (only a kill in between leaves it behind).
    int fd = open_unnamed(AT_FDCWD, dir, O_RDWR, 0600);
    if (fd >= 0) {
      return std::make_unique<PosixScratch>(UniqueFd(fd), stop_);
    }
    std::string path;
    fd = make_unique_temp(dir, "sortf", &path);
    if (fd < 0) {
      *errnum = errno;
      return nullptr;
    }
    UniqueFd owned(fd);
    if (::unlink(path.c_str()) != 0) {
      *errnum = errno;
      return nullptr;
    }
    return std::make_unique<PosixScratch>(std::move(owned), stop_);
  }

  int remove(const std::string& path) const override {
    const At at = this->at(path);
    return ::unlinkat(at.dir, at.c_str(), 0) == 0 ? 0 : errno;
  }

  int rename(const std::string& from, const std::string& to) const override {
    const At source = at(from);
    const At target = at(to);
    struct stat old;
    if (::fstatat(target.dir, target.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode) && may_keep_identity(old.st_uid, target, to)) {
      if (const int errnum = pass_identity(source, old); errnum != 0) {
        return errnum;
      }
    }
    return ::renameat(source.dir, source.c_str(), target.dir, target.c_str()) == 0 ? 0 : errno;
  }

  int link(const std::string& from, const std::string& to) const override {
    const At source = at(from);
    const At target = at(to);
    return ::linkat(source.dir, source.c_str(), target.dir, target.c_str(), 0) == 0 ? 0 : errno;
  }

  int set_mtime(const std::string& path, std::int64_t unix_seconds) const override {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(unix_seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    const At at = this->at(path);
    return utimensat(at.dir, at.c_str(), times, 0) == 0 ? 0 : errno;
  }

  LockStatus try_lock(const std::string& path, std::unique_ptr<HeldLock>* lock,
                      int* errnum) const override {
    // Never written, so a foreign file at the name can come to no harm; no link
    // is followed, and O_NONBLOCK keeps a pipe there from making the open wait.
    // flock(2), which Linux, the BSDs and macOS all have: a POSIX record lock
    // would go with any close of the file in the process.
    // The directory is opened first and the lock file in it, so that the
    // directory held for the run is the lock's own.
    const std::string dir = dir_of(path);
    SharedFd dir_fd;
    if (const int opened = open_directory(dir); opened >= 0) {
      dir_fd = std::make_shared<const UniqueFd>(opened);
    }
    const int at_dir = dir_fd != nullptr ? dir_fd->get() : AT_FDCWD;
    const std::string name = dir_fd != nullptr ? base_of(path) : path;
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    bool made;  // a lock file that this call makes is a new file
    int tries = 0;
    do {
      made = true;
      fd = ::openat(at_dir, name.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
      if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = ::openat(at_dir, name.c_str(), kFlags);
      }
      // EINTR, or a file removed between the two opens.
    } while (fd < 0 && (errno == EINTR || (!made && errno == ENOENT && ++tries < 10)));
    if (fd < 0) {
      *errnum = errno;
      return LockStatus::Failed;
    }
    UniqueFd owned(fd);
    if (made) {
      give_to_directory_owner(fd, At{dir_fd, at_dir, name}, path);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      *errnum = EINVAL;
      return LockStatus::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        return LockStatus::Held;
      }
      *errnum = errno;
      return LockStatus::Failed;
    }
    *lock = std::make_unique<PosixLock>(std::move(owned), held_, dir, std::move(dir_fd));
    return LockStatus::Taken;
  }

 private:
  At at(const std::string& path) const { return at_of(*held_, path); }

  // A descriptor of the directory for the *at calls (no read permission
  // needed where O_PATH exists), or -1.
  static int open_directory(const std::string& dir) {
#if defined(O_PATH)
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    int fd;
    do {
      fd = ::open(dir.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // Opens the device or the pipe at `target` for writing, as `seen` found it
  // (with `file_too`, a regular file as well: one that a name of the system's
  // leads to). The open never waits unbounded: a pipe without a reader is
  // asked again in short steps until one comes or the stop check says to stop
  // (EINTR). 0 with *fd set; 0 with *fd -1 when something else stands there by
  // now (a pipe swapped in for another, a file), which the caller then
  // replaces; or the errno of the failure.
  int open_write_through(const std::string& target, const struct stat& seen, bool file_too,
                         int* fd) const {
    *fd = -1;
    int opened;
    for (;;) {
      opened = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (opened >= 0) {
        break;
      }
      if (errno == EINTR && !(*stop_ && (*stop_)())) {
        continue;
      }
      if (errno != ENXIO || !S_ISFIFO(seen.st_mode)) {
        return errno;
      }
      if (*stop_ && (*stop_)()) {
        return EINTR;
      }
      std::this_thread::sleep_for(kReaderWaitStep);
    }
    UniqueFd owned(opened);
    struct stat st;
    if (::fstat(opened, &st) != 0) {
      return errno;
    }
    if (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino ||
        !(is_device_or_pipe(st) || (file_too && S_ISREG(st.st_mode)))) {
      return 0;
    }
    *fd = owned.release();
    return 0;
  }

  SharedStop stop_;
  std::shared_ptr<HeldDirectories> held_;
};

}  // namespace

std::shared_ptr<const Disk> host_disk(StopCheck stop) {
  return std::make_shared<PosixDisk>(std::move(stop));
}

}  // namespace tav
