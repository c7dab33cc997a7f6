/*
 * Exercises the DOS path helpers with tables of inputs and expected results, without touching the
 * disk. parse_dos_path, which returns an owned result, is pinned first and then serves as the
 * reference for the cheaper entry points: the callback overload, the head-only parse, and the
 * head-then-rest pair. The later tests cover what happens to components after parsing, namely
 * folding "..", spotting device names and matching a name against a list. A change to the parsing
 * rules therefore shows in the first tables, while a disagreement between entry points shows in
 * the comparison tests.
 */
#include "dos/dos_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {
namespace {

// A leading slash marks a host path, while a leading backslash is merely rooted. Drive letters
// come back in upper case but components keep their case. Empty and "." components vanish, yet
// ".." is kept, because folding it is left to apply_dot_dot.
TEST(DosPath, ParsesDriveRootAndComponents) {
  struct Case {
    const char* in;
    char drive;
    bool host;
    bool rooted;
    std::vector<std::string> parts;
  } cases[] = {
      {"C:\\BBS\\tavxh.dat", 'C', false, true, {"BBS", "tavxh.dat"}},
      {"c:/bbs/x", 'C', false, true, {"bbs", "x"}},
      {"C:FOO", 'C', false, false, {"FOO"}},
      {"C:", 'C', false, false, {}},
      {"\\tavxh.dat", 0, false, true, {"tavxh.dat"}},
      {"/srv/bbs\\main\\cnames", 0, true, true, {"srv", "bbs", "main", "cnames"}},
      {"LISTS\\.\\DIR1.LST   ", 0, false, false, {"LISTS", "DIR1.LST"}},
      {"C:\\BBS\\\\tavxh.dat", 'C', false, true, {"BBS", "tavxh.dat"}},
      {"C:\\A\\..\\..\\B", 'C', false, true, {"A", "..", "..", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::optional<DosPath> path = parse_dos_path(c.in);
    // ASSERT rather than EXPECT: the lines below dereference the optional, which is undefined when
    // it is empty.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(c.drive, path->drive);
    EXPECT_EQ(c.host, path->host);
    EXPECT_EQ(c.rooted, path->rooted);
    EXPECT_EQ(c.parts, path->parts);
  }
}

TEST(DosPath, ControlCharactersNameNoFile) {
  EXPECT_FALSE(parse_dos_path("C:\\LISTS\\DIR1.LST\n").has_value());
  // The explicit length of 6 carries the NUL and the B behind it; built from the bare literal, the
  // string would end at "C:\A" and parse.
  EXPECT_FALSE(parse_dos_path(std::string("C:\\A\0B", 6)).has_value());
  EXPECT_FALSE(parse_dos_path("C:\\A\tB").has_value());
  // No control character here: the text is refused because a digit stands where the drive letter
  // should.
  EXPECT_FALSE(parse_dos_path("1:\\X").has_value());
}

TEST(DosPath, TheProblemOfATextThatNamesNoFileSaysWhereItLies) {
  struct Case {
    // A view with its own length, since some rows hold a NUL. Columns count from 1: in "C:\A",
    // tab, "B" the tab has index 4 and is reported at column 5. Bytes 0x7F and 0x80 pass, so that
    // row's problem is the line feed at column 21.
    std::string_view text;
    std::string problem;
  } cases[] = {
      {"C:\\LISTS\\FILES.BBS", ""},
      {"", ""},
      {std::string_view("C:\\A\tB", 6), "it holds a control character (0x09) at column 5"},
      {std::string_view("\x1F", 1), "it holds a control character (0x1F) at column 1"},
      {std::string_view("C:\\LISTS\\FILES.BBS\x7F\x80\n", 21),
       "it holds a control character (0x0A) at column 21"},
      {std::string_view("C:\\A\0", 5), "it holds a control character (0x00) at column 5"},
      {"1:\\LISTS", "\"1:\" is not a drive letter (A: to Z:)"},
      {"::", "\"::\" is not a drive letter (A: to Z:)"},
      {"C:\\UP   ", ""},  // trailing blanks are no part of the path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(c.problem, dos_path_problem(c.text));
    // Ties the two functions together: a problem is described exactly when parsing fails. Empty
    // text has no problem and parses.
    EXPECT_EQ(c.problem.empty(), parse_dos_path(c.text).has_value());
    // Starts non-empty to show that the problem is appended, and that nothing is added when there
    // is none.
    std::string told = "C: ";
    append_dos_path_problem(c.text, &told);
    EXPECT_EQ("C: " + c.problem, told);
  }
}

TEST(DosPath, ViewsOfTheComponentsAreThoseOfTheCopy) {
  for (const char* in : {"C:\\BBS\\tavxh.dat", "C:FOO", "C:", "\\", "", "/srv//bbs\\.\\x",
                         "LISTS\\.\\DIR1.LST   ", "C:\\A\\..\\..\\B", "1:\\X", "C:\\A\tB", "   "}) {
    SCOPED_TRACE(in);
    const std::optional<DosPath> copy = parse_dos_path(in);
    DosPath head;
    std::vector<std::string> parts;
    const bool parsed =
        parse_dos_path(in, &head, [&parts](std::string_view part) { parts.emplace_back(part); });
    ASSERT_EQ(copy.has_value(), parsed);
    if (!parsed) {
      // A refused text must hand no component to the callback, so callers need not undo partial
      // work.
      EXPECT_TRUE(parts.empty());
      continue;
    }
    EXPECT_EQ(copy->drive, head.drive);
    EXPECT_EQ(copy->host, head.host);
    EXPECT_EQ(copy->rooted, head.rooted);
    // Components go to the callback alone; the head's own list stays empty.
    EXPECT_TRUE(head.parts.empty());
    EXPECT_EQ(copy->parts, parts);
  }
}

TEST(DosPath, TheHeadAloneIsTheHeadOfTheWholePath) {
  for (const char* in : {"C:\\BBS\\tavxh.dat", "c:/bbs", "C:FOO", "C:", "\\", "", "/srv//bbs",
                         "LISTS\\DIR1.LST   ", "1:\\X", "C:\\A\tB", "C:\\LISTS\n", "   "}) {
    SCOPED_TRACE(in);
    const std::optional<DosPath> whole = parse_dos_path(in);
    DosPath head;
    // "C:\LISTS" with a trailing line feed has a good head but must still fail, so the head parse
    // has to check the text to its end.
    ASSERT_EQ(whole.has_value(), parse_dos_path_head(in, &head));
    if (whole) {
      EXPECT_EQ(whole->drive, head.drive);
      EXPECT_EQ(whole->host, head.host);
      EXPECT_EQ(whole->rooted, head.rooted);
      EXPECT_TRUE(head.parts.empty());
    }
  }
}

TEST(DosPath, TheHeadTakenLeavesTheComponentsOfTheWholePath) {
  for (const char* in :
       {"C:\\BBS\\tavxh.dat", "c:/bbs//./x.", "C:FOO\\", "C:", "\\", "", "/srv//bbs", "..\\A",
        "LISTS\\DIR1.LST   ", "C:\\A B\\C ", "1:\\X", "C:\\A\tB", "C:\\LISTS\n", "   "}) {
    SCOPED_TRACE(in);
    const std::optional<DosPath> whole = parse_dos_path(in);
    DosPath head;
    // Passed in and out: the call strips the head from the view, leaving what for_each_dos_part
    // splits below.
    std::string_view rest = in;
    ASSERT_EQ(whole.has_value(), take_dos_path_head(&rest, &head));
    if (whole) {
      EXPECT_EQ(whole->drive, head.drive);
      EXPECT_EQ(whole->host, head.host);
      EXPECT_EQ(whole->rooted, head.rooted);
      EXPECT_TRUE(head.parts.empty());
      std::vector<std::string> parts;
      for_each_dos_part(rest, [&parts](std::string_view part) { parts.emplace_back(part); });
      EXPECT_EQ(whole->parts, parts);
    }
  }
}

TEST(DosPath, DotDotStepByStepIsTheWholeRule) {
  const std::vector<std::vector<std::string>> cases = {
      {"A", "..", "..", "B"}, {"..", "..", ".."}, {"A", "B", "..", "C"}, {"A", ".", "B"}, {}};
  for (const std::vector<std::string>& parts : cases) {
    // These views point into the strings of `parts`, which must outlive them.
    std::vector<std::string_view> views;
    for (const std::string& part : parts) {
      push_dot_dot(&views, part);
    }
    EXPECT_EQ(apply_dot_dot(parts), std::vector<std::string>(views.begin(), views.end()));
  }
}

TEST(DosPath, DotDotStopsAtDriveRoot) {
  // A is pushed, the first ".." removes it, the second finds nothing left to remove, and B
  // remains.
  EXPECT_EQ(std::vector<std::string>{"B"}, apply_dot_dot({"A", "..", "..", "B"}));
  EXPECT_EQ(std::vector<std::string>{}, apply_dot_dot({"..", "..", ".."}));
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ((std::vector<std::string>{"A", "C"}), apply_dot_dot({"A", "B", "..", "C"}));
}

// The name is judged by what precedes its first dot, less trailing blanks: "AUX.LST.BAK" is a
// device, while ".CON" has nothing before the dot and is not.
TEST(DosDeviceName, WindowsOpensTheseNamesAsDevicesInEveryFolder) {
  struct Case {
    const char* name;
    bool device;
    // Shown in the failure trace only, never compared.
    const char* why;
  };
  const Case cases[] = {
      {"CON", true, "the console"},
      {"con", true, "any case"},
      {"Nul.txt", true, "with an extension"},
      {"AUX.LST.BAK", true, "with more than one"},
      {"PRN", true, "the printer"},
      {"COM1", true, "a serial port"},
      {"com9.lst", true, "the last of them"},
      {"COM0", true, "reserved too"},
      {"LPT1", true, "a parallel port"},
      {"lpt9.dat", true, ""},
      {"COM\xFD", true, "a CP437 superscript two"},
      {"CONIN$", true, "the console's input"},
      {"conout$.txt", true, "its output"},
      {"NUL ", true, "trailing blanks are dropped"},
      {"CON .LST", true, "also before the extension"},
      {"AUX:", true, "a colon after the name"},
      {"CON.", true, "a dot and nothing after it"},
      {"CONFIG", false, "a longer name"},
      {"CONS.LST", false, ""},
      {"XCON", false, "a name that ends in one"},
      {"COM10", false, "two digits"},
      {"COM", false, "no digit"},
      {"LPTX", false, "no digit"},
      {".CON", false, "an extension alone"},
      {"NULL", false, ""},
      {"CLOCK$", false, "not a device on Windows"},
      {"", false, "empty"},
      {"DIR1.LST", false, "an ordinary listing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.why);
    EXPECT_EQ(c.device, is_dos_device_name(c.name));
  }
}

TEST(MatchName, PrefersTheExactNameThenAnyCase) {
  // The lower-case name comes first, so the "Dir1.Lst" lookup shows that byte order ('D' 0x44
  // before 'd' 0x64) decides, not list order.
  std::vector<std::string> names = {"dir1.lst", "DIR1.LST", "Other"};
  EXPECT_EQ("DIR1.LST", match_name(names, "DIR1.LST"));
  EXPECT_EQ("dir1.lst", match_name(names, "dir1.lst"));
  EXPECT_EQ("DIR1.LST", match_name(names, "Dir1.Lst"));  // smallest in byte order
  EXPECT_EQ("Other", match_name(names, "OTHER"));
  EXPECT_FALSE(match_name(names, "missing").has_value());
  // 0xE4 and 0xC4 differ by 0x20, just as ASCII letter pairs do, so folding by that bit alone
  // would wrongly match them.
  EXPECT_FALSE(match_name({"\xE4"}, "\xC4").has_value());  // no case folding above ASCII
}

}  // namespace
}  // namespace tav
