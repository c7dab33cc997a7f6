#include "index/index_record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tav {
namespace {

// write_record, the scan's way of laying a record out, against the plain
// make_record and encode_record: every byte the same, and not a byte written
// outside the record.
TEST(WriteRecord, LaysOutTheSameBytesAsEncodeRecord) {
  struct Case {
    std::string text;
    std::size_t name_chars;  // base name = the first name_chars characters of text
    std::uint32_t ref;
    std::uint64_t position;
  };
  const Case cases[] = {
      {"UTILS15.ZIP   123  01-01-93  Utilities\n", 7, 5, 300},
      {"A.ZIP    1  01-01-90\n", 1, 0, 0},
      {"ABCDEFGH.ZIP  1\n", 8, 65535, 65535},
      {"ABCDEFGHIJKL.ZIP  1\n", 12, 65536 + 7, (std::uint64_t{1} << 40) + 258},
      {"READMEX\n", 7, 1, 2},  // shorter than a name field with its line feed
      {"AB", 2, 300, 70000},   // the whole line shorter than a name field
      {"", 0, 9, 9},
      {"\x80\xFF\x01.ZIP   1\n", 3, 258, 513},
      {"NOEXT   12  01-01-90  x\n", 22, 4, 4},  // no dot: the base name is the head
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string_view text(c.text);
    const std::string_view base_name = text.substr(0, c.name_chars);
    const RecordBytes expected = encode_record(make_record(base_name, c.ref, c.position));

    char out[kRecordSize + 2];
    std::memset(out, '#', sizeof out);
    write_record(out + 1, base_name, text, c.ref, c.position);
    EXPECT_EQ(std::string(expected.begin(), expected.end()), std::string(out + 1, kRecordSize));
    EXPECT_EQ('#', out[0]);
    EXPECT_EQ('#', out[kRecordSize + 1]);

    // A base name that does not lie in the text is copied as it is.
    const std::string copy(base_name);
    std::memset(out, '#', sizeof out);
    write_record(out + 1, copy, text, c.ref, c.position);
    EXPECT_EQ(std::string(expected.begin(), expected.end()), std::string(out + 1, kRecordSize));
  }
}

TEST(RecordDigest, TheScansValuesAndTheWrittenBytesGiveOneDigestInAnyOrder) {
  struct Entry {
    std::string text;  // the line, its base name first
    std::size_t name_chars;
    std::uint32_t ref;
    std::uint64_t position;
  };
  const std::vector<Entry> entries = {
      {"UTILS15.ZIP  1", 7, 0, 0},
      {"LONGNAME1.ZIP", 9, 65535, 65535},
      {"AB", 2, 70000, 1 << 20},
      {"X.Y", 1, 3, 4},
      {std::string("A\xC3"
                   "B.ZIP"),
       3, 1, 2},
      {"ZZZZZZZZ.ZZZ", 8, 256, 256},
  };
  RecordDigest from_values;
  RecordDigest from_bytes;
  RecordDigest backwards;
  std::vector<std::string> records;
  for (const Entry& e : entries) {
    const std::string_view text(e.text);
    char out[kRecordSize];
    const std::uint64_t name_word =
        write_record(out, text.substr(0, e.name_chars), text, e.ref, e.position);
    from_values.add(name_word, RecordDigest::tail_of(e.ref, e.position));
    from_bytes.add(out);
    records.emplace_back(out, kRecordSize);
  }
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    backwards.add(it->data());
  }
  EXPECT_TRUE(from_values == from_bytes);
  EXPECT_TRUE(from_bytes == backwards);
  EXPECT_EQ(entries.size(), from_bytes.count());
  // Digests of parts, as the scans of chunks make them, add up to the whole's.
  for (std::size_t cut = 0; cut <= records.size(); ++cut) {
    RecordDigest first;
    RecordDigest second;
    for (std::size_t i = 0; i < records.size(); ++i) {
      (i < cut ? first : second).add(records[i].data());
    }
    second.add(first);
    EXPECT_TRUE(from_bytes == second) << cut;
  }

  // Any one byte changed, a record lost or one doubled shows.
  for (std::size_t at = 0; at < kRecordSize; ++at) {
    RecordDigest changed;
    for (std::size_t i = 0; i < records.size(); ++i) {
      std::string record = records[i];
      if (i == 2) {
        record[at] = static_cast<char>(record[at] ^ 0x01);
      }
      changed.add(record.data());
    }
    EXPECT_FALSE(changed == from_bytes) << "byte " << at;
  }
  RecordDigest doubled = from_bytes;
  doubled.add(records[0].data());
  EXPECT_FALSE(doubled == from_bytes);
}

}  // namespace
}  // namespace tav
