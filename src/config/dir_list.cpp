#include "config/dir_list.h"

#include <vector>

#include "config/dir_table.h"
#include "support/home_files.h"

namespace tav {

DirListStatus stage_dir_list(const DosFs& fs, std::string_view home_dir, std::string* err,
                             std::vector<std::string>* notes) {
  const auto note = [notes](std::string text) {
    if (notes != nullptr && !text.empty()) {
      notes->push_back(std::move(text));
    }
  };
  const std::string new_list = home_file(home_dir, kNewDirListFile);
  // One left by a run that was killed goes; where nothing stands, nothing is removed.
  const PathInfo::Kind left = fs.kind_at(new_list);
  if (left == PathInfo::Kind::Link) {
    note(DosFs::replaced_link_note(new_list));
  }
  if (left != PathInfo::Kind::Missing) {
    fs.remove(new_list);
  }
  DirConfig config;
  config.conf_path = home_file(home_dir, kConferenceFile);
  // A table that misses what the conference file holds would renumber every
  // listing: the old list stays instead.
  if (load_conferences(fs, config, home_dir, err, notes) != 0) {
    return DirListStatus::NotBuilt;
  }
  if (add_upload_dirs(fs, config) == kNotOpened) {
    if (err != nullptr) {
      *err = config.conf_path + ": could not be read again";
    }
    return DirListStatus::NotBuilt;
  }
  const std::string bytes = format_dir_list(config);

  // The file is replaced only when its content changes, so that an unchanged
  // setup keeps its modification time and the index built from it stays current.
  const std::string list = home_file(home_dir, kDirListFile);
  std::string old_bytes;
  const bool read = fs.read_file(list, &old_bytes, nullptr) == ReadStatus::Ok;
  if (read && old_bytes == bytes) {
    return DirListStatus::Unchanged;
  }
  // A list that could never take its place is not staged at all; one just
  // read is a file, not a directory, and its path is not resolved again.
  if (!read && fs.is_directory(list)) {
    if (err != nullptr) {
      *err = list + ": is a directory";
    }
    return DirListStatus::NotWritten;
  }
  // The new list takes the permissions that the operator gave tavxh.dat.
  if (!fs.write_file_atomic(new_list, bytes, WriteMode::Binary, err, nullptr, list)) {
    return DirListStatus::NotWritten;
  }
  if (fs.is_link(list)) {
    note(DosFs::replaced_link_note(list));  // replaced once the index is in place
  }
  return DirListStatus::Staged;
}

int write_dir_list(const DosFs& fs, std::string_view home_dir, std::string* err) {
  switch (stage_dir_list(fs, home_dir, err)) {
    case DirListStatus::Unchanged:
      return kDirListWritten;
    case DirListStatus::Staged: {
      const std::string new_list = home_file(home_dir, kNewDirListFile);
      if (fs.rename(new_list, home_file(home_dir, kDirListFile), err)) {
        return kDirListWritten;
      }
      fs.remove(new_list);
      return kDirListNotWritten;
    }
    case DirListStatus::NotBuilt:
    case DirListStatus::NotWritten:
      break;
  }
  return kDirListNotWritten;
}

std::optional<std::string> preview_dir_list(const DosFs& fs, std::string_view home_dir) {
  DirConfig config;
  config.conf_path = home_file(home_dir, kConferenceFile);
  std::vector<std::string> paths;
  if (!collect_list_paths(fs, config, &paths)) {
    return std::nullopt;
  }
  const std::optional<std::string> paths_file = list_paths_file_host(fs, home_dir);
  for (std::string& path : paths) {
    if (config.dir_count >= kDirSlots) {
      break;
    }
    trim_line_text(path);
    if (!is_list_paths_file(fs, paths_file, path)) {
      load_dir_list(fs, config, path);
    }
  }
  if (add_upload_dirs(fs, config) == kNotOpened) {
    return std::nullopt;
  }
  return format_dir_list(config);
}

}  // namespace tav
