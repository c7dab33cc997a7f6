#pragma once

// Standard output and standard error as a program's text goes out on them:
// what each stream is (a file or a pipe, a terminal, the Windows console), and a
// buffered writer that keeps the system's reason when a write fails, which an
// std::ostream over a FILE would lose.
//
// On the Windows console the text is taken as UTF-8 and written as UTF-16 by
// the wide console call, so that each character shows as itself whatever the
// console's code page. Elsewhere the bytes go out as they are (on Windows
// through the C runtime in text mode, a line feed as CR LF, as before).

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace tav {

enum class StdStream { Out, Err };

enum class StreamDevice {
  File,      // a file, a pipe, a device: anything but the two below
  Terminal,  // a POSIX terminal (isatty)
  Console,   // a Windows console
};

// What the process's stream is.
StreamDevice stream_device(StdStream stream);

// The UTF-16 that the console is given for UTF-8 text: the longest prefix of
// `text` that holds only whole characters (a character cut at the end of the
// text waits for its rest: *used says how many bytes were taken). A byte that
// begins no character, or a sequence that is no UTF-8, is U+FFFD.
std::u16string console_units(std::string_view text, std::size_t* used);

class StdStreamBuf : public std::streambuf {
 public:
  explicit StdStreamBuf(StdStream stream);
  ~StdStreamBuf() override;
  StdStreamBuf(const StdStreamBuf&) = delete;
  StdStreamBuf& operator=(const StdStreamBuf&) = delete;

  // 0, or the errno of the first write that failed; from then on nothing more
  // is written, and the stream over this buffer fails.
  int error() const { return error_; }

 protected:
  int overflow(int ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  // Writes the buffer out: false once a write has failed.
  bool drain();
  // Writes `len` bytes to the stream: 0, or the errno.
  int write_out(const char* data, std::size_t len);

  static constexpr std::size_t kBufferSize = 64 * 1024;

  StdStream stream_;
  StreamDevice device_;
  std::string buffer_;
  std::string console_tail_;  // a character's first bytes, waiting for the rest
  int error_ = 0;
};

}  // namespace tav
