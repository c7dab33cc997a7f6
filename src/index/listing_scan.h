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
#include <string>
#include <string_view>

#include "index/index_record.h"
#include "platform/dos_fs.h"
#include "platform/file_writer.h"
#include "platform/text_reader.h"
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
  std::uint32_t ref = 0;          // listing number of the listing being scanned
  std::uint64_t found_count = 0;  // entries found in the run so far
  RecordDigest digest;            // of every record written so far
  StopCheck stop;                 // asked every few thousand lines; may be empty

  // Reused from entry to entry and listing to listing.
  std::string name_line;
};

enum class ScanResult {
  Scanned = 0,      // read to its end
  NotOpened = -1,   // could not be opened: nothing shown, nothing written
  ReadFailed = 1,   // a read failed midway; the entries before it stand; *err says why
  WriteFailed = 2,  // an output write failed; *err says which and why
  Interrupted = 3,  // the stop check said so; the listing was left midway
};

// Scans the listing at the DOS path `path` into `out`.
ScanResult scan_listing(const DosFs& fs, std::string_view path, ScanOutput& out, std::string* err);

}  // namespace tav
