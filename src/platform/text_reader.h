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
  // the special bytes that are worked out once per 64 bytes. Its body is in
  // text_pieces.h, which only its callers include: the masks are vector code.
  template <class OnPiece>
  void for_each_piece(std::size_t max_chars, OnPiece&& on_piece);  // in text_pieces.h

  // The size of the file when it was opened (0 for what is no regular file).
  std::uint64_t size_at_open() const { return file_->info().size; }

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
