#include "platform/binary_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tav {
namespace {

bool fail(std::string* err, std::string_view name, int errnum) {
  if (err != nullptr) {
    *err = std::string(name) + ": " + strerror(errnum);
  }
  return false;
}

bool write_all(int fd, const char* data, std::size_t len, std::string_view name,
               std::string* err) {
  const int errnum = write_fully(fd, data, len);
  return errnum == 0 || fail(err, name, errnum);
}

std::string dir_of(const std::string& host_path) {
  std::size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

// The file of a replacement while it is written: an unnamed file in the target's
// directory where the file system has them, so that a run killed at any point
// leaves nothing behind; else the fixed name "<dir>/.<base>.new", which the next
// replacement of the same target takes over. *unnamed tells which.
int make_temp(const std::string& dir, const std::string& base, std::string* path, bool* unnamed) {
  *path = dir + "/." + base + ".new";
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    *unnamed = true;
    return fd;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return -1;
  }
  *unnamed = false;
  do {
    fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// mkostemp on "<dir>/.<base>.XXXXXX", close-on-exec.
int make_unique_temp(const std::string& dir, const std::string& base, std::string* path) {
  *path = dir + "/." + base + ".XXXXXX";
  int fd;
  do {
    fd = mkostemp(path->data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Gives an unnamed file the name `path`, replacing a leftover of that name.
bool link_unnamed(int fd, const std::string& path) {
  ::unlink(path.c_str());
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

BinaryReader::BinaryReader(UniqueFd fd, std::string name, std::optional<std::uint64_t> size)
    : fd_(std::move(fd)), name_(std::move(name)), size_(size) {}

std::optional<BinaryReader> BinaryReader::open(const std::string& host_path, std::string_view name,
                                               std::string* err) {
  int fd;
  do {
    fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail(err, name, errno);
    return std::nullopt;
  }
  UniqueFd owned(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    fail(err, name, errno);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    fail(err, name, EISDIR);
    return std::nullopt;
  }
  std::optional<std::uint64_t> size;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<std::uint64_t>(st.st_size);
  }
  return BinaryReader(std::move(owned), std::string(name), size);
}

bool BinaryReader::read(char* buf, std::size_t len, std::size_t* got, std::string* err) {
  *got = 0;
  while (*got < len) {
    ssize_t n = ::read(fd_.get(), buf + *got, len - *got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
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

ScratchFile::ScratchFile(UniqueFd fd, std::string name)
    : fd_(std::move(fd)), name_(std::move(name)) {}

std::optional<ScratchFile> ScratchFile::create_beside(const std::string& host_path,
                                                      std::string_view name, std::string* err) {
  // An unnamed file where the file system has them; else a unique name, removed
  // at once (only a kill in between leaves it behind).
  int fd;
  do {
    fd = ::open(dir_of(host_path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    return ScratchFile(UniqueFd(fd), std::string(name));
  }
  std::string path;
  fd = make_unique_temp(dir_of(host_path), "sortf", &path);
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

bool ScratchFile::append(const char* data, std::size_t len, std::string* err) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd_.get(), data, len, static_cast<off_t>(size_));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return fail(err, name_, errno);
    }
    if (n == 0) {
      return fail(err, name_, ENOSPC);
    }
    data += n;
    len -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool ScratchFile::read_at(std::uint64_t offset, char* buf, std::size_t len,
                          std::string* err) const {
  while (len > 0) {
    ssize_t n = ::pread(fd_.get(), buf, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return fail(err, name_, errno);
    }
    if (n == 0) {
      return fail(err, name_, EIO);  // shorter than what was written to it
    }
    buf += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool ScratchFile::clear(std::string* err) {
  int rc;
  do {
    rc = ::ftruncate(fd_.get(), 0);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return fail(err, name_, errno);
  }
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
  other.temp_path_.clear();
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  fd_.close();
  if (!temp_path_.empty() && !unnamed_) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

std::optional<ReplacementFile> ReplacementFile::create_for(const std::string& host_target,
                                                           std::string_view name,
                                                           std::string* err) {
  struct stat st;
  bool exists = ::stat(host_target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    fail(err, name, EISDIR);
    return std::nullopt;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe cannot be replaced by a rename; it is written as it is.
    int fd;
    do {
      fd = ::open(host_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      fail(err, name, errno);
      return std::nullopt;
    }
    return ReplacementFile(UniqueFd(fd), host_target, "", std::string(name), false);
  }
  std::size_t slash = host_target.rfind('/');
  std::string base = slash == std::string::npos ? host_target : host_target.substr(slash + 1);
  std::string temp;
  bool unnamed = false;
  int fd = make_temp(dir_of(host_target), base, &temp, &unnamed);
  if (fd < 0) {
    fail(err, name, errno);
    return std::nullopt;
  }
  // The file takes the target's mode, or the usual one.
  mode_t file_mode;
  if (exists) {
    file_mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    file_mode = 0666 & ~mask;
  }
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
  if (!write_all(fd_.get(), data, len, name_, err)) {
    discard();
    return false;
  }
  return true;
}

void ReplacementFile::start_writeback() {
  if (fd_.valid() && !temp_path_.empty()) {
    ::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
}

bool ReplacementFile::commit(std::string* err) {
  if (!fd_.valid()) {
    return fail(err, name_, EBADF);
  }
  if (!temp_path_.empty() && fdatasync(fd_.get()) != 0 && errno != EINVAL) {
    int errnum = errno;
    discard();
    return fail(err, name_, errnum);
  }
  if (unnamed_) {
    if (!link_unnamed(fd_.get(), temp_path_)) {
      int errnum = errno;
      discard();
      return fail(err, name_, errnum);
    }
    unnamed_ = false;  // from here on it has a name to remove on failure
  }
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
    temp_path_.clear();
  }
  return true;
}

}  // namespace tav
