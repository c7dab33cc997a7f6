
#include "host/sys_io_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tav {
namespace {

constexpr int kWaitStepMs = 100;

// After EINTR or EAGAIN: true when the call should be made again. EAGAIN waits
// until the descriptor has something to give (or a step has passed).
bool may_retry(int fd, int errnum, short events, const StopCheck& stop) {
  if (stop_requested(stop)) {
    errno = EINTR;
    return false;
  }
  if (errnum == EINTR) {
    return true;
  }
  if (errnum != EAGAIN && errnum != EWOULDBLOCK) {
    return false;
  }
  pollfd waiting{fd, events, 0};
  ::poll(&waiting, 1, kWaitStepMs);
  if (stop_requested(stop)) {
    errno = EINTR;
    return false;
  }
  return true;
}

}  // namespace

int open_read_nowait(const char* host_path, unsigned* mode, std::uint64_t* size,
                     std::int64_t* mtime, const StopCheck& stop) {
  // A device is never opened: the open of some (a tape, a modem line) does
  // something of its own, and a read of most (/dev/zero, a terminal) never ends.
  // What stands at the name may change before the open; fstat looks again.
  struct stat st;
  if (::stat(host_path, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
    errno = ENODEV;
    return -1;
  }
  int fd;
  do {
    fd = ::open(host_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR && !stop_requested(stop));
  if (fd < 0) {
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    const int errnum = errno;
    ::close(fd);
    errno = errnum;
    return -1;
  }
  if (S_ISDIR(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    return -1;
  }
  *mode = static_cast<unsigned>(st.st_mode);
  *size = static_cast<std::uint64_t>(st.st_size);
  *mtime = static_cast<std::int64_t>(st.st_mtime);
  return fd;
}

ssize_t read_some(int fd, char* buf, std::size_t len, const StopCheck& stop) {
  for (;;) {
    // A pipe that has had no writer yet reads as its end without this wait; a
    // regular file is always ready.
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kWaitStepMs);
    if (stop_requested(stop)) {
      errno = EINTR;
      return -1;
    }
    if (polled == 0 || (polled < 0 && errno == EINTR)) {
      continue;
    }
    const ssize_t n = ::read(fd, buf, len);
    if (n >= 0) {
      return n;
    }
    if (!may_retry(fd, errno, POLLIN, stop)) {
      return -1;
    }
  }
}

int write_fully(int fd, const char* data, std::size_t len, const StopCheck& stop) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (may_retry(fd, errno, POLLOUT, stop)) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      return ENOSPC;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return 0;
}

int pread_fully(int fd, char* buf, std::size_t len, std::uint64_t offset, ShortRead short_read,
                std::size_t* got, const StopCheck& stop) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd, buf + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (may_retry(fd, errno, POLLIN, stop)) {
        continue;
      }
      if (got != nullptr) {
        *got = done;
      }
      return errno;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (got != nullptr) {
    *got = done;
  }
  return done == len || short_read == ShortRead::Allowed ? 0 : EIO;
}

int pwrite_fully(int fd, const char* data, std::size_t len, std::uint64_t offset,
                 const StopCheck& stop) {
  while (len > 0) {
    const ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
    if (n < 0) {
      if (may_retry(fd, errno, POLLOUT, stop)) {
        continue;
      }
      return errno;
    }
    if (n == 0) {
      return ENOSPC;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace tav
