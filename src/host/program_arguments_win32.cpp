#include "host/host_win32.h"
#include "host/program_arguments.h"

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

namespace tav {

// The narrow argv would have passed through the ANSI code page: the wide
// command line is read and made CP437 bytes.
std::vector<std::string> host_command_line_words() {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** env = nullptr;
  StartupInfo info{0};
  if (__wgetmainargs(&count, &wide, &env, /*glob=*/0, &info) == 0 && wide != nullptr) {
    for (int i = 0; i < count; ++i) {
      words.push_back(cp437_from_wide(wide[i]));
    }
  }
  return words;
}

}  // namespace tav
