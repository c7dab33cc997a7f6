#include "dos/file_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "support/test_util.h"

namespace tav {
namespace {

// Whether /dev/full, which takes no byte, is there.
bool has_dev_full() { return test::file_exists("/dev/full"); }

// A writer into a host file, or into a device such as /dev/full as it is.
FileWriter writer_of(const std::string& path, WriteMode mode, const std::string& name) {
  int errnum = 0;
  std::unique_ptr<OutputFile> file =
      host_disk()->create_replacement(path, DeviceTarget::WriteThrough, "", &errnum);
  EXPECT_NE(nullptr, file) << path << ": " << errnum;
  return FileWriter(std::move(file), mode, name);
}

TEST(FileWriter, TextModeWritesCrLfAndBinaryModeIsUntranslated) {
  test::TempDir dir;
  std::string err;
  {
    FileWriter text = writer_of(dir / "t", WriteMode::Text, "T");
    EXPECT_TRUE(text.write("a\nb\n\n"));
    EXPECT_TRUE(text.close(&err)) << err;
    FileWriter bin = writer_of(dir / "b", WriteMode::Binary, "B");
    EXPECT_TRUE(bin.write(std::string("a\n\0b", 4)));
    EXPECT_TRUE(bin.close(&err)) << err;
  }
  EXPECT_EQ("a\r\nb\r\n\r\n", test::read_file(dir / "t"));
  EXPECT_EQ(std::string("a\n\0b", 4), test::read_file(dir / "b"));
}

enum class Flushes { Inline, InBackground };

// Records written in place, mixed with plain writes (small ones, and ones larger
// than the buffer) and running over several buffers, land in the file in order,
// byte for byte, whether full buffers are written out inline or by the writer's
// thread.
TEST(FileWriter, ExtendGivesRoomInPlaceAcrossFlushes) {
  for (Flushes flushes : {Flushes::Inline, Flushes::InBackground}) {
    SCOPED_TRACE(flushes == Flushes::Inline ? "inline" : "in background");
    test::TempDir dir;
    std::string expected;
    {
      FileWriter out = writer_of(dir / "b", WriteMode::Binary, "B");
      if (flushes == Flushes::InBackground) {
        out.write_in_background();
      }
      for (int i = 0; i < 20000; ++i) {
        char* room = out.extend(13);
        ASSERT_NE(nullptr, room) << i;
        const std::string record = std::to_string(1000000000000 + i);  // 13 digits
        std::memcpy(room, record.data(), 13);
        expected += record;
        if (i % 1000 == 0) {
          ASSERT_TRUE(out.write("|"));
          expected += "|";
        }
        if (i % 7000 == 0) {
          const std::string big(FileWriter::kBufferBytes + 5, static_cast<char>('a' + i % 26));
          ASSERT_TRUE(out.write(big));
          expected += big;
        }
      }
      std::string err;
      EXPECT_TRUE(out.close(&err)) << err;
    }
    ASSERT_GT(expected.size(), 3 * FileWriter::kBufferBytes);
    EXPECT_EQ(expected, test::read_file(dir / "b"));
  }
}

TEST(FileWriter, ReportsAFullDisk) {
  if (!has_dev_full()) {
    GTEST_SKIP() << "no /dev/full";
  }
  FileWriter out = writer_of("/dev/full", WriteMode::Binary, "C:\\BBS\\XH.TMP");
  out.write("abc");
  std::string err;
  EXPECT_FALSE(out.close(&err));
  EXPECT_EQ("C:\\BBS\\XH.TMP: No space left on device", err);
}

TEST(FileWriter, ExtendRefusesOnceAFlushHasFailed) {
  for (Flushes flushes : {Flushes::Inline, Flushes::InBackground}) {
    SCOPED_TRACE(flushes == Flushes::Inline ? "inline" : "in background");
    if (!has_dev_full()) {
      GTEST_SKIP() << "no /dev/full";
    }
    FileWriter out = writer_of("/dev/full", WriteMode::Binary, "C:\\BBS\\XH.TMP");
    if (flushes == Flushes::InBackground) {
      out.write_in_background();
    }
    std::size_t written = 0;
    while (out.extend(13) != nullptr) {
      written += 13;
      // Inline, the first flush fails; in the background, the failure of the
      // first buffer shows when the second is handed over.
      ASSERT_LE(written, 2 * FileWriter::kBufferBytes) << "a failed flush must show";
    }
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(nullptr, out.extend(13));
    EXPECT_FALSE(out.write("x"));
    std::string err;
    EXPECT_FALSE(out.close(&err));
    EXPECT_EQ("C:\\BBS\\XH.TMP: No space left on device", err);
  }
}

// The last buffer's failure, written out in the background, shows at close().
TEST(FileWriter, CloseReportsAFailedBackgroundWrite) {
  if (!has_dev_full()) {
    GTEST_SKIP() << "no /dev/full";
  }
  FileWriter out = writer_of("/dev/full", WriteMode::Binary, "XH.TMP");
  out.write_in_background();
  ASSERT_TRUE(out.write(std::string(100, 'r')));
  std::string err;
  EXPECT_FALSE(out.close(&err));
  EXPECT_EQ("XH.TMP: No space left on device", err);
}

}  // namespace
}  // namespace tav