// tavfind over a hostile index, tavxh.dat and listings, with names and options
// taken from the input, on the memory disk with a fault from its first bytes.
// Beyond no crash and no read outside the buffers (the sanitizers): tavfind
// writes nothing; it opens no file but tavxh.dat, xh.xdb and the listings that
// tavxh.dat names; it ends 0, 1 or 2, an error with one line on standard error;
// --count prints one number; --json prints one line per match and never a raw
// control byte. Not checked yet: that the lines output holds no raw control
// byte (tavfind prints the listings' bytes as they stand until its
// terminal-safe printing is in; the check then goes here, against the
// function that prints), and the options --text and --since, which tavfind
// does not have yet. --stale is left out: it reads what the configuration
// target reads.
//
// The input: the fault (4 bytes), a byte of options (bit 0 -d, bit 1 --json,
// bit 2 --count), the names (one line, split at blanks, after "--"), then tavxh.dat, xh.xdb
// and up to eight listings, separated by the line "=====": listing n is C:\L\n.

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "find/listing_table.h"
#include "find/tavfind.h"
#include "fuzz_host.h"

namespace {

using tav::fuzz::check;
using tav::fuzz::words;

// The host paths of the listings that tavxh.dat names, as the drive resolves them.
std::vector<std::string> named_listings(const tav::DosFs& fs) {
  std::vector<tav::ListingLine> table;
  std::string err;
  std::vector<std::string> hosts;
  if (tav::read_listing_table(fs, "C:\\BBS\\tavxh.dat", &table, &err)) {
    for (const tav::ListingLine& line : table) {
      if (std::optional<std::string> host = fs.to_host(line.path)) {
        hosts.push_back(*host);
      }
    }
  }
  return hosts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tav::fuzz::InputReader input(data, size);
  const tav::fuzz::FaultChoice fault = tav::fuzz::take_fault(input);
  const std::uint8_t options = input.take<std::uint8_t>();
  const std::string text = input.rest();
  const std::size_t line_end = std::min(text.find('\n'), text.size());
  const std::vector<std::string> names = words(std::string_view(text).substr(0, line_end));
  const std::vector<std::string_view> parts = tav::fuzz::split_input(
      std::string_view(text).substr(std::min(line_end + 1, text.size())), "\n=====\n");
  const bool json = (options & 2) != 0;
  const bool count = !json && (options & 4) != 0;
  std::vector<std::string> args;
  if ((options & 1) != 0) {
    args.insert(args.begin(), "-d");
  }
  if (json) {
    args.insert(args.begin(), "--json");
  }
  if (count) {
    args.insert(args.begin(), "--count");
  }
  args.push_back("--");
  args.insert(args.end(), names.begin(), names.end());

  const tav::fuzz::MemoryDrive drive;
  std::vector<std::string> files;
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
  // The listings named, read before the fault strikes; a file cut short is cut now.
  std::vector<std::string> allowed = named_listings(drive.fs());
  drive.arm(fault, files, "BBS/xh.xdb");
  if (fault.fault == tav::fuzz::Fault::ShortFile) {
    allowed = named_listings(drive.fs());
  }

  tav::Environment env = drive.env();
  env.set("TAVDIR", "C:\\BBS");
  const tav::DosFs fs = drive.fs();
  std::ostringstream out;
  std::ostringstream err;
  const tav::FindExit exit = tav::run_tavfind(args, env, fs, out, err);
  const std::string printed = out.str();
  const std::string told = err.str();

  check(drive.disk().bytes_written() == 0, "tavfind writes nothing");
  allowed.push_back(tav::fuzz::MemoryDrive::host("BBS/tavxh.dat"));
  allowed.push_back(tav::fuzz::MemoryDrive::host("BBS/xh.xdb"));
  for (const std::string& opened : drive.opened()) {
    check(std::find(allowed.begin(), allowed.end(), opened) != allowed.end(),
          [&] { return "tavfind opens only tavxh.dat, xh.xdb and the listings named: " + opened; });
  }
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
  if (json) {
    for (unsigned char c : printed) {
      check(c >= 0x20 || c == '\n', "--json prints no raw control byte");
    }
    check(printed.empty() || (printed.front() == '{' && printed.back() == '\n'),
          "--json prints one object a line");
  }
  return 0;
}
