#pragma once

// The reader of DOS text files, in large buffered reads from an InputFile.
//
// Text reading drops every carriage return and ends at a Ctrl-Z (0x1A). A line is
// read in pieces like C's fgets: a piece ends after its line feed or after
// `max_chars` characters (the line feed counted), and the next read goes on from
// there. position() is the offset in the raw file, carriage returns counted, at
// which the next read begins: a read consumes bytes only until it has what it
// returns. A piece's text ends at its first NUL byte, as a C string would. Read
// errors are kept, never ignored.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_masks.h"
#include "platform/disk.h"

namespace tav {

// Sequential reader of one file, in large buffered reads.
class TextReader {
 public:
  // Reads `file`; `name` (the DOS path) words the errors.
  TextReader(std::unique_ptr<InputFile> file, std::string name);
  TextReader(TextReader&&) noexcept = default;
  TextReader& operator=(TextReader&&) noexcept = default;

  // Reads the next piece of at most `max_chars` characters into *line (replacing
  // it). false at the end of the file, at a Ctrl-Z, or on a read error (failed()).
  bool read_line(std::size_t max_chars, std::string* line);

  // Hands the pieces that read_line would give, one by one, to
  // on_piece(std::string_view piece, std::uint64_t position) -> bool, where
  // position is the raw offset at which the piece begins; until on_piece returns
  // false or the text ends (the end of the file, a Ctrl-Z, or a read error:
  // failed()). A later call goes on with the next piece.
  //
  // A piece is a view that stays valid until on_piece returns. The common piece,
  // whole in the buffer with no NUL or lone carriage return in it, is not
  // copied: the line feed of a CR LF is written over the carriage return in the
  // buffer, so that the view holds the text and its line feed side by side.
  // Other pieces are copied.
  //
  // The listing scan reads every line of every listing this way. The common
  // pieces of a buffer are found in one loop over local state, from bit masks of
  // the special bytes that are worked out once per 64 bytes.
  template <class OnPiece>
  void for_each_piece(std::size_t max_chars, OnPiece&& on_piece) {
    for (;;) {
      char* const data = buffer_.get();
      const std::size_t end = end_;
      const std::uint64_t offset = buffer_offset_;
      std::size_t pos = pos_;
      std::size_t block = kNoBlock;  // the block whose bits are in `bits`
      std::uint64_t bits = 0;
      while (pos < end && max_chars > 0) {
        const std::size_t limit = std::min(end, pos + max_chars);
        // The first special byte from pos on, or limit. Whole 64-byte blocks are
        // loaded: the buffer's size is a multiple of 64, and fill() clears the
        // bytes of the last block past end_.
        std::size_t at_block = pos / 64;
        if (at_block != block) {
          block = at_block;
          bits = special_byte_bits(data + block * 64);
        }
        std::uint64_t ahead = bits & (~std::uint64_t{0} << (pos % 64));
        while (ahead == 0 && (block + 1) * 64 < limit) {
          ++block;
          bits = special_byte_bits(data + block * 64);
          ahead = bits;
        }
        const std::size_t i =
            ahead == 0
                ? limit
                : std::min(block * 64 + static_cast<std::size_t>(__builtin_ctzll(ahead)), limit);
        std::size_t next;
        if (i == limit) {
          if (limit - pos != max_chars) {
            break;  // the buffer ends inside the piece
          }
          next = limit;  // a full piece that goes on in the next read
        } else if (data[i] == '\n') {
          next = i + 1;
        } else if (data[i] == '\r' && i + 1 < end && data[i + 1] == '\n') {
          // i < limit: there is room for the line feed.
          data[i] = '\n';  // consumed: no read looks at it again
          next = i + 2;
        } else {
          break;  // a NUL, a lone carriage return or a Ctrl-Z
        }
        const std::string_view piece(data + pos, std::min(next, i + 1) - pos);
        const std::uint64_t position = offset + pos;
        pos = next;
        if (!on_piece(piece, position)) {
          pos_ = pos;
          return;
        }
      }
      pos_ = pos;
      // One piece the careful way: across the end of the buffer, or a special byte.
      const std::uint64_t position = this->position();
      if (!read_line(max_chars, &copied_)) {
        return;
      }
      if (!on_piece(std::string_view(copied_), position)) {
        return;
      }
    }
  }

  // Raw offset of the next read.
  std::uint64_t position() const { return buffer_offset_ + pos_; }

  bool failed() const { return !error_.empty(); }
  // "<name>: <reason>" after a read error, else empty.
  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kNoBlock = ~std::size_t{0};

  bool fill();

  std::unique_ptr<InputFile> file_;
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  bool at_end_ = false;
  std::string error_;
  std::string copied_;  // the last piece that for_each_piece could not leave in the buffer
};

}  // namespace tav
