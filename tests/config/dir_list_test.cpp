// tavxh.dat rebuilt from small hosts on disk: drive C: is a temporary directory,
// TAVDIR is C:\BBS, and the host spells its names in other case than the
// conference file does.

#include "config/dir_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "config/dir_table.h"
#include "support/test_util.h"

namespace tav {
namespace {

using test::TempDir;

// A slot of the table that holds nothing comes out as a bare line end, with no padding. The
// expected texts use it for slot 0 and for the reserved upload slot when no upload pair fills
// them.
const std::string kEmptyLine = "\r\n";

// Only widens: text already at or over the width comes back uncut. A field longer than its column
// therefore pushes the later ones to the right, so callers pass fields that fit or spell the line
// out.
std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) {
    text.resize(width, ' ');
  }
  return text;
}

using test::dos;

// A 33-line conference block holding the given lines (by their line number in the
// block); every other line is empty.
std::string conference_block(const std::map<int, std::string>& lines) {
  // Lines end in a bare "\n" here; the callers pass the joined text through dos() before it
  // reaches the disk. A key outside 1 to 33 is silently left out.
  std::string block;
  for (int n = 1; n <= 33; ++n) {
    auto it = lines.find(n);
    block += (it == lines.end() ? "" : it->second) + "\n";
  }
  return block;
}

// A conference directory list line: path in columns 1-30, files directory in
// 31-60, description from 61.
std::string dir_line(const std::string& list, const std::string& files, const std::string& title) {
  // The fields are 30 wide here but 29 in tavxh.dat, because column 30 and column 60 of a list
  // line are dropped on the way.
  return pad(list, 30) + pad(files, 30) + title + "\n";
}

// The tavxh.dat line of a list entry whose fields fit their columns.
std::string xh(const std::string& list, const std::string& files, const std::string& title) {
  // The title is not padded: a list entry ends where its own text ends, unlike an upload line,
  // whose title always fills 34 columns.
  return pad(list, 29) + pad(files, 29) + title + "\r\n";
}

// A full line has 29 + 29 + 34 = 92 characters before its line end. Both paths are expected
// without their trailing blanks, then padded again to the column width.
std::string upload(const std::string& list, const std::string& dir) {
  return pad(list, 29) + pad(dir, 29) + pad("Uploads", 34) + "\r\n";
}

std::string private_upload(const std::string& list, const std::string& dir) {
  return pad(list, 29) + pad(dir, 29) + pad("Private Uploads", 34) + "\r\n";
}

// Splits at "\r\n" only, so a lone "\n" or "\r" stays inside its line where a check can find it.
// An empty line counts as a line, and a final line end adds none, which makes the size of the
// result the number of slots written.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      // The mark makes an unfinished last line differ from a finished one with the same text.
      lines.push_back(bytes.substr(at) + "<no line end>");
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Each test gets its own temporary drive and environment. Only Bbs/Main exists at the start; lists
// and conference files are put there by the tests, and the code under test reaches them by DOS
// paths.
struct DirListHost : ::testing::Test {
  TempDir dir;
  Environment env;

  void SetUp() override {
    env.set("TAVDRIVE_C", dir / "c");
    test::make_dirs(dir / "c/Bbs/Main");
  }

  // Host path of a file on drive C:; the home directory is spelled Bbs on disk.
  std::string host(const std::string& relative) const { return dir / ("c/" + relative); }
  void put(const std::string& relative, const std::string& bytes) {
    test::write_file(host(relative), bytes);
  }
  // The file is replaced as a whole, so a test can call this once per case without lines of the
  // previous case staying behind.
  void put_conferences(const std::vector<std::string>& blocks) {
    std::string text;
    for (const std::string& block : blocks) {
      text += block;
    }
    put("Bbs/Main/Cnames", dos(text));
  }

  // A new DosFs is made for each call, from the environment as it is then. With "/" as the working
  // directory, the tests name their files by full DOS paths.
  int write(std::string_view home_dir, std::string* err) const {
    return write_dir_list(DosFs(env, "/"), home_dir, err);
  }
  // Rebuilds tavxh.dat in C:\BBS and gives its bytes.
  std::string rebuild(std::string_view home_dir = "C:\\BBS") const {
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and this method gives
    // a string. After a failure it goes on, and the placeholder text shows up in the caller's
    // comparison. The file is read by its lower-case name, so a test that keeps another spelling
    // on disk reads it itself.
    std::string err;
    EXPECT_EQ(kDirListWritten, write(home_dir, &err)) << err;
    return test::read_file(host("Bbs/tavxh.dat")).value_or("<no tavxh.dat>");
  }
};

TEST_F(DirListHost, FirstListTakesTheNumbersFromOneBetweenTheTwoUploadSlots) {
  const std::map<int, std::string> uploads = {{15, "C:\\BBS\\LISTS\\UPLOAD.LST"},
                                              {16, "D:\\UPLOAD\\"},
                                              {18, "C:\\BBS\\LISTS\\PRIVUP.LST"},
                                              {19, "D:\\PRIVUP\\"}};
  // Both conferences carry the same two upload pairs; the second set must add nothing to the file.
  auto block = [&](const std::string& name, const std::string& list_path) {
    std::map<int, std::string> lines = uploads;
    lines[1] = name;
    lines[31] = list_path;
    return conference_block(lines);
  };
  put_conferences({block("Main Board", "C:\\BBS\\MAIN\\DIR.LST"),
                   block("Programmers", "c:\\bbs\\prog\\dir.lst")});
  put("Bbs/Main/dir.lst",
      dos(dir_line("C:\\BBS\\LISTS\\DIR1.LST", "D:\\FILES\\UTILS\\", "Utilities") +
          dir_line("C:\\BBS\\LISTS\\DIR2.LST", "D:\\FILES\\COMMS\\",
                   "Communications programs and drivers")));
  put("Bbs/PROG/Dir.Lst",
      dos(dir_line("C:\\BBS\\LISTS\\PROG.LST", "D:\\FILES\\PROG\\", "Programming")));

  // Written out without pad() or xh(), so the widths are checked apart from the helpers. The slots
  // are 0 for the private pair, 1 and 2 for the first list, 3 for the public pair and 4 for the
  // second list. The 35-character title loses its last letter.
  EXPECT_EQ(
      "C:\\BBS\\LISTS\\PRIVUP.LST      D:\\PRIVUP\\                   "
      "Private Uploads                   \r\n"
      "C:\\BBS\\LISTS\\DIR1.LST        D:\\FILES\\UTILS\\              Utilities\r\n"
      "C:\\BBS\\LISTS\\DIR2.LST        D:\\FILES\\COMMS\\              "
      "Communications programs and driver\r\n"
      "C:\\BBS\\LISTS\\UPLOAD.LST      D:\\UPLOAD\\                   "
      "Uploads                           \r\n"
      "C:\\BBS\\LISTS\\PROG.LST        D:\\FILES\\PROG\\               Programming\r\n",
      rebuild());
  // confdl.dat lived only during the run; nothing else appeared in the home.
  EXPECT_EQ((std::vector<std::string>{"Main/Cnames", "Main/dir.lst", "PROG/Dir.Lst", "tavxh.dat"}),
            test::list_files(host("Bbs")));
}

TEST_F(DirListHost, ALongLineShiftsTheCountOfEveryLaterLine) {
  // Lines 29, 30 and 31 of the first block name three lists; a long line 5 moves
  // the block's line 31 back by as many lines as it has extra 79-character pieces.
  // Carriage returns are not counted.
  for (const char* name : {"L29", "L30", "L31"}) {
    // Each list holds one entry named after the list, so the output shows which of the three was
    // loaded.
    put(std::string("Bbs/Lists/") + name + ".lst",
        dos(dir_line(std::string("C:\\") + name + ".TXT", "D:\\FILES\\", name)));
  }
  struct Case {
    std::size_t long_line;
    const char* loaded;
  } cases[] = {
      {0, "L31"}, {78, "L31"}, {79, "L30"}, {157, "L30"}, {158, "L29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long_line);
    put_conferences({conference_block({{5, std::string(c.long_line, 'x')},
                                       {29, "C:\\BBS\\LISTS\\L29.LST"},
                                       {30, "C:\\BBS\\LISTS\\L30.LST"},
                                       {31, "C:\\BBS\\LISTS\\L31.LST"}}),
                     conference_block({{31, "C:\\BBS\\LISTS\\L31.LST"}})});
    EXPECT_EQ(kEmptyLine + xh(std::string("C:\\") + c.loaded + ".TXT", "D:\\FILES\\", c.loaded) +
                  kEmptyLine,
              rebuild());
  }
}

TEST_F(DirListHost, ARepeatedListLoadsOnceAndAListingAlreadyLoadedEndsAList) {
  put("Bbs/Lists/a.lst", dos(dir_line("C:\\A1.TXT", "D:\\A1\\", "A one") +
                             dir_line("C:\\A2.TXT", "D:\\A2\\", "A two")));
  put("Bbs/Lists/b.lst", dos(dir_line("C:\\B1.TXT", "D:\\B1\\", "B one") +
                             dir_line("C:\\B2.TXT", "D:\\B2\\", "B two")));
  // Its first line names A1 in other case: a different listing. Its third line
  // repeats B2, so C4 is never read.
  put("Bbs/Lists/c.lst", dos(dir_line("c:\\a1.txt", "D:\\C1\\", "C one") +
                             dir_line("C:\\C2.TXT", "D:\\C2\\", "C two") +
                             dir_line("C:\\B2.TXT", "D:\\C3\\", "C three") +
                             dir_line("C:\\C4.TXT", "D:\\C4\\", "C four")));
  // A takes slots 1 and 2, and slot 3 stays reserved though no conference has an upload pair. B
  // takes 4 and 5, and C gets 6 and 7 before its repeated line stops it. The list loaded under
  // other case stops at once, as its first line is A1 again.
  put_conferences({
      conference_block({{31, "C:\\BBS\\LISTS\\A.LST"}}),
      conference_block({{31, "C:\\BBS\\LISTS\\B.LST"}}),
      conference_block({}),                                 // no list: skipped
      conference_block({{31, "C:\\BBS\\LISTS\\A.LST"}}),    // same bytes: not loaded again
      conference_block({{31, "c:\\bbs\\lists\\a.lst"}}),    // other case: loaded, adds nothing
      conference_block({{31, "C:\\BBS\\LISTS\\A.LST  "}}),  // trailing blanks: the same
      conference_block({{31, "C:\\BBS\\LISTS\\C.LST"}}),
  });
  EXPECT_EQ(kEmptyLine + xh("C:\\A1.TXT", "D:\\A1\\", "A one") +
                xh("C:\\A2.TXT", "D:\\A2\\", "A two") + kEmptyLine +
                xh("C:\\B1.TXT", "D:\\B1\\", "B one") + xh("C:\\B2.TXT", "D:\\B2\\", "B two") +
                xh("c:\\a1.txt", "D:\\C1\\", "C one") + xh("C:\\C2.TXT", "D:\\C2\\", "C two"),
            rebuild());
}

// confdl.dat stands on disk while a run loads the lists, and not while a
// preview does: a conference that names it, in any spelling, must not make the
// run's list differ from its preview.
TEST_F(DirListHost, TheFileOfListPathsIsNeverLoadedAsAList) {
  put("Bbs/Lists/a.lst", dos(dir_line("C:\\A1.TXT", "D:\\A1\\", "A one")));
  // The first block names confdl.dat directly, the third through ".." and with trailing blanks.
  // Neither may count as the first list that opens: A must still get slot 1 and have the upload
  // slot reserved behind it.
  put_conferences({
      conference_block({{31, "C:\\BBS\\CONFDL.DAT"}}),
      conference_block({{31, "C:\\BBS\\LISTS\\A.LST"}}),
      conference_block({{31, "c:\\bbs\\main\\..\\confdl.dat  "}}),
  });
  const DosFs fs(env, "/");
  const std::string preview = preview_dir_list(fs, "C:\\BBS").value_or("<none>");
  std::string err;
  std::vector<std::string> notes;
  // Staging leaves the new bytes in tavxh.new, where they can be compared with the preview. The
  // preview has to be taken before it, while no confdl.dat has been made.
  ASSERT_EQ(DirListStatus::Staged, stage_dir_list(fs, "C:\\BBS", &err, &notes)) << err;
  const std::string staged = test::read_file(host("Bbs/tavxh.new")).value_or("<none>");
  EXPECT_EQ(preview, staged);
  EXPECT_EQ(kEmptyLine + xh("C:\\A1.TXT", "D:\\A1\\", "A one") + kEmptyLine, staged);
  // One note for each of the two blocks that name the file. The ASSERT also guards the index on
  // the next line.
  ASSERT_EQ(2u, notes.size());
  EXPECT_NE(std::string::npos, notes[0].find("confdl.dat: the file of list paths is not"));
  EXPECT_FALSE(test::read_file(host("Bbs/confdl.dat")).has_value());
}

TEST_F(DirListHost, EmptyFirstListStillReservesTheUploadSlot) {
  struct Case {
    const char* why;
    std::string empty_list;
  } cases[] = {
      {"first line empty", dos("\n" + dir_line("C:\\NEVER.TXT", "D:\\NEVER\\", "Never read"))},
      {"no bytes at all", ""},
  };
  put("Bbs/Lists/full.lst", dos(dir_line("C:\\F1.TXT", "D:\\F1\\", "F one") +
                                dir_line("C:\\F2.TXT", "D:\\F2\\", "F two")));
  // A list that does not open is passed over and reserves nothing. EMPTY is then the first to
  // open: it adds no entry, the upload slot becomes 1, and FULL gets slots 2 and 3.
  put_conferences({
      conference_block({{15, "C:\\BBS\\LISTS\\UPLOAD.LST"},
                        {16, "D:\\UPLOAD\\"},
                        {31, "C:\\BBS\\LISTS\\MISSING.LST"}}),  // does not open
      conference_block({{31, "C:\\BBS\\LISTS\\EMPTY.LST"}}),
      conference_block({{31, "C:\\BBS\\LISTS\\FULL.LST"}}),
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    put("Bbs/Lists/empty.lst", c.empty_list);
    EXPECT_EQ(kEmptyLine + upload("C:\\BBS\\LISTS\\UPLOAD.LST", "D:\\UPLOAD\\") +
                  xh("C:\\F1.TXT", "D:\\F1\\", "F one") + xh("C:\\F2.TXT", "D:\\F2\\", "F two"),
              rebuild());
  }
}

std::string entry_path(int n) {
  char text[32];
  // Three digits keep the paths distinct and of equal length. Distinct matters, since a repeated
  // listing path would end the list early.
  std::snprintf(text, sizeof text, "C:\\E%03d.TXT", n);
  return text;
}

std::string numbered_list(int count) {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    text += dir_line(entry_path(n), "D:\\E\\", "Entry");
  }
  return dos(text);
}

TEST_F(DirListHost, TheTableEndsAtOneHundredSlots) {
  // FIRST fills slots 1 to 97 and reserves 98. When SECOND opens, its first line
  // fills slot 99 and nothing more fits; the upload scan then covers one block
  // only, so the private pair of block 2 is not reached. Without SECOND and THIRD,
  // 99 slots are in use and the scan reaches block 2.
  put("Bbs/Lists/first.lst", numbered_list(97));
  put_conferences({
      conference_block({{15, "C:\\UP.LST"}, {16, "D:\\UP\\"}, {31, "C:\\BBS\\LISTS\\FIRST.LST"}}),
      conference_block(
          {{18, "C:\\PRIV.LST"}, {19, "D:\\PRIV\\"}, {31, "C:\\BBS\\LISTS\\SECOND.LST"}}),
      conference_block({{31, "C:\\BBS\\LISTS\\THIRD.LST"}}),
  });
  std::string first_entries;
  for (int n = 1; n <= 97; ++n) {
    first_entries += xh(entry_path(n), "D:\\E\\", "Entry");
  }
  const std::string uploads_line = upload("C:\\UP.LST", "D:\\UP\\");

  // 99 lines: slot 0, the 97 entries in slots 1 to 97, and the public pair in slot 98. The private
  // pair of block 2 is the second one taken, so it goes to slot 0.
  EXPECT_EQ(private_upload("C:\\PRIV.LST", "D:\\PRIV\\") + first_entries + uploads_line, rebuild());

  put("Bbs/Lists/second.lst",
      dos(dir_line("C:\\S1.TXT", "D:\\S\\", "S one") + dir_line("C:\\S2.TXT", "D:\\S\\", "S two") +
          dir_line("C:\\S3.TXT", "D:\\S\\", "S three")));
  put("Bbs/Lists/third.lst", dos(dir_line("C:\\T1.TXT", "D:\\T\\", "T one")));
  const std::string full = rebuild();
  EXPECT_EQ(kEmptyLine + first_entries + uploads_line + xh("C:\\S1.TXT", "D:\\S\\", "S one"), full);
  // 1 empty slot 0 + 97 entries + 1 upload line + 1 entry of SECOND = 100. S2, S3 and the whole of
  // THIRD find no room.
  EXPECT_EQ(100u, lines_of(full).size());
}

TEST_F(DirListHost, AFirstListThatFillsTheTableLeavesBothUploadsToSlotZero) {
  put("Bbs/Lists/first.lst", numbered_list(100));
  put_conferences({conference_block({{15, "C:\\UP.LST"},
                                     {16, "D:\\UP\\"},
                                     {18, "C:\\PRIV.LST"},
                                     {19, "D:\\PRIV\\"},
                                     {31, "C:\\BBS\\LISTS\\FIRST.LST"}})});
  // Entries E001 to E099 fill slots 1 to 99 and E100 is dropped. No slot is left after the list,
  // so both pairs go to slot 0, where the private one, taken last, is what remains.
  std::string expected = private_upload("C:\\PRIV.LST", "D:\\PRIV\\");
  for (int n = 1; n <= 99; ++n) {
    expected += xh(entry_path(n), "D:\\E\\", "Entry");
  }
  EXPECT_EQ(expected, rebuild());
}

TEST_F(DirListHost, UploadPairsFillSlotZeroAndTheSlotAfterTheFirstList) {
  // One list of one entry: the first upload pair taken goes to slot 2, the second
  // to slot 0.
  put("Bbs/Lists/list.lst", dos(dir_line("C:\\E.TXT", "D:\\E\\", "Entry")));
  const std::string entry = xh("C:\\E.TXT", "D:\\E\\", "Entry");
  const std::string u1 = "C:\\BBS\\LISTS\\UPLOAD.LST";
  const std::string u2 = "C:\\BBS\\LISTS\\UPLOAD2.LST";
  const std::string p1 = "C:\\BBS\\LISTS\\PRIVUP.LST";
  // Takes the map by value, so it can add the list path that all the first blocks share without
  // changing the case's own data.
  auto first_block = [](std::map<int, std::string> lines) {
    lines[31] = "C:\\BBS\\LISTS\\LIST.LST";
    return conference_block(lines);
  };
  // slot0 and slot2 hold whole output lines with their line ends; the entry in slot 1 is the same
  // for every case, so the expected file is the three joined.
  struct Case {
    const char* why;
    std::vector<std::string> blocks;
    std::string slot0;
    std::string slot2;
  } cases[] = {
      {"a single pair leaves slot 0 empty",
       {first_block({{15, u1}, {16, "D:\\UP\\"}})},
       kEmptyLine,
       upload(u1, "D:\\UP\\")},
      {"two pairs",
       {first_block({{15, u1}, {16, "D:\\UP\\"}, {18, p1}, {19, "D:\\PRIV\\"}})},
       private_upload(p1, "D:\\PRIV\\"),
       upload(u1, "D:\\UP\\")},
      {"a private pair with the public listing line is skipped",
       {first_block({{15, u1}, {16, "D:\\UP\\"}, {18, u1}, {19, "D:\\PRIV\\"}}),
        conference_block({{15, u2}, {16, "D:\\UP2\\"}})},
       upload(u2, "D:\\UP2\\"),
       upload(u1, "D:\\UP\\")},
      {"the same pair in a later conference is skipped",
       {first_block({{15, u1}, {16, "D:\\UP\\"}}), conference_block({{15, u1}, {16, "D:\\UP\\"}})},
       kEmptyLine,
       upload(u1, "D:\\UP\\")},
      {"a third pair never reaches the file",
       {first_block({{15, u1}, {16, "D:\\UP\\"}}), conference_block({{15, u2}, {16, "D:\\UP2\\"}}),
        conference_block({{15, "C:\\UP3.LST"}, {16, "D:\\UP3\\"}})},
       upload(u2, "D:\\UP2\\"),
       upload(u1, "D:\\UP\\")},
      {"an empty directory line skips its pair",
       {first_block({{15, u1}, {18, p1}, {19, "D:\\PRIV\\"}})},
       kEmptyLine,
       private_upload(p1, "D:\\PRIV\\")},
      {"a directory line of blanks is taken",
       {first_block({{15, u1}, {16, "    "}})},
       kEmptyLine,
       upload(u1, "")},
      {"an empty listing line is taken once, as blanks",
       {first_block({{16, "D:\\UP\\"}}), conference_block({{16, "D:\\UP2\\"}})},
       kEmptyLine,
       upload("", "D:\\UP\\")},
      {"trailing blanks are cut, a long line is cut at 29",
       {first_block({{15, "C:\\BBS\\LISTS\\UPLOADS\\ALL.LST  "},  // 28 characters and blanks
                     {16, "D:\\UPLOADS\\OF\\THIS\\MONTH\\AND\\LAST\\"}})},
       kEmptyLine,
       "C:\\BBS\\LISTS\\UPLOADS\\ALL.LST D:\\UPLOADS\\OF\\THIS\\MONTH\\AND\\"
       "Uploads                           \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    put_conferences(c.blocks);
    EXPECT_EQ(c.slot0 + entry + c.slot2, rebuild());
  }
}

TEST_F(DirListHost, ListLinesAreCutAtTheirFixedColumnsAndNothingIsTrimmed) {
  // List lines are read in pieces of 96 characters, not the 79 of the conference file: the
  // 120-character line gives 96 and then 24, and the second piece is cut into columns from its own
  // first character.
  put("Bbs/Lists/list.lst",
      dos(
          // 40 characters: the files directory is columns 31 to 40, no title.
          "C:\\BBS\\LISTS\\FORTY.LST        D:\\FORTY\\ \n"
          // 20 characters: the listing path alone.
          "C:\\BBS\\LISTS\\TWENTY \n"
          // 95 characters: columns 30, 60 and 95 are dropped.
          "C:\\BBS\\LISTS\\MARKED.LST      |D:\\MARKED\\                   |"
          "A description of 35 characters, end\n"
          // 120 characters: a second entry from the last 24.
          "C:\\BBS\\LISTS\\LONG.LST         D:\\LONG\\                      Long line title"
          "                     C:\\BBS\\LISTS\\SPILL.LST  \n"
          // Blanks inside a field stay.
          "C:\\MY LIST.TXT    x           D:\\MY FILES\\  x               a  title  \n"));
  put_conferences({conference_block({{31, "C:\\BBS\\LISTS\\LIST.LST"}})});
  EXPECT_EQ(
      "\r\n"
      "C:\\BBS\\LISTS\\FORTY.LST       D:\\FORTY\\ \r\n"
      "C:\\BBS\\LISTS\\TWENTY \r\n"
      "C:\\BBS\\LISTS\\MARKED.LST      D:\\MARKED\\                   "
      "A description of 35 characters, en\r\n"
      "C:\\BBS\\LISTS\\LONG.LST        D:\\LONG\\                     "
      "Long line title                   \r\n"
      "C:\\BBS\\LISTS\\SPILL.LST  \r\n"
      "C:\\MY LIST.TXT    x          D:\\MY FILES\\  x              a  title  \r\n"
      "\r\n",
      rebuild());
}

TEST_F(DirListHost, AnUnchangedSetupLeavesTavxhDatAndItsTimeAlone) {
  put("Bbs/Lists/list.lst", dos(dir_line("C:\\E.TXT", "D:\\E\\", "Entry")));
  put_conferences(
      {conference_block({{15, "C:\\UP.LST"}, {16, "D:\\UP\\"}, {31, "C:\\BBS\\LISTS\\LIST.LST"}})});
  // The old file has an upper-case name, so this test calls write() and reads the file by that
  // spelling; rebuild() would look for the lower-case one.
  put("Bbs/TAVXH.DAT", "left over from another setup\r\n");
  const std::string expected =
      kEmptyLine + xh("C:\\E.TXT", "D:\\E\\", "Entry") + upload("C:\\UP.LST", "D:\\UP\\");
  // An existing file keeps its name and loses its old content.
  std::string err;
  ASSERT_EQ(kDirListWritten, write("C:\\BBS", &err)) << err;
  EXPECT_EQ(expected, test::read_file(host("Bbs/TAVXH.DAT")));

  constexpr long long kLongAgo = 1000000000;  // 2001-09-09
  test::set_mtime(host("Bbs/TAVXH.DAT"), kLongAgo);
  // The time is read back instead of computed, so the later comparisons use the value as the file
  // system stores it.
  const auto old_time = std::filesystem::last_write_time(host("Bbs/TAVXH.DAT"));
  // The home directory with a trailing backslash or in lower case must lead to the same file and
  // the same bytes. The status is kDirListWritten even when the file is left alone: it says that
  // the list is in place, not that it was rewritten.
  for (std::string_view home : {"C:\\BBS", "C:\\BBS\\", "c:\\bbs"}) {
    SCOPED_TRACE(home);
    ASSERT_EQ(kDirListWritten, write(home, &err)) << err;
    EXPECT_EQ(expected, test::read_file(host("Bbs/TAVXH.DAT")));
    EXPECT_EQ(old_time, std::filesystem::last_write_time(host("Bbs/TAVXH.DAT")));
  }
  // Neither confdl.dat nor tavxh.new remains, and no second file with a lower-case name was made
  // beside TAVXH.DAT.
  EXPECT_EQ((std::vector<std::string>{"Lists/list.lst", "Main/Cnames", "TAVXH.DAT"}),
            test::list_files(host("Bbs")));

  // A changed list changes the file.
  put("Bbs/Lists/list.lst", dos(dir_line("C:\\NEW.TXT", "D:\\E\\", "Entry")));
  ASSERT_EQ(kDirListWritten, write("C:\\BBS", &err)) << err;
  EXPECT_EQ(kEmptyLine + xh("C:\\NEW.TXT", "D:\\E\\", "Entry") + upload("C:\\UP.LST", "D:\\UP\\"),
            test::read_file(host("Bbs/TAVXH.DAT")));
  EXPECT_NE(old_time, std::filesystem::last_write_time(host("Bbs/TAVXH.DAT")));
}

// With no list opened no upload slot is reserved, so the table is slot 0 alone, and being empty it
// is written as one bare line end.
TEST_F(DirListHost, WithoutAnyListOrUploadTheFileHoldsOneEmptyLine) {
  struct Case {
    const char* why;
    std::string cnames;
  } cases[] = {
      {"30 lines, so no line 31", dos(std::string(30, '\n'))},
      {"line 31 names no file", dos(conference_block({{31, "C:\\BBS\\LISTS\\NONE.LST"}}))},
      {"an empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    put("Bbs/Main/Cnames", c.cnames);
    EXPECT_EQ(kEmptyLine, rebuild());
  }
  // Without a conference file there is nothing to build from: the list stays.
  put("Bbs/tavxh.dat", "the old list\r\n");
  std::filesystem::remove(host("Bbs/Main/Cnames"));
  std::string err;
  EXPECT_EQ(kDirListNotWritten, write("C:\\BBS", &err));
  EXPECT_NE(std::string::npos, err.find("No such file or directory")) << err;
  EXPECT_EQ("the old list\r\n", test::read_file(host("Bbs/tavxh.dat")));
}

TEST_F(DirListHost, ATavxhDatThatCannotBeReplacedIsReported) {
  put_conferences({conference_block({{15, "C:\\UP.LST"}, {16, "D:\\UP\\"}})});
  // A directory under the target's name makes the final replacement fail after the list has been
  // built. The listing below shows that no temporary file is left behind by that failure.
  test::make_dirs(host("Bbs/tavxh.dat"));
  std::string err;
  EXPECT_EQ(kDirListNotWritten, write("C:\\BBS", &err));
  EXPECT_NE("", err);
  EXPECT_TRUE(std::filesystem::is_directory(host("Bbs/tavxh.dat")));
  EXPECT_EQ((std::vector<std::string>{"Main/Cnames"}), test::list_files(host("Bbs")));

  // Emptied so that the last check can only pass on a message from the second call.
  err.clear();
  EXPECT_EQ(kDirListNotWritten, write("E:\\BBS", &err));  // drive E: is not mapped
  EXPECT_NE("", err);
}

TEST_F(DirListHost, WhenTheConferenceListsCannotBeReadTheOldListStays) {
  put("Bbs/Lists/list.lst", dos(dir_line("C:\\E.TXT", "D:\\E\\", "Entry")));
  put_conferences({conference_block({{15, "C:\\UP.LST"},
                                     {16, "D:\\UP\\"},
                                     {18, "C:\\PRIV.LST"},
                                     {19, "D:\\PRIV\\"},
                                     {31, "C:\\BBS\\LISTS\\LIST.LST"}})});
  // Kept to restore the conference file after the case that puts a directory in its place.
  const std::string conferences = test::read_file(host("Bbs/Main/Cnames")).value_or("");
  // A list built without the conference lists would renumber every listing: the
  // old one stays, and the reason names the file in the way.
  struct Case {
    const char* why;
    // Run inside the loop, after the old list is in place, because each obstacle has to be the
    // only one on disk while its case runs.
    std::function<void()> arrange;
    const char* reason;
  };
  const Case cases[] = {
      {"confdl.dat is a directory", [&] { test::make_dirs(host("Bbs/CONFDL.DAT")); },
       "C:\\BBS\\confdl.dat: Is a directory"},
      {"the conference file is a directory",
       [&] {
         std::filesystem::remove(host("Bbs/Main/Cnames"));
         test::make_dirs(host("Bbs/Main/Cnames"));
       },
       "C:\\BBS\\main\\cnames: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    put("Bbs/tavxh.dat", "the old list\r\n");
    c.arrange();
    std::string err;
    EXPECT_EQ(kDirListNotWritten, write("C:\\BBS", &err));
    EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
    EXPECT_EQ("the old list\r\n", test::read_file(host("Bbs/tavxh.dat")));
    EXPECT_FALSE(test::file_exists(host("Bbs/tavxh.new")));
    // Clears the obstacle of either case; remove_all does nothing for a path that is not there.
    // Without this the first directory would still block the second case and the link below.
    std::filesystem::remove_all(host("Bbs/CONFDL.DAT"));
    std::filesystem::remove_all(host("Bbs/Main/Cnames"));
    put("Bbs/Main/Cnames", conferences);
  }

#if !defined(_WIN32)  // symbolic links
  // A link at confdl.dat is no directory: it is replaced by the new file, never
  // followed, and the list is built.
  test::make_dirs(host("elsewhere"));
  std::filesystem::create_directory_symlink(host("elsewhere"), host("Bbs/CONFDL.DAT"));
  std::string err;
  EXPECT_EQ(kDirListWritten, write("C:\\BBS", &err)) << err;
  // Had the link been followed, the file of list paths would have been made in this directory.
  EXPECT_TRUE(std::filesystem::is_empty(host("elsewhere")));
  // symlink_status looks at the link itself. Following it would ask about the directory it leads
  // to, which still exists.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(host("Bbs/CONFDL.DAT"))));
  // The loop's last pass left the old list in place, so a changed file shows that this run
  // replaced it.
  EXPECT_NE("the old list\r\n", test::read_file(host("Bbs/tavxh.dat")));
#endif
}

TEST_F(DirListHost, AListPathThatLacksItsLineEndKeepsTheNextPathApart) {
  put("Bbs/Lists/a.lst", dos(dir_line("C:\\A1.TXT", "D:\\A\\", "A one")));
  put("Bbs/Lists/b.lst", dos(dir_line("C:\\B1.TXT", "D:\\B\\", "B one")));
  struct Case {
    const char* why;
    std::vector<std::string> blocks;
    std::string expected;
  } cases[] = {
      {"a NUL ends the first path's text before its line end",
       {conference_block({{31, std::string("C:\\BBS\\LISTS\\A.LST") + '\0' + "junk"}}),
        conference_block({{31, "C:\\BBS\\LISTS\\B.LST"}})},
       kEmptyLine + xh("C:\\A1.TXT", "D:\\A\\", "A one") + kEmptyLine +
           xh("C:\\B1.TXT", "D:\\B\\", "B one")},
      // The 85 characters count as lines 31 and 32, so the next block's path
      // stands on its line 30.
      {"the first path is cut at 79 characters",
       {conference_block({{31, std::string(85, 'x')}}),
        conference_block({{30, "C:\\BBS\\LISTS\\B.LST"}})},
       kEmptyLine + xh("C:\\B1.TXT", "D:\\B\\", "B one") + kEmptyLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    put_conferences(c.blocks);
    EXPECT_EQ(c.expected, rebuild());
  }
}

TEST_F(DirListHost, NamesKeepALastCharacterOutsideExclamationToY) {
  // Only the line end, blanks and control characters are cut from the end of a
  // list path or an upload line; 'z', '~' and CP437 letters are name characters.
  put("Bbs/Lists/JAZZ", dos(dir_line("C:\\E.TXT", "D:\\E\\", "Entry")));
  // If the cut also took the two letters z, no file would match the list path and the entry would
  // be missing. The blank and the tab behind it must go for the same reason.
  put_conferences({conference_block({{15, "C:\\BBS\\LISTS\\upz"},
                                     {16, "D:\\UP~ \t"},
                                     {18, "C:\\BBS\\LISTS\\PRIV\x90"},
                                     {19, "D:\\CAF\x90\\PRIV{}"},
                                     {31, "c:\\bbs\\lists\\jazz \t"}})});
  EXPECT_EQ(private_upload("C:\\BBS\\LISTS\\PRIV\x90", "D:\\CAF\x90\\PRIV{}") +
                xh("C:\\E.TXT", "D:\\E\\", "Entry") + upload("C:\\BBS\\LISTS\\upz", "D:\\UP~"),
            rebuild());
}

TEST_F(DirListHost, MoreThanTwoHundredListPathsAreAllTried) {
  // 250 distinct paths; only those from the 201st on name a list.
  std::vector<std::string> blocks;
  for (int n = 1; n <= 250; ++n) {
    char path[40];
    std::snprintf(path, sizeof path, "C:\\BBS\\LISTS\\L%03d.LST", n);
    blocks.push_back(conference_block({{31, path}}));
    if (n > 200) {
      char name[40];
      std::snprintf(name, sizeof name, "Bbs/Lists/l%03d.lst", n);
      put(name, dos(dir_line(entry_path(n), "D:\\E\\", "Entry")));
    }
  }
  put_conferences(blocks);
  // Paths that do not open use no slot. L201 is the first to open and gets slot 1, slot 2 is
  // reserved, and L202 to L250 fill slots 3 to 51.
  std::string expected = kEmptyLine + xh(entry_path(201), "D:\\E\\", "Entry") + kEmptyLine;
  for (int n = 202; n <= 250; ++n) {
    expected += xh(entry_path(n), "D:\\E\\", "Entry");
  }
  EXPECT_EQ(expected, rebuild());
}

TEST_F(DirListHost, HostileInputGivesAFixedResultAndWritesOnlyTavxhDat) {
  // A fixed seed gives the same bytes on every run, so a failing case can be repeated.
  std::mt19937 random(7);
  auto garbage = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
  };
  std::string long_lines;
  for (int n = 0; n < 80; ++n) {
    long_lines += std::string(5000, static_cast<char>('A' + n % 26)) + '\0' + "C:\\X\r\n";
  }
  const std::string named_list = dos(conference_block(
      {{15, "C:\\BBS\\LISTS\\G.LST"}, {16, "D:\\G\\"}, {31, "C:\\BBS\\LISTS\\G.LST"}}));
  struct Case {
    const char* why;
    std::string cnames;
    std::string list;
  } cases[] = {
      {"binary conference file", garbage(1 << 16), ""},
      {"binary list", named_list + garbage(1 << 12), garbage(1 << 16)},
      {"lines of thousands of characters and NULs", long_lines + named_list, long_lines},
      {"paths that climb out of the drive",
       dos(conference_block({{15, "C:\\..\\..\\..\\X"},
                             {16, "..\\..\\..\\..\\Y"},
                             {31, "C:\\..\\..\\..\\..\\BBS\\LISTS\\G.LST"}})),
       dos(dir_line("..\\..\\..\\OUT.TXT", "C:\\..\\..\\", "Up"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    put("Bbs/Main/Cnames", c.cnames);
    put("Bbs/Lists/G.LST", c.list);
    // Removed before the listing is taken, so that the run has to create it and the name can be
    // struck from the later listing.
    std::filesystem::remove(host("Bbs/tavxh.dat"));
    // Lists the whole temporary directory and not just the home, so a file made beside drive C:
    // would be noticed as well.
    const std::vector<std::string> before = test::list_files(dir.path());

    const std::string first = rebuild();
    // An old time makes a rewrite visible: the second run must find equal bytes and leave the file
    // alone.
    test::set_mtime(host("Bbs/tavxh.dat"), 1000000000);
    const auto first_time = std::filesystem::last_write_time(host("Bbs/tavxh.dat"));
    EXPECT_EQ(first, rebuild());
    EXPECT_EQ(first_time, std::filesystem::last_write_time(host("Bbs/tavxh.dat")));

    std::vector<std::string> after = test::list_files(dir.path());
    std::erase(after, "c/Bbs/tavxh.dat");
    EXPECT_EQ(before, after);
    const std::vector<std::string> lines = lines_of(first);
    EXPECT_LE(1u, lines.size());
    // The table has 100 slots, and slot 0 is written even when nothing else is, so 1 to 100 lines
    // are possible whatever the input.
    EXPECT_GE(100u, lines.size());
    for (const std::string& line : lines) {
      EXPECT_GE(92u, line.size()) << line;
      // The length 4 is needed because the set starts with a NUL; without it the string would be
      // empty and the check would find nothing. 0x1A is the end-of-file mark of DOS text files.
      EXPECT_EQ(std::string::npos, line.find_first_of(std::string("\0\r\n\x1a", 4))) << line;
    }
  }
}

TEST(LoadDirList, GivesTheCountOrMinusOneAndReservesAfterTheFirstListThatOpens) {
  TempDir dir;
  Environment env;
  env.set("TAVDRIVE_C", dir / "c");
  test::write_file(dir / "c/one.lst",
                   dos(dir_line("C:\\A.TXT", "D:\\", "A") + dir_line("C:\\B.TXT", "D:\\", "B")));
  test::write_file(dir / "c/two.lst", dos(dir_line("C:\\C.TXT", "D:\\", "C")));
  const DosFs fs(env, "/");
  DirConfig config;

  // The failed open leaves a count of 1, which is slot 0, and reserves no upload slot. The blank
  // at the end of the path is not part of the name.
  EXPECT_EQ(kNotOpened, load_dir_list(fs, config, "C:\\MISSING.LST "));
  EXPECT_EQ(1, config.dir_count);
  EXPECT_EQ(0, config.main_upload_slot);

  // The result is the next free slot: two entries in slots 1 and 2, slot 3 reserved, so 4. The
  // second list adds slot 4 and gives 5, without moving the reserved slot.
  EXPECT_EQ(4, load_dir_list(fs, config, "C:\\ONE.LST "));
  EXPECT_EQ(3, config.main_upload_slot);
  EXPECT_EQ(5, load_dir_list(fs, config, "C:\\TWO.LST "));
  EXPECT_EQ(3, config.main_upload_slot);
  EXPECT_EQ(5, load_dir_list(fs, config, "C:\\ONE.LST "));  // repeats: adds nothing
  // The path is stored padded to its column width, while the reserved slot 3 holds an empty string
  // until an upload pair is put there.
  EXPECT_EQ(pad("C:\\C.TXT", 29), config.dir_table[4].list_file);
  EXPECT_EQ("", config.dir_table[3].list_file);
}

}  // namespace
}  // namespace tav
