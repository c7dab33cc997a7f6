#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

// The process environment as a value. Logic reads its variables from here, never
// from getenv, so that tests can build one by hand.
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
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace tav
