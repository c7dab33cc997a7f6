// The DOS path resolver on any text: a path on a mapped drive never yields a host
// path outside that drive's root, lexically: no "." or ".." and no empty component
// below the root, and the root itself as the prefix.
//
// The drives: C: holds a few directories (so that case-insensitive matching runs)
// and is current, standing in C:\BBS\Sub; D: is mapped with a trailing slash; E:
// is mapped to a relative directory. Other letters are not mapped.

#include <string>
#include <string_view>

#include "dos/dos_path.h"
#include "fuzz_host.h"

namespace {

using tav::fuzz::check;
using tav::fuzz::fail;

struct Drives {
  Drives() {
    drive.put("c/BBS/Sub/xh.xdb", "");
    drive.put("c/BBS/main/cnames", "");
    drive.put("c/bbs/lower", "");
    drive.put("c/Lists/DIR1", "");
    drive.put("d/FILES/x", "");
    env = drive.env();
    env.set("TAVDRIVE_C", drive.host("c"));
    env.set("TAVDRIVE_D", drive.host("d") + "/");
    env.set("TAVDRIVE_E", "relative/e");
    env.unset("TAVDRIVE_F");
  }
  tav::fuzz::ScratchDrive drive;
  tav::Environment env;
};

std::string without_trailing_slashes(std::string root) {
  while (root.size() > 1 && root.back() == '/') {
    root.pop_back();
  }
  return root;
}

// `host` is `root` or lies below it, with no component that climbs or repeats.
void check_inside(const std::string& host, const std::string& root, std::string_view input) {
  const std::string base = without_trailing_slashes(root);
  const std::string what = "'" + std::string(input) + "' gives " + host + " outside " + base;
  if (host == base) {
    return;
  }
  check(host.size() > base.size() + 1 && host.compare(0, base.size(), base) == 0 &&
            host[base.size()] == '/',
        what);
  std::string_view below = std::string_view(host).substr(base.size() + 1);
  std::size_t start = 0;
  while (start <= below.size()) {
    std::size_t end = below.find('/', start);
    if (end == std::string_view::npos) {
      end = below.size();
    }
    std::string_view part = below.substr(start, end - start);
    check(!part.empty() && part != "." && part != "..", what);
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Drives drives;
  static const tav::DosFs fs(drives.env, drives.drive.host("c/BBS/Sub"));
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string err;
  const std::optional<std::string> host = fs.to_host(input, &err);
  const std::optional<tav::DosPath> parsed = tav::parse_dos_path(input);
  if (!parsed) {
    check(!host && !err.empty(), "a path that names no file resolves to nothing, with a reason");
    return 0;
  }
  if (parsed->host) {
    return 0;  // a host path of the operator's own
  }
  const char letter = parsed->drive != 0 ? parsed->drive : fs.current_drive();
  const std::string& root = fs.drive_root(letter);
  if (root.empty()) {
    check(!host && !err.empty(), "an unmapped drive resolves to nothing, with a reason");
    return 0;
  }
  if (!host) {
    fail("a path on a mapped drive did not resolve: " + err);
  }
  check_inside(*host, root, input);
  return 0;
}
