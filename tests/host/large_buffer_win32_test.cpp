/*
 * Asks Windows, through VirtualQuery, how the address range around one buffer is laid out. The
 * buffer's own pages must be committed and writable, and the rest of the same reservation merely
 * reserved.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <optional>

#include "host/large_buffer.h"

namespace tav {
namespace {

// The slack that aligns the buffer is reserved address space, not memory.
TEST(LargeBufferOnWindows, CommitsOnlyTheBufferItself) {
  const std::size_t bytes = (std::size_t{5} << 20) + 3;
  std::optional<LargeBuffer> buffer = LargeBuffer::allocate(bytes);
  ASSERT_TRUE(buffer.has_value());
  std::memset(buffer->data(), 0x5A, bytes);

  MEMORY_BASIC_INFORMATION committed{};
  ASSERT_NE(0u, VirtualQuery(buffer->data(), &committed, sizeof committed));
  EXPECT_EQ(static_cast<DWORD>(MEM_COMMIT), committed.State);
  EXPECT_EQ(static_cast<DWORD>(PAGE_READWRITE), committed.Protect);
  EXPECT_EQ(buffer->data(), committed.BaseAddress);
  EXPECT_GE(committed.RegionSize, bytes);
  // Regions are whole pages: 5 MiB + 3 bytes take 5246976 bytes, 4093 more than asked for.
  EXPECT_LT(committed.RegionSize, bytes + 4096);

  // Whatever lies around it inside the reservation (2 MiB in all) is only reserved.
  const char* base = static_cast<const char*>(committed.AllocationBase);
  const char* end = static_cast<const char*>(committed.BaseAddress) + committed.RegionSize;
  std::size_t reserved_bytes = 0;
  for (const char* at : {base, end}) {
    MEMORY_BASIC_INFORMATION around{};
    // A buffer that starts at the reservation's base has no slack before it, and the address after
    // its end may already lie outside the reservation. Neither counts as reserved slack.
    if (at == buffer->data() || VirtualQuery(at, &around, sizeof around) == 0 ||
        around.AllocationBase != committed.AllocationBase) {
      continue;
    }
    EXPECT_EQ(static_cast<DWORD>(MEM_RESERVE), around.State);
    reserved_bytes += around.RegionSize;
  }
  const std::size_t reservation = bytes + (std::size_t{2} << 20);
  // With these sizes, 7 MiB + 3 bytes round up to 7344128, which the committed and reserved parts
  // must add up to.
  EXPECT_EQ((reservation + 4095) / 4096 * 4096, reserved_bytes + committed.RegionSize);
}

}  // namespace
}  // namespace tav
