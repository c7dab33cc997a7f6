/*
 * Opens host files for reading in sequence or at offsets, keeps scratch data in a file without a
 * lasting name, and replaces a target file as a whole. Every object owns its descriptor, and
 * failures come back as false or nullopt with the caller's display name and the system's reason in
 * *err. A replacement is created beside its target, filled by writes, then committed: synced,
 * named if it had no name, closed and renamed over the target, which keeps its old content until
 * that last step. Devices and pipes may instead be written directly, with no temporary file.
 */
#include "platform/binary_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/host_features.h"
#include "platform/sys_io.h"

namespace tav {
namespace {

// Gives false so that callers can report and return in one statement. The error number is passed
// in because cleanup done before the call may overwrite errno.
bool fail(std::string* err, std::string_view name, int errnum) {
  if (err != nullptr) {
    *err = std::string(name) + ": " + strerror(errnum);
  }
  return false;
}

// "a/b" gives "a", "/b" gives "/" and "b" gives ".". Temporary files are made in this directory
// because rename and linkat do not work across file systems.
std::string dir_of(const std::string& host_path) {
  std::size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

std::string base_of(const std::string& host_path) {
  std::size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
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
  (void)dir;
  (void)flags;
  (void)mode;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// True for the errors by which a file system says it has no unnamed files.
bool no_unnamed_files(int errnum) {
  // A kernel that does not know O_TMPFILE sees an attempt to open a directory for writing, hence
  // EISDIR. ENOENT may also mean that the directory is missing; the named attempt that follows
  // then fails too and reports it.
  return errnum == EOPNOTSUPP || errnum == EISDIR || errnum == EINVAL || errnum == ENOENT;
}

// A new file of a unique name "<dir>/.<base>.XXXXXX", created exclusively
// (mkostemp), close-on-exec. -1 with errno set on failure.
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
  // Shared by all threads of the process, so that two calls within one clock tick still get
  // different names.
  static std::atomic<unsigned> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(static_cast<unsigned long long>(ticks) % 1000000007ULL);
}

// Gives an unnamed file a new unique name beside `base` in `dir`; *path receives
// it. Never replaces anything: a name that exists is passed over.
bool link_unnamed(int fd, const std::string& dir, const std::string& base, std::string* path) {
#if !defined(TAV_HAVE_UNNAMED_FILES)
  (void)fd, (void)dir, (void)base, (void)path;
  errno = EOPNOTSUPP;  // never called: open_unnamed gives no such file
  return false;
#endif
  // The descriptor's entry in /proc is a symbolic link; AT_SYMLINK_FOLLOW makes linkat link the
  // open file behind it and not the entry itself.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *path = dir + "/." + base + "." + unique_suffix();
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    // Only a taken name is worth another try. After 100 of them errno is still EEXIST, which
    // commit reports.
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

bool is_device_or_pipe(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

// fdatasync writes the data and the metadata needed to read it back, such as the length, but may
// leave out the timestamps.
int sync_data(int fd) {
#if defined(TAV_HAVE_FDATASYNC)
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

}  // namespace

BinaryReader::BinaryReader(UniqueFd fd, std::string name, std::optional<std::uint64_t> size)
    : fd_(std::move(fd)), name_(std::move(name)), size_(size) {}

std::optional<BinaryReader> BinaryReader::open(const std::string& host_path, std::string_view name,
                                               std::string* err) {
  unsigned mode = 0;
  std::uint64_t size = 0;
  UniqueFd fd(open_read_nowait(host_path.c_str(), &mode, &size));
  if (!fd.valid()) {
    fail(err, name, errno);
    return std::nullopt;
  }
  // Only a regular file has a length to rely on; for a pipe or a device the size stays nullopt.
  std::optional<std::uint64_t> known_size;
  if (S_ISREG(mode)) {
    known_size = size;
  }
  return BinaryReader(std::move(fd), std::string(name), known_size);
}

// Loops because a pipe may give less than asked: 10 bytes wanted may come as 4 and then 6. True
// with *got below len therefore means the end of the file, which check_in_sequence takes as its
// sign to stop.
bool BinaryReader::read(char* buf, std::size_t len, std::size_t* got, std::string* err) {
  *got = 0;
  while (*got < len) {
    const ssize_t n = read_some(fd_.get(), buf + *got, len - *got);
    if (n < 0) {
      return fail(err, name_, errno);
    }
    if (n == 0) {
      break;
    }
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

PositionalReader::PositionalReader(UniqueFd fd, std::string name, std::uint64_t size)
    : fd_(std::move(fd)), name_(std::move(name)), size_(size) {}

std::optional<PositionalReader> PositionalReader::open(const std::string& host_path,
                                                       std::string_view name, std::string* err) {
  unsigned mode = 0;
  std::uint64_t size = 0;
  UniqueFd fd(open_read_nowait(host_path.c_str(), &mode, &size));
  if (!fd.valid()) {
    fail(err, name, errno);
    return std::nullopt;
  }
  if (!S_ISREG(mode)) {
    if (err != nullptr) {
      *err =
          std::string(name) + ": not a regular file (a pipe or a device cannot be read at offsets)";
    }
    return std::nullopt;
  }
  return PositionalReader(std::move(fd), std::string(name), size);
}

bool PositionalReader::read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got,
                               std::string* err) const {
  // Reaching the end of the file is no error here: the call succeeds and *got tells how much there
  // was.
  const int errnum = pread_fully(fd_.get(), buf, len, offset, ShortRead::Allowed, got);
  return errnum == 0 || fail(err, name_, errnum);
}

ScratchFile::ScratchFile(UniqueFd fd, std::string name)
    : fd_(std::move(fd)), name_(std::move(name)) {}

std::optional<ScratchFile> ScratchFile::create_beside(const std::string& host_path,
                                                      std::string_view name, std::string* err) {
  // An unnamed file where the file system has them; else a unique name, removed
  // at once (only a kill in between leaves it behind).
  const std::string dir = dir_of(host_path);
  // Opened for both, since the same descriptor is written and read back. Any failure leads on to
  // the named file; if the cause is a real one, such as a directory without write permission, that
  // attempt meets it again and reports it.
  int fd = open_unnamed(dir, O_RDWR, 0600);
  if (fd >= 0) {
    return ScratchFile(UniqueFd(fd), std::string(name));
  }
  std::string path;
  fd = make_unique_temp(dir, "sortf", &path);
  if (fd < 0) {
    fail(err, name, errno);
    return std::nullopt;
  }
  UniqueFd owned(fd);
  if (::unlink(path.c_str()) != 0) {
    fail(err, name, errno);
    return std::nullopt;
  }
  return ScratchFile(std::move(owned), std::string(name));
}

// Writes at size_, which moves on only after the whole write: with 100 bytes held, 50 more go to
// offsets 100 to 149 and size_ becomes 150. After a failure size_ stays, so the next append writes
// over whatever part got through.
bool ScratchFile::append(const char* data, std::size_t len, std::string* err) {
  const int errnum = pwrite_fully(fd_.get(), data, len, size_);
  if (errnum != 0) {
    return fail(err, name_, errnum);
  }
  size_ += len;
  return true;
}

bool ScratchFile::read_at(std::uint64_t offset, char* buf, std::size_t len,
                          std::string* err) const {
  // Shorter than what was written to it: EIO.
  const int errnum = pread_fully(fd_.get(), buf, len, offset, ShortRead::Error, nullptr);
  return errnum == 0 || fail(err, name_, errnum);
}

bool ScratchFile::clear(std::string* err) {
  int rc;
  do {
    rc = ::ftruncate(fd_.get(), 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return fail(err, name_, errno);
  }
  // Must go back together with the file's length, or the next append would land beyond the end and
  // leave a gap of zeros before it.
  size_ = 0;
  return true;
}

ReplacementFile::ReplacementFile(UniqueFd fd, std::string target, std::string temp,
                                 std::string name, bool unnamed)
    : fd_(std::move(fd)),
      target_(std::move(target)),
      temp_path_(std::move(temp)),
      name_(std::move(name)),
      unnamed_(unnamed) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      target_(std::move(other.target_)),
      temp_path_(std::move(other.temp_path_)),
      name_(std::move(other.name_)),
      unnamed_(other.unnamed_) {
  // A moved-from string may still hold its text; the destructor of the emptied object would then
  // remove the temporary file that now belongs to the new one.
  other.temp_path_.clear();
}

ReplacementFile::~ReplacementFile() { discard(); }

// May be called repeatedly. An unnamed file vanishes when its descriptor closes, so only a named
// one is unlinked. The closed descriptor makes later writes and commits fail with EBADF.
void ReplacementFile::discard() {
  fd_.close();
  if (!temp_path_.empty() && !unnamed_) {
    ::unlink(temp_path_.c_str());
  }
  temp_path_.clear();
}

std::optional<ReplacementFile> ReplacementFile::create_for(const std::string& host_target,
                                                           std::string_view name,
                                                           DeviceTarget devices, std::string* err,
                                                           const std::string& permissions_of) {
  struct stat st;
  // lstat looks at a link itself, not at what it points to. A link that is not written through is
  // thus replaced by the final rename, and the file it points to is left alone.
  const bool exists = ::lstat(host_target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    fail(err, name, EISDIR);
    return std::nullopt;
  }
  bool write_through = false;
  if (exists && devices == DeviceTarget::WriteThrough) {
    if (S_ISLNK(st.st_mode)) {
      // Followed only when the link is the caller's own (or root's): a link that
      // someone else planted is replaced.
      struct stat to;
      write_through = (st.st_uid == geteuid() || st.st_uid == 0) &&
                      ::stat(host_target.c_str(), &to) == 0 && is_device_or_pipe(to.st_mode);
    } else if (is_device_or_pipe(st.st_mode)) {
      write_through = true;
    } else if (!S_ISREG(st.st_mode)) {
      if (err != nullptr) {
        *err = std::string(name) + ": not a regular file, a character device or a pipe";
      }
      return std::nullopt;
    }
  }
  if (write_through) {
    int fd;
    do {
      // Without O_CREAT, a device that has gone since the check gives an error and not a new
      // regular file of that name.
      fd = ::open(host_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      fail(err, name, errno);
      return std::nullopt;
    }
    // With no temporary path and unnamed false, commit has nothing to link or rename, and discard
    // never unlinks the device.
    return ReplacementFile(UniqueFd(fd), host_target, "", std::string(name), false);
  }

  mode_t file_mode;
  struct stat like;
  // The permissions come from the target being replaced, else from the regular file at
  // permissions_of, else from the usual default.
  if (exists && S_ISREG(st.st_mode)) {
    file_mode = st.st_mode & 07777;
  } else if (!permissions_of.empty() && ::stat(permissions_of.c_str(), &like) == 0 &&
             S_ISREG(like.st_mode)) {
    file_mode = like.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    file_mode = 0666 & ~mask;
  }
  const std::string dir = dir_of(host_target);
  std::string temp;
  bool unnamed = true;
  // Only the owner may open the file until fchmod sets the final mode, which the umask does not
  // alter.
  int fd = open_unnamed(dir, O_WRONLY, 0600);
  if (fd < 0 && no_unnamed_files(errno)) {
    unnamed = false;
    fd = make_unique_temp(dir, base_of(host_target), &temp);
  }
  if (fd < 0) {
    fail(err, name, errno);
    return std::nullopt;
  }
  // From here the object owns the file, so the error return below also closes and removes it.
  ReplacementFile file(UniqueFd(fd), host_target, temp, std::string(name), unnamed);
  if (fchmod(fd, file_mode) != 0) {
    fail(err, name, errno);
    return std::nullopt;
  }
  return file;
}

bool ReplacementFile::write(const char* data, std::size_t len, std::string* err) {
  if (!fd_.valid()) {
    return fail(err, name_, EBADF);
  }
  if (const int errnum = write_fully(fd_.get(), data, len); errnum != 0) {
    // A partly written file must not reach the target: once discarded, a later commit fails with
    // EBADF.
    discard();
    return fail(err, name_, errnum);
  }
  return true;
}

void ReplacementFile::start_writeback() {
#if defined(TAV_HAVE_WRITEBACK)
  // Only starts the write-out of what is written so far, to leave less for the sync in commit. The
  // result is ignored, as commit's own sync decides.
  if (fd_.valid() && !writes_directly()) {
    ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
#endif
}

bool ReplacementFile::commit(std::string* err) {
  if (!fd_.valid()) {
    return fail(err, name_, EBADF);
  }
  // Synced before the rename, so that after a crash the target's name does not lead to data that
  // never reached the disk. EINVAL means that this kind of file cannot be synced, and is let pass.
  if (!writes_directly() && sync_data(fd_.get()) != 0 && errno != EINVAL) {
    int errnum = errno;
    discard();
    return fail(err, name_, errnum);
  }
  if (unnamed_) {
    // Must come before the close, as the link is made through the open descriptor. It takes a
    // temporary name first because linkat cannot replace an existing target; the rename below can.
    if (!link_unnamed(fd_.get(), dir_of(target_), base_of(target_), &temp_path_)) {
      int errnum = errno;
      // Holds the last name tried, which may be another process's file, so it must not stay as one
      // to remove.
      temp_path_.clear();
      discard();
      return fail(err, name_, errnum);
    }
    unnamed_ = false;  // from here on it has a name to remove on failure
  }
  // Some file systems report a failed write only at close; checked before the rename, it leaves
  // the old target in place.
  if (!fd_.close()) {
    int errnum = errno;
    discard();
    return fail(err, name_, errnum);
  }
  if (!temp_path_.empty()) {
    if (::rename(temp_path_.c_str(), target_.c_str()) != 0) {
      int errnum = errno;
      discard();
      return fail(err, name_, errnum);
    }
    // The temporary name is no longer this object's, so the destructor must not unlink it.
    temp_path_.clear();
  }
  return true;
}

}  // namespace tav
