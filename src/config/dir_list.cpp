#include "config/dir_list.h"

namespace tav {

// Placeholder until the directory configuration lands.
int write_dir_list(const DosFs&, std::string_view, std::string* err) {
  if (err != nullptr) {
    *err = "not built yet";
  }
  return kDirListNotWritten;
}

}  // namespace tav
