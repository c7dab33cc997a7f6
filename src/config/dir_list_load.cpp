#include <optional>
#include <string>

#include "config/dir_table.h"
#include "support/strings.h"

namespace tav {
namespace {

// A conference directory list line: listing path in columns 1-29, files directory
// in 31-59, description in 61-94; columns 30, 60 and 95 on are not taken. Lines
// are read in pieces of at most 96 characters, each piece a line of its own.
constexpr std::size_t kListPiece = 96;

bool is_loaded(const DirConfig& config, std::string_view key) {
  for (int slot = 0; slot < config.dir_count; ++slot) {
    if (config.dir_table[slot].list_file == key) {
      return true;
    }
  }
  return false;
}

// Columns taken by str_mid, which ends a field at the line end; the count runs one
// past the field, which is then cut back to its width.
std::string_view column_field(std::string_view line, int count, int position, std::size_t width) {
  return str_mid_view(line, count, position).substr(0, width);
}

}  // namespace

int load_dir_list(const DosFs& fs, DirConfig& config, std::string_view path, std::string* why) {
  std::string reason;
  std::optional<TextReader> in = fs.open_text(path, &reason);
  if (!in) {
    if (why != nullptr) {
      *why = std::move(reason);
    }
    return kNotOpened;
  }
  std::string line;
  while (in->read_line(kListPiece, &line)) {
    if (is_empty_line(line)) {
      break;
    }
    // Count 30 at position 0 keeps the first 29 characters.
    const std::string_view key = column_field(line, 30, 0, 29);
    // A listing already in the table ends the list, the rest unread. The empty
    // reserved slots match only an empty key.
    if (is_loaded(config, key)) {
      break;
    }
    if (config.dir_count == kDirSlots) {
      return config.dir_count;
    }
    DirEntry& entry = config.dir_table[config.dir_count];
    entry.list_file.assign(key);
    entry.files_path.assign(column_field(line, 30, 31, 29));
    entry.title.assign(column_field(line, 35, 61, 34));
    ++config.dir_count;
    if (config.dir_count == kDirSlots) {
      return config.dir_count;  // full: no slot left to reserve
    }
  }
  if (config.main_upload_slot == 0 && config.dir_count < kDirSlots) {
    config.main_upload_slot = config.dir_count;
    config.dir_table[config.dir_count] = DirEntry{};
    ++config.dir_count;
  }
  return config.dir_count;
}

}  // namespace tav
