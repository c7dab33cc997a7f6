#include "support/memory_disk.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace tav::test {
namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(MemoryDisk, NamesInADirectoryAreThoseDirectlyInIt) {
  std::shared_ptr<MemoryDisk> disk = MemoryDisk::create();
  disk->put("/c/a", "1", 0);
  disk->put("/c/d/e", "2", 0);
  disk->make_dirs("/c/empty");
  disk->put("/cd/x", "3", 0);  // a name that begins as the directory's does
  disk->put("/c-x", "4", 0);   // and one that sorts between its entries
  disk->put("/b", "5", 0);
  struct Case {
    const char* dir;
    std::vector<std::string> names;
  } cases[] = {
      {"/", {"b", "c", "c-x", "cd"}},
      {"/c", {"a", "d", "empty"}},
      {"/c/d", {"e"}},
      {"/c/empty", {}},
      {"/cd", {"x"}},
      {"/c/a", {}},  // a file holds no names
      {"/nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(c.names, sorted(disk->names_in(c.dir)));
  }
}

TEST(MemoryDisk, AReadFaultStrikesAFileOpenedBeforeIt) {
  std::shared_ptr<MemoryDisk> disk = MemoryDisk::create();
  disk->put("/f", "0123456789", 0);
  disk->put("/g", "abcdef", 0);
  int errnum = 0;
  std::unique_ptr<InputFile> f = disk->open_input("/f", &errnum);
  std::unique_ptr<InputFile> g = disk->open_input("/g", &errnum);
  ASSERT_TRUE(f && g);
  char buf[16];
  std::size_t got = 0;
  ASSERT_EQ(0, f->read(buf, 2, &got));
  EXPECT_EQ(2u, got);
  disk->fail_reads_at("/f", 4);
  EXPECT_EQ(0, f->read(buf, sizeof buf, &got));
  EXPECT_EQ("23", std::string(buf, got));  // the bytes before the bad one
  EXPECT_EQ(EIO, f->read(buf, sizeof buf, &got));
  EXPECT_EQ(EIO, f->read_at(5, buf, 1, &got));
  // Another file reads on.
  EXPECT_EQ(0, g->read(buf, sizeof buf, &got));
  EXPECT_EQ("abcdef", std::string(buf, got));
  disk->run_out_of_memory_at("/g", 3);
  EXPECT_THROW(g->read_at(0, buf, 4, &got), std::bad_alloc);
}

TEST(MemoryDisk, PositionalReadsAreCountedByPath) {
  std::shared_ptr<MemoryDisk> disk = MemoryDisk::create();
  disk->put("/f", "0123456789", 0);
  disk->put("/g", "x", 0);
  EXPECT_EQ(0u, disk->positional_reads("/f"));
  int errnum = 0;
  std::unique_ptr<InputFile> first = disk->open_input("/f", &errnum);
  std::unique_ptr<InputFile> second = disk->open_input("/f", &errnum);
  std::unique_ptr<InputFile> other = disk->open_input("/g", &errnum);
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(0u, disk->positional_reads("/f"));
  char buf[4];
  std::size_t got = 0;
  ASSERT_EQ(0, first->read_at(0, buf, 2, &got));
  ASSERT_EQ(0, second->read_at(3, buf, 2, &got));
  ASSERT_EQ(0, first->read(buf, 2, &got));  // a sequential read is no positional one
  EXPECT_EQ(2u, disk->positional_reads("/f"));
  EXPECT_EQ(0u, disk->positional_reads("/g"));
}

}  // namespace
}  // namespace tav::test
