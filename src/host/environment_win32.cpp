/*
 * Turns the wide environment block into CP437 entries, and orders names with ASCII letters folded
 * to upper case.
 */
#include <algorithm>

#include "host/environment.h"
#include "host/host_win32.h"

namespace tav {
namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

// Names are case-blind ("Path" is PATH): ASCII letters compare without case.
bool VariableNameOrder::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = fold(a[i]);
    const char y = fold(b[i]);
    if (x != y) {
      // Compared unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
  }
  return a.size() < b.size();
}

std::vector<std::string> process_environment_entries() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) {
    return entries;
  }
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(cp437_from_wide(text));
    // Steps past the text and its null: "A=1" advances by 4. An empty string there ends the block.
    entry += text.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace tav
