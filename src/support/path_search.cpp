#include "support/path_search.h"

#include <vector>

#include "host/process.h"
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

std::vector<std::string> split_path_list(std::string_view value, PathListStyle style) {
  // As the field routine splits: a trailing separator adds no entry.
  const char separator = style == PathListStyle::Windows ? ';' : ':';
  std::vector<std::string> entries(1);
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (style == PathListStyle::Windows && c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      if (i + 1 < value.size()) {
        entries.emplace_back();
      }
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

int find_on_path(const Environment& env, std::string_view name, std::string* directory) {
  std::optional<std::string> value = env.get("PATH");
  if (!value) {
    return kNotOnPath;
  }
  const std::vector<std::string> entries = split_path_list(*value, kPathListStyle);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (file_present(entries[i], name)) {
      *directory = entries[i];
      return static_cast<int>(i);
    }
  }
  return kNotOnPath;
}

}  // namespace tav
