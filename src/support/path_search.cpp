#include "support/path_search.h"

#include <vector>

#include "platform/process.h"
#include "support/strings.h"

namespace tav {

std::string program_path(std::string_view entry, std::string_view name) {
  std::string path(entry);
  if (path.empty() || (path.back() != '/' && !(kPathListSeparator == ';' && path.back() == '\\'))) {
    path += '/';
  }
  path += name;
  return path;
}

bool file_present(std::string_view entry, std::string_view name) {
  if (entry.empty()) {
    return false;
  }
  return is_executable_file(program_path(entry, name));
}

int find_on_path(const Environment& env, std::string_view name, std::string* directory) {
  std::optional<std::string> value = env.get("PATH");
  if (!value) {
    return kNotOnPath;
  }
  // Split as the field routine does: a trailing separator adds no entry, two
  // together give an empty one, and an empty PATH gives one empty entry.
  std::vector<std::string> entries;
  std::string rest = *value;
  std::string field;
  for (;;) {
    int remaining = str_split_field(rest, kPathListSeparator, &field);
    entries.push_back(field);
    if (remaining == 0) {
      break;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (file_present(entries[i], name)) {
      *directory = entries[i];
      return static_cast<int>(i);
    }
  }
  return kNotOnPath;
}

}  // namespace tav
