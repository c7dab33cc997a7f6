#pragma once

// A listing shaped like a real one, for the benchmarks: entries with random names,
// a size, a date and a description, about half of them continued on indented
// lines, and (when asked) now and then a heading.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "dos/file_writer.h"
#include "host/disk.h"

namespace tav::bench {

inline std::string synthetic_listing(int entries, unsigned seed, bool with_headings) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::string text = "=== Synthetic listing ===\r\n\r\n";
  char line[160];
  for (int e = 0; e < entries; ++e) {
    std::string name;
    for (int n = pick(3, 8); n > 0; --n) {
      name += static_cast<char>('A' + pick(0, 25));
    }
    std::snprintf(line, sizeof line, "%-12s %8d  %02d-%02d-%02d  %s\r\n", (name + ".ZIP").c_str(),
                  pick(100, 2000000), pick(1, 12), pick(1, 28), pick(85, 99),
                  "A description of the file that fills the line");
    text += line;
    for (int n = pick(0, 2); n > 0; --n) {
      text += std::string(31, ' ') + "| more of the description, continued here\r\n";
    }
    if (with_headings && pick(0, 299) == 0) {
      text += "\r\nNEW FILES FOR THIS MONTH\r\n\r\n";
    }
  }
  return text;
}

// A file of this process alone (benchmarks may run side by side), removed at exit.
struct TempListing {
  TempListing(const std::string& stem, const std::string& text) {
    std::random_device random;
    path =
        (std::filesystem::temp_directory_path() / (stem + "_" + std::to_string(random()) + ".LST"))
            .string();
    std::ofstream(path, std::ios::binary) << text;
  }
  ~TempListing() { std::filesystem::remove(path); }
  std::string path;
};

// A writer into /dev/null, opened as it is (a device is never created new), for
// the records of a scan whose cost is measured without their writes.
inline std::optional<FileWriter> discarding_writer() {
  int errnum = 0;
  std::unique_ptr<OutputFile> file =
      host_disk()->create_replacement("/dev/null", DeviceTarget::WriteThrough, "", &errnum);
  if (!file) {
    return std::nullopt;
  }
  return FileWriter(std::move(file), WriteMode::Binary, "/dev/null");
}

}  // namespace tav::bench
