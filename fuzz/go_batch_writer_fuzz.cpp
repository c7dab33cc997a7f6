// The go batch writer over any tavxh.dat, on the memory disk with a fault from
// the input's first bytes. Every line of go.bat is a dispatch "if %1 = N goto
// dirN", a label ":dirN" or ":end", a drive change "X:" (empty for a listing without a directory),
// a "cd" to the directory of the listing, "goto end", or the blank line after a block; every line
// of 4go.bat is "if %1 = N cdd DIR". No line holds &, |, <, > or a % but that of %1, nor a control
// byte (a lone CR or a Ctrl-Z ends a command where the shell reads it): a directory name cannot add
// a command. A writer that fails says why and keeps the old go.bat and 4go.bat; whatever happens,
// bat1 and bat2 are gone. The lines of a writer that succeeds are checked in go.bat and 4go.bat;
// those of one that fails, which no file shows, as go_entry_lines makes them.
//
// The input: the fault (4 bytes), then tavxh.dat, each line one listing.

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_host.h"
#include "gobatch/go_batch.h"

namespace {

using tav::fuzz::check;

bool is_number(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The lines of a DOS text file; each must end in CR LF.
std::vector<std::string_view> dos_lines(std::string_view text, const std::string& name) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    check(end != std::string_view::npos, [&] { return name + ": every line ends with CR LF"; });
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// No sign that a shell reads as more than text, and no control byte.
void check_plain(std::string_view line, const std::string& name) {
  std::string_view rest = line;
  if (starts_with(rest, "if %1 = ")) {
    rest.remove_prefix(8);
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(rest[i]);
    // "%%" is the batch language's own spelling of one % in a directory.
    if (c == '%' && i + 1 < rest.size() && rest[i + 1] == '%') {
      ++i;
      continue;
    }
    check(c != '&' && c != '|' && c != '<' && c != '>' && c != '%', [&] {
      return name + ": a line holds a shell sign that the writer did not put: " + std::string(line);
    });
    check(c >= 0x20 && c != 0x7F,
          [&] { return name + ": a line holds a control byte: " + std::string(line); });
  }
}

// Each line of a text with line feeds.
void check_text_lines(std::string_view text, const std::string& name) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    check_plain(text.substr(start, end - start), name);
    start = end + 1;
  }
}

// "if %1 = N <tail>": N, or nullopt when the line is no dispatch.
std::optional<std::string_view> dispatch_number(std::string_view line, std::string_view* tail) {
  if (!starts_with(line, "if %1 = ")) {
    return std::nullopt;
  }
  line.remove_prefix(8);
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || !is_number(line.substr(0, blank))) {
    return std::nullopt;
  }
  *tail = line.substr(blank + 1);
  return line.substr(0, blank);
}

void check_go(std::string_view text) {
  const std::vector<std::string_view> lines = dos_lines(text, "go.bat");
  // The signs first: a sign that splits a line shows as itself, not as a
  // block out of shape.
  for (std::string_view line : lines) {
    check_plain(line, "go.bat");
  }
  std::size_t i = 0;
  std::vector<std::string_view> numbers;
  std::string_view tail;
  while (i < lines.size()) {
    const std::optional<std::string_view> n = dispatch_number(lines[i], &tail);
    if (!n) {
      break;
    }
    check(starts_with(tail, "goto dir") && tail.substr(8) == *n,
          "go.bat: a dispatch line jumps to its label");
    numbers.push_back(*n);
    ++i;
  }
  for (std::string_view n : numbers) {
    check(i < lines.size() && starts_with(lines[i], ":dir") && lines[i].substr(4) == n,
          "go.bat: the blocks follow in order");
    ++i;
    // A listing left out (its files directory cannot be written safely) keeps
    // its label and only its goto end: go N then does nothing.
    const bool left_out = i < lines.size() && lines[i] == "goto end";
    if (!left_out) {
      // The drive line: empty for a listing without a files directory.
      if (i < lines.size() && (lines[i].empty() || (lines[i].size() == 2 && lines[i][1] == ':'))) {
        ++i;
      }
      check(i < lines.size() && starts_with(lines[i], "cd "),
            "go.bat: a block changes directory or is left out");
      ++i;
    }
    check(i + 1 < lines.size() && lines[i] == "goto end" && lines[i + 1].empty(),
          "go.bat: a block ends with goto end and a blank line");
    i += 2;
  }
  check(i + 2 == lines.size() && lines[i].empty() && lines[i + 1] == ":end",
        "go.bat ends with a blank line and the label end, nothing else");
}

void check_four_go(std::string_view text) {
  std::string_view tail;
  for (std::string_view line : dos_lines(text, "4go.bat")) {
    check_plain(line, "4go.bat");
    check(dispatch_number(line, &tail) && starts_with(tail, "cdd "),
          "4go.bat: each line runs cdd for its number");
  }
}

// Calls fn(line, ref) for each line of tavxh.dat (its line feed included) with its number.
template <class Fn>
void for_each_entry(std::string_view list, Fn&& fn) {
  std::uint32_t ref = 0;
  for (std::size_t start = 0; start < list.size(); ++ref) {
    const std::size_t end = std::min(list.find('\n', start), list.size() - 1);
    fn(list.substr(start, end + 1 - start), ref);
    start = end + 1;
  }
}

// The lines the writer was to write, as no file shows them: a control byte
// that the text files would swallow shows as itself.
void check_entry_lines(std::string_view list) {
  tav::GoEntryLines entry;
  for_each_entry(list, [&entry](std::string_view line, std::uint32_t ref) {
    tav::go_entry_lines(line, ref, &entry);
    check_text_lines(entry.bat1, "go.bat");
    check_text_lines(entry.bat2, "go.bat");
    check_text_lines(entry.four_go, "4go.bat");
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::fuzz::InputReader input(data, size);
  const tav::fuzz::FaultChoice fault = tav::fuzz::take_fault(input);
  const std::string list = input.rest();

  const tav::fuzz::MemoryDrive drive;
  const std::string old_go = "old go\r\n";
  const std::string old_four_go = "old 4go\r\n";
  drive.put("go.bat", old_go);
  drive.put("4go.bat", old_four_go);
  drive.arm(fault, {}, "go.bat");

  std::unique_ptr<tav::GoBatchSink> go = tav::make_go_batch(drive.fs());
  std::string err;
  bool ok = go->open(&err);
  bool prepared = false;
  if (ok) {
    for_each_entry(list,
                   [&go](std::string_view line, std::uint32_t ref) { go->write_entry(line, ref); });
    prepared = go->prepare(&err);
    ok = prepared && go->finish(&err);
  }
  go.reset();
  check(!drive.get("bat1") && !drive.get("bat2"), "bat1 and bat2 are gone");
  if (!ok) {
    check_entry_lines(list);
    check(!err.empty(), "a go batch not written says why");
    check(fault.fault != tav::fuzz::Fault::None,
          [&] { return "the go batch is written without a fault: " + err; });
    // A pair that could not be put in place after the new index (the failure
    // came after prepare) may also leave no go.bat: the old one no longer fits.
    const std::optional<std::string> go_bat = drive.get("go.bat");
    check(go_bat == old_go || (go_bat && (check_go(*go_bat), true)) || (prepared && !go_bat),
          "a go batch not written keeps the old go.bat, a whole new one, or none after the "
          "new index");
    return 0;
  }
  const std::optional<std::string> go_bat = drive.get("go.bat");
  const std::optional<std::string> four_go = drive.get("4go.bat");
  check(go_bat && four_go, "go.bat and 4go.bat are written");
  check_go(*go_bat);
  check_four_go(*four_go);
  return 0;
}
