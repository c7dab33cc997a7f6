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
//
// A regular file can also be read in parts side by side (part()): each part is a
// reader of its own, by positional reads of the one open file, that begins at a
// line start and ends right after a line feed, so that its pieces are those
// that a reader of the whole file gives there.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/disk.h"

namespace tav {

// Sequential reader of one file, in large buffered reads.
class TextReader {
 public:
  // Reads `file`; `name` (the DOS path) words the errors.
  TextReader(std::unique_ptr<InputFile> file, std::string name);
  // Reads `bytes` as a file of that content: text that is not on the disk yet,
  // such as the directory list a run would write.
  static TextReader of_bytes(std::string bytes, std::string name);
  // A regular file in memory whose size at the open says `size_at_open`, as a
  // file that grew or shrank after it was opened says; reads give `bytes`.
  static std::unique_ptr<InputFile> input_of_bytes(std::string bytes, std::uint64_t size_at_open);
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
  // the control bytes (those up to 0x1A, among them every special one) that are
  // worked out once per 64 bytes; the rare ordinary ones among them, a tab for
  // one, are stepped over. Its body is in
  // text_pieces.h, which only its callers include: the masks are vector code.
  template <class OnPiece>
  void for_each_piece(std::size_t max_chars, OnPiece&& on_piece);  // in text_pieces.h

  // The bytes read and not yet taken, raw (carriage returns, NULs and all), after
  // a read of the next buffer when none are left: the reads are those that
  // for_each_piece would make. Empty once the text has ended (the end of the
  // file or the part, a Ctrl-Z, a read error: failed()). A caller may write over
  // them, as for_each_piece writes the line feed of a CR LF over its carriage
  // return, and takes the lines it has read with take_raw().
  std::span<char> raw_ahead();
  // Takes the first `n` bytes of raw_ahead(), which end right after a line feed:
  // the next piece begins where they end.
  void take_raw(std::size_t n) { pos_ += n; }

  // The size of the file when it was opened (0 for what is no regular file).
  std::uint64_t size_at_open() const { return input().info().size; }
  // A regular file, which part() and line_start_in() may read at offsets.
  bool reads_at_offsets() const { return input().info().kind == PathInfo::Kind::File; }
  // What was opened, as it was at the open.
  const PathInfo& info() const { return input().info(); }

  // No cut: a part that reads on to the end of the file, however far it has grown.
  static constexpr std::uint64_t kNoCut = ~std::uint64_t{0};

  // A reader of one part of this reader's regular file, by positional reads,
  // which readers of other parts may make at the same time. It begins at the raw
  // offset `begin`, which starts a line (0 or right after a line feed), and ends
  // at its cut: right after the first line feed at an offset from `cut_from` on,
  // or at the end of the file when there is none there (or `cut_from` is
  // kNoCut). Only line feeds before the last byte at the open place a cut, as in
  // line_start_in(): a file that grows as it is read is cut where it would have
  // been, and no cut falls at the size at the open, so that the part that reads
  // to the end takes the lines added since. Its positions are those of the
  // file; its errors are worded as this reader's. It reads this reader's file,
  // which must outlive it (this reader may move).
  TextReader part(std::uint64_t begin, std::uint64_t cut_from) const;
  // True once a part has read up to its cut, false when its text ended before
  // (a Ctrl-Z, a read error, the end of a file that shrank) or it has not got
  // there yet.
  bool reached_cut() const { return cut_end_ != kNoCut && position() == cut_end_ && !failed(); }

  // The raw offset right after the first line feed at an offset in [from,
  // below), of the bytes before the last one at the open, by positional reads:
  // where a part that looks for its start there begins. nullopt when there is
  // none there; false when a read fails (*err says why, as error() would).
  bool line_start_in(std::uint64_t from, std::uint64_t below, std::optional<std::uint64_t>* start,
                     std::string* err) const;

  // Raw offset of the next read.
  std::uint64_t position() const { return buffer_offset_ + pos_; }

  // The read buffer, of buffer_bytes(): a reader takes a new one at its first
  // read unless it is given one before (use_buffer, a buffer that
  // take_buffer() gave back, from this reader or another), so that readers
  // that come one after the other read into the same pages. take_buffer()
  // leaves the reader without one: only once it has read all it will.
  static std::size_t buffer_bytes();
  void use_buffer(std::unique_ptr<char[]> buffer) {
    if (!buffer_) {
      buffer_ = std::move(buffer);
    }
  }
  std::unique_ptr<char[]> take_buffer() { return std::move(buffer_); }

  bool failed() const { return !error_.empty(); }
  // "<name>: <reason>" after a read error, else empty.
  const std::string& error() const { return error_; }

 private:
  static constexpr std::size_t kNoBlock = ~std::size_t{0};

  bool fill();
  const InputFile& input() const { return file_ != nullptr ? *file_ : *shared_file_; }
  // Where the searches for cuts and starts end (0 for an empty file).
  std::uint64_t last_byte_at_open() const { return size_at_open() - (size_at_open() > 0); }

  std::unique_ptr<InputFile> file_;  // null in a part, which reads shared_file_
  std::string name_;
  std::unique_ptr<char[]> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  bool at_end_ = false;
  std::string error_;
  std::string copied_;  // the last piece that for_each_piece could not leave in the buffer
  const InputFile* shared_file_ = nullptr;
  std::uint64_t cut_from_ = kNoCut;  // a part: where the search for its cut begins
  std::uint64_t cut_below_ = 0;      // and where it ends: the last byte at the open
  std::uint64_t cut_end_ = kNoCut;   // the cut, once the part's reads have found it
};

}  // namespace tav
