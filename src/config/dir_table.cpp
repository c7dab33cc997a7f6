#include "config/dir_table.h"

namespace tav {

void trim_line_text(std::string& text) {
  std::size_t keep = text.size();
  while (keep > 0) {
    const unsigned char c = static_cast<unsigned char>(text[keep - 1]);
    if (c > 0x20 && c != 0x7F) {
      break;
    }
    --keep;
  }
  text.resize(keep);
  text.push_back(' ');
}

// tavxh.dat: a DOS text file, one line per slot in use, line i naming listing i.
// A line is list_file, files_path and title one right after the other, with no
// separator: the fixed columns come from the fields themselves. An unfilled slot
// in use gives an empty line, which still takes its listing number.
std::string format_dir_list(const DirConfig& config) {
  std::string bytes;
  for (int slot = 0; slot < config.dir_count; ++slot) {
    const DirEntry& entry = config.dir_table[static_cast<std::size_t>(slot)];
    bytes += entry.list_file;
    bytes += entry.files_path;
    bytes += entry.title;
    bytes += "\r\n";
  }
  return bytes;
}

}  // namespace tav
