#include "find/huge_vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace tav {
namespace {

struct Wide {
  std::uint64_t position;
  std::uint64_t matched;
  std::uint32_t at;
  std::uint32_t size;
};

// A table that grows one element at a time passes from the heap to its own
// mapping on the way: every element written before and after stays.
template <class T, class Make>
void grows_past_the_mapped_size(const Make& make) {
  const std::size_t count = 3 * HugeAllocator<T>::kMappedBytes / sizeof(T) + 7;
  HugeVector<T> table;
  for (std::size_t i = 0; i < count; ++i) {
    table.push_back(make(i));
  }
  ASSERT_EQ(count, table.size());
  EXPECT_GE(table.capacity() * sizeof(T), HugeAllocator<T>::kMappedBytes);
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(table.data()) % alignof(T));
  for (std::size_t i = 0; i < count; ++i) {
    const T want = make(i);
    ASSERT_EQ(0, std::memcmp(&table[i], &want, sizeof(T))) << i;
  }
  HugeVector<T> copy = table;  // and a copy of it, in a mapping of its own
  table.assign(table.size(), make(0));
  for (std::size_t i = 0; i < count; i += 4099) {
    const T want = make(i);
    ASSERT_EQ(0, std::memcmp(&copy[i], &want, sizeof(T))) << i;
  }
}

TEST(HugeVector, KeepsItsElementsWhileGrowingFromTheHeapToAMapping) {
  grows_past_the_mapped_size<std::uint32_t>(
      [](std::size_t i) { return static_cast<std::uint32_t>(i * 2654435761u); });
  grows_past_the_mapped_size<Wide>([](std::size_t i) {
    return Wide{i, ~i, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i >> 3)};
  });
}

TEST(HugeVector, SizedAtOnceEitherSideOfTheMappedSizeIsZeroedAndWritable) {
  for (std::size_t bytes :
       {std::size_t{4}, HugeAllocator<std::uint32_t>::kMappedBytes - 4,
        HugeAllocator<std::uint32_t>::kMappedBytes, (std::size_t{5} << 20) + 12}) {
    SCOPED_TRACE(bytes);
    HugeVector<std::uint32_t> table(bytes / 4);
    for (std::size_t i = 0; i < table.size(); ++i) {
      ASSERT_EQ(0u, table[i]) << i;
      table[i] = static_cast<std::uint32_t>(i);
    }
    EXPECT_EQ(table.size() - 1, table.back());
  }
}

TEST(HugeString, AppendsPastTheMappedSize) {
  HugeString names;
  std::string expected;
  for (int i = 0; names.size() < 2 * HugeAllocator<char>::kMappedBytes; ++i) {
    const std::string name = "FILE" + std::to_string(i) + ".ZIP";
    names.append(name);
    expected += name;
  }
  EXPECT_EQ(std::string_view(expected), std::string_view(names));
}

TEST(HugeAllocator, RefusesWhatDoesNotFitTheAddressSpace) {
  HugeAllocator<std::uint64_t> allocator;
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  // The byte count would wrap round to a small one: refused, not handed out.
  EXPECT_THROW((void)allocator.allocate(max / 8 + 1), std::bad_alloc);
  EXPECT_THROW((void)allocator.allocate(max / 4), std::bad_alloc);
  // Representable, but more than any system maps.
  EXPECT_THROW((void)allocator.allocate((max - 64) / 8), std::bad_alloc);
}

}  // namespace
}  // namespace tav
