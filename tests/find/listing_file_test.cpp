#include "find/listing_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

#include "host/host_kind.h"
#include "support/memory_disk.h"
#include "support/test_util.h"

namespace tav {
namespace {

// A listing on drive C: of a temporary directory.
class ListingFileTest : public ::testing::Test {
 protected:
  ListingFile open(const std::string& bytes) {
    drive_.put("L.LST", bytes);
    std::string err;
    std::optional<ListingFile> file = ListingFile::open(drive_.fs, "C:\\l.lst", &err);
    EXPECT_TRUE(file.has_value()) << err;
    return std::move(*file);
  }

  // Every piece that the DOS world's text reader gives, by its position.
  std::map<std::uint64_t, std::string> pieces_as_read() {
    std::map<std::uint64_t, std::string> pieces;
    std::optional<TextReader> reader = drive_.fs.open_text("C:\\L.LST", nullptr);
    std::string piece;
    std::uint64_t at = reader->position();
    while (reader->read_line(159, &piece)) {
      pieces[at] = piece;
      at = reader->position();
    }
    return pieces;
  }

  test::MappedDrive drive_;
};

TEST_F(ListingFileTest, PieceStartsAreThoseOfTheTextReader) {
  // Short lines, a line cut into pieces at 159 characters (with a carriage
  // return inside a piece and one right after a cut), a NUL in a line, a lone
  // carriage return, and a Ctrl-Z after which nothing is text.
  std::string bytes = "A.ZIP  1\r\n\r\nSHORT\n";
  bytes += std::string(100, 'x') + "\r" + std::string(58, 'y') + "\r" + std::string(159, 'z') +
           "TAIL.ZIP\r\n";
  bytes += std::string(159, 'w') + "\r\nNEXT\r\n";
  bytes += std::string("NU\0L.ZIP 5\r\n", 12) + "CR\rINSIDE\r\n";
  bytes += "LAST\r\n\x1AGONE.ZIP\r\nMORE\r\n";
  ListingFile file = open(bytes);
  const std::map<std::uint64_t, std::string> expected = pieces_as_read();
  ASSERT_GT(expected.size(), 10u);
  for (std::uint64_t at = 0; at < bytes.size() + 2; ++at) {
    SCOPED_TRACE(at);
    const auto piece = expected.find(at);
    ASSERT_EQ(file.is_piece_start(at), piece != expected.end());
    if (piece != expected.end()) {
      EXPECT_EQ(file.piece_at(at), piece->second);
    }
  }
  EXPECT_FALSE(file.failed());
}

// Lines about as long as a piece, with carriage returns in them or not, that
// lie within a block of the file or across the end of one, and a Ctrl-Z just
// past a block's end: the pieces begin where the text reader begins them,
// whether the file is held whole or read a block at a time.
TEST_F(ListingFileTest, PieceStartsOfLinesAboutAPieceLongAreThoseOfTheTextReader) {
  struct Line {
    std::size_t chars;    // before its line end
    std::size_t returns;  // carriage returns spread over it
    const char* end = "\r\n";
  };
  const Line lines[] = {
      {10, 0},        {157, 0},       {158, 0},   {159, 0},       {160, 0},
      {158, 0, "\n"}, {159, 0, "\n"}, {150, 20},  {159, 170},     {170, 40},
      {300, 200},     {318, 0},       {400, 300}, {600, 0, "\n"}, {1, 0, "\n"},
  };
  std::string bytes;
  unsigned state = 7;
  while (bytes.size() < 20000) {
    state = state * 1103515245u + 12345u;
    const Line& line = lines[(state >> 16) % std::size(lines)];
    std::string text(line.chars, static_cast<char>('A' + bytes.size() % 26));
    for (std::size_t r = 0; r < line.returns; ++r) {
      text.insert(text.size() * (r + 1) / (line.returns + 1), 1, '\r');
    }
    bytes += text + line.end;
  }
  bytes.insert(4096 * 3 + 1, 1, '\x1A');
  bytes += "AFTER.ZIP  1\r\n";
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held);
    ListingFile file = open(bytes);
    const std::map<std::uint64_t, std::string> expected = pieces_as_read();
    ASSERT_GT(expected.size(), 40u);
    if (held) {
      ASSERT_TRUE(file.hold_whole());
    }
    for (std::uint64_t at = 0; at < bytes.size() + 2; ++at) {
      const auto piece = expected.find(at);
      ASSERT_EQ(file.is_piece_start(at), piece != expected.end()) << at;
      if (piece != expected.end()) {
        EXPECT_EQ(file.piece_at(at), piece->second) << at;
      }
    }
    EXPECT_FALSE(file.failed());
  }
}

TEST_F(ListingFileTest, LineRunsToItsLineFeedWithoutCarriageReturns) {
  std::string bytes = std::string(170, 'L') + "\r\n  | next\r\nEND";
  ListingFile file = open(bytes);
  std::string line;
  std::uint64_t next = 0;
  ASSERT_TRUE(file.line_at(159, &line, &next));
  EXPECT_EQ(line, std::string(11, 'L'));
  ASSERT_TRUE(file.line_at(next, &line, &next));
  EXPECT_EQ(line, "  | next");
  ASSERT_TRUE(file.line_at(next, &line, &next));
  EXPECT_EQ(line, "END");
  EXPECT_FALSE(file.line_at(next, &line, &next));
}

TEST_F(ListingFileTest, LinesHeldInMemoryAreTheLinesReadFromTheFile) {
  // Carriage returns within a line and before its line feed, a NUL that ends
  // the line's text, a lone CR, a Ctrl-Z that ends the text inside a line.
  const std::string cases[] = {
      "ONE.ZIP  a\r\nTWO.ZIP  b\n\r\nTHREE\r\r\n",
      std::string("NUL.ZIP  text\0after the NUL\r\nNEXT.ZIP\r\n", 39),
      "LONE\rCR.ZIP  x\r\nLAST.ZIP without a line feed",
      "BEFORE.ZIP  z\r\nCUT.ZIP  here\x1A after the end\r\nGONE\r\n",
      "\r\n\r\n",
      std::string(5000, 'P') + "\r\n" + std::string(4000, 'Q'),  // past a page
  };
  // Held as a mapping of the file on a real disk, and read into memory from
  // the in-memory one, which has no mappings to give.
  test::MemoryHost memory;
  const DosFs memory_fs = memory.fs();
  struct Disk {
    const char* what;
    const DosFs& fs;
    bool maps;
  };
  for (const Disk& disk :
       {Disk{"host", drive_.fs, kHostGivesFileViews}, Disk{"read", memory_fs, false}}) {
    for (const std::string& bytes : cases) {
      SCOPED_TRACE(std::string(disk.what) + ": " + bytes.substr(0, 40));
      drive_.put("L.LST", bytes);
      memory.disk->put("/c/L.LST", bytes, 0);
      std::string err;
      std::optional<ListingFile> file = ListingFile::open(disk.fs, "C:\\l.lst", &err);
      ASSERT_TRUE(file.has_value()) << err;
      // Each line and piece, from every position, first read block by block,
      // then held.
      std::vector<std::tuple<std::string, std::uint64_t, bool, std::string>> read;
      for (std::uint64_t at = 0; at <= bytes.size(); ++at) {
        std::string line;
        std::uint64_t next = 0;
        const bool got = file->line_at(at, &line, &next);
        const bool starts = file->is_piece_start(at);
        read.emplace_back(got ? line : "(none)", got ? next : 0, starts,
                          starts ? file->piece_at(at) : "");
      }
      ASSERT_TRUE(file->hold_whole());
      EXPECT_EQ(file->holds_mapping(), disk.maps);
      EXPECT_EQ(file->held_bytes(), bytes.size());
      for (std::uint64_t at = 0; at <= bytes.size(); ++at) {
        std::string line;
        std::uint64_t next = 0;
        const bool got = file->line_at(at, &line, &next);
        const bool starts = file->is_piece_start(at);
        ASSERT_EQ(std::make_tuple(got ? line : std::string("(none)"), got ? next : 0, starts,
                                  starts ? file->piece_at(at) : ""),
                  read[at])
            << "at " << at;
      }
      EXPECT_FALSE(file->failed());
    }
  }
}

// A listing held whole with where its reader found the text to end: a Ctrl-Z
// there ends the text, a hint that the bytes held do not bear out is passed
// over for a search, and a listing without a Ctrl-Z reads to its end. The
// lines are those of a listing held without a hint.
TEST_F(ListingFileTest, HeldWithTheEndItsReaderFoundEndsItsTextThere) {
  const std::string text = "A.ZIP  1  01-01-94  One\r\nB.ZIP  2  01-01-94  Two\r\n";
  const std::string with_z = text + "\x1A" + "C.ZIP  3  01-01-94  Past\r\n";
  struct Case {
    std::string bytes;
    std::uint64_t text_end;   // the hint
    std::uint64_t last_line;  // the position of the last line read
  };
  const std::uint64_t second = text.find("B.ZIP");
  const std::vector<Case> cases = {
      {with_z, text.size(), second},  // at the Ctrl-Z
      {with_z, second, second},       // not a Ctrl-Z there: searched
      {text, text.size(), second},    // no Ctrl-Z: up to the end
      {text, UINT64_MAX, second},     // no hint
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.text_end) + " in " + std::to_string(c.bytes.size()));
    ListingFile file = open(c.bytes);
    ASSERT_TRUE(file.hold_whole(c.text_end));
    std::vector<std::string> lines;
    std::uint64_t at = 0;
    std::uint64_t last = 0;
    std::string line;
    std::uint64_t next = 0;
    while (file.line_at(at, &line, &next)) {
      lines.push_back(line);
      last = at;
      at = next;
    }
    EXPECT_EQ(last, c.last_line);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"A.ZIP  1  01-01-94  One", "B.ZIP  2  01-01-94  Two"}));
    EXPECT_FALSE(file.failed());
  }
}

// A listing held as a mapping and cut shorter by another program: what is
// read past the new end is not taken for text, and the listing is failed.
// In a process of its own: the handler of the bus error is the process's.
// Where the host gives no views (Windows, a 32-bit host), the listing is held
// as a copy, which a cut of the file leaves whole.
TEST_F(ListingFileTest, AListingCutUnderItsMappingFailsAsChangedWhileRead) {
  GTEST_FLAG_SET(death_test_style, "fast");
  std::string bytes;
  for (int i = 0; i < 4000; ++i) {
    bytes += "FILE" + std::to_string(10000 + i) + ".ZIP  1234  01-01-94  A file\r\n";
  }
  ListingFile file = open(bytes);
  ASSERT_TRUE(file.hold_whole());
  const std::uint64_t last_line = bytes.rfind("FILE");
  if (!kHostGivesFileViews) {
    EXPECT_FALSE(file.holds_mapping());
    std::error_code ec;
    std::filesystem::resize_file(drive_.c("L.LST"), 100, ec);
    std::string line;
    std::uint64_t next = 0;
    ASSERT_TRUE(file.line_at(last_line, &line, &next));
    EXPECT_EQ(line, "FILE13999.ZIP  1234  01-01-94  A file");
    EXPECT_FALSE(file.failed());
    return;
  }
  ASSERT_TRUE(file.holds_mapping());
  EXPECT_EXIT(
      {
        std::filesystem::resize_file(drive_.c("L.LST"), 100);
        std::string line;
        std::uint64_t next = 0;
        const bool got = file.line_at(last_line, &line, &next);
        const bool told =
            file.failed() && file.error() == "C:\\l.lst: the listing changed while it was read";
        std::_Exit(!got && told && line.find("FILE") == std::string::npos ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PieceGivesName, OnlyAnEntryWithThatName) {
  auto name = [](const char* text) { return make_record(text, 0, 0).name; };
  struct Case {
    const char* piece;
    const char* name;
    bool expected;
  } cases[] = {
      {"UTILS15.ZIP  100  01-01-94  x\n", "UTILS15", true},
      {"UTILS15.ZIP  100  01-01-94  x\n", "UTILS1", false},
      {"LONGNAME1.ZIP 100  x\n", "LONGNAME", true},
      // No dot in the first 13 characters: the name field is the line's start.
      {"AB  CDEF desc\n", "AB  CDEF", true},
      {"AB  CDEF desc\n", "AB", false},
      // The name, but no file entry any more.
      {"UTILS15.ZIP MISSING\n", "UTILS15", false},
      {"   UTILS15.ZIP\n", "UTILS15", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    EXPECT_EQ(piece_gives_name(c.piece, name(c.name)), c.expected);
  }
}

TEST_F(ListingFileTest, PieceStartsCostOnePassWhateverTheLineEnds) {
  // Lines ended by a carriage return alone, and a stretch of NULs: no line feed
  // for the whole file, so every piece but the first lies within one "line".
  struct Case {
    const char* what;
    std::string line_end;
  };
  for (const Case& c : {Case{"CR alone", "\r"}, Case{"NULs", std::string(200, '\0')}}) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    for (int i = 0; i < 3000; ++i) {
      bytes += "FILE" + std::to_string(10000 + i) + ".ZIP  1234  01-01-94  A file" + c.line_end;
    }
    drive_.put("L.LST", bytes);
    const std::map<std::uint64_t, std::string> expected = pieces_as_read();
    ListingFile file = open(bytes);
    // Asked from the end back, the worst order for a walk that starts anew.
    std::size_t starts = 0;
    for (std::uint64_t at = bytes.size(); at-- > 0;) {
      const bool is_start = file.is_piece_start(at);
      EXPECT_EQ(expected.count(at) == 1, is_start) << at;
      starts += is_start ? 1 : 0;
    }
    EXPECT_EQ(expected.size(), starts);
    // The search for a Ctrl-Z, the walk of the pieces and the blocks that the
    // questions themselves look at: a few passes in all, never one per question
    // (a walk back to the previous line feed would read the file for each).
    EXPECT_LE(file.bytes_read(), 4 * bytes.size());
  }
}

// A read at an offset past 4 GiB, which a 32-bit long does not hold.
TEST_F(ListingFileTest, RandomFileReadsPastFourGib) {
  const std::uint64_t at = (std::uint64_t{1} << 32) + 0x1234;
  test::write_sparse_file(drive_.c("BIG.LST"), at + 100, {{at, "PAST4G.ZIP"}});
  std::string err;
  std::optional<RandomFile> file = RandomFile::open(drive_.fs, "C:\\BIG.LST", &err);
  ASSERT_TRUE(file.has_value()) << err;
  EXPECT_EQ(at + 100, file->size());
  char bytes[12];
  std::size_t got = 0;
  ASSERT_TRUE(file->read_at(at, sizeof bytes, bytes, &got, &err)) << err;
  EXPECT_EQ(std::string("PAST4G.ZIP\0\0", 12), std::string(bytes, got));
}

}  // namespace
}  // namespace tav
