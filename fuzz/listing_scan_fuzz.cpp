// The listing scan on a listing of any bytes. The records that come out are
// 13 bytes each, in the order of the lines, one for every piece of the listing
// that passes the file entry test and for no other: each record carries the
// listing number, the low 16 bits of its piece's position and a name that
// begins that piece; the name list holds the same names.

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
  check(reader.has_value(), "the listing opens: " + err);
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
  static const tav::fuzz::ScratchDrive drive;
  static const tav::DosFs fs = drive.fs();
  // The listing number (4 bytes, low byte first), then the listing.
  tav::fuzz::InputReader input(data, size);
  const std::uint32_t ref = input.take<std::uint32_t>();
  drive.put("LISTING", input.rest());

  std::string err;
  std::optional<tav::FileWriter> index = fs.create_new("C:\\XH.TMP", tav::WriteMode::Binary, &err);
  std::optional<tav::FileWriter> names = fs.create_new("C:\\XH.TXT", tav::WriteMode::Text, &err);
  check(index && names, "the outputs open: " + err);
  tav::NullProgress progress;
  tav::ScanOutput out(*index, &*names, progress);
  out.ref = ref;
  const tav::ScanResult result = tav::scan_listing(fs, "C:\\listing", out, &err);
  check(result == tav::ScanResult::Scanned, "the listing is scanned to its end: " + err);
  check(index->close(&err) && names->close(&err), "the outputs close: " + err);

  const std::string records = drive.get("XH.TMP").value_or("?");
  const std::string name_list = drive.get("XH.TXT").value_or("?");
  check(records.size() % tav::kRecordSize == 0, "the index holds whole 13-byte records");
  const std::vector<Piece> pieces = entry_pieces(fs, "C:\\LISTING");
  check(records.size() / tav::kRecordSize == pieces.size(), "one record per file entry");
  check(out.found_count == pieces.size(), "the found count counts the records");

  std::string expected_names;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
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
