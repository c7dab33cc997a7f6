#pragma once

// The services of the POSIX host beyond POSIX.1-2008 that the host layer
// uses where the system has them, each with a portable fallback:
//
//   TAV_HAVE_UNNAMED_FILES  O_TMPFILE and linkat through /proc/self/fd (Linux):
//                           temporaries without a name until they take their
//                           place; else new files of unique names
//   TAV_HAVE_PARENT_DEATH   PR_SET_PDEATHSIG (Linux): the sort dies with its run
//   TAV_HAVE_AFFINITY       sched_getaffinity (Linux): the CPUs this process may
//                           use; else sysconf(_SC_NPROCESSORS_ONLN)
//   TAV_HAVE_WRITEBACK      sync_file_range (Linux): an early start of writeback
//   TAV_HAVE_HUGE_PAGES     madvise(MADV_HUGEPAGE) (Linux)
//   TAV_HAVE_MAP_POPULATE   mmap(MAP_POPULATE) (Linux): a file's mapping made
//                           whole at once; else page by page as it is read
//   TAV_HAVE_MKOSTEMP       mkostemp; else mkstemp and FD_CLOEXEC
//   TAV_HAVE_FDATASYNC      fdatasync; else fsync
//   TAV_HAVE_CACHE_ADVICE   posix_fadvise (Linux): a file's cached pages given
//                           back; else they stay until the system needs them
//
// TAV_PORTABLE_POSIX (the build option of that name) turns every one of them
// off, so that the fallbacks, which a macOS or BSD build takes, are tested here.
// flock(2), which is not POSIX but which Linux, the BSDs and macOS all have, is
// used everywhere: a record lock would be dropped by any close of the file in
// the process, and needs the file open for writing.

#include <fcntl.h>
#include <unistd.h>

#if !defined(TAV_PORTABLE_POSIX)
#if defined(__linux__) && defined(O_TMPFILE)
#define TAV_HAVE_UNNAMED_FILES 1
#endif
#if defined(__linux__)
#define TAV_HAVE_PARENT_DEATH 1
#define TAV_HAVE_AFFINITY 1
#define TAV_HAVE_WRITEBACK 1
#define TAV_HAVE_HUGE_PAGES 1
#define TAV_HAVE_MAP_POPULATE 1
#define TAV_HAVE_MKOSTEMP 1
#define TAV_HAVE_FDATASYNC 1
#define TAV_HAVE_CACHE_ADVICE 1
#endif
#endif
