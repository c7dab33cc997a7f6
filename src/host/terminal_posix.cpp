#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "host/terminal.h"
#include "host/terminal_charset.h"

// Built against ncursesw (TAV_NCURSESW), a UTF-8 terminal shows every CP437
// character as itself; the narrow library can only send single bytes.
#if defined(TAV_NCURSESW)
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <term.h>  // last: it defines macros named after capabilities

namespace tav {
namespace {

// tputs writes through a callback without context; one terminal is open at a time.
std::FILE* g_tputs_out = nullptr;

int put_tty_char(int ch) { return std::putc(ch, g_tputs_out); }

// A string capability of the current terminfo entry, or nullopt when it has none.
std::optional<std::string> capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) {
    return std::nullopt;
  }
  return std::string(value);
}

// What a CP437 byte shows as when the terminal takes single bytes only.
chtype narrow_glyph(std::uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7F) {
    return ch;
  }
  switch (ch) {
    case 0x00:
    case 0xFF:
      return ' ';
    case 0xB3:
      return ACS_VLINE;
    case 0xC4:
      return ACS_HLINE;
    case 0xDA:
      return ACS_ULCORNER;
    case 0xBF:
      return ACS_URCORNER;
    case 0xC0:
      return ACS_LLCORNER;
    case 0xD9:
      return ACS_LRCORNER;
    case 0xC3:
      return ACS_LTEE;
    case 0xB4:
      return ACS_RTEE;
    case 0xC2:
      return ACS_TTEE;
    case 0xC1:
      return ACS_BTEE;
    case 0xC5:
      return ACS_PLUS;
    default:
      return '?';
  }
}

attr_t style_attrs(const TerminalStyle& style) {
  attr_t attrs = A_NORMAL;
  if (style.bold) {
    attrs |= A_BOLD;
  }
  if (style.blink) {
    attrs |= A_BLINK;
  }
  if (style.reverse) {
    attrs |= A_REVERSE;
  }
  return attrs;
}

class NcursesTerminal : public Terminal {
 public:
  NcursesTerminal(std::FILE* tty, SCREEN* screen, bool utf8, bool no_colour,
                  std::string cursor_back, std::optional<std::string> saved_ctype)
      : tty_(tty),
        screen_(screen),
        utf8_(utf8),
        restore_cursor_(std::move(cursor_back)),
        saved_ctype_(std::move(saved_ctype)) {
    if (!no_colour && has_colors()) {
      start_color();
      use_default_colors();
      colours_ = COLORS >= 16  ? ColourSupport::Sixteen
                 : COLORS >= 8 ? ColourSupport::Eight
                               : ColourSupport::None;
      max_pairs_ = COLOR_PAIRS < 256 ? COLOR_PAIRS : 256;  // chtype holds 8 bits of pair
    }
    leaveok(stdscr, FALSE);
    wnoutrefresh(stdscr);
    doupdate();  // the alternate screen starts blank
  }

  ~NcursesTerminal() override { restore(); }

  int rows() const override { return restored_ ? 0 : LINES; }
  int cols() const override { return restored_ ? 0 : COLS; }
  ColourSupport colours() const override { return colours_; }

  bool open_window(int top, int left, int bottom, int right) override {
    if (restored_) {
      return false;
    }
    close_window();
    if (top < 0 || left < 0 || bottom < top || right < left || bottom >= LINES || right >= COLS) {
      return false;
    }
    win_ = newwin(bottom - top + 1, right - left + 1, top, left);
    if (win_ == nullptr) {
      return false;
    }
    win_top_ = top;
    win_left_ = left;
    return true;
  }

  void put(int row, int col, std::uint8_t ch, std::uint8_t attr, CellRole role) override {
    if (win_ == nullptr || row < 0 || col < 0 || row > getmaxy(win_) - 1 ||
        col > getmaxx(win_) - 1) {
      return;
    }
    const TerminalStyle style = terminal_style(attr, colours_, role);
    const attr_t attrs = style_attrs(style);
    const short pair = pair_for(style);
#if defined(TAV_NCURSESW)
    if (utf8_) {
      wchar_t text[2] = {static_cast<wchar_t>(cp437_to_unicode(ch)), L'\0'};
      cchar_t cell;
      setcchar(&cell, text, attrs, pair, nullptr);
      mvwadd_wch(win_, row, col, &cell);  // ERR in the last cell: it is written all the same
      return;
    }
#endif
    mvwaddch(win_, row, col, narrow_glyph(ch) | attrs | COLOR_PAIR(pair));
  }

  void close_window() override {
    if (win_ != nullptr) {
      delwin(win_);
      win_ = nullptr;
      touchwin(stdscr);  // what lies under the window is drawn again
      stdscr_touched_ = true;
    }
  }

  void set_cursor(int row, int col) override {
    cursor_row_ = row;
    cursor_col_ = col;
  }

  void show_cursor() override {
    if (!restored_) {
      curs_set(1);
    }
  }

  void flush() override {
    if (restored_) {
      return;
    }
    const bool cursor_set =
        cursor_row_ >= 0 && cursor_row_ < LINES && cursor_col_ >= 0 && cursor_col_ < COLS;
    const bool cursor_in_window = cursor_set && win_ != nullptr && cursor_row_ >= win_top_ &&
                                  cursor_row_ < win_top_ + getmaxy(win_) &&
                                  cursor_col_ >= win_left_ &&
                                  cursor_col_ < win_left_ + getmaxx(win_);
    // The window refreshed last places the terminal's cursor.
    if (stdscr_touched_) {
      wnoutrefresh(stdscr);
      stdscr_touched_ = false;
    }
    if (win_ != nullptr) {
      if (cursor_in_window) {
        wmove(win_, cursor_row_ - win_top_, cursor_col_ - win_left_);
      }
      wnoutrefresh(win_);
    }
    if (cursor_set && !cursor_in_window) {
      wmove(stdscr, cursor_row_, cursor_col_);
      wnoutrefresh(stdscr);
    }
    doupdate();
  }

  void restore() override {
    if (restored_) {
      return;
    }
    restored_ = true;
    if (win_ != nullptr) {
      delwin(win_);
      win_ = nullptr;
    }
    curs_set(1);
    // endwin leaves the alternate screen, whose exit puts the cursor back, but then
    // sends a carriage return; the cursor saved at open is restored after it.
    endwin();
    if (!restore_cursor_.empty()) {
      g_tputs_out = tty_;
      tputs(restore_cursor_.c_str(), 1, put_tty_char);
    }
    std::fflush(tty_);
    delscreen(screen_);
    std::fclose(tty_);
    if (saved_ctype_) {
      std::setlocale(LC_CTYPE, saved_ctype_->c_str());
    }
  }

 private:
  short pair_for(const TerminalStyle& style) {
    if (colours_ == ColourSupport::None) {
      return 0;
    }
    const int key = (style.fg + 1) * 32 + (style.bg + 1);
    auto found = pairs_.find(key);
    if (found != pairs_.end()) {
      return found->second;
    }
    if (next_pair_ >= max_pairs_) {
      return 0;
    }
    const short pair = static_cast<short>(next_pair_++);
    init_pair(pair, static_cast<short>(style.fg), static_cast<short>(style.bg));
    pairs_.emplace(key, pair);
    return pair;
  }

  std::FILE* tty_;
  SCREEN* screen_;
  bool utf8_;
  std::string restore_cursor_;
  std::optional<std::string> saved_ctype_;  // LC_CTYPE to put back, when it was changed
  ColourSupport colours_ = ColourSupport::None;
  int max_pairs_ = 0;
  int next_pair_ = 1;
  std::map<int, short> pairs_;
  WINDOW* win_ = nullptr;
  int win_top_ = 0;
  int win_left_ = 0;
  int cursor_row_ = -1;
  int cursor_col_ = -1;
  bool stdscr_touched_ = false;
  bool restored_ = false;
};

// Switches LC_CTYPE to the UTF-8 locale that `env` names (C.UTF-8 when that one is
// not installed), for the wide library's output; nullopt when not changed. *utf8
// tells whether a UTF-8 locale is in force.
std::optional<std::string> select_ctype_locale(const Environment& env, bool* utf8) {
  *utf8 = false;
#if defined(TAV_NCURSESW)
  if (!locale_is_utf8(env)) {
    return std::nullopt;
  }
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  std::string saved = current != nullptr ? current : "C";
  const std::string wanted = ctype_locale_name(env);
  if (std::setlocale(LC_CTYPE, wanted.c_str()) != nullptr ||
      std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr) {
    *utf8 = true;
    return saved;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
#else
  (void)env;
#endif
  return std::nullopt;
}

}  // namespace

bool terminal_shows_unicode() {
#if defined(TAV_NCURSESW)
  return true;
#else
  return false;
#endif
}

std::unique_ptr<Terminal> Terminal::open(const Environment& env) {
  const std::optional<std::string> term = env.get("TERM");
  if (!term || term->empty() || *term == "dumb") {
    return nullptr;
  }
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  if (isatty(fd) == 0) {
    ::close(fd);
    return nullptr;
  }
  // Look at the terminal's description before anything is sent to it.
  int status = 0;
  if (setupterm(term->c_str(), fd, &status) != OK) {
    ::close(fd);
    return nullptr;
  }
  const bool usable = capability("cup") && capability("smcup") && capability("rmcup");
  const std::optional<std::string> sc_text = capability("sc");
  const std::optional<std::string> rc_text = capability("rc");
  std::FILE* tty = usable ? fdopen(fd, "r+") : nullptr;
  if (tty == nullptr) {
    del_curterm(cur_term);
    ::close(fd);
    return nullptr;
  }
  const bool keeps_cursor = sc_text && rc_text;
  if (keeps_cursor) {
    g_tputs_out = tty;
    tputs(sc_text->c_str(), 1, put_tty_char);
    std::fflush(tty);
  }
  del_curterm(cur_term);

  bool utf8 = false;
  std::optional<std::string> saved_ctype = select_ctype_locale(env, &utf8);
  SCREEN* screen = newterm(term->c_str(), tty, tty);
  if (screen == nullptr) {
    if (saved_ctype) {
      std::setlocale(LC_CTYPE, saved_ctype->c_str());
    }
    std::fclose(tty);
    return nullptr;
  }
  return std::make_unique<NcursesTerminal>(tty, screen, utf8, asks_for_no_colour(env),
                                           keeps_cursor ? *rc_text : std::string(),
                                           std::move(saved_ctype));
}

}  // namespace tav
