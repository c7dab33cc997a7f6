#pragma once

// The body of TextReader::for_each_piece, apart from text_reader.h so that only
// its callers (the listing scan and its tests) take in the vector code of the
// byte masks.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "dos/byte_masks.h"
#include "dos/text_reader.h"

namespace tav {

template <class OnPiece>
void TextReader::for_each_piece(std::size_t max_chars, OnPiece&& on_piece) {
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
      // bytes of the last block past end_. The masks mark every control byte up
      // to 0x1A; the first one that is not special has its block masked again,
      // for the special bytes alone.
      std::size_t i = limit;
      char stop = 0;  // data[i], when i < limit
      for (std::size_t from = pos; from < limit;) {
        const std::size_t at_block = from / 64;
        if (at_block != block) {
          block = at_block;
          bits = control_byte_bits(data + block * 64);
        }
        std::uint64_t ahead = bits & (~std::uint64_t{0} << (from % 64));
        while (ahead == 0 && (block + 1) * 64 < limit) {
          ++block;
          bits = control_byte_bits(data + block * 64);
          ahead = bits;
        }
        if (ahead == 0) {
          break;
        }
        const std::size_t at = block * 64 + static_cast<std::size_t>(__builtin_ctzll(ahead));
        if (at >= limit) {
          break;
        }
        const char c = data[at];
        if (is_special_control(static_cast<unsigned char>(c))) {
          i = at;
          stop = c;
          break;
        }
        // An ordinary control byte: the block's mask is made exact, so that a
        // block full of them costs no more than one more mask.
        bits = special_byte_bits(data + block * 64);
        from = at + 1;
      }
      std::size_t next;
      if (i == limit) {
        if (limit - pos != max_chars) {
          break;  // the buffer ends inside the piece
        }
        next = limit;  // a full piece that goes on in the next read
      } else if (stop == '\n') {
        next = i + 1;
      } else if (stop == '\r' && i + 1 < end && data[i + 1] == '\n') {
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

}  // namespace tav
