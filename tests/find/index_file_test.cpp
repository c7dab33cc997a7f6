#include "find/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "find/find_fixture.h"
#include "support/test_util.h"

namespace tav {
namespace {

class IndexFileTest : public ::testing::Test {
 protected:
  std::optional<IndexFile> open(const std::string& bytes, std::string* err) {
    drive_.put("XH.XDB", bytes);
    return IndexFile::open(drive_.fs, "C:\\xh.xdb", err);
  }

  test::MappedDrive drive_;
};

TEST_F(IndexFileTest, RejectsEveryLengthThatIsNotWholeRecords) {
  const std::string good = test::index_bytes({{"A", 1, 0}, {"B", 1, 80}, {"C", 2, 7}});
  for (std::size_t length = 0; length <= good.size(); ++length) {
    SCOPED_TRACE(length);
    std::string err;
    std::optional<IndexFile> index = open(good.substr(0, length), &err);
    EXPECT_EQ(index.has_value(), length % kRecordSize == 0);
    if (index) {
      EXPECT_EQ(index->record_count(), length / kRecordSize);
    } else {
      EXPECT_EQ(err, "C:\\xh.xdb: size " + std::to_string(length) +
                         " is not a multiple of 13 (a damaged index)");
    }
  }
}

TEST_F(IndexFileTest, PrefixRangeHoldsExactlyTheNamesWithThePrefix) {
  // Names from a small alphabet, bytes above 0x7F among them, so that prefixes
  // repeat and the unsigned order matters.
  const std::string alphabet = "AB \xC4Z";
  std::mt19937 random(7);  // fixed seed for reproducibility
  std::vector<test::RecordFields> records;
  for (int i = 0; i < 600; ++i) {
    std::string name;
    for (int k = 0; k < 8; ++k) {
      name.push_back(alphabet[random() % alphabet.size()]);
    }
    records.push_back({name, static_cast<std::uint32_t>(random() % 3), random() % 70000});
  }
  const std::string bytes = test::index_bytes(records);
  std::string err;
  std::optional<IndexFile> index = open(bytes, &err);
  ASSERT_TRUE(index.has_value()) << err;

  for (std::string prefix : {"", "A", "AB", "\xC4", "Z\xC4Z", "B  ", "ZZZZZZZZ", "AAAAAAAAAA"}) {
    SCOPED_TRACE(prefix);
    RecordRange range;
    ASSERT_TRUE(index->prefix_range(prefix, &range, &err)) << err;
    const std::string_view key = std::string_view(prefix).substr(0, 8);
    for (std::uint64_t i = 0; i < index->record_count(); ++i) {
      const bool has_prefix = bytes.compare(i * 13, key.size(), key) == 0;
      EXPECT_EQ(has_prefix, range.begin <= i && i < range.end) << i;
    }
  }
}

}  // namespace
}  // namespace tav
