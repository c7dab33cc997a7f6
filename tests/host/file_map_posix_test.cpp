// A file cut shorter under its mapping. The SIGBUS handler is the process's,
// so each case runs in a process of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/disk.h"
#include "host/file_map.h"
#include "support/test_util.h"

namespace tav {
namespace {

constexpr std::size_t kFileBytes = 64 * 4096 + 100;

// Maps a file of kFileBytes, cuts it to `cut_to` bytes and reads every byte of
// the view. Exits 0 when the view reads as the file up to the cut and as zeros
// after it, and says it was cut; 1 otherwise.
[[noreturn]] void read_over_a_cut(const std::string& path, std::size_t cut_to) {
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(kFileBytes, 'L');
  }
  int errnum = 0;
  std::unique_ptr<InputFile> file = host_disk()->open_input(path, &errnum);
  std::optional<FileMap> map = file ? file->map() : std::nullopt;
  if (!map || ::truncate(path.c_str(), static_cast<off_t>(cut_to)) != 0) {
    std::_Exit(2);
  }
  // The file's bytes up to the cut; zeros after it, in the page that the file
  // still reaches as in the pages past it.
  bool as_expected = true;
  for (std::size_t i = 0; i < map->size(); ++i) {
    as_expected = as_expected && map->data()[i] == (i < cut_to ? 'L' : '\0');
  }
  std::_Exit(as_expected && map->was_cut() ? 0 : 1);
}

TEST(FileMapPosix, ACutUnderTheMappingReadsAsZerosAndIsToldNotFatal) {
  if (!kHostGivesFileViews) {
    GTEST_SKIP() << "a 32-bit host gives no views: its listings are read";
  }
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  // Cut to nothing, inside a page, and on a page's end.
  for (const std::size_t cut_to : {std::size_t{0}, std::size_t{5000}, std::size_t{8192}}) {
    SCOPED_TRACE(cut_to);
    EXPECT_EXIT(read_over_a_cut(dir / "cut", cut_to), ::testing::ExitedWithCode(0), "");
  }
}

// With a FileMap in place (and so the handler), a bus error that is not at
// one of its addresses ends the process as it would have: one sent by a
// signal, and a fault in a mapping of the program's own.
[[noreturn]] void bus_error_elsewhere(const std::string& path, bool sent) {
  // The action before the handler is the default one, whatever the test
  // program set (a sanitizer's report and exit among them).
  ::signal(SIGBUS, SIG_DFL);
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(3 * 4096, 'x');
  }
  int errnum = 0;
  std::unique_ptr<InputFile> file = host_disk()->open_input(path, &errnum);
  std::optional<FileMap> map = file ? file->map() : std::nullopt;
  if (!map) {
    std::_Exit(2);
  }
  if (sent) {
    ::raise(SIGBUS);
  } else {
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* other = ::mmap(nullptr, 3 * 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    if (fd < 0 || other == MAP_FAILED || ::truncate(path.c_str(), 0) != 0) {
      std::_Exit(2);
    }
    std::printf("%d", static_cast<volatile const char*>(other)[2 * 4096]);
  }
  std::_Exit(0);
}

TEST(FileMapPosix, AnyOtherBusErrorEndsTheProcessAsBefore) {
  if (!kHostGivesFileViews) {
    GTEST_SKIP() << "a 32-bit host gives no views: its listings are read";
  }
  GTEST_FLAG_SET(death_test_style, "fast");
  test::TempDir dir;
  EXPECT_EXIT(bus_error_elsewhere(dir / "sent", /*sent=*/true), ::testing::KilledBySignal(SIGBUS),
              "");
  EXPECT_EXIT(bus_error_elsewhere(dir / "fault", /*sent=*/false), ::testing::KilledBySignal(SIGBUS),
              "");
}

}  // namespace
}  // namespace tav
