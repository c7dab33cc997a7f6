#include "sortf/record_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "sortf/file_sort.h"
#include "support/memory_disk.h"
#include "support/test_util.h"

namespace tav {
namespace {

// `count` records of `record_len` bytes drawn from the first `alphabet` byte
// values starting at `first`; a small alphabet gives many equal records and
// long common prefixes.
std::string random_records(std::size_t count, std::size_t record_len, int alphabet, unsigned seed,
                           int first = 0) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(first, first + alphabet - 1);
  std::string bytes(count * record_len, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(byte(gen));
  }
  return bytes;
}

// The order the sort must give: std::sort of the records as strings, whose
// comparison is by unsigned bytes.
std::string reference_sort(const std::string& bytes, std::size_t record_len) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < bytes.size(); at += record_len) {
    records.push_back(bytes.substr(at, record_len));
  }
  std::sort(records.begin(), records.end());
  std::string sorted;
  for (const std::string& r : records) {
    sorted += r;
  }
  return sorted;
}

std::string sorted_in_memory(std::string bytes, std::size_t record_len) {
  sort_records(std::span<char>(bytes.data(), bytes.size()), record_len);
  return bytes;
}

std::string sorted_by_threads(std::string bytes, std::size_t record_len, unsigned threads) {
  std::string scratch(bytes.size(), '\0');
  sort_records(bytes.data(), scratch.data(), bytes.size() / record_len, record_len, threads);
  return bytes;
}

struct Shape {
  std::size_t record_len;
  std::size_t count;
  int alphabet;
  int first;
  const char* why;
};

const Shape kShapes[] = {
    {13, 0, 256, 0, "empty input"},
    {13, 1, 256, 0, "one record"},
    {13, 2, 256, 0, "two records"},
    {13, 48, 256, 0, "largest group finished by insertion"},
    {13, 49, 256, 0, "smallest group that takes a radix pass"},
    {13, 5000, 256, 0, "all byte values, high bit included"},
    {13, 100000, 26, 'A', "letters, as names are"},
    {13, 20000, 2, 0, "two byte values: long shared prefixes, many equal records"},
    {13, 3000, 1, 'X', "all records equal"},
    {1, 70000, 256, 0, "one-byte records"},
    {1, 1000, 3, 0, "one-byte records, three values"},
    {17, 30000, 256, 0, "a length without a fixed-length variant"},
    {17, 30000, 4, 0, "a length without a fixed-length variant, many duplicates"},
    {8, 30000, 256, 0, "a word"},
    {300, 500, 2, 0, "long records, long shared prefixes"},
    {9, 5000, 3, 0, "9 bytes: the two numbers compared overlap in all but two"},
    {16, 5000, 3, 0, "16 bytes: the two numbers compared do not overlap"},
    {13, 150000, 2, 0, "enough records for several threads, long shared prefixes"},
    {13, 150000, 1, 'X', "enough records for several threads, all equal"},
    {13, 150000, 256, 0, "enough records for several threads, all byte values"},
    {5, 150000, 4, 0, "several threads, short records with many duplicates"},
    {17, 150000, 4, 0, "several threads, a length without a fixed-length variant"},
};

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

// --- Files -----------------------------------------------------------------

class SortFile : public ::testing::Test {
 protected:
  // Drive C: is dir_, or the directory given.
  const DosFs& drive_c(const std::string& root) {
    Environment env;
    env.set("TAVDRIVE_C", root);
    fs_.emplace(env, "/");
    return *fs_;
  }

  SortJob job(std::size_t record_len, std::uint64_t memory_bytes) {
    return job_in(dir_, record_len, memory_bytes);
  }
  SortJob job_in(const test::TempDir& dir, std::size_t record_len, std::uint64_t memory_bytes) {
    SortJob j;
    j.fs = &drive_c(dir.path());
    j.in_path = "C:\\IN.DAT";
    j.out_path = "C:\\OUT.DAT";
    j.record_len = record_len;
    j.memory_bytes = memory_bytes;
    return j;
  }

  test::TempDir dir_;
  std::optional<DosFs> fs_;
};

TEST_F(SortFile, SortsAnInputThatFitsInMemoryWithoutRuns) {
  const std::string input = random_records(20000, 13, 40, 7, '0');
  test::write_file(dir_ / "in.dat", input);
  SortReport report;
  std::string err;
  ASSERT_EQ(SortStatus::Ok, sort_file(job(13, 1 << 20), &report, &err)) << err;
  EXPECT_EQ(reference_sort(input, 13), test::read_file(dir_ / "OUT.DAT"));
  EXPECT_EQ(20000u, report.record_count);
  EXPECT_EQ(0u, report.run_count);
  EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir_.path()));
}

// A regular input sorted in memory takes one buffer of its size, and an eighth
// of that besides (a few thousand records at least, never more than the input)
// for its scratch space and the pieces it reads: its records go straight from
// the input to their first places.
TEST_F(SortFile, SortsInMemoryWithOneBufferOfTheInputsSizeAndAnEighthBesides) {
  struct Case {
    std::size_t record_len;
    std::size_t count;
    int alphabet;
    int first;
    const char* why;
  };
  const Case cases[] = {
      {13, 2, 256, 0, "two records"},
      {13, 3000, 256, 0, "less than the least scratch space"},
      {13, 200000, 4, 'A', "four letters: large groups, dealt in place"},
      {13, 2000000, 256, 0, "several threads"},
      {1, 1000000, 2, 0, "one-byte records of two values"},
      {17, 300000, 256, 0, "a length without a fixed-length variant"},
  };
  unsigned seed = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string input = random_records(c.count, c.record_len, c.alphabet, seed++, c.first);
    test::write_file(dir_ / "in.dat", input);
    SortJob j = job(c.record_len, 256 << 20);
    std::vector<std::uint64_t> asked;
    j.buffers = [&](std::uint64_t bytes) {
      asked.push_back(bytes);
      return LargeBuffer::allocate(bytes);
    };
    SortReport report;
    std::string err;
    ASSERT_EQ(SortStatus::Ok, sort_file(j, &report, &err)) << err;
    EXPECT_TRUE(reference_sort(input, c.record_len) == test::read_file(dir_ / "OUT.DAT"));
    EXPECT_EQ(c.count, report.record_count);
    EXPECT_EQ(0u, report.run_count);
    ASSERT_EQ(2u, asked.size());
    EXPECT_EQ(input.size(), asked[0]);
    EXPECT_LE(asked[1], std::max<std::uint64_t>(input.size() / 8, 8 * 4096 * c.record_len));
    EXPECT_LE(asked[1], input.size());
    EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir_.path()));
  }
}

TEST(SortBudget, IsWhatIsAskedForUpToThreeQuartersOfWhatTheProcessMayHave) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    std::uint64_t asked;
    std::optional<std::uint64_t> limit;
    std::uint64_t budget;
    const char* why;
  };
  const Case cases[] = {
      {256 * kMiB, std::nullopt, 256 * kMiB, "no limit known"},
      {256 * kMiB, 16 * 1024 * kMiB, 256 * kMiB, "a large machine"},
      {256 * kMiB, 300 * kMiB, 225 * kMiB, "a 512 MB machine's available memory"},
      {256 * kMiB, 340 * kMiB, 255 * kMiB, "just short of what is asked for"},
      {4 * kMiB, 300 * kMiB, 4 * kMiB, "less asked for"},
      {256 * kMiB, 64 * 1024, kLeastSortMemoryBytes, "next to nothing: the least budget"},
      {1, 0, 1, "a budget below the least, asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(c.budget, sort_budget(c.asked, c.limit));
  }
}

TEST_F(SortFile, MergesRunsWhenTheInputExceedsTheBudget) {
  struct Case {
    std::size_t record_len;
    std::size_t count;
    std::uint64_t memory_bytes;
    std::size_t runs;
    std::size_t passes;
    const char* why;
  };
  const Case cases[] = {
      // Budgets below the merge window merge two runs a pass: 10, 5, 3, 2, 1.
      {13, 1000, 13 * 2 * 100, 10, 4, "ten runs"},
      {13, 1001, 13 * 2 * 100, 11, 4, "a short last run"},
      {13, 7, 1, 7, 3, "a budget below one record: runs of one record"},
      {1, 5000, 2 * 1000, 5, 3, "one-byte records"},
      {17, 999, 17 * 2 * 333, 3, 2, "an odd length"},
  };
  unsigned seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string input = random_records(c.count, c.record_len, 5, seed++, 'a');
    test::write_file(dir_ / "in.dat", input);
    SortReport report;
    std::string err;
    ASSERT_EQ(SortStatus::Ok, sort_file(job(c.record_len, c.memory_bytes), &report, &err)) << err;
    EXPECT_EQ(reference_sort(input, c.record_len), test::read_file(dir_ / "OUT.DAT"));
    EXPECT_EQ(c.count, report.record_count);
    EXPECT_EQ(c.runs, report.run_count);
    EXPECT_EQ(c.passes, report.merge_passes);
    EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir_.path()));
  }
}

// An input past 4 GiB on the external path: records of 1 MiB and a byte, each
// a key of 8 bytes and zeros, so that the input is a sparse file of a few
// blocks. Runs lie past 4 GiB in the scratch file, as records do in the input
// and the output.
TEST_F(SortFile, SortsAnInputPastFourGibInRuns) {
  constexpr std::size_t kRecordLen = (std::size_t{1} << 20) + 1;
  constexpr std::size_t kCount = 4100;
  constexpr std::uint64_t kSize = std::uint64_t{kRecordLen} * kCount;
  static_assert(kSize > (std::uint64_t{1} << 32) + 3 * kRecordLen);
  const auto key_of = [](std::uint64_t i) {
    std::uint64_t mixed = (i + 1) * 0x9E3779B97F4A7C15ULL;  // odd: no two the same
    std::string key(8, '\0');
    for (int b = 7; b >= 0; --b, mixed >>= 8) {
      key[b] = static_cast<char>(mixed & 0xFF);
    }
    return key;
  };
  std::map<std::uint64_t, std::string> pieces;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < kCount; ++i) {
    keys.push_back(key_of(i));
    pieces[std::uint64_t{kRecordLen} * i] = keys.back();
  }
  const test::TempDir dir(test::memory_temp_root());
  test::write_sparse_file(dir / "in.dat", kSize, pieces);
  std::sort(keys.begin(), keys.end());

  SortReport report;
  std::string err;
  ASSERT_EQ(SortStatus::Ok, sort_file(job_in(dir, kRecordLen, 256 << 20), &report, &err)) << err;
  EXPECT_EQ(kCount, report.record_count);
  EXPECT_EQ(33u, report.run_count);  // 127 records a run
  EXPECT_EQ(1u, report.merge_passes);
  EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir.path()));

  // Each record's key, and the zeros at its end.
  const std::string out = dir / "OUT.DAT";
  ASSERT_EQ(kSize, std::filesystem::file_size(out));
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::uint64_t at = std::uint64_t{kRecordLen} * i;
    ASSERT_EQ(keys[i], test::read_file_at(out, at, 8)) << "record " << i;
    ASSERT_EQ(std::string(8, '\0'), test::read_file_at(out, at + kRecordLen - 8, 8))
        << "record " << i;
  }
}

TEST_F(SortFile, MergesManyRunsInOnePassWhenTheBudgetAllowsIt) {
  // Windows of 10 records in a budget of 200: 20 runs a pass.
  struct Case {
    std::size_t count;
    std::size_t runs;
    std::size_t passes;
  };
  for (const Case& c : {Case{1900, 19, 1}, Case{2000, 20, 1}, Case{2100, 21, 2}}) {
    SCOPED_TRACE(c.count);
    const std::string input = random_records(c.count, 13, 256, 9);
    test::write_file(dir_ / "in.dat", input);
    SortJob j = job(13, 13 * 2 * 100);
    j.merge_window_bytes = 13 * 10;
    SortReport report;
    std::string err;
    ASSERT_EQ(SortStatus::Ok, sort_file(j, &report, &err)) << err;
    EXPECT_EQ(c.runs, report.run_count);
    EXPECT_EQ(c.passes, report.merge_passes);
    EXPECT_EQ(reference_sort(input, 13), test::read_file(dir_ / "OUT.DAT"));
  }
}

// A regular input is read in pieces side by side; every size around the
// pieces and the chunks gives the order of the reference sort.
TEST_F(SortFile, ReadsARegularInputInPiecesOfAnySize) {
  struct Case {
    std::size_t record_len;
    std::size_t count;
    std::uint64_t memory_bytes;
    std::size_t runs;
    const char* why;
  };
  constexpr std::size_t kPiece = kReadPieceBytes;
  constexpr std::size_t kTwoPieces13 = 2 * kPiece / 13;  // records of 13 bytes in two pieces
  const Case cases[] = {
      {16, 0, 256 << 20, 0, "an empty input"},
      {16, 1, 256 << 20, 0, "one record"},
      {16, kPiece / 16, 256 << 20, 0, "exactly one piece"},
      {16, kPiece / 16 + 1, 256 << 20, 0, "one piece and one record"},
      {16, 2 * kPiece / 16 - 1, 256 << 20, 0, "two pieces less one record"},
      {13, kPiece / 13 + 1, 256 << 20, 0, "a record across the end of a piece"},
      {13, 3 * kPiece / 13 + 5, 256 << 20, 0, "several pieces, the last one short"},
      {13, kTwoPieces13, 2 * 13 * kTwoPieces13, 0, "a budget that holds the input exactly"},
      {13, kTwoPieces13, 2 * 13 * (kTwoPieces13 - 1), 2, "a budget one record short"},
      {13, 1600000, 2 * 10000000, 3, "chunks that end inside a piece, as runs"},
  };
  unsigned seed = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string input = random_records(c.count, c.record_len, 256, seed++);
    test::write_file(dir_ / "in.dat", input);
    SortReport report;
    std::string err;
    ASSERT_EQ(SortStatus::Ok, sort_file(job(c.record_len, c.memory_bytes), &report, &err)) << err;
    EXPECT_TRUE(reference_sort(input, c.record_len) == test::read_file(dir_ / "OUT.DAT"));
    EXPECT_EQ(c.count, report.record_count);
    EXPECT_EQ(c.runs, report.run_count);
    EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir_.path()));
  }
}

// Whichever piece meets the bad byte, the sort fails as one read from the
// start would: with the read error, the old output kept and nothing left.
TEST(SortFileReads, AReadErrorInAnyPieceFailsTheSortAsOneReadWould) {
  const std::size_t count = 3 * kReadPieceBytes / 13 + 100;
  const std::string input = random_records(count, 13, 256, 41);
  const std::uint64_t bad_bytes[] = {0,
                                     1,
                                     kReadPieceBytes - 1,
                                     kReadPieceBytes,
                                     2 * kReadPieceBytes + 7,
                                     3 * kReadPieceBytes,
                                     input.size() - 1};
  // In memory, and in chunks of two and a half pieces, as runs.
  const std::uint64_t budgets[] = {256 << 20, 5 * kReadPieceBytes};
  for (const std::uint64_t budget : budgets) {
    for (const std::uint64_t bad : bad_bytes) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", bad byte " + std::to_string(bad));
      test::MemoryHost host;
      host.disk->put("/c/IN.DAT", input, 0);
      host.disk->put("/c/OUT.DAT", "old", 0);
      host.disk->fail_reads_at("/c/IN.DAT", bad);
      const DosFs fs = host.fs();
      SortJob j;
      j.fs = &fs;
      j.in_path = "C:\\IN.DAT";
      j.out_path = "C:\\OUT.DAT";
      j.record_len = 13;
      j.memory_bytes = budget;
      SortReport report;
      std::string err;
      EXPECT_EQ(SortStatus::InputFailed, sort_file(j, &report, &err));
      EXPECT_EQ("C:\\IN.DAT: Input/output error", err);
      EXPECT_EQ("old", host.disk->get("/c/OUT.DAT"));
      EXPECT_EQ((std::vector<std::string>{"IN.DAT", "OUT.DAT"}), host.disk->files_below("/c"));
    }
  }
}

#if !defined(_WIN32)  // a named pipe
// A pipe has no size to share out: it is read from its start to its end, in
// one chunk or in runs.
TEST_F(SortFile, SortsWhatAPipeGivesItInMemoryAndInRuns) {
  const std::string input = random_records(3 * kReadPieceBytes / 13 + 3, 13, 256, 43);
  const std::string fifo = dir_ / "in.dat";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  for (const std::uint64_t budget : {std::uint64_t{256} << 20, std::uint64_t{2} * 3000000}) {
    SCOPED_TRACE(budget);
    std::thread writer([&] {
      std::ofstream out(fifo, std::ios::binary);
      out.write(input.data(), static_cast<std::streamsize>(input.size()));
    });
    SortReport report;
    std::string err;
    const SortStatus status = sort_file(job(13, budget), &report, &err);
    writer.join();
    ASSERT_EQ(SortStatus::Ok, status) << err;
    EXPECT_TRUE(reference_sort(input, 13) == test::read_file(dir_ / "OUT.DAT"));
    EXPECT_EQ(input.size() / 13, report.record_count);
    EXPECT_EQ(budget < input.size() ? 5u : 0u, report.run_count);
  }
}
#endif

TEST_F(SortFile, SortsAFileInPlace) {
  for (std::uint64_t memory_bytes : {std::uint64_t{1} << 20, std::uint64_t{13 * 2 * 50}}) {
    SCOPED_TRACE(memory_bytes);
    const std::string input = random_records(1000, 13, 256, 11);
    test::write_file(dir_ / "in.dat", input);
    SortJob j = job(13, memory_bytes);
    j.out_path = j.in_path;
    SortReport report;
    std::string err;
    ASSERT_EQ(SortStatus::Ok, sort_file(j, &report, &err)) << err;
    EXPECT_EQ(reference_sort(input, 13), test::read_file(dir_ / "in.dat"));
    EXPECT_EQ((std::vector<std::string>{"in.dat"}), test::list_files(dir_.path()));
  }
}

TEST_F(SortFile, AnEmptyInputGivesAnEmptyOutput) {
  test::write_file(dir_ / "in.dat", "");
  test::write_file(dir_ / "OUT.DAT", "old");
  SortReport report;
  std::string err;
  ASSERT_EQ(SortStatus::Ok, sort_file(job(13, 1 << 20), &report, &err)) << err;
  EXPECT_EQ("", test::read_file(dir_ / "OUT.DAT"));
  EXPECT_EQ(0u, report.record_count);
}

TEST_F(SortFile, FailsWithoutTouchingTheOutputOrLeavingFiles) {
  enum class Input { File, Missing, Directory };
  struct Case {
    Input input;
    std::string bytes;
    SortStatus status;
    std::string err;
  };
  const Case cases[] = {
      {Input::File, std::string(27, 'x'), SortStatus::BadInputSize,
       "C:\\IN.DAT: size 27 is not a multiple of the record length 13"},
      {Input::File, std::string(1, 'x'), SortStatus::BadInputSize,
       "C:\\IN.DAT: size 1 is not a multiple of the record length 13"},
      {Input::Missing, "", SortStatus::InputFailed, "C:\\IN.DAT: No such file or directory"},
      {Input::Directory, "", SortStatus::InputFailed, "C:\\IN.DAT: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    test::TempDir dir;
    if (c.input == Input::File) {
      test::write_file(dir / "in.dat", c.bytes);
    } else if (c.input == Input::Directory) {
      test::make_dirs(dir / "in.dat");
    }
    test::write_file(dir / "OUT.DAT", "old index");
    SortJob j = job(13, 1 << 20);
    j.fs = &drive_c(dir.path());
    SortReport report;
    std::string err;
    EXPECT_EQ(c.status, sort_file(j, &report, &err));
    EXPECT_EQ(c.err, err);
    EXPECT_EQ("old index", test::read_file(dir / "OUT.DAT"));
    std::vector<std::string> expected_files{"OUT.DAT"};
    if (c.input == Input::File) {
      expected_files.push_back("in.dat");
    }
    EXPECT_EQ(expected_files, test::list_files(dir.path()));
  }
}

TEST_F(SortFile, ReportsAnOutputThatCannotBeCreated) {
  test::write_file(dir_ / "in.dat", std::string(13, 'x'));
  test::make_dirs(dir_ / "OUT.DAT");
  SortJob j = job(13, 1 << 20);
  SortReport report;
  std::string err;
  EXPECT_EQ(SortStatus::OutputFailed, sort_file(j, &report, &err));
  EXPECT_EQ("C:\\OUT.DAT: Is a directory", err);

  j.out_path = "C:\\NODIR\\OUT.DAT";
  EXPECT_EQ(SortStatus::OutputFailed, sort_file(j, &report, &err));
  EXPECT_EQ("C:\\NODIR\\OUT.DAT: No such file or directory", err);
  EXPECT_EQ((std::vector<std::string>{"in.dat"}), test::list_files(dir_.path()));
}

#if !defined(_WIN32)  // /dev/full
TEST_F(SortFile, ReportsAFullDevice) {
  // A device is written as it is, not replaced; /dev/full refuses every write.
  test::write_file(dir_ / "in.dat", random_records(100, 13, 256, 3));
  SortJob j = job(13, 1 << 20);
  j.out_path = "/dev/full";
  SortReport report;
  std::string err;
  EXPECT_EQ(SortStatus::OutputFailed, sort_file(j, &report, &err));
  EXPECT_EQ("/dev/full: No space left on device", err);
}
#endif

TEST_F(SortFile, AStopAtAnyPointLeavesNothingBehind) {
  // The stop is asked at each chunk, after each sort and at each filled merge
  // buffer; each of these points in turn is made the one that stops.
  const std::string input = random_records(40, 13, 256, 5);
  int stop_points = 0;
  for (;; ++stop_points) {
    SCOPED_TRACE(stop_points);
    test::write_file(dir_ / "in.dat", input);
    test::write_file(dir_ / "OUT.DAT", "old");
    SortJob j = job(13, 13 * 2 * 10);
    int asked = 0;
    j.stop = [&] { return asked++ == stop_points; };
    SortReport report;
    std::string err;
    SortStatus status = sort_file(j, &report, &err);
    if (status == SortStatus::Ok) {
      break;
    }
    EXPECT_EQ(SortStatus::Interrupted, status);
    EXPECT_EQ("old", test::read_file(dir_ / "OUT.DAT"));
    EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir_.path()));
  }
  // Four chunks of ten records, then the merge passes.
  EXPECT_GT(stop_points, 8);
  EXPECT_EQ(reference_sort(input, 13), test::read_file(dir_ / "OUT.DAT"));
}

TEST_F(SortFile, TakesASmallerBudgetWhenItsBuffersCannotBeHad) {
  // 20,000 records fit a budget of 1 MiB in memory; the memory gives no buffer
  // above `largest` bytes, so the sort halves its budget until its chunk and
  // the merge windows fit, and merges the runs. Below the least budget (a
  // chunk of 32 KiB) it gives up.
  const std::string input = random_records(20000, 13, 26, 11, 'A');
  struct Case {
    std::uint64_t largest;  // bytes; every larger buffer is refused
    SortStatus status;
    bool in_runs;
    const char* why;
  };
  const Case cases[] = {
      {std::uint64_t{1} << 30, SortStatus::Ok, false, "the memory is there: one chunk"},
      {13 * 20000 - 1, SortStatus::Ok, true, "just short of the whole input"},
      {40000, SortStatus::Ok, true, "room for the least budget's chunk, and smaller windows"},
      {13 * 1000, SortStatus::NoMemory, false, "not even the least budget: it fails"},
      {0, SortStatus::NoMemory, false, "no memory at all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::write_file(dir_ / "in.dat", input);
    test::write_file(dir_ / "OUT.DAT", "old");
    SortJob j = job(13, 1 << 20);
    std::uint64_t largest_given = 0;
    j.buffers = [&](std::uint64_t bytes) -> std::optional<LargeBuffer> {
      if (bytes > c.largest) {
        return std::nullopt;
      }
      largest_given = std::max(largest_given, bytes);
      return LargeBuffer::allocate(bytes);
    };
    SortReport report;
    std::string err;
    ASSERT_EQ(c.status, sort_file(j, &report, &err)) << err;
    EXPECT_LE(largest_given, c.largest);
    if (c.status == SortStatus::Ok) {
      EXPECT_EQ("", err);
      EXPECT_EQ(reference_sort(input, 13), test::read_file(dir_ / "OUT.DAT"));
      EXPECT_EQ(c.in_runs, report.run_count > 1) << report.run_count;
      EXPECT_EQ(c.in_runs, report.memory_bytes < j.memory_bytes) << report.memory_bytes;
    } else {
      EXPECT_EQ(0u, err.rfind("not enough memory for ", 0)) << err;
      EXPECT_EQ("old", test::read_file(dir_ / "OUT.DAT"));
    }
    EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir_.path()));
  }
}

TEST_F(SortFile, MemoryThatRunsOutAnywhereFailsTheSortAndLeavesNothing) {
  // Memory that runs out shows as std::bad_alloc wherever it is asked for;
  // here the n-th buffer, in the sort of one chunk and in a merge of runs.
  const std::string input = random_records(1000, 13, 5, 21, 'a');
  struct Case {
    std::uint64_t memory_bytes;
    int fail_at;  // the buffer asked for that fails, from 0
    const char* why;
  };
  const Case cases[] = {
      {1 << 20, 0, "in memory: the chunk"},
      {1 << 20, 1, "in memory: its scratch half"},
      {13 * 2 * 100, 1, "in runs: the scratch half of the chunks"},
      {13 * 2 * 100, 2, "in runs: the first merge"},
      {13 * 2 * 100, 5, "in runs: the last merge, into the output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    test::write_file(dir_ / "in.dat", input);
    test::write_file(dir_ / "OUT.DAT", "old");
    SortJob j = job(13, c.memory_bytes);
    int asked = 0;
    j.buffers = [&](std::uint64_t bytes) -> std::optional<LargeBuffer> {
      if (asked++ == c.fail_at) {
        throw std::bad_alloc();
      }
      return LargeBuffer::allocate(bytes);
    };
    SortReport report;
    std::string err;
    EXPECT_EQ(SortStatus::NoMemory, sort_file(j, &report, &err));
    EXPECT_EQ("not enough memory for the sort", err);
    EXPECT_EQ(c.fail_at + 1, asked);
    EXPECT_EQ("old", test::read_file(dir_ / "OUT.DAT"));
    EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir_.path()));
  }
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

TEST(SortFileOnAFullDisk, AScratchFileThatFillsDuringAMergeKeepsTheOldOutput) {
  // Ten runs merged two at a time: the runs fill the first scratch file, the
  // passes between them a second one, and then the output. The disk fills at
  // every point of that in turn.
  const std::string input = random_records(1000, 13, 5, 77, 'a');
  const auto merge_job = [](const DosFs& fs) {
    SortJob j;
    j.fs = &fs;
    j.in_path = "C:\\IN.DAT";
    j.out_path = "C:\\OUT.DAT";
    j.record_len = 13;
    j.memory_bytes = 13 * 2 * 100;
    return j;
  };
  std::uint64_t total = 0;
  {
    test::MemoryHost host;
    host.disk->put("/c/IN.DAT", input, 0);
    const DosFs fs = host.fs();
    const SortJob j = merge_job(fs);
    SortReport report;
    std::string err;
    ASSERT_EQ(SortStatus::Ok, sort_file(j, &report, &err)) << err;
    ASSERT_EQ(4u, report.merge_passes);
    total = host.disk->bytes_written();
  }
  std::set<std::string> failures;
  for (std::uint64_t budget = 0; budget < total; budget += 997) {
    SCOPED_TRACE(budget);
    test::MemoryHost host;
    host.disk->put("/c/IN.DAT", input, 0);
    host.disk->put("/c/OUT.DAT", "old", 0);
    host.disk->fill_after(budget);
    const DosFs fs = host.fs();
    const SortJob j = merge_job(fs);
    SortReport report;
    std::string err;
    EXPECT_EQ(SortStatus::OutputFailed, sort_file(j, &report, &err));
    failures.insert(err);
    EXPECT_EQ("old", host.disk->get("/c/OUT.DAT"));
    EXPECT_EQ((std::vector<std::string>{"IN.DAT", "OUT.DAT"}), host.disk->files_below("/c"));
  }
  // Both the scratch files and the output met the full disk.
  EXPECT_EQ((std::set<std::string>{"C:\\OUT.DAT: No space left on device",
                                   "scratch file beside C:\\OUT.DAT: No space left on device"}),
            failures);
}

}  // namespace
}  // namespace tav
