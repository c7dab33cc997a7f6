#pragma once

// The system calls of the POSIX streams, wrapped once. Each retries EINTR unless
// `stop` says the run is to stop, when it fails with EINTR at once; a descriptor
// that has nothing to give yet (a pipe whose writer is silent, or that has no
// writer yet) is waited on in steps of at most 100 ms, so that a stop ends any
// wait within a fraction of a second.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "host/disk.h"

namespace tav {

// Opens `host_path` for reading without waiting (a pipe opens at once; its reads
// wait for the writer): the descriptor, or -1 with errno set (EISDIR for a
// directory, ENODEV for a character or block device, which is never opened). *mode receives the
// file's st_mode, *size its st_size, *mtime its modification time in seconds since 1970.
int open_read_nowait(const char* host_path, unsigned* mode, std::uint64_t* size,
                     std::int64_t* mtime, const StopCheck& stop);

// Reads up to `len` bytes: the count (0 at the end of the file), or -1 with errno
// set (EINTR when interrupted).
ssize_t read_some(int fd, char* buf, std::size_t len, const StopCheck& stop);

// Writes all `len` bytes: 0, or the errno of the failure (ENOSPC for a write that
// takes nothing, EINTR when interrupted).
int write_fully(int fd, const char* data, std::size_t len, const StopCheck& stop);

// Reads `len` bytes at `offset`: 0, or the errno of the failure (EINTR when
// interrupted). A file that ends first is EIO, or with ShortRead::Allowed no
// error. *got (may be null) receives the count read.
enum class ShortRead { Error, Allowed };
int pread_fully(int fd, char* buf, std::size_t len, std::uint64_t offset, ShortRead short_read,
                std::size_t* got, const StopCheck& stop);

// Writes all `len` bytes at `offset`: 0, or the errno of the failure.
int pwrite_fully(int fd, const char* data, std::size_t len, std::uint64_t offset,
                 const StopCheck& stop);

}  // namespace tav
