#pragma once

// The bytes of the host (listing lines, paths, names from the index) as they
// are shown. In a file or a pipe they stay as they are. On a terminal no byte
// of them reaches it as a control code: a terminal that takes UTF-8 (and the
// Windows console) shows every byte as the CP437 character that the PC screen
// shows for it, an ESC as its arrow; another terminal shows the control bytes
// as cat -v does (^[, ^?, M-^[) and the rest as they are.

#include <string>
#include <string_view>

#include "host/environment.h"
#include "host/std_stream.h"

namespace tav {

enum class ShownAs {
  Bytes,    // a file or a pipe
  Glyphs,   // a UTF-8 terminal or the Windows console: UTF-8 of the CP437 characters
  Escaped,  // another terminal
};

// How the host's bytes show on a stream of the device `device` under the
// character-type locale of `env`.
ShownAs shown_on(StreamDevice device, const Environment& env);

// Appends `bytes` to *out as they show.
void append_shown(std::string_view bytes, ShownAs how, std::string* out);

// The JSON text `json` (ASCII with UTF-8) as it is shown: on a terminal, DEL
// is escaped, and on one that does not take UTF-8, every other character
// from U+0080 up as well (\uXXXX), so that no byte of it is a control code.
std::string shown_json(std::string_view json, ShownAs how);

}  // namespace tav
