/*
 * Maps a PC attribute byte to a terminal style, by its colours where the terminal has them and by
 * the cell's role where not.
 */
#include "host/terminal_style.h"

#include <optional>
#include <string>

#include "host/terminal.h"

namespace tav {

// An empty NO_COLOR counts as unset.
bool asks_for_no_colour(const Environment& env) {
  const std::optional<std::string> no_colour = env.get("NO_COLOR");
  return no_colour && !no_colour->empty();
}

int ansi_colour(int pc_colour) {
  static constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kPcToAnsi[pc_colour & 7];
}

TerminalStyle terminal_style(std::uint8_t pc_attr, ColourSupport colours, CellRole role) {
  TerminalStyle style;
  style.blink = (pc_attr & 0x80) != 0;
  const bool bright = (pc_attr & 0x08) != 0;
  // Of the attribute only blink counts here; both colours stay -1.
  if (colours == ColourSupport::None) {
    if (role == CellRole::Border) {
      style.bold = true;
    } else {
      style.reverse = true;
    }
    return style;
  }
  style.fg = ansi_colour(pc_attr & 7);
  style.bg = ansi_colour((pc_attr >> 4) & 7);
  // 0x1E has background 4 and foreground 3, which becomes 11 with sixteen colours or bold 3 with
  // eight.
  if (bright) {
    if (colours == ColourSupport::Sixteen) {
      style.fg += 8;
    } else {
      style.bold = true;
    }
  }
  return style;
}

}  // namespace tav
