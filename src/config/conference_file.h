#pragma once

// The conference file main\cnames as this program reads it: pieces of at most 79
// characters, each counted as a line, so a line of 79 characters or more counts as
// two or more and moves every later line on. The lines form blocks of 33; file
// line n (from 1) stands at position n mod 33 of its block, position 0 being the
// block's last line. Both readers of the file count alike through this class.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "dos/text_reader.h"

namespace tav {

inline constexpr std::size_t kConferencePiece = 79;
inline constexpr int kBlockLines = 33;

// Positions within a block of the lines that are used.
inline constexpr int kUploadListLine = 15;
inline constexpr int kUploadDirLine = 16;
inline constexpr int kPrivateListLine = 18;
inline constexpr int kPrivateDirLine = 19;
inline constexpr int kListPathLine = 31;

class ConferenceLines {
 public:
  explicit ConferenceLines(TextReader reader) : reader_(std::move(reader)) {}

  // The next piece, line end kept. false at the end of the file (or a read error).
  bool next(std::string* line) {
    if (!reader_.read_line(kConferencePiece, line)) {
      return false;
    }
    ++line_number_;
    return true;
  }

  // Position of the last line read within its block: 1 .. 32, or 0 for line 33.
  int block_position() const { return static_cast<int>(line_number_ % kBlockLines); }
  // Whether the reads ended on a read error rather than at the end of the text.
  bool failed() const { return reader_.failed(); }
  const std::string& error() const { return reader_.error(); }
  // Blocks whose last line has been read.
  std::int64_t completed_blocks() const { return line_number_ / kBlockLines; }

 private:
  TextReader reader_;
  std::int64_t line_number_ = 0;
};

}  // namespace tav
