#include "index/listing_scan.h"

#include <algorithm>
#include <cstring>

#include "index/file_entry.h"
#include "index/index_record.h"
#include "platform/simd.h"
#include "platform/text_pieces.h"

namespace tav {
namespace {

// How often a long listing asks the stop check, in lines.
constexpr std::uint64_t kInterruptCheckLines = 4096;

// base_name_of(line.substr(0, head_chars)), for head_chars <= 16. The names of
// a listing differ in length, so a walk to the dot would guess wrong at its end
// on most entries; a line of 16 characters or more is looked at all at once.
std::string_view base_name_in(std::string_view line, std::size_t head_chars) {
  static_assert(kEntryHeadChars <= 16);
#if TAV_SIMD
  if (line.size() >= 16) {
    const simd::Bytes16 v = simd::load16(line.data());
    const unsigned head = (1u << head_chars) - 1;
    const unsigned blanks = simd::bits16(simd::equal(v, ' ')) & head;
    const unsigned dots = simd::bits16(simd::equal(v, '.')) & head;
    const unsigned before_blank = blanks != 0 ? (blanks & (0u - blanks)) - 1 : head;
    const unsigned walked_dots = dots & before_blank;
    const std::size_t dot =
        walked_dots != 0 ? static_cast<std::size_t>(__builtin_ctz(walked_dots)) : head_chars;
    return line.substr(0, dot + 1 < head_chars ? dot : head_chars);
  }
#endif
  return base_name_of(line.substr(0, head_chars));
}

bool write_entry(ScanOutput& out, std::string_view line, std::uint64_t position, std::string* err) {
  std::size_t head_chars = std::min(line.size(), kEntryHeadChars);
  // A piece holds a line feed only as its last character.
  if (head_chars > 0 && line[head_chars - 1] == '\n') {
    --head_chars;
  }
  const std::string_view base_name = base_name_in(line, head_chars);
  ++out.found_count;
  out.progress.show_entry(base_name, out.ref, out.found_count);

  char* record = out.index.extend(kRecordSize);
  if (record == nullptr) {
    *err = out.index.error();
    return false;
  }
  const std::uint64_t name_word = write_record(record, base_name, line, out.ref, position);
  out.digest.add(name_word, RecordDigest::tail_of(out.ref, position));
  if (out.names != nullptr) {
    // The name field cut at its first blank; a full 8-character name stays whole.
    const std::string_view name(record, kNameWidth);
    out.name_line.assign(name.substr(0, name.find(' ')));
    out.name_line.push_back('\n');
    if (!out.names->write(out.name_line)) {
      *err = out.names->error();
      return false;
    }
  }
  return true;
}

}  // namespace

void split_file_name(std::string_view text, std::string* base_name, std::string* extension) {
  extension->clear();
  // The base name is what the walk copies before the first dot it meets.
  const std::size_t walk_end = std::min(text.find(' '), text.size());
  const std::size_t dot = text.substr(0, walk_end).find('.');
  if (dot != std::string_view::npos) {
    std::size_t i = dot;
    while (i < text.size() && text[i] != ' ') {
      if (text[i] == '.') {
        if (i + 1 < text.size()) {
          extension->push_back(text[i + 1]);  // taken without looking at it
        }
        i += 2;
      } else {
        extension->push_back(text[i]);
        ++i;
      }
    }
  }
  // No extension: no dot, or the text ends right after its first dot.
  base_name->assign(extension->empty() ? text : text.substr(0, dot));
}

std::string_view base_name_of(std::string_view text) {
  // split_file_name gives an extension exactly when a dot lies before the first
  // blank and something follows that dot. The text is short (the head of an
  // entry): a plain walk beats a search.
  for (std::size_t i = 0; i < text.size() && text[i] != ' '; ++i) {
    if (text[i] == '.') {
      return i + 1 < text.size() ? text.substr(0, i) : text;
    }
  }
  return text;
}

ScanResult scan_listing(const DosFs& fs, std::string_view path, ScanOutput& out, std::string* err) {
  std::string open_err;
  std::optional<TextReader> reader = fs.open_text(path, &open_err);
  if (!reader) {
    return ScanResult::NotOpened;
  }
  out.progress.show_listing(path);
  std::uint64_t lines = 0;
  ScanResult result = ScanResult::Scanned;
  reader->for_each_piece(kListingPieceChars, [&](std::string_view piece, std::uint64_t position) {
    const std::string_view line = piece.substr(0, kJudgedChars);  // the line feed may go
    if (is_file_entry(line, 0) == kFileEntry && !write_entry(out, line, position, err)) {
      result = ScanResult::WriteFailed;
      return false;
    }
    if (++lines % kInterruptCheckLines == 0 && out.stop && out.stop()) {
      result = ScanResult::Interrupted;
      return false;
    }
    return true;
  });
  if (result != ScanResult::Scanned) {
    return result;
  }
  if (reader->failed()) {
    *err = reader->error();
    return ScanResult::ReadFailed;
  }
  return ScanResult::Scanned;
}

}  // namespace tav
