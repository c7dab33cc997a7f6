// tavfind over a hostile index, tavxh.dat and listings, with names, words,
// a date and options taken from the input, on the memory disk with a fault from
// its first bytes, its output shown as on a file, a UTF-8 terminal or another
// terminal. Beyond no crash and no read outside the buffers (the sanitizers):
// - tavfind writes nothing, and opens no file but tavxh.dat, xh.xdb and the
//   listings that tavxh.dat names: the disk refuses any other;
// - it ends 0, 1 or 2, an error with one line on standard error, each message
//   one line that begins with "tavfind: ";
// - --count prints one number; --json prints one object a line and never a
//   raw control byte;
// - on a terminal no byte of the host reaches either stream as a control code:
//   no control byte but the line feeds and tabs tavfind puts itself, no DEL,
//   on a UTF-8 terminal only whole UTF-8 characters and no C1 control among
//   them, on another no C1 control byte; and each line of matches holds its
//   three tabs, no more (a tab of a listing shows as a character).
// --stale is left out: it reads what the configuration target reads.
//
// The listings are read on one thread, or side by side on two when the top
// four bits of the fault's byte are 1010 (the fault's byte is then the low 12
// bits: an input is at most 1 KiB): never on as many as the machine has, which
// would start threads and their tables in every run, more of them on a larger
// machine. A run on two threads starts them and their tables: when half the
// inputs took two (the top bit set), that was an eighth of the target's time.
// A sixteenth of the inputs keep the path covered; not those whose top bits
// are all set, which the mutations make far more often than others (bytes of
// 0xFF): a quarter of a grown corpus.
//
// The input: the fault (4 bytes), a byte of options (bit 0 -d, bit 1 --json,
// bit 2 --count, bit 3 --text, bit 4 --since, bits 5-6 how standard output
// shows: 0 a file, 1 a UTF-8 terminal, 2 and 3 another terminal; bit 7 whether
// standard error shows as standard output does or as a file), the line of
// WORDS, DATE and names (split at tabs: the last field the names, split at
// blanks, after "--"; before it the words of --text, then the date of
// --since), then tavxh.dat, xh.xdb and up to eight listings, separated by the
// line "=====": listing n is C:\L\n.

#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "find/listing_table.h"
#include "find/tavfind.h"
#include "fuzz_host.h"

namespace {

using tav::fuzz::check;

// The host paths of the listings that tavxh.dat names, as the drive resolves
// them. Worked out anew in every run: kept from one run to the next (the last
// run's, or a table of all), they made libFuzzer run again, to look for a
// leak, each run that kept more memory than it freed, which cost the first
// pass over a grown corpus more than they saved. tavxh.dat is read from the
// bytes the drive holds (cut short, if the fault cut it), not opened again on
// the drive: the lookup of its path and the open were half the time of this
// check. The drive's faults that strike as a file is read are armed after it.
std::vector<std::string> named_listings(const tav::fuzz::MemoryDrive& drive, const tav::DosFs& fs) {
  std::vector<tav::ListingLine> table;
  std::string err;
  std::vector<std::string> hosts;
  tav::TextReader list =
      tav::TextReader::of_bytes(drive.get("BBS/tavxh.dat").value_or(""), "C:\\BBS\\tavxh.dat");
  if (tav::read_listing_table(list, &table, &err)) {
    hosts.reserve(table.size());
    for (const tav::ListingLine& line : table) {
      if (std::optional<std::string> host = fs.to_host(line.path)) {
        hosts.push_back(std::move(*host));
      }
    }
  }
  return hosts;
}

// How a stream shows, from two bits of the options.
tav::ShownAs shown_as(unsigned bits) {
  switch (bits & 3) {
    case 0:
      return tav::ShownAs::Bytes;
    case 1:
      return tav::ShownAs::Glyphs;
    default:
      return tav::ShownAs::Escaped;
  }
}

// The length of the UTF-8 character at text[at], 0 when none begins there;
// *code gets its code point.
std::size_t utf8_char(std::string_view text, std::size_t at, std::uint32_t* code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  std::uint32_t least = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
    least = 0x80;
    *code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    least = 0x800;
    *code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
    least = 0x10000;
    *code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      return 0;
    }
    *code = (*code << 6) | (next & 0x3F);
  }
  if (*code < least || *code > 0x10FFFF || (*code >= 0xD800 && *code < 0xE000)) {
    return 0;
  }
  return length;
}

// Text written to a terminal holds no control code: no control byte but the
// line feeds and tabs of tavfind's own, no DEL, and no C1 control, as a byte
// on a terminal of 8-bit characters or as a character on a UTF-8 one.
void check_shown(std::string_view text, tav::ShownAs how, std::string_view stream) {
  if (how == tav::ShownAs::Bytes) {
    return;
  }
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = how == tav::ShownAs::Glyphs
                                   ? utf8_char(text, at, &code)
                                   : (code = static_cast<unsigned char>(text[at]), 1);
    check(length != 0, [&] {
      return std::string(stream) + " on a UTF-8 terminal holds only whole UTF-8 characters";
    });
    check(code >= 0x20 || code == '\n' || code == '\t',
          [&] { return std::string(stream) + " on a terminal holds no raw control byte"; });
    check(code < 0x7F || code >= 0xA0,
          [&] { return std::string(stream) + " on a terminal holds no DEL and no C1 control"; });
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::fuzz::InputReader input(data, size);
  tav::fuzz::FaultChoice fault = tav::fuzz::take_fault(input);
  const unsigned threads = (fault.at & 0xF000) == 0xA000 ? 2 : 1;
  fault.at &= 0x0FFF;
  const std::uint8_t options = input.take<std::uint8_t>();
  const std::string_view text = input.rest_view();
  const std::size_t line_end = std::min(text.find('\n'), text.size());
  const std::vector<std::string_view> fields =
      tav::fuzz::split_input(text.substr(0, line_end), "\t");
  const std::string_view names = fields.back();
  std::size_t name_count = 0;
  tav::fuzz::for_each_word(names, [&name_count](std::string_view) { ++name_count; });
  const std::vector<std::string_view> parts =
      tav::fuzz::split_input(text.substr(std::min(line_end + 1, text.size())), "\n=====\n");
  const bool json = (options & 2) != 0;
  const bool count = !json && (options & 4) != 0;
  std::vector<std::string> args;
  args.reserve(8 + name_count);  // the options, their values, "--" and the names
  if ((options & 1) != 0) {
    args.emplace_back("-d");
  }
  if (json) {
    args.emplace_back("--json");
  }
  if (count) {
    args.emplace_back("--count");
  }
  if ((options & 8) != 0) {
    args.emplace_back("--text");
    args.emplace_back(fields.size() >= 2 ? fields[0] : std::string_view());
  }
  if ((options & 16) != 0) {
    args.emplace_back("--since");
    args.emplace_back(fields.size() >= 3 ? fields[1] : std::string_view());
  }
  args.emplace_back("--");
  tav::fuzz::for_each_word(names, [&args](std::string_view name) { args.emplace_back(name); });
  const tav::ShownAs out_shown = shown_as(options >> 5);
  const tav::ShownAs err_shown = (options & 128) != 0 ? out_shown : tav::ShownAs::Bytes;

  const tav::fuzz::MemoryDrive drive;
  std::vector<std::string> files;
  files.reserve(10);  // tavxh.dat, xh.xdb and up to eight listings
  drive.put("BBS/tavxh.dat", parts[0]);
  files.push_back("BBS/tavxh.dat");
  if (parts.size() > 1) {
    drive.put("BBS/xh.xdb", parts[1]);
    files.push_back("BBS/xh.xdb");
  }
  for (std::size_t i = 2; i < parts.size() && i <= 9; ++i) {
    drive.put("L/" + std::to_string(i - 1), parts[i]);
    files.push_back("L/" + std::to_string(i - 1));
  }
  // The listings that tavxh.dat names may open too. A fault that strikes as
  // files are read (a read error, a file gone as it opens) is armed after they
  // are read. The drive stays as any other fault leaves it while tavfind runs
  // (a file cut short is cut before): they are read at tavfind's first open of
  // another file than tavxh.dat and xh.xdb, which a run that fails before it
  // reads its listings never makes.
  std::vector<std::string> allowed = {tav::fuzz::MemoryDrive::host("BBS/tavxh.dat"),
                                      tav::fuzz::MemoryDrive::host("BBS/xh.xdb")};
  if (fault.fault == tav::fuzz::Fault::ReadError || fault.fault == tav::fuzz::Fault::Vanished) {
    std::vector<std::string> named = named_listings(drive, drive.fs());
    allowed.insert(allowed.end(), named.begin(), named.end());
    drive.arm(fault, files, "BBS/xh.xdb");
    drive.open_only(std::move(allowed));
  } else {
    drive.arm(fault, files, "BBS/xh.xdb");
    drive.open_only(std::move(allowed),
                    [&drive] { return named_listings(drive, drive.unwatched_fs()); });
  }

  // The same in every run: made once, not copied from the drive's each time.
  static const tav::Environment env = [&drive] {
    tav::Environment made = drive.env();
    made.set("TAVDIR", "C:\\BBS");
    return made;
  }();
  const tav::DosFs& fs = drive.fs();
  std::ostringstream out;
  std::ostringstream err;
  tav::FindStreams streams(out, err);
  streams.out_shown = out_shown;
  streams.err_shown = err_shown;
  streams.pause = [](int) {};
  streams.threads = threads;
  const tav::FindExit exit = tav::run_tavfind(args, env, fs, streams);
  const std::string_view printed = out.view();
  const std::string_view told = err.view();

  check(drive.disk().bytes_written() == 0, "tavfind writes nothing");
  check(drive.refused().empty(), [&] {
    return "tavfind opens only tavxh.dat, xh.xdb and the listings named: " + drive.refused()[0];
  });
  check(exit == tav::FindExit::Found || exit == tav::FindExit::NothingFound ||
            exit == tav::FindExit::Failed,
        "tavfind ends 0, 1 or 2");
  if (exit == tav::FindExit::Failed) {
    check(!told.empty() && told.back() == '\n', "a failure is told on standard error");
  }
  for (std::size_t start = 0; start < told.size();) {
    const std::size_t end = told.find('\n', start);
    check(end != std::string::npos && told.compare(start, 9, "tavfind: ") == 0,
          "each message is one line that begins with tavfind:");
    start = end + 1;
  }
  if (count && exit != tav::FindExit::Failed) {
    check(!printed.empty() && printed.back() == '\n' &&
              printed.find_first_not_of("0123456789") == printed.size() - 1,
          "--count prints one number");
  }
  check_shown(printed, out_shown, "standard output");
  check_shown(told, err_shown, "standard error");
  if (out_shown != tav::ShownAs::Bytes && !json && !count) {
    for (std::size_t start = 0; start < printed.size();) {
      const std::size_t end = std::min(printed.find('\n', start), printed.size());
      check(std::count(printed.begin() + static_cast<std::ptrdiff_t>(start),
                       printed.begin() + static_cast<std::ptrdiff_t>(end), '\t') == 3,
            "a line of matches on a terminal holds its three tabs and no more");
      start = end + 1;
    }
  }
  if (json) {
    for (unsigned char c : printed) {
      check(c >= 0x20 || c == '\n', "--json prints no raw control byte");
    }
    check(printed.empty() || (printed.front() == '{' && printed.back() == '\n'),
          "--json prints one object a line");
  }
  return 0;
}
