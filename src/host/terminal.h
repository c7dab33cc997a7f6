#pragma once

// The screen part of the text-window layer, on ncurses over the controlling
// terminal (/dev/tty, so that it shows when standard output is redirected).
//
// Opening it is the video set-up and the whole-screen save: the cursor is saved and
// the terminal switches to its alternate screen, so the screen under it, the cursor
// and the terminal's modes come back untouched at restore(). One rectangular window
// can be drawn over the screen; closing it shows again what lay under it. Cells are
// given as PC cells, a CP437 character in a PC attribute. Built against ncursesw
// (TAV_NCURSESW), a UTF-8 terminal shows every character as itself; otherwise
// printable ASCII and the single-line box characters (in the terminal's
// line-drawing set) show, and any other character as '?'. No byte of a text ever
// reaches the terminal as a control code.
//
// On Windows the terminal is the console of standard output. A second screen buffer
// stands for the alternate screen: it starts as a copy of the console's window, the
// window is drawn on it in the console's own 16 colours (a PC attribute is a console
// attribute; blink shows as a bright background) with every CP437 character as
// itself, and restore() shows the first buffer again, whose text and cursor were
// never touched.

#include <cstdint>
#include <memory>

#include "host/environment.h"
#include "host/terminal_style.h"

namespace tav {

// Whether this build shows every CP437 character as itself on a UTF-8 terminal
// (built against ncursesw); otherwise only ASCII and the box characters show. Always
// on Windows, where the console takes the characters as UTF-16.
bool terminal_shows_unicode();

// Whether the environment asks for no colour: NO_COLOR set and not empty. The
// window is then drawn as on a terminal without colours.
bool asks_for_no_colour(const Environment& env);

class Terminal {
 public:
  // nullptr when there is no usable terminal: no controlling terminal, TERM (read
  // from `env`) unset, empty, "dumb" or unknown, or a terminal without cursor
  // addressing or an alternate screen (its screen could not be given back). Nothing
  // is written to the terminal then. On Windows, where a console has no TERM: nullptr
  // when standard output is not a console or the second buffer cannot be made, and
  // for TERM=dumb, kept as a way to ask for no window.
  static std::unique_ptr<Terminal> open(const Environment& env);

  virtual ~Terminal() = default;  // an implementation restores in its destructor

  virtual int rows() const = 0;
  virtual int cols() const = 0;
  virtual ColourSupport colours() const = 0;

  // A window over the screen rows top..bottom and columns left..right, drawn blank;
  // false (and nothing drawn) when it does not fit on the screen. A window open
  // already is closed first.
  virtual bool open_window(int top, int left, int bottom, int right) = 0;
  // One cell of the window, relative to its top left corner; ignored outside it or
  // with no window open.
  virtual void put(int row, int col, std::uint8_t ch, std::uint8_t attr, CellRole role) = 0;
  virtual void close_window() = 0;
  // Moves the text cursor to a screen place at the next flush().
  virtual void set_cursor(int row, int col) = 0;
  virtual void show_cursor() = 0;
  // Sends what was drawn to the terminal.
  virtual void flush() = 0;

  // Gives the whole screen and the cursor back as they were at open and releases
  // the terminal; idempotent. Every other call does nothing afterwards.
  virtual void restore() = 0;
};

}  // namespace tav
