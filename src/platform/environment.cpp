/*
 * Holds a copy of the process's environment as a map from names to values. Later changes go to the
 * map alone, not back to the process. VariableNameOrder decides which names are equal, so lookups
 * ignore ASCII case on Windows and respect it elsewhere.
 */
#include "platform/environment.h"

#include <algorithm>

#if defined(_WIN32)
#include "platform/win32_host.h"
#else
#include <unistd.h>
#endif

namespace tav {
namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

void add_entry(std::map<std::string, std::string, VariableNameOrder>* vars, std::string_view text) {
  // On Windows the hidden per-drive directories ("=C:=C:\\BBS") begin with '=':
  // they are not variables.
  const std::size_t eq = text.find('=', 1);
  // Only the first '=' after the name splits: "A=b=c" gives A the value "b=c". emplace keeps the
  // first of two equal names.
  if (text.empty() || text[0] == '=' || eq == std::string_view::npos) {
    return;
  }
  vars->emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
}

}  // namespace

bool VariableNameOrder::operator()(std::string_view a, std::string_view b) const {
#if defined(_WIN32)
  // Returning false both ways means equality, so "Path" and "PATH" share one entry.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = fold(a[i]);
    const char y = fold(b[i]);
    if (x != y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
  }
  return a.size() < b.size();
#else
  (void)fold;
  return a < b;
#endif
}

Environment Environment::from_process() {
  Environment env;
#if defined(_WIN32)
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) {
    return env;
  }
  // The block is a run of terminated strings, closed by an empty one.
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    add_entry(&env.vars_, cp437_from_wide(text));
    entry += text.size() + 1;
  }
  FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    add_entry(&env.vars_, *entry);
  }
#endif
  return env;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) {
    return std::nullopt;
  }
  return it->second;
}

void Environment::set(std::string name, std::string value) {
  vars_[std::move(name)] = std::move(value);
}

// Unsetting an absent name does nothing.
void Environment::unset(std::string_view name) {
  auto it = vars_.find(name);
  if (it != vars_.end()) {
    vars_.erase(it);
  }
}

}  // namespace tav
