// The Disk of a POSIX host: descriptors, with the Linux-only services that
// host_features.h names where the system has them.

#if !defined(_WIN32)

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/disk.h"
#include "platform/host_features.h"
#include "platform/sys_io.h"
#include "platform/unique_fd.h"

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
  return info;
}

bool is_device_or_pipe(PathInfo::Kind kind) {
  return kind == PathInfo::Kind::CharDevice || kind == PathInfo::Kind::Pipe;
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

int sync_data(int fd) {
#if defined(TAV_HAVE_FDATASYNC)
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

// An unnamed file in `dir` where the file system has them: -1 (errno set) else.
int open_unnamed(const std::string& dir, int flags, mode_t mode) {
#if defined(TAV_HAVE_UNNAMED_FILES)
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
#else
  (void)dir, (void)flags, (void)mode;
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

#if defined(TAV_HAVE_UNNAMED_FILES)
// A name that no other process picks: the process id, a counter and the clock.
std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ULL);
}
#endif

// Gives an unnamed file a new unique name beside `base` in `dir`; *path receives
// it. Never replaces anything: a name that exists is passed over.
bool link_unnamed(int fd, const std::string& dir, const std::string& base, std::string* path) {
#if defined(TAV_HAVE_UNNAMED_FILES)
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = dir + "/." + base + "." + unique_suffix();
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
#else
  (void)fd, (void)dir, (void)base, (void)path;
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
  PosixReplacement(UniqueFd fd, std::string target, std::string temp, bool unnamed, SharedStop stop)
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
      if (!link_unnamed(fd_.get(), dir_of(target_), base_of(target_), &temp_path_)) {
        temp_path_.clear();
        return fail(errno);
      }
      unnamed_ = false;  // from here on it has a name to remove on failure
    }
    if (!fd_.close()) {
      return fail(errno);
    }
    if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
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
      ::unlink(temp_path_.c_str());
    }
    temp_path_.clear();
  }

  UniqueFd fd_;
  std::string target_;
  std::string temp_path_;  // the named temporary; empty while unnamed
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

class PosixLock : public HeldLock {
 public:
  explicit PosixLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

class PosixDisk : public Disk {
 public:
  explicit PosixDisk(StopCheck stop) : stop_(std::make_shared<const StopCheck>(std::move(stop))) {}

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
    return names;
  }

  PathInfo inspect(const std::string& path, FollowLinks follow) const override {
    struct stat st;
    const int rc =
        follow == FollowLinks::Yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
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

  std::unique_ptr<OutputFile> create_exclusive(const std::string& path,
                                               int* errnum) const override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *errnum = errno;
      return nullptr;
    }
    return std::make_unique<PosixOutput>(UniqueFd(fd), stop_);
  }

  std::unique_ptr<OutputFile> create_replacement(const std::string& target, DeviceTarget devices,
                                                 const std::string& permissions_of,
                                                 int* errnum) const override {
    const PathInfo at = inspect(target, FollowLinks::No);
    if (at.kind == PathInfo::Kind::Directory) {
      *errnum = EISDIR;
      return nullptr;
    }
    bool write_through = false;
    PathInfo reached = at;
    if (devices == DeviceTarget::WriteThrough) {
      if (at.kind == PathInfo::Kind::Link) {
        // Followed only when the link is the caller's own (or root's): a link
        // that someone else planted is replaced.
        if (at.owner_is_caller_or_root) {
          reached = inspect(target, FollowLinks::Yes);
          write_through = is_device_or_pipe(reached.kind) || leads_into_system(target);
        }
      } else {
        write_through = is_device_or_pipe(at.kind) || leads_into_system(target);
      }
      if (write_through && reached.kind == PathInfo::Kind::Directory) {
        *errnum = EISDIR;
        return nullptr;
      }
      if (reached.kind == PathInfo::Kind::Other) {
        *errnum = EINVAL;  // a block device or a socket
        return nullptr;
      }
    }
    if (write_through) {
      // Never created or renamed over: a missing name there is ENOENT.
      UniqueFd fd(open_write_through(target.c_str(), reached.kind, *stop_));
      if (!fd.valid()) {
        *errnum = errno;
        return nullptr;
      }
      return std::make_unique<PosixOutput>(std::move(fd), stop_,
                                           reached.kind == PathInfo::Kind::File
                                               ? PosixOutput::OnDiscard::Truncate
                                               : PosixOutput::OnDiscard::Keep);
    }

    mode_t file_mode;
    if (at.kind == PathInfo::Kind::File) {
      file_mode = static_cast<mode_t>(at.permissions);
    } else if (const PathInfo like = inspect(permissions_of, FollowLinks::Yes);
               !permissions_of.empty() && like.kind == PathInfo::Kind::File) {
      file_mode = static_cast<mode_t>(like.permissions);
    } else {
      const mode_t mask = umask(0);
      umask(mask);
      file_mode = 0666 & ~mask;
    }
    const std::string dir = dir_of(target);
    std::string temp;
    bool unnamed = true;
    int fd = open_unnamed(dir, O_WRONLY, 0600);
    if (fd < 0 && no_unnamed_files(errno)) {
      unnamed = false;
      fd = make_unique_temp(dir, base_of(target), &temp);
    }
    if (fd < 0) {
      *errnum = errno;
      return nullptr;
    }
    auto file = std::make_unique<PosixReplacement>(UniqueFd(fd), target, temp, unnamed, stop_);
    if (fchmod(fd, file_mode) != 0) {
      *errnum = errno;
      return nullptr;
    }
    return file;
  }

  std::unique_ptr<ScratchStore> create_scratch(const std::string& dir, int* errnum) const override {
    // An unnamed file where the file system has them; else a unique name, removed
    // at once (only a kill in between leaves it behind).
    int fd = open_unnamed(dir, O_RDWR, 0600);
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
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }

  int rename(const std::string& from, const std::string& to) const override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int link(const std::string& from, const std::string& to) const override {
    return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }

  int set_mtime(const std::string& path, std::int64_t unix_seconds) const override {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(unix_seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
  }

  LockStatus try_lock(const std::string& path, std::unique_ptr<HeldLock>* lock,
                      int* errnum) const override {
    // Never written, so a foreign file at the name can come to no harm; no link
    // is followed, and O_NONBLOCK keeps a pipe there from making the open wait.
    // flock(2), which Linux, the BSDs and macOS all have: a POSIX record lock
    // would go with any close of the file in the process.
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *errnum = errno;
      return LockStatus::Failed;
    }
    UniqueFd owned(fd);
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
    *lock = std::make_unique<PosixLock>(std::move(owned));
    return LockStatus::Taken;
  }

 private:
  SharedStop stop_;
};

}  // namespace

std::shared_ptr<const Disk> posix_disk(StopCheck stop) {
  return std::make_shared<PosixDisk>(std::move(stop));
}

}  // namespace tav

#endif
