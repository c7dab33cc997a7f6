#include "dos/file_writer.h"

#include <cassert>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "dos/io_error.h"
#include "host/quiet_thread.h"

namespace tav {

FileWriter::FileWriter(std::unique_ptr<OutputFile> file, WriteMode mode, std::string name)
    : file_(std::move(file)),
      mode_(mode),
      name_(std::move(name)),
      buffer_(std::make_unique_for_overwrite<char[]>(kBufferBytes + 2)) {}

// The thread that writes out the full buffers, one at a time.
class FileWriter::Background {
 public:
  // Throws std::system_error when no thread can be started.
  explicit Background(OutputFile& file)
      : file_(file), spare_(std::make_unique_for_overwrite<char[]>(kBufferBytes + 2)) {
    // The thread takes no signals: they stay with the threads that handle them.
    thread_ = start_quiet_thread([this] { run(); });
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
      const int errnum = file_.write(data, size);
      lock.lock();
      errnum_ = errnum;
      size_ = 0;
      changed_.notify_all();
    }
  }

  OutputFile& file_;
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
  if (file_) {
    std::string ignored;
    close(&ignored);
  }
}

void FileWriter::write_in_background() {
  if (background_ != nullptr || !file_ || mode_ != WriteMode::Binary) {
    return;
  }
  try {
    background_ = std::make_unique<Background>(*file_);
  } catch (const std::system_error&) {
    // No thread to be had: the writes stay on this one.
  } catch (const std::bad_alloc&) {
    // No memory for the second buffer: likewise.
  }
}

void FileWriter::finish_background_write() {
  if (background_ == nullptr) {
    return;
  }
  const int errnum = background_->wait();
  if (errnum != 0 && ok()) {
    error_ = io_error(name_, errnum);
  }
}

bool FileWriter::write(std::string_view bytes) {
  if (!ok() || !file_) {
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
  if (!ok() || !file_ || !flush()) {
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
  if (const int errnum = file_->write(data, size); errnum != 0) {
    error_ = io_error(name_, errnum);
    return false;
  }
  return true;
}

bool FileWriter::close(std::string* err) {
  if (!file_) {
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
  // A file that met an error is dropped, not committed: a replacement then
  // leaves its target as it was.
  if (ok()) {
    if (const int errnum = file_->commit(); errnum != 0) {
      error_ = io_error(name_, errnum);
    }
  }
  file_.reset();
  if (!ok() && err != nullptr) {
    *err = error_;
  }
  return ok();
}

}  // namespace tav
