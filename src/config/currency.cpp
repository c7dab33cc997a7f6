#include "config/currency.h"

#include <optional>
#include <string>

#include "config/dir_list.h"
#include "support/dir_list_file.h"
#include "support/files.h"
#include "support/home_files.h"
#include "support/strings.h"

namespace tav {

std::int64_t file_minutes(const DosFs& fs, std::string_view path) {
  std::optional<std::int64_t> minutes = fs.stamp_minutes(path);
  return minutes ? *minutes : -1;
}

int file_newer(const DosFs& fs, std::string_view first, std::string_view second,
               std::int64_t* difference) {
  std::int64_t a = file_minutes(fs, first);
  std::int64_t b = file_minutes(fs, second);
  if (a == -1 || b == -1) {
    *difference = -1;
    return -1;
  }
  *difference = a - b;
  return *difference > 0 ? 1 : 0;
}

int index_is_current(const DosFs& fs, std::string_view home_dir) {
  const std::string list_path = home_file(home_dir, kDirListFile);
  const std::string index_path = home_file(home_dir, kIndexFile);
  std::optional<TextReader> list = fs.open_text(list_path, nullptr);
  if (!list) {
    return kIndexNotCurrent;
  }
  std::int64_t difference = 0;
  // A missing index is never current, also when tavxh.dat names no listing; and
  // an index older than tavxh.dat may carry the listing numbers of an older list.
  if (file_newer(fs, index_path, list_path, &difference) < 1) {
    return kIndexNotCurrent;
  }
  std::string line;
  while (list->read_line(kDirListPieceChars, &line)) {
    str_cut_at(line, "  ");
    if (file_newer(fs, index_path, line, &difference) < 1) {
      return kIndexNotCurrent;
    }
  }
  if (list->failed()) {
    return kIndexNotCurrent;
  }
  return kIndexCurrent;
}

bool index_would_rebuild(const DosFs& fs, std::string_view home_dir) {
  // The old files' second names stay only when a run died while it put the new
  // ones in place: the index, the name list and the list may not go together.
  if (fs.is_plain_file(home_file(home_dir, kOldIndexFile)) ||
      fs.is_plain_file(home_file(home_dir, kOldNameListFile))) {
    return true;
  }
  // A conference file that cannot be read leaves tavxh.dat as it is.
  if (file_exists(fs, home_file(home_dir, kConferenceFile)) == 1) {
    if (const std::optional<std::string> list = preview_dir_list(fs, home_dir)) {
      std::string old_list;
      if (fs.read_file(home_file(home_dir, kDirListFile), &old_list, nullptr) != ReadStatus::Ok ||
          old_list != *list) {
        return true;
      }
    }
  }
  return index_is_current(fs, home_dir) != kIndexCurrent;
}

}  // namespace tav
