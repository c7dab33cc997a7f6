#pragma once

// The buffered writer of the files the program makes, text or binary, over an
// OutputFile. Text writing turns each line feed into carriage return and line
// feed; binary streams are untranslated. Errors are kept, never ignored.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/disk.h"

namespace tav {

enum class WriteMode { Text, Binary };

// A build may choose its own buffer size (the fuzz build's is small, so that its
// writes cross the buffer's end); it must be the same for every file that
// includes this header.
#ifndef TAV_WRITE_BUFFER_BYTES
#define TAV_WRITE_BUFFER_BYTES (512 * 1024)
#endif

// Buffered writer. After the first error every write is refused, and close()
// reports it; a full disk often shows only at the flush in close().
class FileWriter {
 public:
  static constexpr std::size_t kBufferBytes = TAV_WRITE_BUFFER_BYTES;

  // Writes to `file`; `name` (the DOS path) words the errors.
  FileWriter(std::unique_ptr<OutputFile> file, WriteMode mode, std::string name);
  FileWriter(FileWriter&&) noexcept;
  FileWriter& operator=(FileWriter&&) noexcept;
  ~FileWriter();  // closes; an error found only then is lost: call close()

  // false once any write has failed.
  bool write(std::string_view bytes);

  // Room for the next `bytes` bytes (at most kBufferBytes) of a binary stream,
  // for the caller to fill in place before its next call: they count as written.
  // nullptr once any write has failed. The index run writes every record this
  // way, straight into the buffer.
  char* extend(std::size_t bytes) {
    if (size_ + bytes <= kBufferBytes && error_.empty() && file_) {
      char* at = buffer_.get() + size_;
      size_ += bytes;
      return at;
    }
    return extend_after_flush(bytes);
  }

  // From here on, each full buffer is written out by a thread of the writer's
  // own while the next one fills, so that the kernel's work of taking the bytes
  // in overlaps the work that makes them. A write error then shows one buffer
  // later, and at close(). Without a thread to be had, writes stay on this one.
  void write_in_background();

  // Flushes and closes (a replacement takes its target's place). false: *err says
  // what failed, as "<name>: <reason>".
  bool close(std::string* err);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  class Background;

  bool flush();
  bool write_out(const char* data, std::size_t size);
  char* extend_after_flush(std::size_t bytes);
  // Waits for the background write, if any; its error becomes the writer's.
  void finish_background_write();

  std::unique_ptr<Background> background_;  // before file_: it ends before file_ closes
  std::unique_ptr<OutputFile> file_;
  WriteMode mode_;
  std::string name_;
  std::unique_ptr<char[]> buffer_;  // kBufferBytes, and room for a CR LF in text
  std::size_t size_ = 0;
  std::string error_;
};

}  // namespace tav
