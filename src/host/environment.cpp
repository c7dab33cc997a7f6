/*
 * Copies the host's "NAME=value" entries into an ordered map; lookups and changes then touch that
 * copy alone, never the process's own environment.
 */
#include "host/environment.h"

namespace tav {
namespace {

void add_entry(std::map<std::string, std::string, VariableNameOrder>* vars, std::string_view text) {
  // On Windows the hidden per-drive directories ("=C:=C:\\BBS") begin with '=':
  // they are not variables.
  const std::size_t eq = text.find('=', 1);
  if (text.empty() || text[0] == '=' || eq == std::string_view::npos) {
    return;
  }
  // emplace keeps the first of two entries whose names compare equal; "A=b=c" splits at the first
  // '=' into "A" and "b=c".
  vars->emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
}

}  // namespace

Environment Environment::from_process() {
  Environment env;
  for (const std::string& entry : process_environment_entries()) {
    add_entry(&env.vars_, entry);
  }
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
  // Where "Path" is already a key on Windows, setting "PATH" replaces its value but keeps the old
  // spelling.
  vars_[std::move(name)] = std::move(value);
}

void Environment::unset(std::string_view name) {
  auto it = vars_.find(name);
  if (it != vars_.end()) {
    vars_.erase(it);
  }
}

}  // namespace tav
