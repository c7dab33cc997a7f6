// The listing scan on a listing of any bytes. The records that come out are
// 13 bytes each, in the order of the lines, one for every piece of the listing
// that passes the file entry test and for no other: each record carries the
// listing number, the low 16 bits of its piece's position and a name that
// begins that piece; the name list holds the same names. On the memory disk,
// with a fault from the input's first bytes: a read error midway gives
// ReadFailed and records for the pieces read before it, the piece it cut
// judged as read; a full disk is
// told by a write or a close that fails, never as a listing scanned whole.

#include <string>
#include <vector>

#include "fuzz_host.h"
#include "index/file_entry.h"
#include "index/index_record.h"
#include "index/listing_scan.h"
#include "support/progress.h"

namespace {

using tav::fuzz::check;

struct Piece {
  std::string text;  // at most the judged characters
  std::uint64_t position;
};

// The pieces that the file entry test takes, read independently of the scan.
std::vector<Piece> entry_pieces(const tav::DosFs& fs, const std::string& path) {
  std::vector<Piece> pieces;
  std::string err;
  std::optional<tav::TextReader> reader = fs.open_text(path, &err);
  check(reader.has_value(), [&] { return "the listing opens: " + err; });
  std::uint64_t position = reader->position();
  std::string line;
  while (reader->read_line(tav::kListingPieceChars, &line)) {
    check(line.size() <= tav::kListingPieceChars, "a piece holds at most 159 characters");
    line.resize(std::min(line.size(), tav::kJudgedChars));
    if (tav::is_file_entry(line, 0) == tav::kFileEntry) {
      pieces.push_back({line, position});
    }
    position = reader->position();
  }
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The fault (4 bytes), the listing number (4 bytes, low byte first), then the listing.
  tav::fuzz::InputReader input(data, size);
  const tav::fuzz::FaultChoice fault = tav::fuzz::take_fault(input);
  const std::uint32_t ref = input.take<std::uint32_t>();
  const tav::fuzz::MemoryDrive drive;
  const tav::DosFs& fs = drive.fs();
  drive.put("LISTING", input.rest());
  drive.arm(fault, {"LISTING"}, "XH.TMP");
  // The listing as the scan finds it (a short file cut), read again on a drive
  // without faults.
  const std::string listing = drive.get("LISTING").value_or("");
  // The text ends at its first Ctrl-Z: a read error after it is never reached,
  // one at the Ctrl-Z itself is (the byte must be read to be seen).
  const std::size_t ctrl_z = listing.find('\x1A');
  const std::size_t read_end = ctrl_z == std::string::npos ? listing.size() : ctrl_z + 1;
  const bool read_fails = fault.fault == tav::fuzz::Fault::ReadError && fault.at < read_end;
  // A listing whose read fails is indexed up to there: the piece that the
  // failure cuts is judged as it was read.
  const tav::fuzz::MemoryDrive reference;
  reference.put("LISTING", read_fails ? listing.substr(0, fault.at) : listing);

  std::string err;
  std::optional<tav::FileWriter> index = fs.create_new("C:\\XH.TMP", tav::WriteMode::Binary, &err);
  std::optional<tav::FileWriter> names = fs.create_new("C:\\XH.TXT", tav::WriteMode::Text, &err);
  check(index && names, [&] { return "the outputs open: " + err; });
  tav::NullProgress progress;
  tav::ScanOutput out(*index, &*names, progress);
  out.ref = ref;
  const tav::ScanResult result = tav::scan_listing(fs, "C:\\listing", out, &err);
  const bool index_closed = index->close(&err);
  const bool closed = names->close(&err) && index_closed;
  if (read_fails) {
    check(result == tav::ScanResult::ReadFailed && !err.empty(),
          "a read error midway is told as one");
  } else if (fault.fault == tav::fuzz::Fault::FullDisk) {
    check(result == tav::ScanResult::Scanned || result == tav::ScanResult::WriteFailed,
          "a full disk fails the writes, nothing else");
    if (result != tav::ScanResult::Scanned || !closed) {
      check(!err.empty(), "a failed write says why");
      return 0;
    }
  } else {
    check(result == tav::ScanResult::Scanned,
          [&] { return "the listing is scanned to its end: " + err; });
  }
  check(closed, [&] { return "the outputs close: " + err; });

  const std::string records = drive.get("XH.TMP").value_or("?");
  const std::string name_list = drive.get("XH.TXT").value_or("?");
  check(records.size() % tav::kRecordSize == 0, "the index holds whole 13-byte records");
  const std::vector<Piece> pieces = entry_pieces(reference.fs(), "C:\\LISTING");
  const std::size_t count = records.size() / tav::kRecordSize;
  if (read_fails) {
    check(count <= pieces.size(), "a failed read keeps at most the entries before it");
  } else {
    check(count == pieces.size(), "one record per file entry");
  }
  check(out.found_count == count, "the found count counts the records");

  std::string expected_names;
  for (std::size_t i = 0; i < count; ++i) {
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(records.data()) + i * tav::kRecordSize;
    check(bytes[8] == 0, "the name ends in a 0 byte");
    const tav::IndexRecord record = tav::decode_record(
        std::span<const std::uint8_t, tav::kRecordSize>(bytes, tav::kRecordSize));
    check(record.ref == (ref & 0xFFFF), "the record carries the listing number");
    check(record.offset == (pieces[i].position & 0xFFFF), "the record carries its line's position");
    const std::string name = record.trimmed_name();
    check(!name.empty() && pieces[i].text.compare(0, name.size(), name) == 0,
          "the record's name begins its line");
    const std::string_view field(record.name.data(), record.name.size());
    expected_names += std::string(field.substr(0, field.find(' '))) + "\r\n";
  }
  check(name_list == expected_names, "the name list holds the names of the records");
  return 0;
}
