#include "config/dir_list.h"

#include "config/dir_table.h"

namespace tav {

int write_dir_list(const DosFs& fs, std::string_view home_dir, std::string* err) {
  DirConfig config;
  config.conf_path = std::string(home_dir) + "\\main\\cnames";
  load_conferences(fs, config, home_dir);
  add_upload_dirs(fs, config);
  const std::string bytes = format_dir_list(config);

  // The file is replaced only when its content changes, so that an unchanged
  // setup keeps its modification time and the index built from it stays current.
  const std::string list_path = std::string(home_dir) + "\\tavxh.dat";
  std::string old_bytes;
  if (fs.read_file(list_path, &old_bytes, nullptr) == ReadStatus::Ok && old_bytes == bytes) {
    return kDirListWritten;
  }
  if (!fs.write_file_atomic(list_path, bytes, WriteMode::Binary, err)) {
    return kDirListNotWritten;
  }
  return kDirListWritten;
}

std::string preview_dir_list(const DosFs& fs, std::string_view home_dir) {
  DirConfig config;
  config.conf_path = std::string(home_dir) + "\\main\\cnames";
  for (std::string path : collect_list_paths(fs, config)) {
    if (config.dir_count >= kDirSlots) {
      break;
    }
    trim_line_text(path);
    load_dir_list(fs, config, path);
  }
  add_upload_dirs(fs, config);
  return format_dir_list(config);
}

}  // namespace tav
