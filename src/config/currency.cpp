#include "config/currency.h"

#include <optional>
#include <string>

#include "config/dir_list.h"
#include "support/dir_list_file.h"
#include "support/files.h"
#include "support/home_files.h"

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
  DirListLine line;
  while (read_dir_list_line(*list, &line)) {
    if (file_newer(fs, index_path, line.path, &difference) < 1) {
      return kIndexNotCurrent;
    }
  }
  if (list->failed()) {
    return kIndexNotCurrent;
  }
  return kIndexCurrent;
}

namespace {

// Why the index is not newer than `path`; empty when it is.
std::string older_than(const DosFs& fs, std::string_view index_path, std::string_view path,
                       std::string_view what) {
  const std::int64_t index_minutes = file_minutes(fs, index_path);
  if (index_minutes == -1) {
    return std::string(index_path) + " is missing or cannot be opened";
  }
  const std::int64_t minutes = file_minutes(fs, path);
  if (minutes == -1) {
    std::string reason = std::string(what) + " " + std::string(path) + " cannot be opened";
    if (const std::string problem = fs.path_problem(path); !problem.empty()) {
      reason += " (" + problem + ")";
    } else if (const std::optional<std::string> host = fs.to_host(path)) {
      reason += " (the host file " + *host + ")";
    }
    return reason;
  }
  if (index_minutes <= minutes) {
    return std::string(what) + " " + std::string(path) + " is not older than the index";
  }
  return {};
}

}  // namespace

std::string rebuild_reason(const DosFs& fs, std::string_view home_dir) {
  // The old files' second names stay only when a run died while it put the new
  // ones in place: the index, the name list and the list may not go together.
  for (std::string_view old : {kOldIndexFile, kOldNameListFile}) {
    if (const std::string path = home_file(home_dir, old); fs.is_plain_file(path)) {
      return "a run ended while it put its files in place (" + path + " is still there)";
    }
  }
  const std::string list_path = home_file(home_dir, kDirListFile);
  // A conference file that cannot be read leaves tavxh.dat as it is.
  if (file_exists(fs, home_file(home_dir, kConferenceFile)) == 1) {
    if (const std::optional<std::string> list = preview_dir_list(fs, home_dir)) {
      std::string old_list;
      if (fs.read_file(list_path, &old_list, nullptr) != ReadStatus::Ok || old_list != *list) {
        return "the conference file gives another directory list than " + list_path;
      }
    }
  }
  const std::string index_path = home_file(home_dir, kIndexFile);
  std::string err;
  std::optional<TextReader> list = fs.open_text(list_path, &err);
  if (!list) {
    return err;
  }
  // A missing index is never current, also when tavxh.dat names no listing; and
  // an index older than tavxh.dat may carry the listing numbers of an older list.
  if (std::string reason = older_than(fs, index_path, list_path, "the directory list");
      !reason.empty()) {
    return reason;
  }
  DirListLine line;
  while (read_dir_list_line(*list, &line)) {
    if (std::string reason = older_than(fs, index_path, line.path, "the listing");
        !reason.empty()) {
      return reason;
    }
  }
  if (list->failed()) {
    return list->error();
  }
  return {};
}

bool index_would_rebuild(const DosFs& fs, std::string_view home_dir) {
  return !rebuild_reason(fs, home_dir).empty();
}

}  // namespace tav
