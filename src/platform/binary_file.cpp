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
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return fail(err, name, errno);
    }
    if (n == 0) {
      return fail(err, name, ENOSPC);
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string dir_of(const std::string& host_path) {
  std::size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

// mkstemp on "<dir>/.<base>.XXXXXX", close-on-exec.
int make_temp(const std::string& dir, const std::string& base, std::string* path) {
  *path = dir + "/." + base + ".XXXXXX";
  int fd;
  do {
    fd = mkostemp(path->data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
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
  std::string path;
  int fd = make_temp(dir_of(host_path), "sortf", &path);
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
                                 std::string name)
    : fd_(std::move(fd)),
      target_(std::move(target)),
      temp_path_(std::move(temp)),
      name_(std::move(name)) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      target_(std::move(other.target_)),
      temp_path_(std::move(other.temp_path_)),
      name_(std::move(other.name_)) {
  other.temp_path_.clear();
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  fd_.close();
  if (!temp_path_.empty()) {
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
    return ReplacementFile(UniqueFd(fd), host_target, "", std::string(name));
  }
  std::size_t slash = host_target.rfind('/');
  std::string base = slash == std::string::npos ? host_target : host_target.substr(slash + 1);
  std::string temp;
  int fd = make_temp(dir_of(host_target), base, &temp);
  if (fd < 0) {
    fail(err, name, errno);
    return std::nullopt;
  }
  // mkstemp makes the file private; give it the target's mode, or the usual one.
  mode_t file_mode;
  if (exists) {
    file_mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    file_mode = 0666 & ~mask;
  }
  ReplacementFile file(UniqueFd(fd), host_target, temp, std::string(name));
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

bool ReplacementFile::commit(std::string* err) {
  if (!fd_.valid()) {
    return fail(err, name_, EBADF);
  }
  if (!temp_path_.empty() && fdatasync(fd_.get()) != 0 && errno != EINVAL) {
    int errnum = errno;
    discard();
    return fail(err, name_, errnum);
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
