#include "host/file_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/disk.h"
#include "host/host_kind.h"
#include "support/memory_disk.h"
#include "support/test_util.h"

namespace tav {
namespace {

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::unique_ptr<InputFile> open_on_host(const std::string& path) {
  int errnum = 0;
  std::unique_ptr<InputFile> file = host_disk()->open_input(path, &errnum);
  EXPECT_NE(file, nullptr) << errnum;
  return file;
}

TEST(FileMap, ViewsTheBytesOfARegularFileAsOpened) {
  test::TempDir dir;
  // A size that ends inside a page, one of exactly a page, and several pages.
  for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{3 * 4096 + 17}}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<char>('A' + i % 26);
    }
    write_file(dir / "f", bytes);
    std::unique_ptr<InputFile> file = open_on_host(dir / "f");
    ASSERT_NE(file, nullptr);
    std::optional<FileMap> map = file->map();
    if (!kHostGivesFileViews) {
      EXPECT_FALSE(map.has_value());  // no views there: the file is read
      continue;
    }
    ASSERT_TRUE(map.has_value());
    file.reset();  // the view outlives the descriptor or handle
    ASSERT_EQ(map->size(), size);
    EXPECT_EQ(std::string(map->data(), map->size()), bytes);
    EXPECT_FALSE(map->was_cut());
    // Moved, it is the same view; the one moved from holds none.
    FileMap moved = std::move(*map);
    EXPECT_EQ(std::string(moved.data(), moved.size()), bytes);
    EXPECT_EQ(map->data(), nullptr);
  }
}

TEST(FileMap, NoViewWhereItWouldNotShowTheFileAsOpened) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::string at_open;
    std::string after_open;  // the file rewritten in place after the open
  } cases[] = {
      {"an empty file", "", ""},
      {"a file cut shorter since the open", std::string(9000, 'x'), std::string(100, 'x')},
      {"a file grown since the open", "short", std::string(9000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "f", c.at_open);
    std::unique_ptr<InputFile> file = open_on_host(dir / "f");
    ASSERT_NE(file, nullptr);
    std::error_code ec;
    std::filesystem::resize_file(dir / "f", c.after_open.size(), ec);
    if (kHostKind == HostKind::Posix) {
      ASSERT_FALSE(ec) << ec.message();  // Windows may refuse while the file is open
    }
    EXPECT_FALSE(file->map().has_value());
  }
  // A disk that has no descriptors gives no view: its files are read.
  test::MemoryHost memory;
  memory.disk->put("/c/F", "bytes", 0);
  int errnum = 0;
  std::unique_ptr<InputFile> in_memory = memory.disk->open_input("/c/F", &errnum);
  ASSERT_NE(in_memory, nullptr);
  EXPECT_FALSE(in_memory->map().has_value());
}

}  // namespace
}  // namespace tav
