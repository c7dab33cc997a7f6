#include "index/listing_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "index/index_fakes.h"
#include "support/test_util.h"

namespace tav {
namespace {

using test::TempDir;

TEST(SplitFileName, CutsAtTheFirstDotAndStepsOverEveryDot) {
  struct Case {
    std::string text, base, extension;
  };
  const Case cases[] = {
      {"UTILS15.ZIP  ", "UTILS15", "ZIP"},
      {"X.Y.Z", "X", "YZ"},
      {"A..B", "A", ".B"},
      {"ABCDEF. X", "ABCDEF", " X"},           // the character after a dot is taken unseen
      {"README       ", "README       ", ""},  // no dot: the whole text
      {"AB.", "AB.", ""},                      // the dot last: no extension
      {"ABCDEFGHIJ.EXE", "ABCDEFGHIJ", "EXE"},
      {"A.B C.D", "A", "B"},  // the walk stops at the blank
      {"A. ", "A", " "},
      {"", "", ""},
  };
  std::string base, extension;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    split_file_name(c.text, &base, &extension);
    EXPECT_EQ(c.base, base);
    EXPECT_EQ(c.extension, extension);
    EXPECT_EQ(c.base, base_name_of(c.text));
  }
}

std::string record(const std::string& name, std::uint32_t ref, std::uint64_t position) {
  RecordBytes bytes = encode_record(make_record(name, ref, position));
  return std::string(bytes.begin(), bytes.end());
}

struct ListingScan : ::testing::Test {
  test::MappedDrive drive;
  const TempDir& dir = drive.dir;
  Environment env = drive.env;
  std::optional<DosFs> fs;
  std::optional<FileWriter> index;
  std::optional<FileWriter> names;
  test::RecordingProgress progress;

  void SetUp() override {
    test::make_dirs(dir / "c/BBS");
    fs.emplace(env, "/");
    std::string err;
    index = fs->create_new("C:\\BBS\\xh.tmp", WriteMode::Binary, &err);
    names = fs->create_new("C:\\BBS\\names", WriteMode::Text, &err);
    ASSERT_TRUE(index && names) << err;
  }

  // Scans one listing, given as its bytes, with listing number `ref`.
  ScanResult scan(ScanOutput& out, const std::string& bytes, std::uint32_t ref) {
    test::write_file(dir / "c/BBS/L.LST", bytes);
    out.ref = ref;
    std::string err;
    ScanResult result = scan_listing(*fs, "C:\\BBS\\L.LST", out, &err);
    EXPECT_EQ("", err);
    return result;
  }

  std::string index_bytes() {
    std::string err;
    EXPECT_TRUE(index->close(&err)) << err;
    return test::read_file(dir / "c/BBS/xh.tmp").value_or("?");
  }
  std::string name_bytes() {
    std::string err;
    EXPECT_TRUE(names->close(&err)) << err;
    return test::read_file(dir / "c/BBS/names").value_or("?");
  }
};

TEST_F(ListingScan, AnEntryAtByte300OfListing5GivesItsRecord) {
  std::string listing;
  for (int i = 0; i < 10; ++i) {
    listing += "    description continued...\r\n";  // 30 bytes each
  }
  ASSERT_EQ(300u, listing.size());
  listing += "UTILS15.ZIP  20480  03-04-91  Utilities\r\n";
  ScanOutput out(*index, &*names, progress);
  EXPECT_EQ(ScanResult::Scanned, scan(out, listing, 5));
  const unsigned char expected[] = {0x55, 0x54, 0x49, 0x4C, 0x53, 0x31, 0x35,
                                    0x20, 0x00, 0x05, 0x00, 0x2C, 0x01};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), sizeof expected), index_bytes());
  EXPECT_EQ("UTILS15\r\n", name_bytes());
  EXPECT_EQ((std::vector<std::string>{"listing C:\\BBS\\L.LST", "entry UTILS15 5 1"}),
            progress.calls);
}

TEST_F(ListingScan, OffsetsCountEveryRawByteOfCrLfAndLfLines) {
  const std::string listing =
      "A.ZIP  1\r\n"       // 0
      "  a description\n"  // 10
      "B.ZIP  2\n"         // 26
      "\r\n"               // 35
      "C.ZIP  3\r\n"       // 37
      "D.ZIP  4";          // 47, no final line feed
  ScanOutput out(*index, nullptr, progress);
  EXPECT_EQ(ScanResult::Scanned, scan(out, listing, 0));
  EXPECT_EQ(record("A", 0, 0) + record("B", 0, 26) + record("C", 0, 37) + record("D", 0, 47),
            index_bytes());
}

TEST_F(ListingScan, OffsetsAndListingNumbersKeepTheirLow16Bits) {
  std::string listing;
  const std::string filler = "  " + std::string(96, '-') + "\r\n";  // 100 bytes
  for (int i = 0; i < 700; ++i) {
    listing += filler;
  }
  listing += "BIG.ZIP  1\r\n";
  ScanOutput out(*index, nullptr, progress);
  EXPECT_EQ(ScanResult::Scanned, scan(out, listing, 65536 + 7));
  const std::string bytes = index_bytes();
  EXPECT_EQ(record("BIG", 7, 4464), bytes);
  EXPECT_EQ(std::string("\x07\x00\x70\x11", 4), bytes.substr(9));  // 4464 = 0x1170
}

TEST_F(ListingScan, RecordsKeepBothLowBytesOfTheListingNumberAndTheOffset) {
  const std::string listing = std::string(0x0203, '\n') + "HIGH.ZIP  1\r\n";
  ScanOutput out(*index, nullptr, progress);
  EXPECT_EQ(ScanResult::Scanned, scan(out, listing, 3 * 65536 + 0x0A0B));
  const std::string bytes = index_bytes();
  EXPECT_EQ(record("HIGH", 0x0A0B, 0x0203), bytes);
  EXPECT_EQ(std::string("HIGH    \x00\x0B\x0A\x03\x02", 13), bytes);
}

TEST_F(ListingScan, OnlyTheFirst80CharactersOfALineAreJudged) {
  // A lower-case letter as the 80th character rejects the line; as the 81st it is
  // never seen.
  const std::string listing = std::string(79, 'X') + "a  1\r\n" + std::string(80, 'Y') + "a  1\r\n";
  ScanOutput out(*index, &*names, progress);
  EXPECT_EQ(ScanResult::Scanned, scan(out, listing, 0));
  EXPECT_EQ(record("YYYYYYYY", 0, 85), index_bytes());
  EXPECT_EQ("YYYYYYYY\r\n", name_bytes());
}

TEST_F(ListingScan, ALineLongerThan159IsJudgedInPieces) {
  // The second piece starts at byte 159 and looks like an entry of its own; the
  // third, after another 159 characters, starts inside the blanks.
  const std::string first_piece = "  " + std::string(157, '=');
  const std::string second_piece = "NEXT.ZIP" + std::string(151, ' ');
  const std::string listing = first_piece + second_piece + "  tail\r\nLAST.ZIP  1\r\n";
  ScanOutput out(*index, nullptr, progress);
  EXPECT_EQ(ScanResult::Scanned, scan(out, listing, 0));
  const std::uint64_t last_at = listing.find("LAST.ZIP");
  EXPECT_EQ(record("NEXT", 0, 159) + record("LAST", 0, last_at), index_bytes());
}

TEST_F(ListingScan, NamesAreCutToEightAndTheNameListDropsTheBlankFill) {
  const std::string listing =
      "README   12345  01-01-90  No dot in the first 13 characters\r\n"
      "ABCDEFGHIJ.ZIP  1\r\n"
      "EIGHTCH8.ZIP  1\r\n"
      "NEW FILES THIS WEEK\r\n"
      "X.Z  1\r\n";
  ScanOutput out(*index, &*names, progress);
  EXPECT_EQ(ScanResult::Scanned, scan(out, listing, 3));
  auto at = [&listing](const char* line_start) { return listing.find(line_start); };
  EXPECT_EQ(record("README  ", 3, 0) + record("ABCDEFGH", 3, at("ABCDEFGHIJ")) +
                record("EIGHTCH8", 3, at("EIGHTCH8")) + record("X", 3, at("X.Z")),
            index_bytes());
  EXPECT_EQ("README\r\nABCDEFGH\r\nEIGHTCH8\r\nX\r\n", name_bytes());
  // The entry shown is the base name as split: without a dot, the whole head.
  EXPECT_EQ("entry README   1234 3 1", progress.calls.at(1));
  EXPECT_EQ("entry ABCDEFGHIJ 3 2", progress.calls.at(2));
}

// Takes each full chunk's shown names and hands the chunk back cleared.
class ShownNames : public ChunkReceiver {
 public:
  ScanChunk* hand_on(ScanChunk* full) override {
    take(*full);
    full->clear();
    return full;
  }
  bool stopped() override { return false; }
  void take(const ScanChunk& chunk) {
    for (std::size_t i = 0; i < chunk.entries; ++i) {
      const char* slot = chunk.shown.get() + i * ScanChunk::kShownSlot;
      names.emplace_back(slot + 1, static_cast<unsigned char>(slot[0]));
    }
  }
  std::vector<std::string> names;
};

// The scan into chunks keeps for each entry the base name that the scan shows:
// entry lines of every length around the head's 13 characters, with and
// without a dot, ending in CR LF, LF, a NUL or the end of the text, in more
// entries than one chunk holds.
TEST_F(ListingScan, TheScanIntoChunksKeepsTheBaseNamesTheScanShows) {
  const std::string heads[] = {"AB",
                               "A.B",
                               "AB.",
                               "X.Y.Z",
                               "ABCDEFG",
                               "ABCDEFGH.ZIP",
                               "ABCDEFGHIJKL",
                               "ABCDEFGHIJKLM",
                               "ABCDEFGH.Z",
                               "ABCDEFGHIJKLMN",
                               "ABCDEFGHIJKLMNO",
                               "ABCDEF  1"};
  const std::string ends[] = {"\r\n", "\n", std::string(1, '\0') + "x\n"};
  std::string listing;
  for (int round = 0; round < 400; ++round) {
    for (const std::string& head : heads) {
      listing += head + ends[round % 3];
    }
  }
  listing += "LAST.ZIP";  // no line feed at the end

  ScanOutput out(*index, nullptr, progress);
  ASSERT_EQ(ScanResult::Scanned, scan(out, listing, 2));
  std::vector<std::string> shown;
  for (const std::string& call : progress.calls) {
    if (call.starts_with("entry ")) {
      // "entry NAME REF COUNT"
      const std::string rest = call.substr(6, call.rfind(' ') - 6);
      shown.push_back(rest.substr(0, rest.rfind(' ')));
    }
  }
  ASSERT_GT(shown.size(), ScanChunk::kEntries);
  EXPECT_EQ("AB", shown.front());
  EXPECT_EQ("LAST", shown.back());

  std::string err;
  std::optional<TextReader> reader = fs->open_text("C:\\BBS\\L.LST", &err);
  ASSERT_TRUE(reader) << err;
  ScanChunk first;
  ScanChunk* chunk = &first;
  ShownNames receiver;
  ASSERT_EQ(ScanResult::Scanned,
            scan_listing_chunks(*reader, 2, /*with_names=*/false, receiver, &chunk, &err))
      << err;
  receiver.take(*chunk);
  EXPECT_EQ(shown, receiver.names);
}

TEST_F(ListingScan, TheCountGoesOnAcrossListingsAndAMissingListingShowsNothing) {
  ScanOutput out(*index, &*names, progress);
  EXPECT_EQ(ScanResult::Scanned, scan(out, "A.ZIP  1\r\nB.ZIP  1\r\n", 0));
  std::string err;
  out.ref = 1;
  EXPECT_EQ(ScanResult::NotOpened, scan_listing(*fs, "C:\\BBS\\NONE.LST", out, &err));
  EXPECT_EQ(ScanResult::Scanned, scan(out, "  no entries here\r\n", 2));
  EXPECT_EQ(ScanResult::Scanned, scan(out, "A.ZIP  1\r\n", 3));
  EXPECT_EQ(3u, out.found_count);
  EXPECT_EQ(record("A", 0, 0) + record("B", 0, 10) + record("A", 3, 0), index_bytes());
  EXPECT_EQ(
      (std::vector<std::string>{"listing C:\\BBS\\L.LST", "entry A 0 1", "entry B 0 2",
                                "listing C:\\BBS\\L.LST", "listing C:\\BBS\\L.LST", "entry A 3 3"}),
      progress.calls);
}

// A listing past 4 GiB, most of it a hole of NULs: each line past 2 GiB and
// past 4 GiB gives its record with the low 16 bits of its offset, as every
// other line does. Each entry follows a line feed, which ends the NUL piece
// before it.
TEST_F(ListingScan, EntriesPastFourGibKeepTheLow16BitsOfTheirOffsets) {
  constexpr std::uint64_t k2G = std::uint64_t{1} << 31;
  constexpr std::uint64_t k4G = std::uint64_t{1} << 32;
  struct Entry {
    std::uint64_t at;
    std::string line;
    std::string name;
  };
  const Entry entries[] = {
      {0, "FIRST.ZIP  1\r\n", "FIRST"},
      {k2G + 5, "PAST2G.ZIP  2\r\n", "PAST2G"},
      {k4G - 6, "EDGE.ARC  3\r\n", "EDGE"},  // the line runs across 4 GiB
      {k4G + 0x1234, "PAST4G.LZH  4\r\n", "PAST4G"},
      {k4G + 0x1234 + 15, "PAST4G2.ZIP  5\r\n", "PAST4G2"},  // the next line
  };
  std::map<std::uint64_t, std::string> pieces;
  std::string expected;
  constexpr std::uint32_t kRef = 2 * 65536 + 0x0A0B;
  for (const Entry& e : entries) {
    pieces[e.at] = e.line;
    if (e.at > 0 && pieces.count(e.at - 1) == 0) {
      pieces[e.at - 1] = "\n";
    }
    expected += record(e.name, kRef, e.at);
  }
  const test::TempDir drive_d(test::memory_temp_root());
  test::write_sparse_file(drive_d / "BIG.LST", k4G + 0x10000, pieces);
  env.set("TAVDRIVE_D", drive_d.path());
  fs.emplace(env, "/");

  ScanOutput out(*index, &*names, progress);
  out.ref = kRef;
  std::string err;
  EXPECT_EQ(ScanResult::Scanned, scan_listing(*fs, "D:\\BIG.LST", out, &err)) << err;
  EXPECT_EQ(std::size(entries), out.found_count);
  const std::string bytes = index_bytes();
  EXPECT_EQ(expected, bytes);
  // PAST4G: listing 0x0A0B, offset 0x1234, both low byte first.
  EXPECT_EQ(std::string("\x0B\x0A\x34\x12", 4), bytes.substr(3 * 13 + 9, 4));
}

}  // namespace
}  // namespace tav
