/*
 * Runs a text reader and a file writer against real files in a temporary directory. The reader
 * tests go through one helper, which writes raw bytes, reads them back piece by piece and pairs
 * each piece with the position where its read began, so that one comparison checks both the text
 * and the offsets. The writer tests close the file first, then look at the raw bytes or at the
 * error that closing reports.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/test_util.h"

namespace tav {
namespace {

struct Piece {
  std::string text;
  std::uint64_t position;  // where the read began
  bool operator==(const Piece&) const = default;
};

// Failed comparisons print through this; PrintToString escapes control characters, so a stray
// carriage return or NUL stays visible.
std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << "{" << ::testing::PrintToString(p.text) << " @" << p.position << "}";
}

std::vector<Piece> read_pieces(const std::string& bytes, std::size_t max_chars) {
  test::TempDir dir;
  test::write_file(dir / "f", bytes);
  TextReader reader(UniqueFd(open((dir / "f").c_str(), O_RDONLY)), "F");
  std::vector<Piece> pieces;
  std::string line;
  for (;;) {
    // Taken before the read, which moves the position on to the next piece.
    std::uint64_t at = reader.position();
    if (!reader.read_line(max_chars, &line)) {
      break;
    }
    pieces.push_back({line, at});
  }
  // The loop stops on false, so this tells a plain end of input from a read error.
  EXPECT_FALSE(reader.failed());
  return pieces;
}

TEST(TextReader, DropsCarriageReturnsAndCountsThemInPositions) {
  EXPECT_EQ((std::vector<Piece>{{"AB\n", 0}, {"C\n", 4}, {"D", 6}}),
            read_pieces("AB\r\nC\nD", 159));
  EXPECT_EQ((std::vector<Piece>{{"AB\n", 0}}), read_pieces("A\rB\r\n", 159));
}

TEST(TextReader, EndsAtCtrlZ) {
  // The literal is split because a hex escape would otherwise take the D as a further digit.
  EXPECT_EQ((std::vector<Piece>{{"AB\n", 0}, {"C", 4}}), read_pieces("AB\r\nC\x1A" "D\r\n", 159));
  EXPECT_EQ((std::vector<Piece>{}), read_pieces("\x1A" "ABC\n", 159));
}

TEST(TextReader, CutsLongLinesIntoPiecesOfAtMostMaxChars) {
  // A line of 5 characters and its line feed, read with room for 4.
  EXPECT_EQ((std::vector<Piece>{{"ABCD", 0}, {"E\n", 4}, {"F\n", 7}}),
            read_pieces("ABCDE\r\nF\r\n", 4));
  // A carriage return after a full piece belongs to the next read.
  EXPECT_EQ((std::vector<Piece>{{"ABCD", 0}, {"\n", 4}}), read_pieces("ABCD\r\n", 4));
  // The carriage return takes no room: three letters and the line feed make exactly 4.
  EXPECT_EQ((std::vector<Piece>{{"ABC\n", 0}}), read_pieces("ABC\r\n", 4));
}

TEST(TextReader, APieceEndsAtItsFirstNul) {
  EXPECT_EQ((std::vector<Piece>{{"AB", 0}, {"X\n", 7}}),
            read_pieces(std::string("AB\0CD\r\nX\n", 9), 159));
  // The NUL and what follows still count towards the piece's length.
  EXPECT_EQ((std::vector<Piece>{{"A", 0}, {"D\n", 4}}),
            read_pieces(std::string("A\0BCD\n", 6), 4));
}

TEST(TextReader, ReadsAcrossBufferBoundaries) {
  std::string big;
  for (int i = 0; i < 100000; ++i) {
    big += "LINE" + std::to_string(i) + "\r\n";
  }
  std::vector<Piece> pieces = read_pieces(big, 159);
  // Must stop the test on a mismatch, since the loop below indexes up to 99730.
  ASSERT_EQ(100000u, pieces.size());
  std::uint64_t at = 0;
  for (int i = 0; i < 100000; i += 9973) {
    SCOPED_TRACE(i);
    EXPECT_EQ("LINE" + std::to_string(i) + "\n", pieces[i].text);
  }
  for (const Piece& p : pieces) {
    ASSERT_EQ(at, p.position);
    // The one is the dropped carriage return: "LINE0\n" has 6 characters, so the next line begins
    // at 7.
    at += p.text.size() + 1;
  }
}

TEST(FileWriter, TextModeWritesCrLfAndBinaryModeIsUntranslated) {
  test::TempDir dir;
  std::string err;
  {
    FileWriter text(UniqueFd(open((dir / "t").c_str(), O_WRONLY | O_CREAT, 0644)),
                    WriteMode::Text, "T");
    EXPECT_TRUE(text.write("a\nb\n\n"));
    EXPECT_TRUE(text.close(&err)) << err;
    FileWriter bin(UniqueFd(open((dir / "b").c_str(), O_WRONLY | O_CREAT, 0644)),
                   WriteMode::Binary, "B");
    EXPECT_TRUE(bin.write(std::string("a\n\0b", 4)));
    EXPECT_TRUE(bin.close(&err)) << err;
  }
  EXPECT_EQ("a\r\nb\r\n\r\n", test::read_file(dir / "t"));
  EXPECT_EQ(std::string("a\n\0b", 4), test::read_file(dir / "b"));
}

TEST(FileWriter, ReportsAFullDisk) {
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  FileWriter out(UniqueFd(fd), WriteMode::Binary, "C:\\BBS\\XH.TMP");
  // The result is ignored on purpose: the failure has to surface at close, under the name given to
  // the writer.
  out.write("abc");
  std::string err;
  EXPECT_FALSE(out.close(&err));
  EXPECT_EQ("C:\\BBS\\XH.TMP: No space left on device", err);
}

}  // namespace
}  // namespace tav
