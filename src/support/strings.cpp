#include "support/strings.h"

#include <algorithm>
#include <cstdint>

namespace tav {
namespace {

int as_signed(char c) { return static_cast<int>(static_cast<signed char>(c)); }

}  // namespace

void str_trim(std::string& text) {
  std::size_t keep = 0;  // characters up to and including the last one in range
  for (std::size_t i = text.size(); i > 0; --i) {
    int c = as_signed(text[i - 1]);
    if (c >= '!' && c <= 'y') {
      keep = i;
      break;
    }
  }
  text.resize(keep);
  text.push_back(' ');
}

int str_cut_at(std::string& text, std::string_view pattern) {
  std::size_t at = text.find(pattern);
  if (at == std::string::npos) {
    return kNotCut;
  }
  text.resize(at);
  return kCut;
}

int str_delete(std::string& text, int position, int count) {
  std::int64_t start = static_cast<std::int64_t>(position) - 1;
  if (start < 0 || start >= static_cast<std::int64_t>(text.size())) {
    return kOutside;
  }
  if (count > 0) {
    text.erase(static_cast<std::size_t>(start), static_cast<std::size_t>(count));
  }
  return kDeleted;
}

void str_pad(std::string& text, int count, char fill) {
  if (count > 0) {
    text.append(static_cast<std::size_t>(count), fill);
  }
}

std::string_view str_mid_view(std::string_view text, int count, int position) {
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::int64_t first = std::max<std::int64_t>(static_cast<std::int64_t>(position) - 1, 0);
  std::int64_t last = std::min<std::int64_t>(
      static_cast<std::int64_t>(position) + static_cast<std::int64_t>(count) - 2, length - 1);
  if (first > last) {
    return {};
  }
  std::string_view kept =
      text.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
  return kept.substr(0, kept.find('\n'));
}

void str_mid(std::string& text, int count, int position) {
  // In place: the part kept is moved to the front, no copy of it made.
  const std::string_view kept = str_mid_view(text, count, position);
  const std::size_t first = kept.empty() ? 0 : static_cast<std::size_t>(kept.data() - text.data());
  const std::size_t size = kept.size();
  text.erase(0, first);
  text.resize(size);
}

void str_split_word(std::string& text, std::string* word) {
  std::size_t end = text.find_first_of(" \n");
  if (end == std::string::npos) {
    *word = text;
    text.clear();
    return;
  }
  *word = text.substr(0, end);
  std::size_t rest = end + 1;
  while (rest < text.size() && text[rest] == ' ') {
    ++rest;
  }
  std::size_t line_feed = text.find('\n', rest);
  std::size_t rest_end = line_feed == std::string::npos ? text.size() : line_feed;
  text = text.substr(rest, rest_end - rest);
}

int str_split_field(std::string& text, char delimiter, std::string* field) {
  std::size_t at = text.find(delimiter);
  if (at == std::string::npos) {
    *field = text;
    text.clear();
    return 0;
  }
  *field = text.substr(0, at);
  text.erase(0, at + 1);
  return static_cast<int>(text.size());
}

void path_dir_part(std::string& path, std::string* directory) {
  for (std::size_t i = path.size(); i > 1; --i) {
    if (path[i - 1] == '\\') {
      path.resize(i - 1);
      break;
    }
  }
  *directory = path;
}

void path_name_part(std::string_view path, std::string* name) {
  std::size_t slash = path.rfind('\\');
  *name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int char_cmp_nocase(char a, char b) {
  int x = as_signed(a);
  int y = as_signed(b);
  if (x > 0x60) {
    x -= 32;
  }
  if (y > 0x60) {
    y -= 32;
  }
  return x - y;
}

}  // namespace tav
