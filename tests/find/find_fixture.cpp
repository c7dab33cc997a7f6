#include "find/find_fixture.h"

#include <algorithm>

#include "index/index_record.h"

namespace tav::test {

std::string dir_line(const std::string& listing, const std::string& files,
                     const std::string& title) {
  std::string line = listing;
  line.resize(std::max<std::size_t>(29, line.size()), ' ');
  line += files;
  line.resize(std::max<std::size_t>(58, line.size()), ' ');
  return line + title;
}

void pad_to(std::string* bytes, std::size_t size) {
  while (bytes->size() < size) {
    const std::size_t missing = size - bytes->size();
    EXPECT_GE(missing, 3u);
    // Rules of at most 70 characters (neither entries nor description lines), the
    // last one long enough to close the gap.
    const std::size_t length = missing <= 72 ? missing : std::min<std::size_t>(70, missing - 3);
    *bytes += '=' + std::string(length - 3, '-') + "\r\n";
  }
}

std::uint64_t line_position(const std::string& bytes, std::string_view head) {
  if (bytes.compare(0, head.size(), head) == 0) {
    return 0;
  }
  std::string needle = "\n";
  needle.append(head);  // not "\n" + std::string(head): GCC 12 -O3 warns falsely on that
  const std::size_t at = bytes.find(needle);
  EXPECT_NE(at, std::string::npos) << head;
  return at + 1;
}

std::string index_bytes(const std::vector<RecordFields>& records) {
  std::vector<std::string> encoded;
  for (const RecordFields& request : records) {
    const RecordBytes bytes =
        encode_record(make_record(request.name, request.ref, request.position));
    encoded.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // std::string compares its chars as unsigned bytes, the order of sortf.
  std::sort(encoded.begin(), encoded.end());
  std::string all;
  for (const std::string& record : encoded) {
    all += record;
  }
  return all;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool RecordingSink::found(const FoundEntry& entry) {
  std::string call = "found " + std::to_string(entry.listing) + " @" +
                     std::to_string(entry.position) + " [" + std::string(entry.file_name) + "] " +
                     entry.line;
  for (const std::string& line : entry.continuation) {
    call += " | " + line;
  }
  calls.push_back(call);
  return true;
}

}  // namespace tav::test
