#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/conference_file.h"
#include "config/dir_table.h"
#include "support/strings.h"

namespace tav {
namespace {

constexpr std::size_t kFieldWidth = 29;
constexpr std::size_t kTitleWidth = 34;

// The line trimmed, then filled with blanks or cut to exactly 29 characters.
std::string fixed_field(const std::string& line) {
  std::string field = line;
  trim_line_text(field);
  if (field.size() < kFieldWidth) {
    str_pad(field, static_cast<int>(kFieldWidth - field.size()), ' ');
  }
  field.resize(kFieldWidth);
  return field;
}

}  // namespace

int store_upload_entry(DirConfig& config, std::string_view entry_text, int slot) {
  DirEntry& entry = config.dir_table[static_cast<std::size_t>(slot)];
  entry.list_file = std::string(entry_text);
  str_mid(entry.list_file, 30, 0);  // characters 1-29
  entry.files_path = std::string(entry_text);
  str_mid(entry.files_path, 29, 30);  // characters 30-58
  entry.title = std::string(entry_text);
  str_mid(entry.title, 35, 59);
  str_pad(entry.title, 30, ' ');
  entry.title.resize(std::min(entry.title.size(), kTitleWidth));
  return 0;
}

int add_upload_dirs(const DosFs& fs, DirConfig& config) {
  std::string ignored;
  std::optional<TextReader> in = fs.open_text(config.conf_path, &ignored);
  if (!in) {
    return kNotOpened;
  }
  ConferenceLines lines(std::move(*in));
  // Keys of the pairs taken, public and private alike: each pair's listing line as
  // read, line end included. Two per block at most, and the scan ends within
  // 101 blocks.
  std::vector<std::string> seen;
  std::string key;
  std::string line;
  while (lines.next(&line)) {
    const int position = lines.block_position();
    if (position == kUploadListLine || position == kPrivateListLine) {
      key = line;
    } else if (position == kUploadDirLine || position == kPrivateDirLine) {
      if (!is_empty_line(line) && std::find(seen.begin(), seen.end(), key) == seen.end()) {
        seen.push_back(key);
        std::string entry_text = fixed_field(key) + fixed_field(line) +
                                 (position == kUploadDirLine ? "Uploads" : "Private Uploads");
        // The first pair goes to main_upload_slot, the second to slot 0. Later
        // ones take the first free slot without taking it into use, each in the
        // place of the one before, so they never reach tavxh.dat.
        const std::size_t taken = seen.size();
        const int slot = taken == 1 ? config.main_upload_slot : taken == 2 ? 0 : config.dir_count;
        if (slot < kDirSlots) {
          store_upload_entry(config, entry_text, slot);
        }
      }
    }
    // The scan covers the first 101 - dir_count blocks.
    if (config.dir_count + lines.completed_blocks() > kDirSlots) {
      break;
    }
  }
  return 0;
}

}  // namespace tav
