// tavindex on a host whose listings and conference directory lists include
// devices: on Linux device nodes (and links to them), on Windows the names that
// the system opens as devices in every folder. None of them is opened; the run
// ends, indexes the rest, and takes them for inputs that cannot be opened.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_fs.h"
#include "e2e/host_fixture.h"

namespace tav::test {
namespace {

// A conference directory list line: the listing, its files directory, a title.
std::string list_line(const std::string& listing) {
  std::string line = listing;
  line.resize(30, ' ');
  line += "D:\\FILES\\PROG\\C\\";
  line.resize(60, ' ');
  return line + "Not a file\r\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(DeviceInputs, AreNeverReadAndTheRunIndexesTheRest) {
  HostFixture host;
  host.put_sample_host();
#if defined(_WIN32)
  const std::vector<std::string> listings = {"C:\\BBS\\LISTS\\CON",     "C:\\BBS\\LISTS\\com1.lst",
                                             "C:\\BBS\\LISTS\\Aux",     "C:\\BBS\\LISTS\\NUL.TXT",
                                             "C:\\BBS\\LISTS\\CONIN$",  "C:\\BBS\\LISTS\\LPT1",
                                             "C:\\BBS\\LISTS\\prn.lst", "C:\\BBS\\LISTS\\CONOUT$"};
  const std::string device_list = "C:\\BBS\\GAMES\\CON.LST";
#else
  std::filesystem::create_symlink("/dev/zero", host.c("BBS/LISTS/ZERO.LST"));
  std::filesystem::create_symlink("/dev/tty", host.c("BBS/LISTS/TTY.LST"));
  std::filesystem::create_symlink("/dev/null", host.c("BBS/LISTS/NULL.LST"));
  const std::vector<std::string> listings = {"C:\\BBS\\LISTS\\ZERO.LST", "C:\\BBS\\LISTS\\TTY.LST",
                                             "C:\\BBS\\LISTS\\NULL.LST", "/dev/zero"};
  std::filesystem::remove(host.c("BBS/GAMES/DIR.LST"));
  std::filesystem::create_symlink("/dev/zero", host.c("BBS/GAMES/DEVICE.LST"));
  const std::string device_list = "C:\\BBS\\GAMES\\DEVICE.LST";
#endif
  std::string prog_list = read_file(host.c("BBS/PROG/DIR.LST")).value_or("");
  for (const std::string& listing : listings) {
    prog_list += list_line(listing);
  }
  host.put("BBS/PROG/DIR.LST", prog_list);
  host.put("BBS/MAIN/CNAMES", replaced(read_file(host.c("BBS/MAIN/CNAMES")).value_or(""),
                                       "C:\\BBS\\GAMES\\DIR.LST", device_list));

  RunResult r = host.run("tavindex", {"/T"});
  ASSERT_EQ(0, r.exit_code) << r.out << r.err;
  EXPECT_EQ("", r.out);
  // The device that stands for a conference directory list is named.
  EXPECT_NE(std::string::npos,
            r.err.find("tavindex: " + device_list + ": " + DosFs::kDeviceProblem +
                       " (a conference "
                       "directory list: its directories are left out)\n"))
      << r.err;
  // Every device listing keeps its listing number; the files of the others are
  // indexed, and the lists that were files are read.
  const std::string list = read_file(host.c("BBS/tavxh.dat")).value_or("");
  for (const std::string& listing : listings) {
    EXPECT_NE(std::string::npos, list.find("\r\n" + listing + " ")) << listing << "\n" << list;
  }
  EXPECT_EQ(std::string::npos, list.find("GAMES1.LST")) << list;
  const std::string names = read_file(host.c("BBS/xh.txt")).value_or("");
  EXPECT_NE(std::string::npos, names.find("UTILS15\r\n")) << names;

  // A listing that cannot be opened makes the index out of date: the next run
  // rebuilds, and looks at no device either.
  r = host.run("tavindex", {});
  EXPECT_EQ(0, r.exit_code) << r.out << r.err;
}

}  // namespace
}  // namespace tav::test
