#pragma once

// What the index run asks of the go batch writer (go.bat and 4go.bat), at the
// four points of the run where it takes part.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class GoBatchSink {
 public:
  virtual ~GoBatchSink() = default;
  // Makes the fragments bat1 and bat2 in the working directory, before any
  // listing is read. false: *err says why; nothing is written through a file
  // that did not open, and the run fails before it changes anything.
  virtual bool open(std::string* err) = 0;
  // One line of tavxh.dat as read (line feed included) with its listing number.
  virtual void write_entry(std::string_view line, std::uint32_t ref) = 0;
  // Writes the new go.bat and 4go.bat whole beside their places, before the
  // new index takes its place; neither replaces anything yet. false: *err says
  // what failed, and the run fails with the old index and batch files kept.
  virtual bool prepare(std::string* err) = 0;
  // Puts the prepared pair in place, right after the new index. false: *err
  // says what failed; a batch file that would no longer fit tavxh.dat is then
  // removed, and notes() says so.
  virtual bool finish(std::string* err) = 0;
  // Hints for the operator gathered on the way (a symbolic link that stood at a
  // batch file's name and was replaced, a listing left out of the batch files).
  virtual std::vector<std::string> notes() const { return {}; }
};

}  // namespace tav
