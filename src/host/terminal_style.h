#pragma once

// How a PC text attribute shows on a terminal. The attribute is one byte: bits 0-3
// the foreground colour (bit 3 bright), bits 4-6 the background colour, bit 7 blink.
// PC colours count black, blue, green, cyan, red, magenta, brown, light grey; ANSI
// colours count black, red, green, yellow, blue, magenta, cyan, white, so blue, cyan
// and brown (1, 3, 6) become ANSI 4, 6 and 3.

#include <cstdint>

namespace tav {

// What the terminal offers: no colour, the 8 ANSI colours (bright shown as bold), or
// at least 16 (bright shown as colours 8-15).
enum class ColourSupport { None, Eight, Sixteen };

// Without colour a window shows its border as bright text on the default background
// and its interior in reverse video, so the cell's part of the window decides.
enum class CellRole { Border, Interior };

struct TerminalStyle {
  int fg = -1;  // ANSI colour number; -1 is the terminal's default colour
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool reverse = false;

  bool operator==(const TerminalStyle&) const = default;
};

// The ANSI number of a PC colour (0-7); bit 3 of `pc_colour` is ignored.
int ansi_colour(int pc_colour);

TerminalStyle terminal_style(std::uint8_t pc_attr, ColourSupport colours, CellRole role);

}  // namespace tav
