#include "index/sorted_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "host/environment.h"
#include "support/test_util.h"

namespace tav {
namespace {

// `count` records in ascending order, each different: the record number, big
// endian, in the name's last bytes and the five after it.
std::string sorted_records(std::uint64_t count) {
  std::string bytes(count * kRecordSize, 'A');
  for (std::uint64_t i = 0; i < count; ++i) {
    char* record = bytes.data() + i * kRecordSize;
    for (int b = 0; b < 8; ++b) {
      record[kRecordSize - 1 - b] = static_cast<char>((i >> (8 * b)) & 0xFF);
    }
  }
  return bytes;
}

RecordDigest digest_of(const std::string& bytes) {
  RecordDigest digest;
  for (std::size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    digest.add(bytes.data() + at);
  }
  return digest;
}

class SortedCheck : public ::testing::Test {
 protected:
  SortedCheck() {
    Environment env;
    env.set("TAVDRIVE_C", dir_.path());
    fs_.emplace(env, "/");
  }

  // The check of `bytes` as sortf's output, against the records of `written`.
  std::pair<bool, std::string> check(const std::string& bytes, const std::string& written) {
    test::write_file(dir_ / "SORTED.DAT", bytes);
    std::string err;
    const bool ok = check_sorted_records(*fs_, "C:\\SORTED.DAT", digest_of(written), &err);
    return {ok, err};
  }

  test::TempDir dir_;
  std::optional<DosFs> fs_;
};

// A file of some megabytes is checked in pieces side by side; what is wrong
// with it is told as a check from its start would tell it, the first record
// out of order wherever the pieces meet.
TEST_F(SortedCheck, TellsTheFirstRecordOutOfOrderWhereverItIs) {
  constexpr std::uint64_t kCount = 1000003;  // 13 MB; no piece ends at a round number
  const std::string sorted = sorted_records(kCount);
  auto [ok, err] = check(sorted, sorted);
  EXPECT_TRUE(ok) << err;

  // Where the pieces of two to eight threads begin, and places within them.
  std::vector<std::uint64_t> places = {1, 2, 65535, 65536, 65537, kCount / 2 + 7, kCount - 1};
  for (std::uint64_t threads = 2; threads <= 8; ++threads) {
    const std::uint64_t per_piece = (kCount + threads - 1) / threads;
    for (std::uint64_t i = 1; i < threads; ++i) {
      places.push_back(i * per_piece);
      places.push_back(i * per_piece + 1);
    }
  }
  for (std::uint64_t place : places) {
    SCOPED_TRACE(place);
    std::string swapped = sorted;
    // Records place - 1 and place change places: place is the first out of order.
    char* a = swapped.data() + (place - 1) * kRecordSize;
    char* b = swapped.data() + place * kRecordSize;
    char keep[kRecordSize];
    std::memcpy(keep, a, kRecordSize);
    std::memcpy(a, b, kRecordSize);
    std::memcpy(b, keep, kRecordSize);
    std::tie(ok, err) = check(swapped, sorted);
    EXPECT_FALSE(ok);
    EXPECT_EQ("C:\\SORTED.DAT: record " + std::to_string(place) +
                  " is out of order; the sort program is not a working sortf",
              err);
  }
}

TEST_F(SortedCheck, TellsOtherRecordsThanTheScanWrote) {
  struct Case {
    std::uint64_t count;
    const char* why;
  };
  for (const Case& c : {Case{10, "a small file, checked on one thread"},
                        Case{700001, "a large one, checked in pieces"}}) {
    SCOPED_TRACE(c.why);
    const std::string sorted = sorted_records(c.count);
    const std::string tail = "C:\\SORTED.DAT: ";
    const std::string why = "; the sort program is not a working sortf";
    const std::string count = std::to_string(c.count);
    std::string changed = sorted;
    changed[changed.size() - 1] = static_cast<char>(changed[changed.size() - 1] + 1);
    struct Output {
      std::string bytes;
      bool ok;
      std::string err;
    };
    const Output outputs[] = {
        {sorted, true, ""},
        {sorted + sorted.substr(sorted.size() - kRecordSize), false,
         tail + "holds " + std::to_string(c.count + 1) + " records for the " + count +
             " that the scan wrote" + why},
        {sorted + "x", false, tail + "ends within a record"},
        {sorted.substr(0, sorted.size() - kRecordSize), false,
         tail + "holds " + std::to_string(c.count - 1) + " records for the " + count +
             " that the scan wrote" + why},
        {changed, false, tail + "holds other records than the scan wrote" + why},
    };
    for (const Output& output : outputs) {
      const auto [ok, err] = check(output.bytes, sorted);
      EXPECT_EQ(output.ok, ok) << err;
      EXPECT_EQ(output.err, err);
    }
  }
}

}  // namespace
}  // namespace tav
