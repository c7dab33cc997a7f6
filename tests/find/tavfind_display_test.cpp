// What tavfind's streams show of the host's bytes: an uploader's description
// with terminal escapes (a window title, a screen clear, colours) reaches a
// terminal only as the characters the PC screen shows for those bytes, and a
// file or a pipe gets the bytes as they are. Also what the Windows console is
// given, and output that cannot be written.

#include <gtest/gtest.h>

#include <cerrno>
#include <streambuf>

#include "dos/io_error.h"
#include "find/display_text.h"
#include "find/find_fixture.h"
#include "find/find_in_memory.h"
#include "host/std_stream.h"

namespace tav::test {
namespace {

// A description with a window title (ESC ] 0 ; ... BEL), a screen clear, a
// colour, a tab, a CP437 letter and DEL.
const std::string kPayload = "\x1b]0;owned\x07 \x1b[2J\x1b[31mred\x1b[0m\t\x8e\x7f";
const std::string kEntry = "EVIL.ZIP        30012  03-03-94  " + kPayload;
// The files directory of the listing holds an escape too.
const std::string kFilesDir = "D:\\\x1b[5mFILES\\";

class TavFindDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string listing = dos("                    Uploads\n" + kEntry + "\n");
    find_.put("BBS/tavxh.dat", dos(dir_line("C:\\LISTS\\A.LST", kFilesDir, "A") + "\n"));
    find_.put("LISTS/A.LST", listing);
    find_.put("BBS/xh.xdb", index_bytes({{"EVIL", 0, line_position(listing, "EVIL.ZIP")},
                                         {"\x1b[2J\x1b]0;", 0, 0}}));
  }

  FindInMemory find_;
};

TEST_F(TavFindDisplay, EscapesReachATerminalOnlyAsTheCharactersTheyShow) {
  struct Case {
    const char* what;
    ShownAs shown;
    std::string files_dir;
    std::string payload;
  } cases[] = {
      {"a file or a pipe: the bytes as they are", ShownAs::Bytes, kFilesDir, kPayload},
      {"a UTF-8 terminal: the PC screen's characters", ShownAs::Glyphs, "D:\\\u2190[5mFILES\\",
       "\u2190]0;owned\u2022 \u2190[2J\u2190[31mred\u2190[0m\u25CB\u00C4\u2302"},
      {"another terminal: control bytes as cat -v shows them", ShownAs::Escaped, "D:\\^[[5mFILES\\",
       "^[]0;owned^G ^[[2J^[[31mred^[[0m^IM-^N^?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FindOutcome found = find_.find({"EVIL.ZIP"}, c.shown);
    EXPECT_EQ(found.exit, FindExit::Found) << found.err;
    EXPECT_EQ(found.out, "0\tC:\\LISTS\\A.LST\t" + c.files_dir +
                             "\tEVIL.ZIP        30012  03-03-94  " + c.payload + "\n");
  }
}

TEST_F(TavFindDisplay, AMessageOnATerminalShowsANameFromTheIndexWithoutItsEscapes) {
  // The second record's name is no line of the listing: it is reported as gone.
  const std::string tail =
      " (listing 0, offset 0) is gone: the listing has changed since the "
      "index was built\n";
  const FindOutcome raw = find_.find({"*"}, ShownAs::Bytes, ShownAs::Bytes);
  EXPECT_EQ(raw.err, "tavfind: C:\\LISTS\\A.LST: the entry \x1b[2J\x1b]0;" + tail);
  const FindOutcome shown = find_.find({"*"}, ShownAs::Bytes, ShownAs::Escaped);
  EXPECT_EQ(shown.err, "tavfind: C:\\LISTS\\A.LST: the entry ^[[2J^[]0;" + tail);
  // Standard output, a file here, keeps its bytes.
  EXPECT_EQ(shown.out, raw.out);
  EXPECT_NE(shown.out.find(kPayload), std::string::npos);
}

TEST_F(TavFindDisplay, JsonOnATerminalEscapesDelAndOnANonUtf8OneEveryOtherCharacter) {
  const FindOutcome file = find_.find({"--json", "EVIL.ZIP"}, ShownAs::Bytes);
  const std::string line = "\"line\":\"EVIL.ZIP        30012  03-03-94  ";
  EXPECT_NE(file.out.find(line + "\\u001b]0;owned\\u0007 \\u001b[2J\\u001b[31mred\\u001b[0m\\t"
                                 "\u00C4\x7F\"}"),
            std::string::npos)
      << file.out;
  const FindOutcome utf8 = find_.find({"--json", "EVIL.ZIP"}, ShownAs::Glyphs);
  EXPECT_NE(utf8.out.find("\\t\u00C4\\u007f\"}"), std::string::npos) << utf8.out;
  const FindOutcome other = find_.find({"--json", "EVIL.ZIP"}, ShownAs::Escaped);
  EXPECT_NE(other.out.find("\\t\\u00c4\\u007f\"}"), std::string::npos) << other.out;
  for (const FindOutcome* shown : {&utf8, &other}) {
    for (char c : shown->out) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F && (shown == &utf8 || byte < 0x80)))
          << static_cast<int>(byte);
    }
  }
}

TEST(TavFindStreams, AStreamShowsTheHostsBytesByWhatItIsAndTheLocale) {
  struct Case {
    const char* what;
    StreamDevice device;
    const char* lang;
    ShownAs shown;
  } cases[] = {
      {"a file or a pipe, whatever the locale", StreamDevice::File, "C.UTF-8", ShownAs::Bytes},
      {"a UTF-8 terminal", StreamDevice::Terminal, "en_US.utf8", ShownAs::Glyphs},
      {"a terminal of another character set", StreamDevice::Terminal, "de_DE.ISO-8859-1",
       ShownAs::Escaped},
      {"a terminal without a locale", StreamDevice::Terminal, "", ShownAs::Escaped},
      {"the Windows console, whatever the locale", StreamDevice::Console, "", ShownAs::Glyphs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Environment env;
    env.set("LANG", c.lang);
    EXPECT_EQ(shown_on(c.device, env), c.shown);
  }
}

// What the console is given: the text that tavfind shows (the UTF-8 of the PC
// screen's characters) as UTF-16, a character cut between two writes whole.
TEST(ConsoleText, TheConsoleIsGivenTheCharactersOfThePcScreen) {
  std::string shown;
  append_shown("\x1b[2J \x8e\xdb\x7f\xb0", ShownAs::Glyphs, &shown);
  std::size_t used = 0;
  EXPECT_EQ(console_units(shown + "\t\n", &used), u"\u2190[2J \u00C4\u2588\u2302\u2591\t\n");
  EXPECT_EQ(used, shown.size() + 2);

  const std::string u_umlaut = "\xC3\x9C";  // U+00DC, the CP437 byte 0x9A
  EXPECT_EQ(console_units("A" + u_umlaut.substr(0, 1), &used), u"A");
  EXPECT_EQ(used, 1u);  // the rest of the character comes with the next write
  EXPECT_EQ(console_units(u_umlaut, &used), u"\u00DC");
  EXPECT_EQ(used, 2u);

  struct Case {
    const char* what;
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"a byte that begins no character", "\x80Z", u"\uFFFDZ"},
      {"a lead byte without its rest", "\xC3Z", u"\uFFFDZ"},
      {"an overlong form", "\xE0\x80\x80Z", u"\uFFFDZ"},
      {"a surrogate", "\xED\xA0\x80Z", u"\uFFFDZ"},
      {"a character beyond the plane", "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(console_units(c.bytes, &used), c.units);
    EXPECT_EQ(used, c.bytes.size());
  }
}

// A stream that takes `room` bytes, then fails as a full disk does.
class FullDisk : public std::streambuf {
 public:
  explicit FullDisk(std::size_t room) : room_(room) {}
  std::string taken;

 protected:
  int overflow(int ch) override {
    if (ch == traits_type::eof()) {
      return traits_type::not_eof(ch);
    }
    if (taken.size() == room_) {
      return traits_type::eof();
    }
    taken.push_back(static_cast<char>(ch));
    return ch;
  }

 private:
  std::size_t room_;
};

TEST_F(TavFindDisplay, OutputThatCannotBeWrittenFailsTheRunAndSaysWhy) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int errnum;
    std::string message;
  } cases[] = {
      {"matches on a full disk", {"EVIL*"}, ENOSPC, "tavfind: standard output: "},
      {"the count", {"--count", "EVIL*"}, EIO, "tavfind: standard output: "},
      {"the help", {"--help"}, ENOSPC, "tavfind: standard output: "},
      {"a reason that is not known", {"EVIL.ZIP"}, 0, "tavfind: standard output could not be "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FullDisk full(1);
    std::ostream out(&full);
    std::ostringstream err;
    FindStreams streams(out, err);
    const int errnum = c.errnum;
    streams.out_error = [errnum] { return errnum; };
    EXPECT_EQ(run_tavfind(c.args, find_.env, find_.host.fs(), streams), FindExit::Failed);
    EXPECT_EQ(err.str().rfind(c.message, 0), 0u) << err.str();
    if (errnum != 0) {
      EXPECT_NE(err.str().find(error_text(errnum)), std::string::npos) << err.str();
    }
    EXPECT_EQ(full.taken.size(), 1u);
  }
}

}  // namespace
}  // namespace tav::test
