#pragma once

// Helpers for the tests of tavfind: tavxh.dat lines, listings with entries at
// chosen byte positions, and an index made record by record.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/host_fixture.h"
#include "find/find_engine.h"

namespace tav::test {

// A tavxh.dat line as the directory list writer makes it: the listing path and
// the files directory each filled to 29 columns, then the title.
std::string dir_line(const std::string& listing, const std::string& files,
                     const std::string& title);

// Appends DOS lines of '=' and '-' (no file entries, no description lines) to
// `bytes` until it is `size` bytes long (at least 3 bytes must be missing, or none).
void pad_to(std::string* bytes, std::size_t size);

// The byte position of the line that begins with `head`; fails the test when
// there is none.
std::uint64_t line_position(const std::string& bytes, std::string_view head);

struct RecordFields {
  std::string name;  // base name, as the listing scan takes it
  std::uint32_t ref = 0;
  std::uint64_t position = 0;
};

// xh.xdb bytes for the records, sorted by their bytes as sortf sorts them.
std::string index_bytes(const std::vector<RecordFields>& records);

// Every line of `text`.
std::vector<std::string> split_lines(const std::string& text);

// Every call a lookup or a search made of it, in order, as text: "found
// LISTING @POSITION [NAME] LINE | DESCRIPTION LINE..." or "problem TEXT".
class RecordingSink : public FindSink {
 public:
  explicit RecordingSink(bool wants_entries) : wants_entries_(wants_entries) {}

  bool found(const FoundEntry& entry) override;
  void problem(const std::string& text) override { calls.push_back("problem " + text); }
  bool wants_entries() const override { return wants_entries_; }

  std::vector<std::string> calls;

 private:
  bool wants_entries_;
};

}  // namespace tav::test
