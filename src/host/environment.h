#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// The order of variable names: as bytes on POSIX; on Windows, where names are
// case-blind ("Path" is PATH), without regard to the case of ASCII letters.
struct VariableNameOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// The process environment as a value. Logic reads its variables from here, never
// from getenv, so that tests can build one by hand. On Windows the values are
// kept as CP437 bytes, as every text of the DOS world is there.
class Environment {
 public:
  Environment() = default;

  // A copy of the environment of this process.
  static Environment from_process();

  // nullopt when the variable is not set; a variable set to "" gives "".
  std::optional<std::string> get(std::string_view name) const;
  void set(std::string name, std::string value);
  void unset(std::string_view name);

 private:
  std::map<std::string, std::string, VariableNameOrder> vars_;
};

// The host's half (environment_posix.cpp, environment_win32.cpp): the entries
// of this process's environment, "NAME=value", as the host keeps them (made
// CP437 bytes on Windows); VariableNameOrder's comparison is the host's too.
std::vector<std::string> process_environment_entries();

}  // namespace tav
