#include "platform/program_arguments.h"

#if defined(_WIN32)
#include "platform/win32_host.h"
// shellapi.h needs windows.h before it.
#include <shellapi.h>
#endif

namespace tav {

ProgramArguments::ProgramArguments(int argc, char** argv) {
#if defined(_WIN32)
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words != nullptr) {
    for (int i = 0; i < count; ++i) {
      texts_.push_back(cp437_from_wide(words[i]));
    }
    LocalFree(words);
  }
  if (texts_.empty())  // no command line to be had: what main was given
#endif
  {
    for (int i = 0; i < argc; ++i) {
      texts_.emplace_back(argv[i]);
    }
  }
  for (std::string& text : texts_) {
    pointers_.push_back(text.data());
  }
  pointers_.push_back(nullptr);
}

}  // namespace tav
