#pragma once

// One listing, read where the index points. The index run reads a listing as DOS
// text in pieces of at most 159 characters (carriage returns dropped but counted
// in the byte position, a Ctrl-Z ending the text, a piece's text ending at a NUL),
// and records the raw byte position at which each entry's piece begins. This class
// answers, for a raw position, whether such a piece begins there and what it holds,
// reading only the bytes around it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "find/huge_vector.h"
#include "find/random_file.h"
#include "index/index_record.h"

namespace tav {

class ListingFile {
 public:
  // nullopt: *err says why the listing does not open.
  static std::optional<ListingFile> open(const DosFs& fs, std::string_view dos_path,
                                         std::string* err);

  // Whether a piece of the text begins at `position`: at the start of the file,
  // after a line feed, or where a line longer than a piece is cut, and before the
  // end of the text. false also on a read error (failed()).
  bool is_piece_start(std::uint64_t position);

  // The text of the piece that begins at `position`, line feed included.
  std::string piece_at(std::uint64_t position);

  // The line that begins at `position`, without carriage returns and line feed,
  // ending at a NUL; *next receives the position of the line after it. false at
  // the end of the text, and when a mapping held was found cut (failed()).
  bool line_at(std::uint64_t position, std::string* line, std::uint64_t* next);

  // Asks the processor to bring the line at `position` into its cache (its
  // first 128 bytes, which hold most lines whole), when the file is held
  // whole: a lookup that prints every match reads its lines in name order, all
  // over the file, and each would otherwise wait on memory.
  void prefetch(std::uint64_t position) const {
    if (position < held_end_) {
      __builtin_prefetch(held_ + position);
      if (held_end_ - position > 64) {
        __builtin_prefetch(held_ + position + 64);
      }
    }
  }

  // With the file held whole: appends to *out the line that begins at
  // `position`, as line_at() gives it, and sets *next as it does; false at the
  // end of the text or when the file is not held. Reads only the bytes held,
  // and so may be asked by several threads at once; what it read is to be
  // trusted only while held_cut() says no.
  bool append_held_line(std::uint64_t position, std::string* out, std::uint64_t* next) const;
  // Whether the mapping held was cut shorter by another program: what was read
  // from it since may be zeros. Asked by several threads at once.
  bool held_cut() const { return map_ && map_->was_cut(); }
  // Whether hold_whole() holds the file.
  bool holds_whole() const { return holds_whole_; }

  // Holds the whole file in memory, so that the answers that follow cost no
  // read: a read-only mapping of it where the disk gives one, else a copy read
  // into memory. false on a read error, or when the mapped file was cut shorter
  // under it (failed()). `text_end`: where a reader of this file found its
  // text to end, when known (its size or past it: no Ctrl-Z in it); a Ctrl-Z
  // found there is taken for the first, and a file without one needs no search.
  bool hold_whole(std::uint64_t text_end = UINT64_MAX);
  // The bytes held in memory by hold_whole().
  std::uint64_t held_bytes() const { return held_size_; }
  // Whether hold_whole() holds a mapping of the file rather than a copy.
  bool holds_mapping() const { return map_.has_value(); }

  std::uint64_t size() const { return size_; }
  // What was opened, as it was at the open.
  const PathInfo& info() const { return file_.info(); }
  // Bytes read from the file so far: what the answers have cost.
  std::uint64_t bytes_read() const { return bytes_read_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  explicit ListingFile(RandomFile file) : file_(std::move(file)), size_(file_.size()) {}

  // The byte at `position`, or -1 past the end of the text (its size, or a
  // Ctrl-Z before `position`) or on a read error.
  int byte_at(std::uint64_t position);
  bool load_block(std::uint64_t block);
  // is_piece_start() without the look at a mapping cut under it.
  bool starts_piece(std::uint64_t position);
  // Where the piece that begins at `at` ends: the position of the next piece.
  std::uint64_t piece_end(std::uint64_t at);
  // piece_end() of a piece that is a whole line, found in the bytes at hand
  // (the block of `at`, or the file held) with its line feed; 0 when the piece
  // is not one so found: a line longer than a piece, or one that runs on
  // past the bytes at hand or the end of the text.
  std::uint64_t short_line_end(std::uint64_t at);
  // Finds the first Ctrl-Z up to `position`; false when one lies before it.
  bool text_reaches(std::uint64_t position);
  // false, and the listing failed, once the mapping held was cut shorter by
  // another program: what was read from it since may be zeros.
  bool held_intact();

  static constexpr std::size_t kBlockSize = 4096;

  RandomFile file_;
  std::uint64_t size_;                // at the open: asked for every byte
  std::uint64_t block_ = UINT64_MAX;  // the block held in data_
  std::vector<char> buffer_;
  HugeVector<char> whole_;      // the whole file, once hold_whole() read it
  std::optional<FileMap> map_;  // or the whole file mapped by hold_whole()
  const char* held_ = nullptr;  // the bytes held: whole_'s or map_'s
  std::size_t held_size_ = 0;
  bool holds_whole_ = false;
  std::uint64_t held_end_ = 0;  // with held_: the end of the text in it; 0 without
  const char* data_ = nullptr;  // the bytes of block_: in buffer_ or in held_
  std::size_t data_size_ = 0;
  std::uint64_t checked_to_ = 0;         // no Ctrl-Z lies before this position
  std::uint64_t text_end_ = UINT64_MAX;  // the first Ctrl-Z, once found
  // The pieces before walked_to_ are known: those of them that do not begin
  // right after a line feed, in ascending order.
  std::uint64_t walked_to_ = 0;
  std::vector<std::uint64_t> cut_starts_;
  std::uint64_t bytes_read_ = 0;
  std::string error_;
};

// The name field of the record that the index run, reading this piece, would
// give it; nullopt when it would not take the piece for a file entry.
std::optional<std::array<char, kNameWidth>> piece_record_name(std::string_view piece);

// Whether the index run, reading this piece, would take it for a file entry and
// give it a record with this name: the piece still holds the entry indexed.
bool piece_gives_name(std::string_view piece, const std::array<char, kNameWidth>& name);

// The file name of an entry: the piece up to its first blank or line feed.
std::string_view entry_file_name(std::string_view piece);

}  // namespace tav
