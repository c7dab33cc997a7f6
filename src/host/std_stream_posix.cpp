// Standard output and standard error on POSIX: file descriptors 1 and 2.

#include <unistd.h>

#include "host/std_stream.h"
#include "host/sys_io_posix.h"

namespace tav {

StreamDevice stream_device(StdStream stream) {
  return isatty(stream == StdStream::Out ? 1 : 2) != 0 ? StreamDevice::Terminal
                                                       : StreamDevice::File;
}

int StdStreamBuf::write_out(const char* data, std::size_t len) {
  return write_fully(stream_ == StdStream::Out ? 1 : 2, data, len, {});
}

}  // namespace tav
