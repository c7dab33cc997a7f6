#pragma once

// What the index run tells about its progress. The progress window implements
// it; tests pass a recorder; a run without a terminal passes NullProgress.

#include <cstdint>
#include <string_view>

namespace tav {

class Progress {
 public:
  virtual ~Progress() = default;
  // The window opens and shows "Indexing..." and "Ref: ".
  virtual void open() = 0;
  // A listing opened for scanning; `path` is the text the scan was given.
  virtual void show_listing(std::string_view path) = 0;
  // A file entry was found: its base name, the listing number and the running
  // count of entries of the whole run (the first entry shows 1).
  virtual void show_entry(std::string_view base_name, std::uint32_t ref,
                          std::uint64_t found_count) = 0;
  // Scanning is done: the window is cleared and shows "Sorting...".
  virtual void show_sorting() = 0;
  // The run is over: the window closes.
  virtual void close() = 0;
};

class NullProgress : public Progress {
 public:
  void open() override {}
  void show_listing(std::string_view) override {}
  void show_entry(std::string_view, std::uint32_t, std::uint64_t) override {}
  void show_sorting() override {}
  void close() override {}
};

}  // namespace tav
