#include "platform/file_io.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/sys_io.h"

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
    const ssize_t n = read_some(fd_.get(), buffer_.get(), kReadBufferBytes);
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
    const ssize_t n = read_some(fd, chunk, sizeof chunk);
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

// The thread that writes out the full buffers, one at a time.
class FileWriter::Background {
 public:
  // Throws std::system_error when no thread can be started.
  explicit Background(int fd) : fd_(fd), spare_(std::make_unique_for_overwrite<char[]>(kBufferBytes + 2)) {
    // The thread takes no signals: they stay with the threads that handle them.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::thread(&Background::run, this);
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  ~Background() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits until the last buffer handed over is written: 0, or its errno.
  int wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return size_ == 0; });
    return errnum_;
  }

  // Hands over `*buffer` with `size` bytes, after wait(); *buffer becomes the
  // spare buffer, free to fill.
  void hand_over(std::unique_ptr<char[]>* buffer, std::size_t size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::swap(*buffer, spare_);
      size_ = size;
    }
    changed_.notify_all();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || size_ > 0; });
      if (size_ == 0) {
        return;  // stopping, with nothing left to write
      }
      const char* data = spare_.get();
      const std::size_t size = size_;
      lock.unlock();
      const int errnum = write_fully(fd_, data, size);
      lock.lock();
      errnum_ = errnum;
      size_ = 0;
      changed_.notify_all();
    }
  }

  const int fd_;
  std::unique_ptr<char[]> spare_;  // the buffer being written, or free
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t size_ = 0;  // bytes of spare_ still to write
  int errnum_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&&) noexcept = default;

FileWriter::~FileWriter() {
  if (fd_.valid()) {
    std::string ignored;
    close(&ignored);
  }
}

void FileWriter::write_in_background() {
  if (background_ != nullptr || !fd_.valid() || mode_ != WriteMode::Binary) {
    return;
  }
  try {
    background_ = std::make_unique<Background>(fd_.get());
  } catch (const std::system_error&) {
    // No thread to be had: the writes stay on this one.
  }
}

void FileWriter::finish_background_write() {
  if (background_ == nullptr) {
    return;
  }
  const int errnum = background_->wait();
  if (errnum != 0 && ok()) {
    error_ = describe(name_, errnum);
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
  if (background_ != nullptr) {
    finish_background_write();
    if (!ok()) {
      return false;
    }
    if (size > 0) {
      background_->hand_over(&buffer_, size);
    }
    return true;
  }
  return write_out(buffer_.get(), size);
}

bool FileWriter::write_out(const char* data, std::size_t size) {
  finish_background_write();  // the bytes go out in order
  if (!ok()) {
    return false;
  }
  if (const int errnum = write_fully(fd_.get(), data, size); errnum != 0) {
    error_ = describe(name_, errnum);
    return false;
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
  finish_background_write();
  background_.reset();
  if (!fd_.close() && ok()) {
    error_ = describe(name_, errno);
  }
  if (!ok() && err != nullptr) {
    *err = error_;
  }
  return ok();
}

}  // namespace tav
