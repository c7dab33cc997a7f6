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
//
// Entries come by the million, so an entry that only overwrites the entry row (a
// name of up to 17 characters and a count of up to 7 digits: nothing wraps) is
// kept aside and put into the model only when the model is next looked at or
// changed otherwise; such an entry replaces the one before it whole, so the model
// ends up as if each had been written.

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "screen/interval_timer.h"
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

class ProgressWindow : public Progress {
 public:
  static constexpr std::chrono::milliseconds kMinDrawInterval{50};

  // `timer` runs kMinDrawInterval from each draw.
  ProgressWindow(WindowView& view, DrawTimer& timer) : view_(view), timer_(timer) {}

  void open() override;
  void show_listing(std::string_view path) override;
  void show_entry(std::string_view base_name, std::uint32_t ref,
                  std::uint64_t found_count) override;
  void show_sorting() override;
  void close() override;

  // The model, every update in it.
  const TextWindow& window() const {
    settle();
    return window_;
  }

 private:
  void write_entry(std::string_view base_name, std::uint32_t ref, std::uint64_t found_count) const;
  // Puts the entry kept aside into the model.
  void settle() const;
  void draw_now();

  WindowView& view_;
  DrawTimer& timer_;
  mutable TextWindow window_;
  // "%s      " from column 3 ends before the edge for names of up to 17 characters;
  // "%d" from column 20 ends on it at most for counts below ten million.
  static constexpr std::size_t kPendingNameChars = 17;
  static constexpr std::uint64_t kFirstEightDigitCount = 10'000'000;
  mutable bool entry_pending_ = false;
  std::array<char, kPendingNameChars> pending_name_{};
  std::size_t pending_name_length_ = 0;
  std::uint32_t pending_ref_ = 0;
  std::uint64_t pending_count_ = 0;
};

}  // namespace tav
