/*
 * Checks the buffers that LargeBuffer::allocate hands out: that all their bytes can be written,
 * that a move passes on the memory, and that impossible sizes are refused. The result is an
 * optional, so each test settles has_value() before it goes on to the memory.
 */
#include "host/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace tav {
namespace {

TEST(LargeBuffer, GivesWritableMemoryOfTheSizeAskedFor) {
  // Nothing, one byte, a page, one byte short of 2 MiB, and a size past 2 MiB that ends inside a
  // page. Only the last must start on a 2 MiB boundary.
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4096},
                            (std::size_t{2} << 20) - 1, (std::size_t{7} << 20) + 13}) {
    SCOPED_TRACE(bytes);
    std::optional<LargeBuffer> buffer = LargeBuffer::allocate(bytes);
    ASSERT_TRUE(buffer.has_value());
    EXPECT_EQ(bytes, buffer->size());
    // Holds for 0 bytes too: an empty buffer still has a non-null address.
    ASSERT_NE(nullptr, buffer->data());
    if (bytes >= (std::size_t{2} << 20)) {
      EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(buffer->data()) % (std::size_t{2} << 20));
    }
    if (bytes > 0) {
      std::memset(buffer->data(), 0x5A, bytes);  // every byte, up to the last, is there
      EXPECT_EQ(0x5A, buffer->data()[bytes - 1]);
    }
  }
}

TEST(LargeBuffer, MovesOwnership) {
  std::optional<LargeBuffer> a = LargeBuffer::allocate(3 << 20);
  ASSERT_TRUE(a.has_value());
  char* data = a->data();
  data[0] = 'x';
  LargeBuffer b = std::move(*a);
  EXPECT_EQ(data, b.data());
  EXPECT_EQ(nullptr, a->data());
  EXPECT_EQ(0u, a->size());
  std::optional<LargeBuffer> c = LargeBuffer::allocate(1);
  ASSERT_TRUE(c.has_value());
  *c = std::move(b);  // c's own mapping goes
  EXPECT_EQ('x', c->data()[0]);
}

TEST(LargeBuffer, RefusesASizeThatCannotBeMapped) {
  // Rounding this size up to a whole page would wrap around to 0.
  EXPECT_FALSE(LargeBuffer::allocate(SIZE_MAX - 10).has_value());
  EXPECT_FALSE(LargeBuffer::allocate(std::uint64_t{1} << 62).has_value());
  // On a 32-bit system a size past 4 GiB is refused, not cut to its low 32 bits.
  if (sizeof(std::size_t) < sizeof(std::uint64_t)) {
    // Cut to 32 bits this would be 4096, a size that could be mapped.
    EXPECT_FALSE(LargeBuffer::allocate((std::uint64_t{1} << 32) + 4096).has_value());
    EXPECT_FALSE(LargeBuffer::allocate(std::uint64_t{SIZE_MAX} + 1).has_value());
  }
}

}  // namespace
}  // namespace tav
