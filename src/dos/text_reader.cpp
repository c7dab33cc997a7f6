#include "dos/text_reader.h"

#include <algorithm>
#include <cstring>

#include "dos/byte_masks.h"
#include "dos/io_error.h"

namespace tav {
namespace {

// A build may choose its own size: the fuzz build reads in small buffers, so
// that a run takes no large block and its lines cross the buffer's end.
#ifndef TAV_READ_BUFFER_BYTES
#define TAV_READ_BUFFER_BYTES (256 * 1024)
#endif
constexpr std::size_t kReadBufferBytes = TAV_READ_BUFFER_BYTES;
static_assert(kReadBufferBytes >= 64 && kReadBufferBytes % 64 == 0,
              "the text is looked at in blocks of 64 bytes");
constexpr char kCtrlZ = 0x1A;
// How far past the start of its search a part reads at first for its cut.
constexpr std::uint64_t kCutSlackBytes = 4096;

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

}  // namespace

// The buffer is not cleared: only the bytes read are looked at. The last block
// that for_each_piece loads may reach past end_; fill() clears that part, whose
// bits are masked off anyway, so that no uninitialised byte is ever loaded.
// It is taken at the first read: a reader opened to wait its turn holds none.
TextReader::TextReader(std::unique_ptr<InputFile> file, std::string name)
    : file_(std::move(file)), name_(std::move(name)) {}

namespace {

// A file whose content is held in memory.
class BytesInput : public InputFile {
 public:
  BytesInput(std::string bytes, std::uint64_t size_at_open) : bytes_(std::move(bytes)) {
    info_.kind = PathInfo::Kind::File;
    info_.size = size_at_open;
  }
  int read(char* buf, std::size_t len, std::size_t* got) override {
    read_at(position_, buf, len, got);
    position_ += *got;
    return 0;
  }
  int read_at(std::uint64_t offset, char* buf, std::size_t len, std::size_t* got) const override {
    *got = offset < bytes_.size() ? bytes_.copy(buf, len, offset) : 0;
    return 0;
  }
  const PathInfo& info() const override { return info_; }

 private:
  std::string bytes_;
  std::uint64_t position_ = 0;
  PathInfo info_;
};

}  // namespace

std::unique_ptr<InputFile> TextReader::input_of_bytes(std::string bytes,
                                                      std::uint64_t size_at_open) {
  return std::make_unique<BytesInput>(std::move(bytes), size_at_open);
}

TextReader TextReader::of_bytes(std::string bytes, std::string name) {
  const std::uint64_t size = bytes.size();
  return TextReader(input_of_bytes(std::move(bytes), size), std::move(name));
}

std::size_t TextReader::buffer_bytes() { return kReadBufferBytes; }

bool TextReader::fill() {
  if (at_end_ || failed()) {
    return false;
  }
  if (!buffer_) {
    buffer_ = std::make_unique_for_overwrite<char[]>(kReadBufferBytes);
  }
  buffer_offset_ += end_;
  pos_ = 0;
  end_ = 0;
  std::size_t n = 0;
  int errnum = 0;
  if (file_ != nullptr) {
    errnum = file_->read(buffer_.get(), kReadBufferBytes, &n);
  } else if (buffer_offset_ < cut_end_) {
    std::size_t want = kReadBufferBytes;
    if (cut_end_ == kNoCut && cut_from_ != kNoCut) {
      // Reads end a little past where the cut is looked for, as most lines do:
      // a part reads next to nothing of the next one. Past there, a long line
      // is read in reads that double.
      const std::uint64_t reach = buffer_offset_ < cut_from_
                                      ? cut_from_ - buffer_offset_ + kCutSlackBytes
                                      : std::max(kCutSlackBytes, buffer_offset_ - cut_from_);
      want = static_cast<std::size_t>(std::min<std::uint64_t>(want, reach));
    }
    errnum = shared_file_->read_at(buffer_offset_, buffer_.get(), want, &n);
    if (errnum == 0 && cut_end_ == kNoCut && cut_from_ != kNoCut) {
      // The cut is searched for in the bytes read, as they come: no byte is read
      // twice, however long the line that the cut waits for.
      const std::uint64_t from = std::max(buffer_offset_, cut_from_);
      const std::uint64_t below = std::min(buffer_offset_ + n, cut_below_);
      if (from < below) {
        const char* at = buffer_.get() + (from - buffer_offset_);
        if (const void* lf = std::memchr(at, '\n', below - from); lf != nullptr) {
          n = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.get()) + 1;
          cut_end_ = buffer_offset_ + n;
        }
      }
    }
  }
  if (errnum != 0) {
    error_ = io_error(name_, errnum);
    return false;
  }
  if (n == 0) {
    at_end_ = true;
    return false;
  }
  end_ = n;
  if (end_ % 64 != 0) {
    std::memset(buffer_.get() + end_, 0, 64 - end_ % 64);
  }
  return true;
}

std::span<char> TextReader::raw_ahead() {
  if (at_end_ || failed() || (pos_ == end_ && !fill())) {
    return {};
  }
  return {buffer_.get() + pos_, end_ - pos_};
}

TextReader TextReader::part(std::uint64_t begin, std::uint64_t cut_from) const {
  TextReader reader(nullptr, name_);
  reader.shared_file_ = &input();
  reader.buffer_offset_ = begin;
  reader.cut_from_ = cut_from;
  reader.cut_below_ = last_byte_at_open();
  return reader;
}

bool TextReader::line_start_in(std::uint64_t from, std::uint64_t below,
                               std::optional<std::uint64_t>* start, std::string* err) const {
  *start = std::nullopt;
  below = std::min(below, last_byte_at_open());
  // The line feed is most often within the first block: a line is short.
  char block[4096];
  for (std::uint64_t at = from; at < below;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, below - at));
    std::size_t got = 0;
    if (const int errnum = input().read_at(at, block, want, &got); errnum != 0) {
      *err = io_error(name_, errnum);
      return false;
    }
    if (got == 0) {
      return true;  // the file has shrunk
    }
    if (const void* lf = std::memchr(block, '\n', got); lf != nullptr) {
      *start = at + static_cast<std::uint64_t>(static_cast<const char*>(lf) - block) + 1;
      return true;
    }
    at += got;
  }
  return true;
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
    std::size_t i = 0;
    if (after_nul) {
      // The rest of the piece is dropped: only where it ends matters. Runs of
      // NULs, as in the holes of a sparse file, are stepped over a word at a time.
      std::uint64_t word = 0;
      while (i + sizeof word <= n && (std::memcpy(&word, p + i, sizeof word), word == 0)) {
        i += sizeof word;
      }
    }
    i += find_special(p + i, n - i);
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

}  // namespace tav
