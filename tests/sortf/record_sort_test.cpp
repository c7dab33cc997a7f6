#include "sortf/record_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "sortf/sort_records.h"

namespace tav {
namespace {

using test::kShapes;
using test::random_records;
using test::reference_sort;
using test::Shape;
using test::sorted_by_threads;
using test::sorted_in_memory;

TEST(SortRecords, GivesTheOrderOfTheReferenceSort) {
  unsigned seed = 1;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.why);
    std::string input =
        random_records(shape.count, shape.record_len, shape.alphabet, seed++, shape.first);
    const std::string expected = reference_sort(input, shape.record_len);
    EXPECT_EQ(expected, sorted_in_memory(input, shape.record_len));
    // The same order whatever number of threads shares the sort.
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(expected, sorted_by_threads(input, shape.record_len, threads));
    }
  }
}

// Records sorted with little scratch space: groups that fit a thread's share
// are sorted there, larger ones are dealt in place first. The same order
// whether the records come as one group or dealt by their first byte, with two
// records of scratch a thread, a few groups' worth, or an eighth of the input.
TEST(SortRecords, SortsGroupsInPlaceWithLittleScratchSpace) {
  unsigned seed = 500;
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.why);
    const std::size_t n = shape.record_len;
    const std::string input = random_records(shape.count, n, shape.alphabet, seed++, shape.first);
    const std::string expected = reference_sort(input, n);
    // The records dealt by their first byte, stably, and the groups' counts.
    std::string dealt;
    std::vector<std::size_t> groups(256, 0);
    for (int b = 0; b < 256; ++b) {
      for (std::size_t at = 0; at < input.size(); at += n) {
        if (static_cast<unsigned char>(input[at]) == b) {
          dealt.append(input, at, n);
          ++groups[static_cast<std::size_t>(b)];
        }
      }
    }
    struct Start {
      const std::string* records;
      std::vector<std::size_t> groups;
      std::size_t depth;
      const char* why;
    };
    const Start starts[] = {{&input, {shape.count}, 0, "one group"},
                            {&dealt, groups, 1, "dealt by the first byte"}};
    for (const Start& start : starts) {
      SCOPED_TRACE(start.why);
      for (unsigned threads : {1u, 3u}) {
        for (std::size_t per_thread : {std::size_t{2}, std::size_t{300}, shape.count / 8 + 2}) {
          SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(per_thread) +
                       " records of scratch each");
          std::string data = *start.records;
          std::string scratch(threads * per_thread * n, '\0');
          std::size_t last_told = 0;
          sort_record_groups(data.data(), n, start.groups, start.depth, scratch.data(),
                             scratch.size(), threads, [&](std::size_t bytes) {
                               EXPECT_GT(bytes, last_told);
                               last_told = bytes;
                             });
          EXPECT_TRUE(expected == data);
          EXPECT_EQ(input.size(), last_told);
        }
      }
    }
  }
}

// The first pass of a shared sort steps over the bytes that all records share,
// as a single thread does: here the first five, and then all but the last.
TEST(SortRecords, SharedSortsStepOverTheBytesThatAllRecordsShare) {
  for (std::size_t shared : {std::size_t{5}, std::size_t{12}}) {
    SCOPED_TRACE(shared);
    std::string input = random_records(150000, 13, 256, 7);
    for (std::size_t at = 0; at < input.size(); at += 13) {
      std::memset(&input[at], 'P', shared);
    }
    const std::string expected = reference_sort(input, 13);
    for (unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(expected, sorted_by_threads(input, 13, threads));
    }
  }
}

// Each time the sort says that a part from the start is final, that part holds
// exactly the records of the reference sort; the parts grow, and the last is
// the whole. With several threads the part grows in steps (calls may be merged
// when threads finish at once, so this is asked of the runs together).
TEST(SortRecords, TellsHowFarFromTheStartTheRecordsAreFinal) {
  const Shape shapes[] = {
      {13, 1, 256, 0, "one record"},
      {13, 5000, 256, 0, "one thread"},
      {13, 400000, 36, '0', "names, several threads"},
      {13, 300000, 2, 0, "long shared prefixes, several threads"},
      {13, 200000, 1, 'X', "all equal"},
      {17, 200000, 4, 0, "a length without a fixed-length variant"},
  };
  unsigned seed = 100;
  bool grew_in_steps = false;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.why);
    const std::string input =
        random_records(shape.count, shape.record_len, shape.alphabet, seed++, shape.first);
    const std::string expected = reference_sort(input, shape.record_len);
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      std::string data = input;
      std::string scratch(data.size(), '\0');
      std::vector<std::size_t> told;
      bool parts_final = true;
      sort_records(data.data(), scratch.data(), shape.count, shape.record_len, threads,
                   [&](std::size_t bytes) {
                     told.push_back(bytes);
                     parts_final = parts_final && bytes <= data.size() &&
                                   std::memcmp(data.data(), expected.data(), bytes) == 0;
                   });
      EXPECT_EQ(expected, data);
      EXPECT_TRUE(parts_final);
      ASSERT_FALSE(told.empty());
      EXPECT_EQ(data.size(), told.back());
      EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
      EXPECT_EQ(told.end(), std::adjacent_find(told.begin(), told.end()));  // each one larger
      grew_in_steps = grew_in_steps || told.size() > 2;
    }
  }
  EXPECT_TRUE(grew_in_steps);
}

TEST(SortRecords, ComparesBytesAsUnsignedValues) {
  const std::string input = std::string(
                                "\x80"
                                "A",
                                2) +
                            std::string(
                                "\x7F"
                                "B",
                                2) +
                            std::string(
                                "\xFF"
                                "\x00",
                                2) +
                            std::string(
                                "\x00"
                                "\xFF",
                                2);
  const std::string expected = std::string(
                                   "\x00"
                                   "\xFF",
                                   2) +
                               std::string(
                                   "\x7F"
                                   "B",
                                   2) +
                               std::string(
                                   "\x80"
                                   "A",
                                   2) +
                               std::string(
                                   "\xFF"
                                   "\x00",
                                   2);
  EXPECT_EQ(expected, sorted_in_memory(input, 2));
}

TEST(SortRecords, OrdersIndexRecordsByNameThenByTheRemainingBytes) {
  // Name (8), a 0 byte, ref and offset low byte first: ties on the name are
  // settled by the bytes as they stand, low bytes first: ref 256 before ref 5,
  // offset 300 before offset 255.
  auto record = [](const char* name, int ref, int offset) {
    std::string r(name);
    r.resize(8, ' ');
    r += '\0';
    r += static_cast<char>(ref & 0xFF);
    r += static_cast<char>(ref >> 8);
    r += static_cast<char>(offset & 0xFF);
    r += static_cast<char>(offset >> 8);
    return r;
  };
  const std::string input = record("UTILS15", 5, 300) + record("README", 1, 0) +
                            record("UTILS15", 0x0100, 7) + record("UTILS15", 5, 255) +
                            record("A", 9, 9);
  const std::string expected = record("A", 9, 9) + record("README", 1, 0) +
                               record("UTILS15", 0x0100, 7) + record("UTILS15", 5, 300) +
                               record("UTILS15", 5, 255);
  EXPECT_EQ(expected, sorted_in_memory(input, 13));
}

TEST(SortRecords, MemoryThatRunsOutOnOneThreadEndsTheSortOnAllOfThem) {
  // The report of a sorted part comes from whichever thread finishes it (the
  // output is written there); when it fails, the others stop rather than wait
  // for it, and the failure comes out of the sort.
  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    std::string data = random_records(200000, 13, 256, 31);
    std::string scratch(data.size(), '\0');
    int reports = 0;
    const SortedPrefix fail_first = [&](std::size_t) {
      if (++reports == 1) {
        throw std::bad_alloc();
      }
    };
    EXPECT_THROW(sort_records(data.data(), scratch.data(), 200000, 13, threads, fail_first),
                 std::bad_alloc);
  }
}

}  // namespace
}  // namespace tav
