#include "index/listing_scan.h"

#include <algorithm>
#include <cstring>

#include "dos/text_pieces.h"
#include "host/simd.h"
#include "index/file_entry.h"
#include "index/index_record.h"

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

// The base name of an entry line: the head of the line without its line feed.
std::string_view entry_base_name(std::string_view line) {
  std::size_t head_chars = std::min(line.size(), kEntryHeadChars);
  // A piece holds a line feed only as its last character.
  if (head_chars > 0 && line[head_chars - 1] == '\n') {
    --head_chars;
  }
  return base_name_in(line, head_chars);
}

// The name list line of a record: its name field cut at the first blank (a full
// 8-character name stays whole) and a line feed.
void put_name_line(const char* record, std::string* out) {
  const std::string_view name(record, kNameWidth);
  out->append(name.substr(0, name.find(' ')));
  out->push_back('\n');
}

bool write_entry(ScanOutput& out, std::string_view line, std::uint64_t position, std::string* err) {
  const std::string_view base_name = entry_base_name(line);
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
    out.name_line.clear();
    put_name_line(record, &out.name_line);
    if (!out.names->write(out.name_line)) {
      *err = out.names->error();
      return false;
    }
  }
  return true;
}

// Every piece of the listing through the file entry test: on_entry(line,
// position) -> bool for each entry, false to stop (the result is then
// `on_refused`); `stopped()` every kInterruptCheckLines lines.
template <class OnEntry, class Stopped>
ScanResult scan_pieces(TextReader& reader, OnEntry&& on_entry, ScanResult on_refused,
                       Stopped&& stopped, std::string* err) {
  std::uint64_t lines = 0;
  ScanResult result = ScanResult::Scanned;
  reader.for_each_piece(kListingPieceChars, [&](std::string_view piece, std::uint64_t position) {
    const std::string_view line = piece.substr(0, kJudgedChars);  // the line feed may go
    if (is_file_entry(line, 0) == kFileEntry && !on_entry(line, position)) {
      result = on_refused;
      return false;
    }
    if (++lines % kInterruptCheckLines == 0 && stopped()) {
      result = ScanResult::Interrupted;
      return false;
    }
    return true;
  });
  if (result != ScanResult::Scanned) {
    return result;
  }
  if (reader.failed()) {
    *err = reader.error();
    return ScanResult::ReadFailed;
  }
  return ScanResult::Scanned;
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
  return scan_listing(fs.open_text(path, &open_err), path, out, err);
}

ScanResult scan_listing(std::optional<TextReader> opened, std::string_view path, ScanOutput& out,
                        std::string* err) {
  if (!opened) {
    return ScanResult::NotOpened;
  }
  // On this frame, not behind the argument's pointer: the scan's loop keeps
  // one more register for itself, which shows in its speed.
  TextReader reader = std::move(*opened);
  out.progress.show_listing(path);
  const ScanResult result = scan_pieces(
      reader,
      [&](std::string_view line, std::uint64_t position) {
        return write_entry(out, line, position, err);
      },
      ScanResult::WriteFailed, [&out] { return stop_requested(out.stop); }, err);
  out.scanned_bytes += reader.position();
  return result;
}

ScanResult count_entries(TextReader& reader, const StopCheck& stop, std::uint64_t* entries,
                         std::string* err) {
  *entries = 0;
  return scan_pieces(
      reader,
      [entries](std::string_view, std::uint64_t) {
        ++*entries;
        return true;
      },
      ScanResult::Scanned, [&stop] { return stop_requested(stop); }, err);
}

ScanChunk::ScanChunk()
    : records(std::make_unique_for_overwrite<char[]>(kEntries * kRecordSize)),
      shown(std::make_unique_for_overwrite<char[]>(kEntries * kShownSlot)) {
  names.reserve(kEntries * (kNameWidth + 1));
}

void ScanChunk::clear() {
  entries = 0;
  names.clear();
  digest = RecordDigest();
}

ScanResult scan_listing_chunks(TextReader& reader, std::uint32_t ref, bool with_names,
                               ChunkReceiver& receiver, ScanChunk** chunk, std::string* err) {
  ScanChunk* at = *chunk;
  const ScanResult result = scan_pieces(
      reader,
      [&](std::string_view line, std::uint64_t position) {
        if (at->is_full()) {
          at = receiver.hand_on(at);
          *chunk = at;
          if (at == nullptr) {
            return false;
          }
        }
        const std::string_view base_name = entry_base_name(line);
        char* record = at->records.get() + at->entries * kRecordSize;
        char* shown = at->shown.get() + at->entries * ScanChunk::kShownSlot;
        ++at->entries;
        const std::uint64_t name_word = write_record(record, base_name, line, ref, position);
        at->digest.add(name_word, RecordDigest::tail_of(ref, position));
        if (with_names) {
          put_name_line(record, &at->names);
        }
        // The base name is the head of the line: a line of a whole slot's
        // length gives it by one copy of the slot's length.
        shown[0] = static_cast<char>(base_name.size());
        if (line.size() >= kEntryHeadChars) {
          std::memcpy(shown + 1, line.data(), kEntryHeadChars);
        } else {
          std::memcpy(shown + 1, base_name.data(), base_name.size());
        }
        return true;
      },
      ScanResult::Interrupted, [&receiver] { return receiver.stopped(); }, err);
  return result;
}

}  // namespace tav
