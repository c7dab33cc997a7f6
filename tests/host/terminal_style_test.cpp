// PC attributes on terminals with and without colour.

#include "host/terminal_style.h"

#include <gtest/gtest.h>

#include <string>

#include "host/environment.h"

namespace tav {
namespace {

// Checks how a PC attribute byte becomes a terminal style. ansi_colour swaps the blue and red
// bits, since PC numbers have blue as 1 and red as 4 and ANSI numbers the reverse; it ignores the
// bright bit. terminal_style builds on the same numbers and carries brightness according to the
// colour support, with the cell's role deciding the look when there is no colour.
TEST(TerminalStyle, PcColoursTakeTheirAnsiNumbers) {
  // black, blue, green, cyan, red, magenta, brown, light grey
  const int expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int pc = 0; pc < 8; ++pc) {
    SCOPED_TRACE(pc);
    EXPECT_EQ(expected[pc], ansi_colour(pc));
    EXPECT_EQ(expected[pc], ansi_colour(pc + 8));  // bright is not a colour of its own
  }
}

TEST(TerminalStyle, AttributesOnEachKindOfTerminal) {
  const struct {
    const char* why;
    std::uint8_t attr;
    ColourSupport colours;
    CellRole role;
    // In order: foreground, background, bold, blink, reverse; -1 is the terminal's default colour.
    // For 0x1B the background 1 becomes 4 and the foreground 0xB is cyan 3 plus bright, so 6 with
    // bold on eight colours, or 6 + 8 = 14 without bold on sixteen.
    TerminalStyle expected;
  } cases[] = {
      {"border, 8 colours: light cyan as bold cyan on blue",
       0x1B,
       ColourSupport::Eight,
       CellRole::Border,
       {6, 4, true, false, false}},
      {"border, 16 colours: light cyan is colour 14",
       0x1B,
       ColourSupport::Sixteen,
       CellRole::Border,
       {14, 4, false, false, false}},
      {"interior, 8 colours: bright white as bold white on brown",
       0x6F,
       ColourSupport::Eight,
       CellRole::Interior,
       {7, 3, true, false, false}},
      {"interior, 16 colours: bright white is colour 15",
       0x6F,
       ColourSupport::Sixteen,
       CellRole::Interior,
       {15, 3, false, false, false}},
      {"dark foreground stays dark",
       0x47,
       ColourSupport::Sixteen,
       CellRole::Interior,
       {7, 1, false, false, false}},
      {"bit 7 blinks", 0x9E, ColourSupport::Eight, CellRole::Interior, {3, 4, true, true, false}},
      {"no colour: the border bright on the default background",
       0x1B,
       ColourSupport::None,
       CellRole::Border,
       {-1, -1, true, false, false}},
      {"no colour: the interior in reverse video",
       0x6F,
       ColourSupport::None,
       CellRole::Interior,
       {-1, -1, false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.expected, terminal_style(c.attr, c.colours, c.role));
  }
}

}  // namespace
}  // namespace tav
