#include "host/memory_limit_posix.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/memory_limit.h"

namespace tav {
namespace {

// Limits at or above this are "none": cgroup v1 writes its largest page
// multiple for no limit.
constexpr std::uint64_t kNoLimit = std::uint64_t{1} << 60;

// The whole of a small file, or nullopt. A file of /proc or /sys that is
// missing, or that cannot be read, limits nothing.
std::optional<std::string> small_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  while (text.size() < (std::size_t{1} << 20) && in.read(buf, sizeof buf).gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

// The number that `text` begins with (after blanks), or nullopt ("max" among
// others).
std::optional<std::uint64_t> leading_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  return value;
}

// The limit in a cgroup file, or nullopt when there is none.
std::optional<std::uint64_t> limit_in(const std::string& path) {
  const std::optional<std::string> text = small_file(path);
  if (!text) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> value = leading_number(*text);
  if (!value || *value >= kNoLimit) {
    return std::nullopt;
  }
  return value;
}

void take_least(std::optional<std::uint64_t>* least, std::optional<std::uint64_t> limit) {
  if (limit && (!*least || *limit < **least)) {
    *least = limit;
  }
}

// The least of `file`'s limits in the group `group` (a path from
// /proc/self/cgroup, "/" for the root) and the groups above it, below `dir`.
// Inside a container the group's path may lead nowhere (the container's own
// group is mounted as the root): the root's file is read all the same.
std::optional<std::uint64_t> group_limit(const std::string& dir, std::string group,
                                         const std::string& file) {
  std::optional<std::uint64_t> least;
  for (;;) {
    // ".." in a path of /proc/self/cgroup would lead out of the tree.
    if (group.find("/..") != std::string::npos) {
      return least;
    }
    take_least(&least, limit_in(dir + group + (group.ends_with('/') ? "" : "/") + file));
    if (group.empty() || group == "/") {
      return least;
    }
    group.erase(group.rfind('/'));
  }
}

// The memory the machine has available: MemAvailable of /proc/meminfo.
std::optional<std::uint64_t> available(const std::string& proc_dir) {
  const std::optional<std::string> meminfo = small_file(proc_dir + "/meminfo");
  if (!meminfo) {
    return std::nullopt;
  }
  std::istringstream lines(*meminfo);
  std::string line;
  constexpr std::string_view kKey = "MemAvailable:";
  while (std::getline(lines, line)) {
    if (line.starts_with(kKey)) {
      const std::optional<std::uint64_t> kib = leading_number(line.substr(kKey.size()));
      if (kib && *kib < kNoLimit / 1024) {
        return *kib * 1024;
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The address space that the process's limit leaves: the limit less what is
// mapped already (VmSize of /proc/self/status, where there is one).
std::optional<std::uint64_t> address_space_left() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  std::uint64_t used = 0;
  if (const std::optional<std::string> status = small_file("/proc/self/status")) {
    const std::size_t at = status->find("\nVmSize:");
    if (at != std::string::npos) {
      const std::optional<std::uint64_t> kib =
          leading_number(std::string_view(*status).substr(at + 8));
      if (kib && *kib < kNoLimit / 1024) {
        used = *kib * 1024;
      }
    }
  }
  return cap > used ? cap - used : 0;
}

}  // namespace

std::optional<std::uint64_t> memory_limit_from(const std::string& proc_dir,
                                               const std::string& cgroup_dir,
                                               std::optional<std::uint64_t> address_space) {
  std::optional<std::uint64_t> least = address_space;
  take_least(&least, available(proc_dir));
  // Lines "hierarchy-id:controllers:path": "0::path" is the v2 group, a line
  // whose controllers hold "memory" the v1 memory group.
  if (const std::optional<std::string> groups = small_file(proc_dir + "/self/cgroup")) {
    std::istringstream lines(*groups);
    std::string line;
    while (std::getline(lines, line)) {
      const std::size_t first = line.find(':');
      const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) {
        continue;
      }
      const std::string controllers = line.substr(first + 1, second - first - 1);
      const std::string path = line.substr(second + 1);
      if (path.empty() || path.front() != '/') {
        continue;
      }
      if (line.compare(0, first, "0") == 0 && controllers.empty()) {
        take_least(&least, group_limit(cgroup_dir, path, "memory.max"));
        take_least(&least, group_limit(cgroup_dir + "/unified", path, "memory.max"));
      } else {
        std::istringstream names(controllers);
        std::string name;
        while (std::getline(names, name, ',')) {
          if (name == "memory") {
            take_least(&least, group_limit(cgroup_dir + "/memory", path, "memory.limit_in_bytes"));
          }
        }
      }
    }
  }
  return least;
}

std::optional<std::uint64_t> memory_limit() {
#if defined(__linux__)
  return memory_limit_from("/proc", "/sys/fs/cgroup", address_space_left());
#else
  return address_space_left();
#endif
}

}  // namespace tav
