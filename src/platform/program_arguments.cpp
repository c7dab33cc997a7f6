#include "platform/program_arguments.h"

#if defined(_WIN32)
#include "platform/win32_host.h"

// The C runtime's own parse of the wide command line, by the rules that
// windows_command_line quotes for. Not CommandLineToArgvW: shell32 brings in
// user32 and gdi32, and Windows takes a console program that loads them for a
// window program, whose console handler never hears of a logoff or a shutdown.
namespace {
struct StartupInfo {
  int new_mode;
};
}  // namespace
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int glob,
                              StartupInfo* info);
#endif

namespace tav {

ProgramArguments::ProgramArguments(int argc, char** argv) {
#if defined(_WIN32)
  int count = 0;
  wchar_t** words = nullptr;
  wchar_t** env = nullptr;
  StartupInfo info{0};
  if (__wgetmainargs(&count, &words, &env, /*glob=*/0, &info) == 0 && words != nullptr) {
    for (int i = 0; i < count; ++i) {
      texts_.push_back(cp437_from_wide(words[i]));
    }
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
