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

// Appends the line trimmed (as trim_line_text does, its one blank included),
// then filled with blanks or cut to exactly 29 characters.
void append_fixed_field(std::string* out, std::string_view line) {
  std::size_t keep = line.size();
  while (keep > 0) {
    const unsigned char c = static_cast<unsigned char>(line[keep - 1]);
    if (c > 0x20 && c != 0x7F) {
      break;
    }
    --keep;
  }
  keep = std::min(keep, kFieldWidth);
  out->append(line.substr(0, keep));
  out->append(kFieldWidth - keep, ' ');
}

}  // namespace

int store_upload_entry(DirConfig& config, std::string_view entry_text, int slot) {
  DirEntry& entry = config.dir_table[static_cast<std::size_t>(slot)];
  entry.list_file.assign(str_mid_view(entry_text, 30, 0));    // characters 1-29
  entry.files_path.assign(str_mid_view(entry_text, 29, 30));  // characters 30-58
  entry.title.assign(str_mid_view(entry_text, 35, 59));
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
  std::string entry_text;
  while (lines.next(&line)) {
    const int position = lines.block_position();
    if (position == kUploadListLine || position == kPrivateListLine) {
      key = line;
    } else if (position == kUploadDirLine || position == kPrivateDirLine) {
      if (!is_empty_line(line) && std::find(seen.begin(), seen.end(), key) == seen.end()) {
        seen.push_back(key);
        entry_text.clear();
        append_fixed_field(&entry_text, key);
        append_fixed_field(&entry_text, line);
        entry_text += position == kUploadDirLine ? "Uploads" : "Private Uploads";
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
