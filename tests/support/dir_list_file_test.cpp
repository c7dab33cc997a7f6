/*
 * Checks how the lines of a directory list are cut into a path and a files directory. A table
 * first fixes what split_dir_list_line makes of single pieces. The later tests send whole byte
 * strings through a TextReader and read_dir_list_line, with read_all collecting the results. They
 * cover the reuse of one line object, lines longer than kDirListPieceChars and the Ctrl-Z that
 * ends a list.
 */
#include "support/dir_list_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav {
namespace {

TEST(DirListLine, SplitsAPieceAtItsFirstTwoBlanks) {
  struct Case {
    const char* piece;
    const char* path;
    const char* files_dir;
    // Does not mean that files_dir is empty: a piece with two leading blanks has no path and so is
    // blank, yet the text after those blanks still lands in files_dir.
    bool is_blank;
    // Expected only for a piece that has text and a line feed but no two blanks together. The same
    // path without its line feed expects false, and so do the blank lines.
    bool lacks_two_blanks;
    const char* why;
  } cases[] = {
      {"C:\\L\\ONE.LST   D:\\FILES\\ONE\\   First\n", "C:\\L\\ONE.LST", "D:\\FILES\\ONE\\", false,
       false, "the line the directory list writes"},
      {"C:\\L\\ONE.LST  D:\\FILES\n", "C:\\L\\ONE.LST", "D:\\FILES", false, false,
       "no title: the files directory ends at the line feed"},
      {"C:\\MY LISTS\\A.LST  D:\\F\n", "C:\\MY LISTS\\A.LST", "D:\\F", false, false,
       "one blank belongs to the path"},
      {"C:\\L\\A.LST  D:\\F \n", "C:\\L\\A.LST", "D:\\F ", false, false,
       "one blank before the line feed stays in the files directory"},
      {"C:\\L\\A.LST  D:\\MY FILES  x\n", "C:\\L\\A.LST", "D:\\MY FILES", false, false,
       "the files directory ends at the next two blanks"},
      {"C:\\L\\A.LST  \n", "C:\\L\\A.LST", "", false, false, "blanks but no files directory"},
      {"C:\\L\\A.LST\n", "C:\\L\\A.LST\n", "", false, true,
       "no two blanks: the whole line, line feed and all"},
      {"C:\\L\\A.LST\t\tD:\\F\n", "C:\\L\\A.LST\t\tD:\\F\n", "", false, true, "tabs are no blanks"},
      {"C:\\L\\A.LST", "C:\\L\\A.LST", "", false, false,
       "a last line without line feed is its path"},
      {"\n", "\n", "", true, false, "an empty line names no listing"},
      {" \t\n", " \t\n", "", true, false, "blanks and tabs name no listing"},
      {"    \n", "", "", true, false, "blanks only: cut to nothing"},
      {"  C:\\L\\A.LST  D:\\F\n", "", "C:\\L\\A.LST", true, false,
       "two leading blanks leave no path"},
      {"", "", "", true, false, "an empty piece"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const DirListLine line = split_dir_list_line(c.piece);
    EXPECT_EQ(c.piece, line.piece);
    EXPECT_EQ(c.path, line.path);
    EXPECT_EQ(c.files_dir, line.files_dir);
    EXPECT_EQ(c.is_blank, line.is_blank);
    EXPECT_EQ(c.lacks_two_blanks, line.lacks_two_blanks);
  }
}

// The pieces of a list as its readers take them, CR LF dropped.
std::vector<DirListLine> read_all(std::string bytes) {
  TextReader reader = TextReader::of_bytes(std::move(bytes), "C:\\BBS\\tavxh.dat");
  std::vector<DirListLine> lines;
  DirListLine line;
  while (read_dir_list_line(reader, &line)) {
    lines.push_back(line);
  }
  // Without this, a list cut short by a read error could pass for a complete one.
  EXPECT_FALSE(reader.failed());
  return lines;
}

TEST(DirListLine, EachLineReadIsItsPieceSplitAlone) {
  // Read one after the other into the same line: no field of a line before
  // stays in one that lacks it.
  const char* pieces[] = {
      "C:\\L\\ONE.LST   D:\\FILES\\ONE\\   First\n",
      "C:\\L\\A.LST\n",
      "C:\\L\\TWO.LST  D:\\LONGER\\FILES\\DIRECTORY\\  Second\n",
      "\n",
      "  C:\\L\\B.LST  D:\\F\n",
      "C:\\L\\C.LST  \n",
      "C:\\L\\LAST.LST",
  };
  std::string bytes;
  for (const char* piece : pieces) {
    std::string line = piece;
    // All pieces but the last end in a line feed and get a CR before it. The reader drops the CR
    // again, so the results can be compared with the bare pieces.
    if (line.ends_with('\n')) {
      line.insert(line.size() - 1, "\r");
    }
    bytes += line;
  }
  const std::vector<DirListLine> lines = read_all(bytes);
  // Fatal, because the loop indexes pieces by the number of lines read: a surplus line would run
  // past the array.
  ASSERT_EQ(std::size(pieces), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(pieces[i]);
    const DirListLine alone = split_dir_list_line(pieces[i]);
    EXPECT_EQ(alone.piece, lines[i].piece);
    EXPECT_EQ(alone.path, lines[i].path);
    EXPECT_EQ(alone.files_dir, lines[i].files_dir);
    EXPECT_EQ(alone.is_blank, lines[i].is_blank);
    EXPECT_EQ(alone.lacks_two_blanks, lines[i].lacks_two_blanks);
  }
}

TEST(DirListLine, ALineLongerThanAPieceGivesTwoListingNumbers) {
  // 119 characters without two blanks, then the rest of the line.
  const std::string first(kDirListPieceChars, 'A');
  // Two lines become three pieces: the 119 A's, then "BC  D:\F" with its line feed, then the
  // second line whole.
  const std::vector<DirListLine> lines = read_all(first + "BC  D:\\F\r\nC:\\L\\TWO.LST  D:\\T\r\n");
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(first, lines[0].path);  // cut by the piece, not by blanks: it may open
  EXPECT_FALSE(lines[0].lacks_two_blanks);
  EXPECT_EQ("BC", lines[1].path);
  EXPECT_EQ("D:\\F", lines[1].files_dir);
  EXPECT_EQ("BC  D:\\F\n", lines[1].piece);
  EXPECT_EQ("C:\\L\\TWO.LST", lines[2].path);
  EXPECT_EQ("D:\\T", lines[2].files_dir);
}

TEST(DirListLine, AFilesDirectoryEndsWhereThePieceEnds) {
  // The files directory runs past the 119th character: the piece keeps what fits.
  const std::string path = "C:\\L\\A.LST";
  const std::string dir = "D:\\" + std::string(kDirListPieceChars, 'F');
  const std::vector<DirListLine> lines = read_all(path + "  " + dir + "\r\n");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(path, lines[0].path);
  // The path has 10 characters and 2 blanks follow, so 119 - 10 - 2 = 107 of the 122 characters in
  // dir fit. The other 15 and the line feed make up the second piece.
  EXPECT_EQ(dir.substr(0, kDirListPieceChars - path.size() - 2), lines[0].files_dir);
  EXPECT_EQ(lines[0].piece.size(), kDirListPieceChars);
}

TEST(DirListLine, TheListEndsAtACtrlZ) {
  // The literal is split after \x1A because a hex escape takes in every hex digit that follows,
  // and the C of the next path is one.
  const std::vector<DirListLine> lines = read_all(
      "C:\\L\\A.LST  D:\\F\r\n\x1A"
      "C:\\L\\B.LST\r\n");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("C:\\L\\A.LST", lines[0].path);
}

}  // namespace
}  // namespace tav
