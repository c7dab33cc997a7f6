// Standard output and standard error on Windows: the console by its wide call,
// anything else through the C runtime, whose text mode writes CR LF.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "host/host_win32.h"
#include "host/std_stream.h"

namespace tav {
namespace {

HANDLE handle_of(StdStream stream) {
  return GetStdHandle(stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

StreamDevice stream_device(StdStream stream) {
  DWORD mode = 0;
  const HANDLE h = handle_of(stream);
  // GetConsoleMode succeeds only on a console handle, so its failure marks a file or pipe.
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0
             ? StreamDevice::Console
             : StreamDevice::File;
}

int StdStreamBuf::write_out(const char* data, std::size_t len) {
  if (device_ == StreamDevice::Console) {
    // A character split between two writes is joined here: E2 82 stays in the tail until AC
    // arrives, and then U+20AC goes out.
    console_tail_.append(data, len);
    std::size_t used = 0;
    const std::u16string units = console_units(console_tail_, &used);
    console_tail_.erase(0, used);
    const HANDLE h = handle_of(stream_);
    std::size_t done = 0;
    while (done < units.size()) {
      // The call may take fewer units than offered, so done advances by what was written, not by
      // step.
      const DWORD step = static_cast<DWORD>(std::min<std::size_t>(units.size() - done, 16384));
      DWORD written = 0;
      if (WriteConsoleW(h, reinterpret_cast<const wchar_t*>(units.data() + done), step, &written,
                        nullptr) == 0) {
        return errno_from_win32(GetLastError());
      }
      // Without this, a call that takes nothing would repeat forever.
      if (written == 0) {
        return EIO;
      }
      done += written;
    }
    return 0;
  }
  const int fd = stream_ == StdStream::Out ? 1 : 2;
  while (len > 0) {
    const unsigned step = static_cast<unsigned>(std::min<std::size_t>(len, 1u << 20));
    // The count leaves out the CRs that text mode adds, so it can advance data directly.
    const int wrote = _write(fd, data, step);
    if (wrote < 0) {
      // A 0 here would read as success to the caller.
      return errno != 0 ? errno : EIO;
    }
    if (wrote == 0) {
      return ENOSPC;
    }
    data += wrote;
    len -= static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace tav
