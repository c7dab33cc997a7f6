#include "dos/text_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string_view>

#include "dos/text_pieces.h"
#include "support/test_util.h"

namespace tav {
namespace {

// A reader of a host file, as the program's readers are made.
TextReader reader_of(const std::string& path) {
  int errnum = 0;
  std::unique_ptr<InputFile> file = host_disk()->open_input(path, &errnum);
  EXPECT_NE(nullptr, file) << path << ": " << errnum;
  return TextReader(std::move(file), "F");
}

struct Piece {
  std::string text;
  std::uint64_t position;  // where the read began
  bool operator==(const Piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << "{" << ::testing::PrintToString(p.text) << " @" << p.position << "}";
}

// Line: read_line over and over. Pieces: for_each_piece over the whole file.
// PiecesInSteps: for_each_piece stopped after every few pieces and called again.
enum class ReadBy { Line, Pieces, PiecesInSteps };

std::vector<Piece> read_pieces_by(const std::string& path, std::size_t max_chars, ReadBy by) {
  TextReader reader = reader_of(path);
  std::vector<Piece> pieces;
  if (by == ReadBy::Line) {
    std::string line;
    for (;;) {
      std::uint64_t at = reader.position();
      if (!reader.read_line(max_chars, &line)) {
        break;
      }
      pieces.push_back({line, at});
    }
  } else {
    std::size_t step = 0;
    for (;;) {
      const std::size_t before = pieces.size();
      const std::size_t take = by == ReadBy::Pieces ? SIZE_MAX : 1 + step++ % 5;
      reader.for_each_piece(max_chars, [&](std::string_view piece, std::uint64_t at) {
        pieces.push_back({std::string(piece), at});
        return pieces.size() - before < take;
      });
      if (pieces.size() - before < take) {
        break;  // the text ended
      }
    }
  }
  EXPECT_FALSE(reader.failed());
  return pieces;
}

// The pieces of `bytes` as read_line gives them, after checking that
// for_each_piece gives the same pieces at the same positions.
std::vector<Piece> read_pieces(const std::string& bytes, std::size_t max_chars) {
  test::TempDir dir;
  test::write_file(dir / "f", bytes);
  std::vector<Piece> by_line = read_pieces_by(dir / "f", max_chars, ReadBy::Line);
  EXPECT_EQ(by_line, read_pieces_by(dir / "f", max_chars, ReadBy::Pieces));
  EXPECT_EQ(by_line, read_pieces_by(dir / "f", max_chars, ReadBy::PiecesInSteps));
  return by_line;
}

// Random text of at least `size` bytes, drawn from `kinds` by `weights`, with
// long runs of text now and then, so that pieces end at their size too; for an
// even seed a Ctrl-Z near the end.
template <std::size_t N>
std::string random_text(unsigned seed, const std::string (&kinds)[N], const int (&weights)[N],
                        std::size_t size) {
  std::mt19937 rng(seed);
  std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
  std::string bytes;
  while (bytes.size() < size) {
    if (rng() % 50 == 0) {
      bytes.append(rng() % 400, 'L');
    }
    bytes += kinds[pick(rng)];
  }
  if (seed % 2 == 0) {
    bytes.insert(bytes.size() - rng() % 1000, 1, '\x1A');
  }
  return bytes;
}

TEST(SpecialByteBits, MarksLineFeedsCarriageReturnsCtrlZsAndNulsByPlace) {
  char block[64];
  std::memset(block, 'A', sizeof block);
  EXPECT_EQ(0u, special_byte_bits(block));
  block[0] = '\n';
  block[15] = '\r';
  block[16] = 0x1A;
  block[63] = '\0';
  block[30] = '\t';                     // other control characters are ordinary text
  block[40] = static_cast<char>(0x8A);  // as is a byte with the high bit and a line feed's low bits
  EXPECT_EQ((std::uint64_t{1} << 0) | (std::uint64_t{1} << 15) | (std::uint64_t{1} << 16) |
                (std::uint64_t{1} << 63),
            special_byte_bits(block));
}

// Every byte value at every place, among random bytes, as the test byte by byte
// says: the vector code where the build has it, or the portable code.
TEST(SpecialByteBits, AgreesWithTheBytewiseTestOnRandomBlocks) {
  std::mt19937 rng(64);
  char block[64];
  for (int round = 0; round < 20000; ++round) {
    for (char& c : block) {
      // A quarter of the bytes special: "\n\r\x1A" and its closing NUL.
      c = rng() % 4 == 0 ? "\n\r\x1A"[rng() % 4] : static_cast<char>(rng());
    }
    block[round % 64] = static_cast<char>(round / 64 % 256);
    std::uint64_t expected = 0;
    for (int k = 0; k < 64; ++k) {
      const char c = block[k];
      if (c == '\n' || c == '\r' || c == 0x1A || c == '\0') {
        expected |= std::uint64_t{1} << k;
      }
    }
    ASSERT_EQ(expected, special_byte_bits(block)) << "round " << round;
  }
}

// The control bytes mask of the reader's search: every special byte and, with
// the vector code, every other byte from 0x01 to 0x1A too, and nothing above.
TEST(ControlByteBits, MarksEverySpecialByteAndNoByteAbove0x1A) {
  std::mt19937 rng(26);
  char block[64];
  for (int round = 0; round < 20000; ++round) {
    for (char& c : block) {
      c = rng() % 3 == 0 ? static_cast<char>(rng() % 0x22) : static_cast<char>(rng());
    }
    block[round % 64] = static_cast<char>(round / 64 % 256);
    std::uint64_t controls = 0;
    for (int k = 0; k < 64; ++k) {
      if (static_cast<unsigned char>(block[k]) <= 0x1A) {
        controls |= std::uint64_t{1} << k;
      }
    }
    const std::uint64_t bits = control_byte_bits(block);
    ASSERT_EQ(special_byte_bits(block), bits & special_byte_bits(block)) << "round " << round;
    ASSERT_EQ(0u, bits & ~controls) << "round " << round;
#if TAV_SIMD
    ASSERT_EQ(controls, bits) << "round " << round;
#endif
  }
}

TEST(ControlByteBits, IsSpecialControlTellsTheFourApart) {
  for (int c = 0; c <= 0x1A; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(c == '\0' || c == '\n' || c == '\r' || c == 0x1A,
              is_special_control(static_cast<unsigned char>(c)));
  }
}

TEST(TextReader, DropsCarriageReturnsAndCountsThemInPositions) {
  EXPECT_EQ((std::vector<Piece>{{"AB\n", 0}, {"C\n", 4}, {"D", 6}}),
            read_pieces("AB\r\nC\nD", 159));
  EXPECT_EQ((std::vector<Piece>{{"AB\n", 0}}), read_pieces("A\rB\r\n", 159));
}

TEST(TextReader, EndsAtCtrlZ) {
  EXPECT_EQ((std::vector<Piece>{{"AB\n", 0}, {"C", 4}}), read_pieces("AB\r\nC\x1A"
                                                                     "D\r\n",
                                                                     159));
  EXPECT_EQ((std::vector<Piece>{}), read_pieces("\x1A"
                                                "ABC\n",
                                                159));
}

TEST(TextReader, CutsLongLinesIntoPiecesOfAtMostMaxChars) {
  // A line of 5 characters and its line feed, read with room for 4.
  EXPECT_EQ((std::vector<Piece>{{"ABCD", 0}, {"E\n", 4}, {"F\n", 7}}),
            read_pieces("ABCDE\r\nF\r\n", 4));
  // A carriage return after a full piece belongs to the next read.
  EXPECT_EQ((std::vector<Piece>{{"ABCD", 0}, {"\n", 4}}), read_pieces("ABCD\r\n", 4));
  EXPECT_EQ((std::vector<Piece>{{"ABC\n", 0}}), read_pieces("ABC\r\n", 4));
}

TEST(TextReader, APieceEndsAtItsFirstNul) {
  EXPECT_EQ((std::vector<Piece>{{"AB", 0}, {"X\n", 7}}),
            read_pieces(std::string("AB\0CD\r\nX\n", 9), 159));
  // The NUL and what follows still count towards the piece's length.
  EXPECT_EQ((std::vector<Piece>{{"A", 0}, {"D\n", 4}}), read_pieces(std::string("A\0BCD\n", 6), 4));
}

TEST(TextReader, ReadsAcrossBufferBoundaries) {
  std::string big;
  for (int i = 0; i < 100000; ++i) {
    big += "LINE" + std::to_string(i) + "\r\n";
  }
  std::vector<Piece> pieces = read_pieces(big, 159);
  ASSERT_EQ(100000u, pieces.size());
  std::uint64_t at = 0;
  for (int i = 0; i < 100000; i += 9973) {
    SCOPED_TRACE(i);
    EXPECT_EQ("LINE" + std::to_string(i) + "\n", pieces[i].text);
  }
  for (const Piece& p : pieces) {
    ASSERT_EQ(at, p.position);
    at += p.text.size() + 1;
  }
}

TEST(TextReader, ForEachPieceGoesOnWhereItStopped) {
  test::TempDir dir;
  test::write_file(dir / "f", "AB\r\nCD\nEF");
  TextReader reader = reader_of(dir / "f");
  std::vector<std::string> seen;
  const auto take_one = [&](std::string_view piece, std::uint64_t) {
    seen.emplace_back(piece);
    return false;
  };
  reader.for_each_piece(159, take_one);
  EXPECT_EQ(4u, reader.position());
  reader.for_each_piece(159, take_one);
  reader.for_each_piece(159, take_one);
  reader.for_each_piece(159, take_one);  // the end: nothing more
  reader.for_each_piece(0, take_one);
  EXPECT_EQ((std::vector<std::string>{"AB\n", "CD\n", "EF"}), seen);
}

// The pieces of `path` that for_each_piece gives, read at once and in steps,
// are those read_line gives, piece by piece and position by position.
void expect_pieces_as_read_line_gives(const std::string& path, std::size_t max_chars) {
  std::vector<Piece> by_line = read_pieces_by(path, max_chars, ReadBy::Line);
  ASSERT_FALSE(by_line.empty());
  for (ReadBy by : {ReadBy::Pieces, ReadBy::PiecesInSteps}) {
    std::vector<Piece> by_piece = read_pieces_by(path, max_chars, by);
    ASSERT_EQ(by_line.size(), by_piece.size());
    for (std::size_t i = 0; i < by_line.size(); ++i) {
      ASSERT_EQ(by_line[i], by_piece[i]) << "piece " << i;
    }
  }
}

// Files of several buffers' worth of lines, with every character that a piece
// treats specially sprinkled in, read with several piece sizes: for_each_piece
// must agree with read_line on every piece and every position.
TEST(TextReader, ForEachPieceAgreesWithReadLineOnRandomFiles) {
  const std::string kinds[] = {"A", "B", " ", "\r\n", "\n", "\r", std::string(1, '\0')};
  const int weights[] = {40, 20, 20, 10, 5, 3, 2};
  test::TempDir dir;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    const std::string bytes = random_text(seed, kinds, weights, 700 * 1024);
    test::write_file(dir / "f", bytes);
    for (std::size_t max_chars : {1, 2, 80, 159, 4096}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", pieces of " << max_chars);
      expect_pieces_as_read_line_gives(dir / "f", max_chars);
    }
  }
}

// Control bytes that are ordinary text (a tab, a form feed, an escape, bytes
// with the high bit and the low bits of a special one) among the special ones,
// in runs too, so that a search steps over several of them before a piece ends,
// and in runs longer than a block of the masks:
// for_each_piece must agree with read_line on every piece and every position.
TEST(TextReader, ForEachPieceStepsOverOrdinaryControlBytes) {
  const std::string kinds[] = {"A",
                               " ",
                               "\t",
                               "\t\t\t",
                               "\x01",
                               "\x0C",
                               "\x19",
                               "\x1B",
                               "\x8A",
                               "\x9A",
                               "\r\n",
                               "\n",
                               "\r",
                               std::string(1, '\0'),
                               std::string(70, '\x02') + "\t\x0B"};
  const int weights[] = {40, 20, 6, 2, 3, 3, 3, 3, 2, 2, 10, 5, 2, 1, 1};
  test::TempDir dir;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const std::string bytes = random_text(seed, kinds, weights, 600 * 1024);
    test::write_file(dir / "f", bytes);
    for (std::size_t max_chars : {1, 3, 80, 159}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", pieces of " << max_chars);
      expect_pieces_as_read_line_gives(dir / "f", max_chars);
    }
  }
}

// Every piece of `reader`, read with for_each_piece.
std::vector<Piece> pieces_of(TextReader& reader, std::size_t max_chars) {
  std::vector<Piece> pieces;
  reader.for_each_piece(max_chars, [&](std::string_view piece, std::uint64_t at) {
    pieces.push_back({std::string(piece), at});
    return true;
  });
  return pieces;
}

TEST(TextReader, ABufferGivenOnReadsAsANewOne) {
  // A buffer that another reader filled (line feeds, NULs and Ctrl-Zs all
  // through it) and gave back reads the next text as a new buffer would: what
  // the reader before left past the bytes read is never seen.
  std::string before;
  while (before.size() < TextReader::buffer_bytes()) {
    before += "FIRST\n\r\nN\0\0Z\x1A";
  }
  const std::string texts[] = {"ab", "a\r\nb\nc", std::string(200, 'L') + "\r\n", "", "x\0y\n"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    TextReader first = TextReader::of_bytes(before, "FIRST");
    std::string line;
    while (first.read_line(4096, &line)) {
    }
    std::unique_ptr<char[]> buffer = first.take_buffer();
    ASSERT_NE(nullptr, buffer);
    const char* const lent = buffer.get();
    TextReader given = TextReader::of_bytes(text, "NEXT");
    given.use_buffer(std::move(buffer));
    for (std::size_t max_chars : {1, 3, 159}) {
      TextReader fresh_again = TextReader::of_bytes(text, "NEXT");
      TextReader given_again = TextReader::of_bytes(text, "NEXT");
      given_again.use_buffer(given.take_buffer());
      EXPECT_EQ(pieces_of(fresh_again, max_chars), pieces_of(given_again, max_chars));
      given = std::move(given_again);
    }
    EXPECT_EQ(lent, given.take_buffer().get());  // the same buffer all along
  }
}

TEST(TextReader, APartEndsRightAfterTheFirstLineFeedFromItsCutOn) {
  test::TempDir dir;
  // Lines at 0, 5, 10, 24 and 28; 31 bytes.
  const std::string bytes = "A.B\r\nCDEF\nLONG LINE 12\r\nXY\r\nZ\r\n";
  test::write_file(dir / "f", bytes);
  const TextReader whole = reader_of(dir / "f");
  ASSERT_TRUE(whole.reads_at_offsets());
  const struct {
    std::uint64_t begin, cut_from;
    std::vector<Piece> pieces;
    bool reached_cut;
    std::uint64_t end;
  } cases[] = {
      {0, 0, {{"A.B\n", 0}}, true, 5},
      {0, 4, {{"A.B\n", 0}}, true, 5},  // the line feed at 4 itself
      {0, 5, {{"A.B\n", 0}, {"CDEF\n", 5}}, true, 10},
      {10, 12, {{"LONG LINE 12\n", 10}}, true, 24},  // the cut moves to the line's end
      {24, 25, {{"XY\n", 24}}, true, 28},
      {28, 28, {{"Z\n", 28}}, false, 31},  // the last byte's line feed is no cut
      {24, TextReader::kNoCut, {{"XY\n", 24}, {"Z\n", 28}}, false, 31},
      {31, 0, {}, false, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.begin << " to the cut from " << c.cut_from);
    TextReader part = whole.part(c.begin, c.cut_from);
    EXPECT_EQ(c.pieces, pieces_of(part, 159));
    EXPECT_EQ(c.reached_cut, part.reached_cut());
    EXPECT_EQ(c.end, part.position());
    EXPECT_FALSE(part.failed());
  }
  // A Ctrl-Z before the cut ends the part's text short of it.
  test::write_file(dir / "z", "AB\r\nC\x1A\r\nD\r\nE\r\n");
  const TextReader with_ctrl_z = reader_of(dir / "z");
  TextReader part = with_ctrl_z.part(0, 8);
  EXPECT_EQ((std::vector<Piece>{{"AB\n", 0}, {"C", 4}}), pieces_of(part, 159));
  EXPECT_FALSE(part.reached_cut());
  EXPECT_EQ(5u, part.position());
}

TEST(TextReader, LineStartInFindsTheByteAfterALineFeedBeforeTheLastByte) {
  test::TempDir dir;
  test::write_file(dir / "f", "AB\r\n" + std::string(10000, 'x') + "\nC\n");
  const TextReader reader = reader_of(dir / "f");
  const struct {
    std::uint64_t from, below;
    std::optional<std::uint64_t> start;
  } cases[] = {
      {0, 100, 4},
      {3, 4, 4},
      {4, 10004, std::nullopt},
      {4, 10005, 10005},
      {100, 20000, 10005},
      {10005, 20000, std::nullopt},  // not the last byte
      {20000, 30000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "[" << c.from << ", " << c.below << ")");
    std::optional<std::uint64_t> start = 99;
    std::string err;
    EXPECT_TRUE(reader.line_start_in(c.from, c.below, &start, &err)) << err;
    EXPECT_EQ(c.start, start);
  }
}

// The parts of random files, cut as the parallel scan cuts them, give between
// them the pieces of the whole file at the same positions, up to its first
// Ctrl-Z: part k begins right after the first line feed in [k * P - 1,
// (k + 1) * P - 1) (part 0 at 0), reads to its cut from (k + 1) * P - 1 on, and
// the first part whose text ends short of its cut ends the text.
TEST(TextReader, PartsCutAtLineFeedsGiveThePiecesOfTheWholeFile) {
  const std::string kinds[] = {"A", "B", " ", "\r\n", "\n", "\r", std::string(1, '\0')};
  const int weights[] = {40, 20, 20, 10, 5, 3, 2};
  test::TempDir dir;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
    std::string bytes;
    while (bytes.size() < 600 * 1024) {
      if (rng() % 50 == 0) {
        bytes.append(rng() % (seed * 1000), 'L');  // lines longer than some parts
      }
      bytes += kinds[pick(rng)];
    }
    if (seed % 2 == 0) {
      bytes.insert(bytes.size() / 3 + rng() % 1000, 1, '\x1A');
    }
    test::write_file(dir / "f", bytes);
    TextReader whole = reader_of(dir / "f");
    const std::vector<Piece> expected = pieces_of(whole, 159);
    ASSERT_FALSE(expected.empty());
    for (std::uint64_t span : {997, 4096, 65537, 300000}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", parts of " << span);
      const TextReader file = reader_of(dir / "f");
      const std::uint64_t count = (file.size_at_open() + span - 1) / span;
      std::vector<Piece> joined;
      for (std::uint64_t k = 0; k < count; ++k) {
        std::optional<std::uint64_t> begin = 0;
        std::string err;
        if (k > 0) {
          ASSERT_TRUE(file.line_start_in(k * span - 1, (k + 1) * span - 1, &begin, &err)) << err;
        }
        if (!begin) {
          continue;  // no line of its own
        }
        TextReader part =
            file.part(*begin, k + 1 == count ? TextReader::kNoCut : (k + 1) * span - 1);
        for (const Piece& piece : pieces_of(part, 159)) {
          joined.push_back(piece);
        }
        ASSERT_FALSE(part.failed());
        if (!part.reached_cut()) {
          break;
        }
      }
      ASSERT_EQ(expected.size(), joined.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(expected[i], joined[i]) << "piece " << i;
      }
    }
  }
}

// Pieces read as a search of the listings reads them: a line whose bytes are
// plain taken whole from raw_ahead(), any other piece by for_each_piece.
std::vector<Piece> read_pieces_taking_raw_lines(const std::string& path, const std::string& bytes) {
  TextReader reader = reader_of(path);
  std::vector<Piece> pieces;
  for (std::size_t step = 0;; ++step) {
    const std::span<char> raw = reader.raw_ahead();
    if (raw.empty()) {
      break;
    }
    // The bytes ahead are the file's own from where the next piece begins.
    EXPECT_EQ(std::string_view(raw.data(), raw.size()),
              bytes.substr(reader.position(), raw.size()));
    const std::string_view ahead(raw.data(), raw.size());
    const std::size_t lf = ahead.find('\n');
    std::size_t end = lf;
    if (lf != std::string_view::npos && lf > 0 && ahead[lf - 1] == '\r') {
      end = lf - 1;
    }
    const bool plain = lf != std::string_view::npos && end + 1 <= 159 &&
                       ahead.substr(0, end).find_first_of(std::string_view("\r\0\x1A", 3)) ==
                           std::string_view::npos;
    if (plain && step % 3 != 0) {
      pieces.push_back({std::string(ahead.substr(0, end)) + "\n", reader.position()});
      reader.take_raw(lf + 1);
      continue;
    }
    bool taken = false;
    reader.for_each_piece(159, [&](std::string_view piece, std::uint64_t at) {
      pieces.push_back({std::string(piece), at});
      taken = true;
      return false;
    });
    if (!taken) {
      break;
    }
  }
  // Once the text has ended, nothing is ahead.
  EXPECT_TRUE(reader.raw_ahead().empty());
  EXPECT_FALSE(reader.failed());
  return pieces;
}

TEST(TextReader, LinesTakenRawLeaveThePiecesAroundThemAsTheyWere) {
  const std::string kinds[] = {"A", "-", " ", "\r\n", "\n", "\r", std::string(1, '\0')};
  const int weights[] = {40, 20, 20, 10, 10, 2, 1};
  test::TempDir dir;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::string bytes = random_text(seed, kinds, weights, 600 * 1024);
    test::write_file(dir / "f", bytes);
    const std::vector<Piece> by_line = read_pieces_by(dir / "f", 159, ReadBy::Line);
    const std::vector<Piece> taking_raw = read_pieces_taking_raw_lines(dir / "f", bytes);
    ASSERT_EQ(by_line.size(), taking_raw.size());
    for (std::size_t i = 0; i < by_line.size(); ++i) {
      ASSERT_EQ(by_line[i], taking_raw[i]) << "piece " << i;
    }
  }
}

}  // namespace
}  // namespace tav
