// Takes memory, writes every page of it, and gives it back, as the programs
// that run before a nightly job do: the job then starts on memory that the
// kernel has to clear again for it, not on pages its last run left.
//
//   churn_tool [MIB]   (default 400)

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 400;
  if (mib <= 0) {
    std::fputs("usage: churn_tool [MIB]\n", stderr);
    return 2;
  }
  const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
  std::unique_ptr<char[]> memory(new (std::nothrow) char[bytes]);
  if (!memory) {
    std::fputs("churn_tool: not enough memory\n", stderr);
    return 1;
  }
  // A byte in each page, so that every page is the process's own.
  for (std::size_t at = 0; at < bytes; at += 4096) {
    memory[at] = static_cast<char>(at >> 12);
  }
  // Read back through a volatile, so that the writes are not left out.
  volatile char sink = 0;
  for (std::size_t at = 0; at < bytes; at += 1 << 20) {
    sink = static_cast<char>(sink + memory[at]);
  }
  return 0;
}
