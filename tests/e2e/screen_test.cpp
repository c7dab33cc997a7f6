// tavindex on a real terminal: each run goes inside its own tmux server, whose pane
// is read back with its colours. The sort is held back by a stand-in sortf until the
// test has read the window, and one listing is a named pipe that the test feeds, so
// that the scan can be caught between two entries.

// tmux and a pseudo-terminal: POSIX hosts only (the Windows console has
// tests of its own).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/host_fixture.h"
#include "find/find_fixture.h"
#include "host/terminal.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;

std::string find_tmux() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/tmux").c_str(), X_OK) == 0) {
      return dir + "/tmux";
    }
  }
  return "";
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char ch : text) {
    if (ch == '\'') {
      quoted += "'\\''";
    } else {
      quoted += ch;
    }
  }
  return quoted + "'";
}

// Waits until `done` holds, at most `limit`.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One character cell as tmux shows it: the character (UTF-8) and its look.
struct ScreenCell {
  std::string ch = " ";
  int fg = -1;  // -1 default, 0-7, 8-15 bright, 16-255
  int bg = -1;
  bool bold = false;
  bool reverse = false;
};

// The pane's capture with escape sequences (tmux capture-pane -p -e), cell by cell.
// tmux sends each change of colour or attribute once, carried over from line to line,
// and wraps cells of the line-drawing set in SO ... SI.
class Screen {
 public:
  explicit Screen(const std::string& capture) {
    rows_.assign(kScreenRows, std::vector<ScreenCell>(kScreenCols));
    ScreenCell look;
    bool line_drawing = false;
    int row = 0;
    int col = 0;
    for (std::size_t i = 0; i < capture.size() && row < kScreenRows;) {
      const unsigned char byte = static_cast<unsigned char>(capture[i]);
      if (byte == '\n') {
        ++row;
        col = 0;
        ++i;
      } else if (byte == 0x0E || byte == 0x0F) {
        line_drawing = byte == 0x0E;
        ++i;
      } else if (byte == 0x1B && i + 1 < capture.size() && capture[i + 1] == '[') {
        const std::size_t end = capture.find('m', i);
        apply_sgr(capture.substr(i + 2, end - i - 2), &look);
        i = end + 1;
      } else {
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        ScreenCell cell = look;
        cell.ch = capture.substr(i, length);
        if (line_drawing) {
          cell.ch = line_character(cell.ch);
        }
        if (col < kScreenCols) {
          rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = cell;
        }
        ++col;
        i += length;
      }
    }
  }

  const ScreenCell& at(int row, int col) const {
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  }
  std::string text(int row, int col, int count) const {
    std::string out;
    for (int c = col; c < col + count; ++c) {
      out += at(row, c).ch;
    }
    return out;
  }

 private:
  static void apply_sgr(const std::string& params, ScreenCell* look) {
    std::vector<int> codes;
    std::stringstream in(params);
    std::string code;
    while (std::getline(in, code, ';')) {
      codes.push_back(code.empty() ? 0 : std::stoi(code));
    }
    if (codes.empty()) {
      codes.push_back(0);
    }
    for (std::size_t k = 0; k < codes.size(); ++k) {
      const int c = codes[k];
      if (c == 0) {
        *look = ScreenCell{};
      } else if (c == 1) {
        look->bold = true;
      } else if (c == 22) {
        look->bold = false;
      } else if (c == 7) {
        look->reverse = true;
      } else if (c == 27) {
        look->reverse = false;
      } else if (c >= 30 && c <= 37) {
        look->fg = c - 30;
      } else if (c == 39) {
        look->fg = -1;
      } else if (c >= 40 && c <= 47) {
        look->bg = c - 40;
      } else if (c == 49) {
        look->bg = -1;
      } else if (c >= 90 && c <= 97) {
        look->fg = c - 90 + 8;
      } else if (c >= 100 && c <= 107) {
        look->bg = c - 100 + 8;
      } else if ((c == 38 || c == 48) && k + 2 < codes.size() && codes[k + 1] == 5) {
        (c == 38 ? look->fg : look->bg) = codes[k + 2];
        k += 2;
      }
    }
  }

  // The VT100 line-drawing set's letters as the lines they draw.
  static std::string line_character(const std::string& ch) {
    static const std::map<std::string, std::string> kLines = {{"l", "┌"}, {"q", "─"}, {"k", "┐"},
                                                              {"x", "│"}, {"m", "└"}, {"j", "┘"}};
    auto found = kLines.find(ch);
    return found != kLines.end() ? found->second : "<" + ch + ">";
  }

  std::vector<std::vector<ScreenCell>> rows_;
};

// A PC colour of the window as the terminal shows it: colour and brightness.
struct Shade {
  int ansi;
  bool bright;
};

Shade foreground(const ScreenCell& cell) {
  if (cell.fg >= 8 && cell.fg < 16) {
    return {cell.fg - 8, true};
  }
  return {cell.fg, cell.bold};
}

// A tmux server of its own with one 80x25 pane that runs `script`.
class Tmux {
 public:
  Tmux(const std::string& tmux, const TempDir& dir, const std::string& script)
      : tmux_(tmux), socket_(dir / ("tmux" + std::to_string(++servers_) + ".sock")) {
    write_file(dir / "tmux.conf", "set -g status off\n");
    write_file(dir / "pane.sh", script);
    started_ =
        command({"-f", dir / "tmux.conf", "new-session", "-d", "-x", std::to_string(kScreenCols),
                 "-y", std::to_string(kScreenRows), "sh", dir / "pane.sh"})
            .exit_code == 0;
  }
  ~Tmux() { command({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool started() const { return started_; }
  std::string capture() const { return command({"capture-pane", "-p", "-e"}).out; }
  void send_keys(const std::string& keys) const { command({"send-keys", keys}); }
  std::string cursor() const {
    return command({"display-message", "-p", "#{cursor_x},#{cursor_y}"}).out;
  }

 private:
  RunResult command(std::vector<std::string> args) const {
    RunRequest run;
    run.program = tmux_;
    run.args = {"-u", "-S", socket_};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env = {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"TERM", "xterm"}};
    return run_program(run);
  }

  static inline int servers_ = 0;  // each server has a socket of its own
  std::string tmux_;
  std::string socket_;
  bool started_ = false;
};

// A tavxh.dat line: listing, files directory, description.
std::string list_line(const std::string& listing) {
  return listing + std::string(29 - listing.size(), ' ') + "D:\\FILES\\" + std::string(20, ' ') +
         "Files\n";
}

struct ScreenRun : ::testing::Test {
  HostFixture host;
  std::string tmux = find_tmux();

  void SetUp() override {
    if (tmux.empty()) {
      GTEST_SKIP() << "tmux is not installed";
    }
    host.put("LISTS/DIR1", dos("GAMES.ZIP    1234  01-01-94  Some games\n"
                               "             more about them\n"
                               "TOOLS.ARC    5678  02-02-94  Some tools\n"));
    // The stand-in sort says that it has started and waits for the test (its PATH
    // holds only itself).
    const std::string sleep = access("/bin/sleep", X_OK) == 0 ? "/bin/sleep" : "/usr/bin/sleep";
    host.use_fake_sortf(": > " + shell_quote(host.dir() / "SORTING") + "\n" + "i=0; while [ ! -f " +
                        shell_quote(host.dir() / "GATE") + " ] && [ $i -lt 600 ]; do " + sleep +
                        " 0.05; i=$((i+1)); done\n" + "exec " + shell_quote(bin_path("sortf")) +
                        " \"$@\"");
  }

  // The pane prints marker lines, some in colour and some under the window's place,
  // leaves the cursor in the middle of a line, waits for GO, then runs tavindex with
  // `term` and `lang` (unset when nullopt) and its output to files.
  std::string pane_script(std::optional<std::string> term, std::optional<std::string> lang) {
    std::map<std::string, std::string> env = host.env;
    if (term) {
      env["TERM"] = *term;
    }
    if (lang) {
      env["LANG"] = *lang;
    }
    std::string command = "env -i";
    for (const auto& [name, value] : env) {
      command += " " + shell_quote(name + "=" + value);
    }
    command += " " + shell_quote(bin_path("tavindex")) + " /F";
    const std::string d = host.dir().path() + "/";
    std::string script;
    script += "trap : INT\n";  // a Ctrl-C is for tavindex; the pane's shell goes on
    script += "printf 'first marker line\\n'\n";
    script += "printf '\\033[1;32mgreen bold marker\\033[0m plain again\\n'\n";
    for (int row = 2; row < 7; ++row) {
      script += "printf '%079d\\n' " + std::to_string(row) + "\n";  // under the window
    }
    script += "printf '\\033[44mblue\\033[0m and the cursor stays here: '\n";
    script += ": > " + shell_quote(d + "READY") + "\n";
    script += "while [ ! -f " + shell_quote(d + "GO") + " ]; do sleep 0.05; done\n";
    script += "cd " + shell_quote(host.c("BBS")) + "\n";
    script += command + " > " + shell_quote(d + "OUT") + " 2> " + shell_quote(d + "ERR") + "\n";
    script += "echo $? > " + shell_quote(d + "RC.tmp") + "\n";
    script += "mv " + shell_quote(d + "RC.tmp") + " " + shell_quote(d + "RC") + "\n";
    script += "exec sleep 600\n";
    return script;
  }

  bool exists(const std::string& name) const { return file_exists(host.dir() / name); }

  // Listing 0 is scanned at once; listing 1 is a pipe that the test writes. Its
  // name holds a CP437 letter: 0x99 is an O with diaeresis.
  std::string held_listing() {
    const std::string hold = host.c("LISTS/H\x99LD");
    EXPECT_EQ(0, mkfifo(hold.c_str(), 0644));
    host.put("BBS/tavxh.dat", dos(list_line("C:\\LISTS\\DIR1") + list_line("C:\\LISTS\\H\x99LD")));
    return hold;
  }

  // Once the scan has opened the pipe, writes two entries into it, the second well
  // after the first so that it is drawn at once, and waits until it shows. The
  // pipe's descriptor, or -1; *capture is the pane then.
  int feed_held_listing(const Tmux& pane, const std::string& hold, std::string* capture) {
    int fd = -1;
    if (!wait_for([&] {
          fd = ::open(hold.c_str(), O_WRONLY | O_NONBLOCK);
          return fd >= 0;
        })) {
      ADD_FAILURE() << "the scan never opened the held listing\n" << pane.capture();
      return -1;
    }
    const std::string first = dos("NEWS.TXT      99  03-03-94  News\n");
    const std::string second = dos("ZIPPER.EXE   100  04-04-94  A packer\n");
    EXPECT_EQ(static_cast<ssize_t>(first.size()), ::write(fd, first.data(), first.size()));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(static_cast<ssize_t>(second.size()), ::write(fd, second.data(), second.size()));
    if (!wait_for([&] {
          *capture = pane.capture();
          return Screen(*capture).text(4, 55, 6) == "ZIPPER";
        })) {
      ADD_FAILURE() << "the second entry never showed\n" << *capture;
    }
    return fd;
  }
  void touch(const std::string& name) const { write_file(host.dir() / name, ""); }

  // The screen and cursor before the run, after the markers.
  struct Before {
    std::string capture;
    std::string cursor;
  };
  Before wait_until_ready(const Tmux& pane) const {
    EXPECT_TRUE(pane.started());
    EXPECT_TRUE(wait_for([&] { return exists("READY"); }));
    // tmux may still be drawing the markers: take the screen once it holds still.
    std::string capture = pane.capture();
    wait_for([&] {
      std::this_thread::sleep_for(100ms);
      std::string again = pane.capture();
      bool still = again == capture;
      capture = std::move(again);
      return still;
    });
    return Before{capture, pane.cursor()};
  }

  // The screen and the cursor as they were before the run; they come back within
  // moments on a loaded machine too.
  static void expect_screen_back(const Tmux& pane, const Before& before) {
    wait_for([&] { return before.capture == pane.capture() && before.cursor == pane.cursor(); },
             5s);
    EXPECT_EQ(before.capture, pane.capture());
    EXPECT_EQ(before.cursor, pane.cursor());
  }

  // Lets the sort go, waits for the run's end and checks that the screen and the
  // cursor are as they were and that no escape sequence went to the output.
  // `window_shown`: the run drew its window, so it ends without its summary
  // line; otherwise the summary is the one line on standard error.
  void finish_and_check(const Tmux& pane, const Before& before, bool window_shown = true) {
    touch("GATE");
    ASSERT_TRUE(wait_for([&] { return exists("RC"); }, 30s)) << pane.capture();
    EXPECT_EQ("0\n", read_file(host.dir() / "RC").value_or("?"));
    expect_screen_back(pane, before);
    const std::string out = read_file(host.dir() / "OUT").value_or("?");
    const std::string err = read_file(host.dir() / "ERR").value_or("?");
    EXPECT_EQ(std::string::npos, out.find('\x1b')) << out;
    EXPECT_EQ(std::string::npos, err.find('\x1b')) << err;
    EXPECT_EQ("", out);
    if (window_shown) {
      EXPECT_EQ("", err);
    } else {
      EXPECT_TRUE(err.starts_with("tavindex: indexed 2 entries from 1 listing in ")) << err;
      EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    }
    EXPECT_EQ(std::string::npos, before.capture.find("Indexing"));
  }
};

// Every border cell of the window in place, as lines.
void expect_border(const Screen& screen) {
  EXPECT_EQ(
      "┌" +
          [] {
            std::string s;
            for (int i = 0; i < 27; ++i) s += "─";
            return s;
          }() +
          "┐",
      screen.text(0, 51, 29));
  for (int row = 1; row <= 4; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ("│", screen.at(row, 51).ch);
    EXPECT_EQ("│", screen.at(row, 79).ch);
  }
  EXPECT_EQ("└", screen.at(5, 51).ch);
  EXPECT_EQ("─", screen.at(5, 65).ch);
  EXPECT_EQ("┘", screen.at(5, 79).ch);
}

using LookCheck = std::function<bool(const ScreenCell&)>;

std::string describe(const ScreenCell& cell) {
  return "fg " + std::to_string(cell.fg) + " bg " + std::to_string(cell.bg) +
         (cell.bold ? " bold" : "") + (cell.reverse ? " reverse" : "");
}

// Every cell of the window looks as `border` or `interior` wants it.
void expect_window_looks(const Screen& screen, const LookCheck& border, const LookCheck& interior) {
  int wrong = 0;
  std::string first;
  for (int row = 0; row <= 5; ++row) {
    for (int col = 51; col <= 79; ++col) {
      const bool on_border = row == 0 || row == 5 || col == 51 || col == 79;
      const ScreenCell& cell = screen.at(row, col);
      if (!(on_border ? border : interior)(cell)) {
        if (wrong++ == 0) {
          first = std::to_string(row) + "," + std::to_string(col) + ": " + describe(cell);
        }
      }
    }
  }
  EXPECT_EQ(0, wrong) << "the first at screen " << first;
}

bool light_cyan_on_blue(const ScreenCell& cell) {
  const Shade fg = foreground(cell);
  return fg.ansi == 6 && fg.bright && cell.bg == 4;
}

bool bright_white_on_brown(const ScreenCell& cell) {
  const Shade fg = foreground(cell);
  return fg.ansi == 7 && fg.bright && cell.bg == 3;
}

TEST_F(ScreenRun, TheWindowShowsEachTextInPlaceAndTheScreenComesBack) {
  const std::string hold = held_listing();
  Tmux pane(tmux, host.dir(), pane_script("tmux-256color", "C.UTF-8"));
  const Before before = wait_until_ready(pane);
  touch("GO");

  std::string capture;
  const int fd = feed_held_listing(pane, hold, &capture);
  ASSERT_GE(fd, 0);
  {
    const Screen screen(capture);
    expect_border(screen);
    expect_window_looks(screen, light_cyan_on_blue, bright_white_on_brown);
    EXPECT_EQ(std::string(10, ' ') + "Indexing..." + std::string(6, ' '), screen.text(1, 52, 27));
    EXPECT_EQ(std::string(27, ' '), screen.text(2, 52, 27));
    const std::string held_name = terminal_shows_unicode() ? "H\u00d6LD" : "H?LD";
    EXPECT_EQ("Ref: C:\\LISTS\\" + held_name + std::string(9, ' '), screen.text(3, 52, 27));
    // The name at 4,55, listing number 1 at 4,67, the fourth entry of the run at 4,72.
    EXPECT_EQ("   ZIPPER      1    4      ", screen.text(4, 52, 27));
    EXPECT_EQ("73,4\n", pane.cursor());  // right after the count
  }
  ::close(fd);

  ASSERT_TRUE(wait_for([&] { return exists("SORTING"); })) << pane.capture();
  const Screen sorting(pane.capture());
  expect_border(sorting);
  expect_window_looks(sorting, light_cyan_on_blue, bright_white_on_brown);
  EXPECT_EQ(std::string(27, ' '), sorting.text(1, 52, 27));
  EXPECT_EQ("   Sorting..." + std::string(14, ' '), sorting.text(2, 52, 27));
  EXPECT_EQ(std::string(27, ' '), sorting.text(3, 52, 27));
  EXPECT_EQ(std::string(27, ' '), sorting.text(4, 52, 27));
  EXPECT_EQ("65,2\n", pane.cursor());  // the text cursor right after "Sorting..."

  finish_and_check(pane, before);
  EXPECT_EQ(4u * 13u, read_file(host.c("BBS/xh.xdb")).value_or("").size());
}

TEST_F(ScreenRun, AnInterruptedRunGivesTheScreenBackAndEndsByItsSignal) {
  const std::string hold = held_listing();
  Tmux pane(tmux, host.dir(), pane_script("tmux-256color", "C.UTF-8"));
  const Before before = wait_until_ready(pane);
  touch("GO");
  std::string capture;
  const int fd = feed_held_listing(pane, hold, &capture);
  ASSERT_GE(fd, 0);
  pane.send_keys("C-c");
  std::this_thread::sleep_for(200ms);
  ::close(fd);  // the scan, waiting for the rest of the listing, sees its end

  ASSERT_TRUE(wait_for([&] { return exists("RC"); }, 30s)) << pane.capture();
  EXPECT_EQ("130\n", read_file(host.dir() / "RC").value_or("?"));  // 128 + SIGINT
  EXPECT_FALSE(exists("SORTING"));
  expect_screen_back(pane, before);
  EXPECT_EQ(std::string::npos, read_file(host.dir() / "OUT").value_or("").find('\x1b'));
}

TEST_F(ScreenRun, EachKindOfTerminalShowsTheWindowInItsWay) {
  const struct {
    const char* term;
    const char* lang;
    LookCheck border;
    LookCheck interior;
    bool no_color = false;  // NO_COLOR set
  } cases[] = {
      // Bright colours as bold on a terminal of 8 colours.
      {"screen", "C.UTF-8",
       [](const ScreenCell& cell) { return cell.fg == 6 && cell.bold && cell.bg == 4; },
       [](const ScreenCell& cell) { return cell.fg == 7 && cell.bold && cell.bg == 3; }},
      // Without colour: the border bright on the default background, the interior
      // in reverse video; without UTF-8 the border in the line-drawing set.
      {"xterm-mono", "C",
       [](const ScreenCell& cell) {
         return cell.bold && !cell.reverse && cell.fg == -1 && cell.bg == -1;
       },
       [](const ScreenCell& cell) {
         return cell.reverse && !cell.bold && cell.fg == -1 && cell.bg == -1;
       }},
      // A terminal with colours, asked for none: as the one without.
      {"screen", "C.UTF-8",
       [](const ScreenCell& cell) {
         return cell.bold && !cell.reverse && cell.fg == -1 && cell.bg == -1;
       },
       [](const ScreenCell& cell) {
         return cell.reverse && !cell.bold && cell.fg == -1 && cell.bg == -1;
       },
       true},
  };
  host.put("BBS/tavxh.dat", dos(list_line("C:\\LISTS\\DIR1")));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + (c.no_color ? " with NO_COLOR" : ""));
    if (c.no_color) {
      host.env["NO_COLOR"] = "1";
    } else {
      host.env.erase("NO_COLOR");
    }
    std::remove((host.dir() / "SORTING").c_str());
    std::remove((host.dir() / "GATE").c_str());
    std::remove((host.dir() / "GO").c_str());
    std::remove((host.dir() / "READY").c_str());
    std::remove((host.dir() / "RC").c_str());
    Tmux pane(tmux, host.dir(), pane_script(c.term, c.lang));
    const Before before = wait_until_ready(pane);
    touch("GO");
    ASSERT_TRUE(wait_for([&] { return exists("SORTING"); })) << pane.capture();
    const Screen screen(pane.capture());
    expect_border(screen);
    expect_window_looks(screen, c.border, c.interior);
    EXPECT_EQ("   Sorting..." + std::string(14, ' '), screen.text(2, 52, 27));
    EXPECT_EQ("65,2\n", pane.cursor());
    finish_and_check(pane, before);
  }
}

TEST_F(ScreenRun, WithoutAUsableTerminalTheRunShowsNothingAndSendsNoEscapes) {
  const struct {
    const char* why;
    std::optional<std::string> term;
  } cases[] = {
      {"TERM unset", std::nullopt},
      {"TERM empty", ""},
      {"a dumb terminal", "dumb"},
      {"an unknown terminal", "no-such-terminal"},
      {"no alternate screen to give the screen back from", "vt100"},
  };
  host.put("BBS/tavxh.dat", dos(list_line("C:\\LISTS\\DIR1")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::remove((host.dir() / "SORTING").c_str());
    std::remove((host.dir() / "GATE").c_str());
    std::remove((host.dir() / "GO").c_str());
    std::remove((host.dir() / "READY").c_str());
    std::remove((host.dir() / "RC").c_str());
    Tmux pane(tmux, host.dir(), pane_script(c.term, "C.UTF-8"));
    const Before before = wait_until_ready(pane);
    touch("GO");
    ASSERT_TRUE(wait_for([&] { return exists("SORTING"); })) << pane.capture();
    // Mid-run, while the sort waits: nothing was drawn.
    EXPECT_EQ(before.capture, pane.capture());
    EXPECT_EQ(before.cursor, pane.cursor());
    finish_and_check(pane, before, /*window_shown=*/false);
  }
}

// tavfind's matches on the terminal: an uploader's escapes in a description
// (a screen clear, a colour) show as the PC screen's characters for their
// bytes, and do nothing.
TEST_F(ScreenRun, TavfindShowsAnUploadersEscapesAsThePcScreensCharacters) {
  host.put("BBS/tavxh.dat", dos(list_line("C:\\LISTS\\DIR1")));
  host.put("LISTS/DIR1", dos("EVIL.ZIP    1234  01-01-94  \x1b[2J\x1b[31m\x8e\n"));
  host.put("BBS/xh.xdb", index_bytes({{"EVIL", 0, 0}}));
  std::map<std::string, std::string> env = host.env;
  env["TERM"] = "tmux-256color";
  env["LANG"] = "C.UTF-8";
  std::string command = "env -i";
  for (const auto& [name, value] : env) {
    command += " " + shell_quote(name + "=" + value);
  }
  const std::string d = host.dir().path() + "/";
  const std::string script =
      "printf 'marker before\\n'\n"
      "cd " +
      shell_quote(host.c("BBS")) + "\n" + command + " " + shell_quote(bin_path("tavfind")) +
      " EVIL.ZIP\n"
      "echo $? > " +
      shell_quote(d + "RC.tmp") +
      "\n"
      "mv " +
      shell_quote(d + "RC.tmp") + " " + shell_quote(d + "RC") +
      "\n"
      "exec sleep 600\n";
  Tmux pane(tmux, host.dir(), script);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(wait_for([&] { return exists("RC"); }, 30s)) << pane.capture();
  EXPECT_EQ(read_file(host.dir() / "RC"), "0\n");
  const std::string screen = pane.capture();
  EXPECT_EQ(screen.rfind("marker before\n", 0), 0u) << screen;
  EXPECT_NE(screen.find("EVIL.ZIP    1234  01-01-94  \u2190[2J\u2190[31m\u00C4\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("\x1b[31m"), std::string::npos) << screen;
}

}  // namespace
}  // namespace tav::test
