#pragma once

// The listing scan: one listing is read from its first line to its last, every
// line is put to the file entry test, and every file entry gives one 13-byte
// record in the index (and, with the T option, its name in the name list).
//
// Lines are read in pieces of at most 159 characters; a longer line goes on in
// further pieces, each judged as a line of its own at the byte where it starts.
// Only a piece's first 80 characters are judged. A record's offset is the raw
// byte position of its line (carriage returns of earlier lines counted), of which
// the index keeps the low 16 bits.
//
// The name list xh.txt holds, per entry and in the order found, the record's
// name without its blank fill and a line feed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_fs.h"
#include "dos/file_writer.h"
#include "dos/text_reader.h"
#include "index/index_record.h"
#include "support/progress.h"

namespace tav {

inline constexpr std::size_t kListingPieceChars = 159;
inline constexpr std::size_t kJudgedChars = 80;
inline constexpr std::size_t kEntryHeadChars = 13;

// Cuts the name at the start of an entry line into base name and extension. The
// walk over `text` stops at a blank or its end; the first dot ends the base name,
// and each dot met is stepped over together with the character after it, which
// joins the extension unseen. With no extension the base name is all of `text`.
// UTILS15.ZIP gives UTILS15 and ZIP, X.Y.Z gives X and YZ, AB. gives AB. and "".
void split_file_name(std::string_view text, std::string* base_name, std::string* extension);
// The base name that split_file_name gives, as a part of `text`.
std::string_view base_name_of(std::string_view text);

// What the index run lends the scans: the open outputs and its running values.
struct ScanOutput {
  ScanOutput(FileWriter& index_writer, FileWriter* names_writer, Progress& shown)
      : index(index_writer), names(names_writer), progress(shown) {}

  FileWriter& index;            // receives the records
  FileWriter* names = nullptr;  // receives the name list lines; null without it
  Progress& progress;
  std::uint32_t ref = 0;            // listing number of the listing being scanned
  std::uint64_t found_count = 0;    // entries found in the run so far
  std::uint64_t scanned_bytes = 0;  // of the listings scan_listing read, up to where it stopped
  RecordDigest digest;              // of every record written so far
  StopCheck stop;                   // asked every few thousand lines; may be empty

  // Reused from entry to entry and listing to listing.
  std::string name_line;
};

enum class ScanResult {
  Scanned = 0,      // read to its end
  NotOpened = -1,   // could not be opened: nothing shown, nothing written
  ReadFailed = 1,   // a read failed midway; the entries before it stand; *err says why
  WriteFailed = 2,  // an output write failed; *err says which and why
  Interrupted = 3,  // the stop check said so; the listing was left midway
  OutOfMemory = 4,  // a scan on a thread of its own could not have its memory; *err says so
};

// Scans the listing at the DOS path `path` into `out`.
ScanResult scan_listing(const DosFs& fs, std::string_view path, ScanOutput& out, std::string* err);
// The same for the listing that `reader` reads, as DosFs::open_text opened it
// from `path` (nullopt: it did not open).
ScanResult scan_listing(std::optional<TextReader> reader, std::string_view path, ScanOutput& out,
                        std::string* err);

// Counts the file entries of the listing that `reader` reads, writing nothing:
// Scanned, ReadFailed (*err says why; *entries holds those before) or
// Interrupted by `stop`.
ScanResult count_entries(TextReader& reader, const StopCheck& stop, std::uint64_t* entries,
                         std::string* err);

// Entries of one listing held for the writer: a scan on a thread of its own fills
// it, and the index run writes it out in listing order, exactly as scan_listing
// would have written those entries. Its size is fixed, so that a scan's memory
// is too: at most kEntries entries, of at most kBytesPerEntry bytes in all.
struct ScanChunk {
  static constexpr std::size_t kEntries = 4096;
  // The record, the name list line (8 characters and a line feed) and the base
  // name as shown (a length byte and at most kEntryHeadChars characters).
  static constexpr std::size_t kBytesPerEntry = kRecordSize + kNameWidth + 1 + 1 + kEntryHeadChars;

  ScanChunk();
  void clear();
  bool is_full() const { return entries == kEntries; }

  std::size_t entries = 0;
  std::unique_ptr<char[]> records;  // kRecordSize bytes per entry
  std::string names;                // the name list lines, when the run writes it
  // Per entry a slot of kShownSlot bytes: its base name's length, then its
  // bytes. Of a fixed size, so that a name of a long enough line is stored by
  // one copy of a fixed length, whatever its own.
  static constexpr std::size_t kShownSlot = 1 + kEntryHeadChars;
  std::unique_ptr<char[]> shown;
  RecordDigest digest;  // of the records held
};

// Where a scan on its own thread hands its chunks.
class ChunkReceiver {
 public:
  virtual ~ChunkReceiver() = default;
  // Takes `full` and gives the chunk to fill next, cleared; may wait until there
  // is room. nullptr: the scan is to stop.
  virtual ScanChunk* hand_on(ScanChunk* full) = 0;
  // Asked every few thousand lines: true stops the scan.
  virtual bool stopped() = 0;
};

// Scans the listing that `reader` reads, listing number `ref`, into *chunk,
// handing each full one to `receiver`; *chunk is left with the last entries,
// for the caller to hand on. The names are kept only `with_names`. Gives
// Scanned, ReadFailed (*err says why) or Interrupted.
ScanResult scan_listing_chunks(TextReader& reader, std::uint32_t ref, bool with_names,
                               ChunkReceiver& receiver, ScanChunk** chunk, std::string* err);

}  // namespace tav
