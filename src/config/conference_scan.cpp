#include <optional>
#include <string>
#include <unordered_set>

#include "config/conference_file.h"
#include "config/dir_table.h"
#include "dos/dos_path.h"
#include "support/home_files.h"

namespace tav {
namespace {

// confdl.dat holds lines of at most 80 characters (a 79-character piece and the
// line end it is given), so one read takes each whole.
constexpr std::size_t kPathFilePiece = 99;

}  // namespace

bool collect_list_paths(const DosFs& fs, const DirConfig& config, std::vector<std::string>* paths,
                        std::string* err) {
  paths->clear();
  std::string reason;
  std::optional<TextReader> in = fs.open_text(config.conf_path, &reason);
  if (!in) {
    if (err != nullptr) {
      *err = reason;
    }
    return false;
  }
  ConferenceLines lines(std::move(*in));
  // Paths are compared byte for byte, line end included: case and blanks count.
  std::unordered_set<std::string> seen;
  std::string line;
  while (lines.next(&line)) {
    if (lines.block_position() != kListPathLine || is_empty_line(line)) {
      continue;
    }
    if (!seen.insert(line).second) {
      continue;
    }
    // A path cut at 79 characters, or ended by a NUL, comes without its line
    // end; it gets one, or the next path would be glued onto it in confdl.dat.
    if (line.back() != '\n') {
      line.push_back('\n');
    }
    paths->push_back(line);
  }
  if (lines.failed()) {
    if (err != nullptr) {
      *err = lines.error();
    }
    return false;
  }
  return true;
}

int extract_list_paths(const DosFs& fs, const DirConfig& config, std::string_view confdl_path,
                       std::string* err, std::vector<std::string>* notes) {
  std::vector<std::string> paths;
  if (!collect_list_paths(fs, config, &paths, err)) {
    return kNoPathFile;
  }
  std::string reason;
  std::string note;
  std::optional<FileWriter> out = fs.create_new(confdl_path, WriteMode::Text, &reason, &note);
  if (!note.empty() && notes != nullptr) {
    notes->push_back(std::move(note));
  }
  if (out) {
    for (const std::string& path : paths) {
      out->write(path);
    }
  }
  if (!out || !out->close(&reason)) {
    if (err != nullptr) {
      *err = reason;
    }
    return kNoPathFile;
  }
  return static_cast<int>(paths.size());
}

std::optional<std::string> list_paths_file_host(const DosFs& fs, std::string_view home_dir) {
  return fs.to_host(home_file(home_dir, kListPathsFile));
}

bool is_list_paths_file(const DosFs& fs, const std::optional<std::string>& paths_file,
                        std::string_view path) {
  if (!paths_file) {
    return false;
  }
  const std::optional<std::string> list = fs.to_host(path);
  return list && equal_nocase(*list, *paths_file);
}

int load_conferences(const DosFs& fs, DirConfig& config, std::string_view home_dir,
                     std::string* err, std::vector<std::string>* notes) {
  const std::string confdl_path = home_file(home_dir, kListPathsFile);
  int result = 0;
  if (extract_list_paths(fs, config, confdl_path, err, notes) == kNoPathFile) {
    result = kConferencesNotRead;
  } else {
    std::string reason;
    std::optional<TextReader> in = fs.open_own_text(confdl_path, &reason);
    if (!in) {
      result = kConferencesNotRead;
    } else {
      std::string path;
      const std::optional<std::string> paths_file = list_paths_file_host(fs, home_dir);
      // Once the table is full no list can add an entry or reserve a slot, so the
      // remaining lists are not opened at all.
      while (config.dir_count < kDirSlots && in->read_line(kPathFilePiece, &path)) {
        trim_line_text(path);
        if (is_list_paths_file(fs, paths_file, path)) {
          if (notes != nullptr) {
            notes->push_back(
                confdl_path +
                ": the file of list paths is not a conference directory list (left out)");
          }
          continue;
        }
        std::string why;
        // A list that is missing is passed over without a word, as ever; one
        // that is a device (never read) is named, since the board means a file.
        if (load_dir_list(fs, config, path, &why) == kNotOpened && notes != nullptr &&
            why.find(DosFs::kDeviceProblem) != std::string::npos) {
          std::string_view name = path;
          while (!name.empty() && name.back() == ' ') {
            name.remove_suffix(1);
          }
          notes->push_back(std::string(name) + ": " + DosFs::kDeviceProblem +
                           " (a conference directory list: its directories are left out)");
        }
      }
      if (in->failed()) {
        reason = in->error();
        result = kConferencesNotRead;
      }
    }
    if (result != 0 && err != nullptr) {
      *err = reason;
    }
  }
  fs.remove(confdl_path);
  return result;
}

}  // namespace tav
