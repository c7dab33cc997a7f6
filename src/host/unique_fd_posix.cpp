#include "host/unique_fd_posix.h"

#include <unistd.h>

namespace tav {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool UniqueFd::close() {
  if (fd_ < 0) {
    return true;
  }
  int fd = release();
  // Linux closes the descriptor even when close() fails with EINTR: never retry.
  return ::close(fd) == 0;
}

}  // namespace tav
