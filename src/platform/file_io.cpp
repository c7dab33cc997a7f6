#include "platform/file_io.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tav {
namespace {

constexpr std::size_t kReadBufferBytes = 256 * 1024;
constexpr std::size_t kWriteBufferBytes = 64 * 1024;
constexpr char kCtrlZ = 0x1A;

bool is_special(char c) { return c == '\n' || c == '\r' || c == kCtrlZ || c == '\0'; }

// The index of the first line feed, carriage return, Ctrl-Z or NUL among the n
// bytes at p, or n. Sixteen bytes at a time where SSE2 is there: a piece reader
// that looks at each byte runs about ten times slower than a plain read.
std::size_t find_special(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i ctrl_z = _mm_set1_epi8(kCtrlZ);
  const __m128i nul = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(v, carriage_return)),
        _mm_or_si128(_mm_cmpeq_epi8(v, ctrl_z), _mm_cmpeq_epi8(v, nul)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) {
      return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
#endif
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

TextReader::TextReader(UniqueFd fd, std::string name)
    : fd_(std::move(fd)), name_(std::move(name)), buffer_(kReadBufferBytes) {}

bool TextReader::fill() {
  if (at_end_ || failed()) {
    return false;
  }
  buffer_offset_ += end_;
  pos_ = 0;
  end_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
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
    const char* p = buffer_.data() + pos_;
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

bool TextReader::read_piece(std::size_t max_chars, std::string_view* piece) {
  if (pos_ < end_ && max_chars > 0) {
    char* p = buffer_.data() + pos_;
    const std::size_t n = std::min(end_ - pos_, max_chars);
    const std::size_t i = find_special(p, n);
    if (i == n) {
      if (n == max_chars) {  // a full piece that goes on in the next read
        pos_ += n;
        *piece = std::string_view(p, n);
        return true;
      }
    } else if (p[i] == '\n') {
      pos_ += i + 1;
      *piece = std::string_view(p, i + 1);
      return true;
    } else if (p[i] == '\r' && pos_ + i + 1 < end_ && p[i + 1] == '\n') {
      // i < n <= max_chars: there is room for the line feed.
      p[i] = '\n';  // consumed: no read looks at it again
      pos_ += i + 2;
      *piece = std::string_view(p, i + 1);
      return true;
    }
  }
  // The end of the buffer, a NUL, a lone carriage return or a Ctrl-Z.
  if (!read_line(max_chars, &copied_)) {
    return false;
  }
  *piece = copied_;
  return true;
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
    : fd_(std::move(fd)), mode_(mode), name_(std::move(name)) {
  buffer_.reserve(kWriteBufferBytes + 2);
}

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
    if (buffer_.size() + bytes.size() > kWriteBufferBytes && !flush()) {
      return false;
    }
    if (bytes.size() > kWriteBufferBytes) {
      buffer_.assign(bytes);
      return flush();
    }
    buffer_.append(bytes);
    return true;
  }
  for (char c : bytes) {
    if (c == '\n') {
      buffer_.push_back('\r');
    }
    buffer_.push_back(c);
    if (buffer_.size() >= kWriteBufferBytes && !flush()) {
      return false;
    }
  }
  return true;
}

bool FileWriter::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error_ = describe(name_, errno);
      buffer_.clear();
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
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
