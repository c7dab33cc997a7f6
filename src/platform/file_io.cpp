#include "platform/file_io.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace tav {
namespace {

constexpr std::size_t kReadBufferBytes = 256 * 1024;  // a multiple of 64
constexpr char kCtrlZ = 0x1A;

bool is_special(char c) { return c == '\n' || c == '\r' || c == kCtrlZ || c == '\0'; }

// The index of the first line feed, carriage return, Ctrl-Z or NUL among the n
// bytes at p, or n.
std::size_t find_special(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    if (const std::uint64_t bits = special_byte_bits(p + i); bits != 0) {
      return i + static_cast<std::size_t>(__builtin_ctzll(bits));
    }
  }
  while (i < n && !is_special(p[i])) {
    ++i;
  }
  return i;
}

std::string describe(std::string_view name, int errnum) {
  std::string text(name);
  text += ": ";
  text += strerror(errnum);
  return text;
}

}  // namespace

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

// The buffer is not cleared: only the bytes read are looked at. The last block
// that for_each_piece loads may reach past end_; fill() clears that part, whose
// bits are masked off anyway, so that no uninitialised byte is ever loaded.
TextReader::TextReader(UniqueFd fd, std::string name)
    : fd_(std::move(fd)),
      name_(std::move(name)),
      buffer_(std::make_unique_for_overwrite<char[]>(kReadBufferBytes)) {}

bool TextReader::fill() {
  if (at_end_ || failed()) {
    return false;
  }
  buffer_offset_ += end_;
  pos_ = 0;
  end_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer_.get(), kReadBufferBytes);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error_ = describe(name_, errno);
      return false;
    }
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    end_ = static_cast<std::size_t>(n);
    if (end_ % 64 != 0) {
      std::memset(buffer_.get() + end_, 0, 64 - end_ % 64);
    }
    return true;
  }
}

bool TextReader::read_line(std::size_t max_chars, std::string* line) {
  line->clear();
  std::size_t count = 0;  // characters taken, carriage returns not counted
  bool after_nul = false;
  while (count < max_chars) {
    if (pos_ == end_ && !fill()) {
      break;
    }
    const char* p = buffer_.get() + pos_;
    std::size_t n = std::min(end_ - pos_, max_chars - count);
    std::size_t i = find_special(p, n);
    if (!after_nul) {
      line->append(p, i);
    }
    count += i;
    pos_ += i;
    if (i == n) {
      continue;
    }
    char c = p[i];
    if (c == kCtrlZ) {
      at_end_ = true;  // the rest of the file is not text
      break;
    }
    ++pos_;
    if (c == '\r') {
      // The usual CR LF ends the piece at once.
      if (pos_ < end_ && buffer_[pos_] == '\n' && count < max_chars) {
        ++pos_;
        if (!after_nul) {
          line->push_back('\n');
        }
        return true;
      }
      continue;
    }
    ++count;
    if (c == '\0') {
      after_nul = true;
      continue;
    }
    if (!after_nul) {
      line->push_back('\n');
    }
    return true;
  }
  return count > 0;
}

bool read_all(int fd, std::string* bytes, std::string* err, std::string_view name) {
  bytes->clear();
  char chunk[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      if (err != nullptr) {
        *err = describe(name, errno);
      }
      return false;
    }
    if (n == 0) {
      return true;
    }
    bytes->append(chunk, static_cast<std::size_t>(n));
  }
}

FileWriter::FileWriter(UniqueFd fd, WriteMode mode, std::string name)
    : fd_(std::move(fd)),
      mode_(mode),
      name_(std::move(name)),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes + 2)) {}

FileWriter::~FileWriter() {
  if (fd_.valid()) {
    std::string ignored;
    close(&ignored);
  }
}

bool FileWriter::write(std::string_view bytes) {
  if (!ok() || !fd_.valid()) {
    return false;
  }
  if (mode_ == WriteMode::Binary) {
    if (size_ + bytes.size() > kBufferBytes && !flush()) {
      return false;
    }
    if (bytes.size() > kBufferBytes) {
      return write_out(bytes.data(), bytes.size());
    }
    std::memcpy(buffer_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
  }
  for (char c : bytes) {
    if (c == '\n') {
      buffer_[size_++] = '\r';
    }
    buffer_[size_++] = c;
    if (size_ >= kBufferBytes && !flush()) {
      return false;
    }
  }
  return true;
}

char* FileWriter::extend_after_flush(std::size_t bytes) {
  assert(mode_ == WriteMode::Binary && bytes <= kBufferBytes);
  if (!ok() || !fd_.valid() || !flush()) {
    return nullptr;
  }
  size_ = bytes;
  return buffer_.get();
}

bool FileWriter::flush() {
  const std::size_t size = size_;
  size_ = 0;
  return write_out(buffer_.get(), size);
}

bool FileWriter::write_out(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_.get(), data + done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error_ = describe(name_, errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FileWriter::close(std::string* err) {
  if (!fd_.valid()) {
    if (err != nullptr && !ok()) {
      *err = error_;
    }
    return ok();
  }
  if (ok()) {
    flush();
  }
  if (!fd_.close() && ok()) {
    error_ = describe(name_, errno);
  }
  if (!ok() && err != nullptr) {
    *err = error_;
  }
  return ok();
}

}  // namespace tav
