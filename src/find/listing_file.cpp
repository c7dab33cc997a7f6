#include "find/listing_file.h"

#include <algorithm>
#include <cstring>

#include "index/file_entry.h"
#include "index/listing_scan.h"

namespace tav {
namespace {

constexpr char kCtrlZ = 0x1A;

}  // namespace

std::optional<ListingFile> ListingFile::open(const DosFs& fs, std::string_view dos_path,
                                             std::string* err) {
  std::optional<RandomFile> file = RandomFile::open(fs, dos_path, err);
  if (!file) {
    return std::nullopt;
  }
  return ListingFile(std::move(*file));
}

bool ListingFile::hold_whole(std::uint64_t text_end) {
  if (std::optional<FileMap> map = file_.map()) {
    // The pages come from the page cache as they are: no copy, no fresh memory.
    map_ = std::move(map);
    held_ = map_->data();
    held_size_ = map_->size();
    bytes_read_ += held_size_;
  } else {
    HugeVector<char> whole(static_cast<std::size_t>(size_));
    std::size_t have = 0;
    while (have < whole.size()) {
      std::size_t got = 0;
      if (!file_.read_at(have, whole.size() - have, whole.data() + have, &got, &error_)) {
        return false;
      }
      if (got == 0) {
        break;  // the file shrank since it was opened
      }
      have += got;
    }
    whole.resize(have);
    bytes_read_ += have;
    whole_ = std::move(whole);
    held_ = whole_.data();
    held_size_ = whole_.size();
  }
  holds_whole_ = true;
  block_ = UINT64_MAX;
  if (text_end_ == UINT64_MAX && text_end != UINT64_MAX && checked_to_ <= text_end) {
    // What the reader found stands where the bytes held agree with it: a
    // Ctrl-Z at its end, or no byte past the text it read.
    if (text_end < held_size_ && held_[text_end] == kCtrlZ) {
      text_end_ = text_end;
      checked_to_ = text_end;
    } else if (text_end >= held_size_) {
      checked_to_ = held_size_;
    }
  }
  text_reaches(size_);  // finds the Ctrl-Z, if any, in memory
  held_end_ = std::min<std::uint64_t>({held_size_, text_end_, size_});
  return held_intact();
}

bool ListingFile::held_intact() {
  if (map_ && map_->was_cut() && error_.empty()) {
    error_ = file_.name() + ": the listing changed while it was read";
  }
  return error_.empty();
}

bool ListingFile::load_block(std::uint64_t block) {
  if (holds_whole_) {
    const std::uint64_t from = std::min<std::uint64_t>(block * kBlockSize, held_size_);
    data_ = held_ + from;
    data_size_ = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, held_size_ - from));
    block_ = block;
    return true;
  }
  buffer_.resize(kBlockSize);
  std::size_t got = 0;
  if (!file_.read_at(block * kBlockSize, kBlockSize, buffer_.data(), &got, &error_)) {
    block_ = UINT64_MAX;
    return false;
  }
  buffer_.resize(got);
  bytes_read_ += got;
  block_ = block;
  data_ = buffer_.data();
  data_size_ = got;
  return true;
}

bool ListingFile::text_reaches(std::uint64_t position) {
  const std::uint64_t limit = std::min(position, size_);
  while (checked_to_ < limit && text_end_ == UINT64_MAX) {
    const std::uint64_t block = checked_to_ / kBlockSize;
    if (block != block_ && !load_block(block)) {
      return false;
    }
    const std::size_t from = static_cast<std::size_t>(checked_to_ % kBlockSize);
    if (from >= data_size_) {
      break;  // the file shrank since it was opened
    }
    const void* z = std::memchr(data_ + from, kCtrlZ, data_size_ - from);
    if (z != nullptr) {
      text_end_ =
          block * kBlockSize + static_cast<std::uint64_t>(static_cast<const char*>(z) - data_);
    }
    checked_to_ = block * kBlockSize + data_size_;
  }
  return position <= text_end_;
}

int ListingFile::byte_at(std::uint64_t position) {
  if (holds_whole_) {
    return position < held_end_ ? static_cast<unsigned char>(held_[position]) : -1;
  }
  if (position >= size_ || position >= text_end_) {
    return -1;
  }
  if (position >= checked_to_ && !text_reaches(position + 1)) {
    return -1;
  }
  const std::uint64_t block = position / kBlockSize;
  if (block != block_ && !load_block(block)) {
    return -1;
  }
  const std::size_t at = static_cast<std::size_t>(position % kBlockSize);
  if (at >= data_size_) {
    return -1;
  }
  return static_cast<unsigned char>(data_[at]);
}

std::uint64_t ListingFile::short_line_end(std::uint64_t at) {
  if (byte_at(at) < 0) {
    return 0;
  }
  // The text at hand from `at` on: the file held up to the end of its text,
  // or the block that byte_at() loaded up to where no Ctrl-Z is known to lie.
  const char* const begin = holds_whole_ ? held_ + at : data_ + at % kBlockSize;
  const std::uint64_t end = holds_whole_
                                ? held_end_
                                : std::min<std::uint64_t>({block_ * kBlockSize + data_size_, size_,
                                                           checked_to_, text_end_});
  // A line that holds more than twice a piece's characters is cut, whatever
  // carriage returns are in it; the byte walk tells.
  const std::size_t window =
      static_cast<std::size_t>(std::min<std::uint64_t>(end - at, 2 * kListingPieceChars));
  const char* const line_feed = static_cast<const char*>(std::memchr(begin, '\n', window));
  if (line_feed == nullptr) {
    return 0;
  }
  const std::size_t length = static_cast<std::size_t>(line_feed - begin) + 1;
  if (length > kListingPieceChars &&
      length - static_cast<std::size_t>(std::count(begin, line_feed, '\r')) > kListingPieceChars) {
    return 0;
  }
  return at + length;
}

std::uint64_t ListingFile::piece_end(std::uint64_t at) {
  if (const std::uint64_t end = short_line_end(at); end != 0) {
    return end;
  }
  std::size_t count = 0;
  std::uint64_t p = at;
  while (count < kListingPieceChars) {
    const int b = byte_at(p);
    if (b < 0) {
      break;
    }
    ++p;
    if (b == '\r') {
      continue;
    }
    ++count;
    if (b == '\n') {
      break;
    }
  }
  return p;
}

bool ListingFile::is_piece_start(std::uint64_t position) {
  const bool starts = starts_piece(position);
  return holds_whole_ ? starts && held_intact() : starts;
}

bool ListingFile::starts_piece(std::uint64_t position) {
  if (byte_at(position) < 0) {
    return false;
  }
  if (position == 0 || byte_at(position - 1) == '\n') {
    return true;
  }
  // Within a line: only where a line longer than a piece is cut. The pieces are
  // walked from the start of the listing as the index run read them, once for
  // all the queries: a listing whose lines end in CR alone, or that holds long
  // stretches without a line feed, costs one pass however many entries it has.
  while (walked_to_ < position) {
    const std::uint64_t next = piece_end(walked_to_);
    if (next == walked_to_) {
      return false;  // the end of the text, or a read error
    }
    walked_to_ = next;
    if (byte_at(next - 1) != '\n') {
      cut_starts_.push_back(next);
    }
  }
  return std::binary_search(cut_starts_.begin(), cut_starts_.end(), position);
}

std::string ListingFile::piece_at(std::uint64_t position) {
  std::string piece;
  std::size_t count = 0;
  bool after_nul = false;
  for (std::uint64_t p = position; count < kListingPieceChars; ++p) {
    const int b = byte_at(p);
    if (b < 0) {
      break;
    }
    if (b == '\r') {
      continue;
    }
    ++count;
    if (b == 0) {
      after_nul = true;
    }
    if (!after_nul) {
      piece.push_back(static_cast<char>(b));
    }
    if (b == '\n') {
      break;
    }
  }
  if (holds_whole_) {
    held_intact();
  }
  return piece;
}

bool ListingFile::append_held_line(std::uint64_t position, std::string* out,
                                   std::uint64_t* next) const {
  if (!holds_whole_ || position >= held_end_) {
    return false;
  }
  // In memory: the line feed and a NUL found with memchr, the line copied whole.
  const char* const begin = held_ + position;
  const std::size_t size = static_cast<std::size_t>(held_end_ - position);
  const char* const line_feed = static_cast<const char*>(std::memchr(begin, '\n', size));
  const std::size_t length =
      line_feed != nullptr ? static_cast<std::size_t>(line_feed - begin) : size;
  *next = position + length + (line_feed != nullptr ? 1 : 0);
  const char* const nul = static_cast<const char*>(std::memchr(begin, 0, length));
  const std::size_t from = out->size();
  out->append(begin, nul != nullptr ? static_cast<std::size_t>(nul - begin) : length);
  if (out->find('\r', from) != std::string::npos) {
    out->erase(std::remove(out->begin() + static_cast<std::ptrdiff_t>(from), out->end(), '\r'),
               out->end());
  }
  return true;
}

bool ListingFile::line_at(std::uint64_t position, std::string* line, std::uint64_t* next) {
  line->clear();
  if (byte_at(position) < 0) {
    return false;
  }
  if (holds_whole_) {
    append_held_line(position, line, next);
    return held_intact();
  }
  bool after_nul = false;
  std::uint64_t p = position;
  for (;; ++p) {
    const int b = byte_at(p);
    if (b < 0) {
      break;
    }
    if (b == '\n') {
      ++p;
      break;
    }
    if (b == 0) {
      after_nul = true;
    }
    if (b != '\r' && !after_nul) {
      line->push_back(static_cast<char>(b));
    }
  }
  *next = p;
  return true;
}

std::optional<std::array<char, kNameWidth>> piece_record_name(std::string_view piece) {
  std::string_view judged = piece.substr(0, std::min(piece.size(), kJudgedChars));
  if (is_file_entry(judged, 0) != kFileEntry) {
    return std::nullopt;
  }
  std::string_view head = judged.substr(0, std::min(judged.size(), kEntryHeadChars));
  head = head.substr(0, head.find('\n'));
  std::string base_name;
  std::string extension;
  split_file_name(head, &base_name, &extension);
  return make_record(base_name, 0, 0).name;
}

bool piece_gives_name(std::string_view piece, const std::array<char, kNameWidth>& name) {
  const std::optional<std::array<char, kNameWidth>> given = piece_record_name(piece);
  return given && *given == name;
}

std::string_view entry_file_name(std::string_view piece) {
  // A loop of its own: find_first_of asks memchr of the set for each character.
  std::size_t end = 0;
  while (end < piece.size() && piece[end] != ' ' && piece[end] != '\n') {
    ++end;
  }
  return piece.substr(0, end);
}

}  // namespace tav
