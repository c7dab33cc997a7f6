/*
 * Copies the strings of environ up to its closing null pointer; a null environ, as after clearenv,
 * gives no entries.
 */
#include <unistd.h>

#include "host/environment.h"

namespace tav {

bool VariableNameOrder::operator()(std::string_view a, std::string_view b) const { return a < b; }

std::vector<std::string> process_environment_entries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace tav
