#pragma once

// What the index run asks of the go batch writer (go.bat and 4go.bat), at the
// three points of the run where it takes part.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class GoBatchSink {
 public:
  virtual ~GoBatchSink() = default;
  // Creates bat1, bat2 and 4go.bat in the working directory. false: *err says
  // which could not be created; nothing is written through a file that did not open.
  virtual bool open(std::string* err) = 0;
  // One line of tavxh.dat as read (line feed included) with its listing number.
  virtual void write_entry(std::string_view line, std::uint32_t ref) = 0;
  // Closes the fragments, assembles go.bat from bat1 and bat2 and deletes them.
  // false: *err says what failed.
  virtual bool finish(std::string* err) = 0;
  // Hints for the operator gathered on the way that are no failure (a symbolic
  // link that stood at a batch file's name and was replaced).
  virtual std::vector<std::string> notes() const { return {}; }
};

}  // namespace tav
