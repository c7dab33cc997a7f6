#pragma once

// The progress window of the index run, top right on the screen:
//
//   screen rows 0-5, columns 51-79, single-line border in 0x1B (light cyan on
//   blue), interior 0x6F (bright white on brown), every text in the interior
//   attribute. Window row 0 shows "Indexing..." at column 10 and row 2 "Ref: " and
//   the listing's path from column 5; row 3 the entry's base name at column 3, its
//   listing number at 15 and the running count at 20. While the records are
//   sorted the window holds only "Sorting..." at 1,3.
//
// The window model takes every update; the display is drawn at most once every
// kMinDrawInterval, except that opening, a new listing, "Sorting..." and closing are
// drawn at once.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "screen/text_window.h"
#include "support/progress.h"

namespace tav {

inline constexpr WindowFrame kProgressFrame{0, 51, 5, 79, kSingleLineBox, 0x1B, 0x6F};

// Shows the window model on a screen.
class WindowView {
 public:
  virtual ~WindowView() = default;
  // Shows `window` as it stands, or removes it when it is closed.
  virtual void draw(const TextWindow& window) = 0;
};

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

class SteadyClock : public MonotonicClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

class ProgressWindow : public Progress {
 public:
  static constexpr std::chrono::milliseconds kMinDrawInterval{50};

  ProgressWindow(WindowView& view, MonotonicClock& clock) : view_(view), clock_(clock) {}

  void open() override;
  void show_listing(std::string_view path) override;
  void show_entry(std::string_view base_name, std::uint32_t ref,
                  std::uint64_t found_count) override;
  void show_sorting() override;
  void close() override;

  const TextWindow& window() const { return window_; }

 private:
  void draw_now();

  WindowView& view_;
  MonotonicClock& clock_;
  TextWindow window_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool has_drawn_ = false;
};

}  // namespace tav
