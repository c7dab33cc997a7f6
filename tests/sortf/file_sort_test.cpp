#include "sortf/file_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "sortf/sort_records.h"
#include "support/memory_disk.h"
#include "support/test_util.h"

namespace tav {
namespace {

using test::kShapes;
using test::random_records;
using test::reference_sort;
using test::Shape;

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

// A regular input sorted in memory takes an eighth of its size (a few thousand
// records at least, never more than the input) for its scratch space and the
// pieces it reads, and deals its records by their first byte a group of first
// bytes at a time, each group a share of the records for each two threads
// (an eighth at least, and 16 MiB at least) unless one first byte alone has more: one buffer of the
// largest group's size for a single group, two for more, one written while the next is sorted.
TEST_F(SortFile, SortsInMemoryInGroupsOfFirstBytesWithTwoBuffersOfTheLargestGroup) {
  struct Case {
    std::size_t record_len;
    std::size_t count;
    int alphabet;
    int first;
    bool in_order;  // the input sorted already: most of its pieces are read once
    const char* why;
  };
  const Case cases[] = {
      {13, 2, 256, 0, false, "two records"},
      {13, 3000, 256, 0, false, "less than the least scratch space"},
      {13, 200000, 4, 'A', false, "four letters: large groups, dealt in place"},
      {13, 2000000, 256, 0, false, "several threads, two groups"},
      {100, 400000, 256, 0, false, "long records: three groups"},
      {100, 400000, 256, 0, true, "long records in order"},
      {100, 300000, 1, 'S', false, "one first byte: one group of the whole input"},
      {1, 1000000, 2, 0, false, "one-byte records of two values"},
      {17, 300000, 256, 0, false, "a length without a fixed-length variant"},
  };
  unsigned seed = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string input = random_records(c.count, c.record_len, c.alphabet, seed++, c.first);
    if (c.in_order) {
      input = reference_sort(input, c.record_len);
    }
    test::write_file(dir_ / "in.dat", input);
    std::uint64_t largest_byte = 0;  // the records of the most frequent first byte
    std::map<unsigned char, std::uint64_t> by_first;
    for (std::size_t at = 0; at < input.size(); at += c.record_len) {
      largest_byte = std::max(largest_byte, ++by_first[static_cast<unsigned char>(input[at])]);
    }
    const std::uint64_t group_bound =
        std::max<std::uint64_t>({c.count / std::clamp(2 * default_sort_threads(), 2u, 8u),
                                 (16 << 20) / c.record_len, largest_byte}) *
        c.record_len;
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
    ASSERT_GE(asked.size(), 2u);
    EXPECT_LE(asked[0], std::max<std::uint64_t>(input.size() / 8, 8 * 4096 * c.record_len));
    EXPECT_LE(asked[0], input.size());
    const bool one_group = group_bound >= input.size();
    EXPECT_EQ(one_group ? 2u : 3u, asked.size());
    for (std::size_t i = 1; i < asked.size(); ++i) {
      EXPECT_LE(asked[i], std::min<std::uint64_t>(group_bound, input.size()));
      EXPECT_EQ(asked[1], asked[i]);
    }
    EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir_.path()));
  }
}

// An input that another program rewrites while it is sorted in memory, after a
// group of its records has gone to the output: the change is seen at the next
// group, and the output holds the records read afresh from the start, none of
// those written before.
TEST_F(SortFile, AnInputRewrittenBetweenGroupsIsSortedAfreshIntoACleanOutput) {
  // 20 MB: two groups.
  const std::string before = random_records(200000, 100, 256, 41);
  const std::string after = random_records(200000, 100, 26, 42, 'A');
  test::write_file(dir_ / "in.dat", before);
  test::write_file(dir_ / "OUT.DAT", "old");
  SortJob j = job(100, 256 << 20);
  // Asked before the scratch is used, then before and after each group's deal:
  // the fourth time is before the second group's, the first one sorted and
  // handed to the output.
  int asked = 0;
  j.stop = [&] {
    if (++asked == 4) {
      test::write_file(dir_ / "in.dat", after);
    }
    return false;
  };
  SortReport report;
  std::string err;
  ASSERT_EQ(SortStatus::Ok, sort_file(j, &report, &err)) << err;
  EXPECT_GT(asked, 4);
  EXPECT_TRUE(reference_sort(after, 100) == test::read_file(dir_ / "OUT.DAT"));
  EXPECT_EQ(200000u, report.record_count);
  EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir_.path()));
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

// An old output gives back its cached pages once, before the sort takes its
// first buffer; an output that is the input itself keeps them (they are read
// next), and a missing one has none to give.
TEST(SortFileOldOutput, GivesBackItsCachedPagesBeforeTheBuffersAreTaken) {
  const std::string input = random_records(5000, 13, 256, 43);
  struct Case {
    const char* why;
    const char* out_path;
    bool has_old;
    std::uint64_t forgets;
  };
  const Case cases[] = {
      {"an old output", "C:\\OUT.DAT", true, 1},
      {"no old output", "C:\\OUT.DAT", false, 0},
      {"the input itself", "C:\\IN.DAT", true, 0},
  };
  for (const std::uint64_t budget : {std::uint64_t{256} << 20, std::uint64_t{13 * 2 * 500}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.why) + ", budget " + std::to_string(budget));
      test::MemoryHost host;
      host.disk->put("/c/IN.DAT", input, 0);
      if (c.has_old) {
        host.disk->put("/c/OUT.DAT", "an old output", 0);
      }
      const DosFs fs = host.fs();
      SortJob j;
      j.fs = &fs;
      j.in_path = "C:\\IN.DAT";
      j.out_path = c.out_path;
      j.record_len = 13;
      j.memory_bytes = budget;
      const std::string out_host = c.out_path == j.in_path ? "/c/IN.DAT" : "/c/OUT.DAT";
      std::optional<std::uint64_t> forgets_at_first_buffer;
      j.buffers = [&](std::uint64_t bytes) {
        if (!forgets_at_first_buffer) {
          forgets_at_first_buffer = host.disk->cache_forgets(out_host);
        }
        return LargeBuffer::allocate(bytes);
      };
      SortReport report;
      std::string err;
      ASSERT_EQ(SortStatus::Ok, sort_file(j, &report, &err)) << err;
      EXPECT_EQ(c.forgets, forgets_at_first_buffer);
      EXPECT_EQ(c.forgets, host.disk->cache_forgets(out_host));
      EXPECT_EQ(reference_sort(input, 13), host.disk->get(out_host));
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
  // Memory that runs out shows as std::bad_alloc wherever it is asked for:
  // every buffer that a sort asks for fails in turn, in the sort of one chunk
  // and in a sort of runs merged in several passes, whose merges share their
  // buffer (at most one new one a pass).
  const std::string input = random_records(1000, 13, 5, 21, 'a');
  struct Case {
    std::uint64_t memory_bytes;
    bool merges;
    const char* why;
  };
  const Case cases[] = {
      {1 << 20, false, "in memory"},
      {13 * 2 * 100, true, "in runs, merged two at a time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int asked = 0;
    int fail_at = -1;  // the buffer asked for that fails, from 0; -1: none
    SortJob j = job(13, c.memory_bytes);
    j.buffers = [&](std::uint64_t bytes) -> std::optional<LargeBuffer> {
      if (asked++ == fail_at) {
        throw std::bad_alloc();
      }
      return LargeBuffer::allocate(bytes);
    };
    test::write_file(dir_ / "in.dat", input);
    SortReport report;
    std::string err;
    ASSERT_EQ(SortStatus::Ok, sort_file(j, &report, &err)) << err;
    const int buffers = asked;
    if (c.merges) {
      EXPECT_GE(report.merge_passes, 3u);
      EXPECT_LE(buffers, 2 + static_cast<int>(report.merge_passes));
    } else {
      EXPECT_EQ(0u, report.merge_passes);
      EXPECT_EQ(2, buffers);  // the records and their scratch
    }
    for (fail_at = 0; fail_at < buffers; ++fail_at) {
      SCOPED_TRACE(fail_at);
      test::write_file(dir_ / "OUT.DAT", "old");
      asked = 0;
      EXPECT_EQ(SortStatus::NoMemory, sort_file(j, &report, &err));
      EXPECT_EQ("not enough memory for the sort", err);
      EXPECT_EQ(fail_at + 1, asked);
      EXPECT_EQ("old", test::read_file(dir_ / "OUT.DAT"));
      EXPECT_EQ((std::vector<std::string>{"OUT.DAT", "in.dat"}), test::list_files(dir_.path()));
    }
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
