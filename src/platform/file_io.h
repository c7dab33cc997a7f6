#pragma once

// Buffered file streams over POSIX descriptors, in the DOS forms the program uses.
//
// Text reading drops every carriage return and ends at a Ctrl-Z (0x1A). A line is
// read in pieces like C's fgets: a piece ends after its line feed or after
// `max_chars` characters (the line feed counted), and the next read goes on from
// there. position() is the offset in the raw file, carriage returns counted, at
// which the next read begins: a read consumes bytes only until it has what it
// returns. A piece's text ends at its first NUL byte, as a C string would.
//
// Text writing turns each line feed into carriage return and line feed; binary
// streams are untranslated. Every system call retries EINTR and loops on short
// reads and writes; errors are kept, never ignored.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now; false (errno set) when close reports an error.
  bool close();

 private:
  int fd_ = -1;
};

// Sequential reader of one file, in large buffered reads.
class TextReader {
 public:
  TextReader(UniqueFd fd, std::string name);
  TextReader(TextReader&&) noexcept = default;
  TextReader& operator=(TextReader&&) noexcept = default;

  // Reads the next piece of at most `max_chars` characters into *line (replacing
  // it). false at the end of the file, at a Ctrl-Z, or on a read error (failed()).
  bool read_line(std::size_t max_chars, std::string* line);

  // The same piece as read_line would give, as a view that stays valid until the
  // next read or the reader's end. The common piece, whole in the buffer with no
  // NUL or lone carriage return in it, is not copied: the line feed of a CR LF
  // is written over the carriage return in the buffer, so that the view holds
  // the text and its line feed side by side. Other pieces are copied.
  bool read_piece(std::size_t max_chars, std::string_view* piece);

  // Raw offset of the next read.
  std::uint64_t position() const { return buffer_offset_ + pos_; }

  bool failed() const { return !error_.empty(); }
  // "<name>: <reason>" after a read error, else empty.
  const std::string& error() const { return error_; }

 private:
  bool fill();

  UniqueFd fd_;
  std::string name_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  bool at_end_ = false;
  std::string error_;
  std::string copied_;  // the last piece that read_piece could not leave in the buffer
};

// Reads all remaining bytes of a descriptor. false: *err says why.
bool read_all(int fd, std::string* bytes, std::string* err, std::string_view name);

enum class WriteMode { Text, Binary };

// Buffered writer. After the first error every write is refused, and close()
// reports it; a full disk often shows only at the flush in close().
class FileWriter {
 public:
  FileWriter(UniqueFd fd, WriteMode mode, std::string name);
  FileWriter(FileWriter&&) noexcept = default;
  FileWriter& operator=(FileWriter&&) noexcept = default;
  ~FileWriter();  // closes; an error found only then is lost: call close()

  // false once any write has failed.
  bool write(std::string_view bytes);
  // Flushes and closes. false: *err says what failed, as "<name>: <reason>".
  bool close(std::string* err);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  bool flush();

  UniqueFd fd_;
  WriteMode mode_;
  std::string name_;
  std::string buffer_;
  std::string error_;
};

}  // namespace tav
