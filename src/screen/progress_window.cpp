#include "screen/progress_window.h"

#include <charconv>
#include <cstring>

namespace tav {
namespace {

// A "%s" value: the text up to its first NUL, as a C string would end.
std::string_view c_text(std::string_view text) { return text.substr(0, text.find('\0')); }

// `value` in decimal, followed by `suffix`, in `buffer`.
template <typename Number>
std::string_view decimal(Number value, std::string_view suffix, char (&buffer)[32]) {
  char* end = std::to_chars(buffer, buffer + 24, value).ptr;
  for (char ch : suffix) {
    *end++ = ch;
  }
  return std::string_view(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace

void ProgressWindow::open() {
  settle();
  window_.open(kProgressFrame);
  window_.move_to(0, 10);
  window_.print("Indexing...");
  window_.move_to(2, 0);
  window_.print("Ref: ");
  draw_now();
}

void ProgressWindow::show_listing(std::string_view path) {
  settle();
  window_.move_to(2, 5);
  window_.clear_to_eol();
  window_.print(c_text(path));
  draw_now();
}

void ProgressWindow::show_entry(std::string_view base_name, std::uint32_t ref,
                                std::uint64_t found_count) {
  if (base_name.size() <= kPendingNameChars && found_count < kFirstEightDigitCount) {
    // This runs for every entry of the run: the copy is cut at a NUL only when used.
    std::memcpy(pending_name_.data(), base_name.data(), base_name.size());
    pending_name_length_ = base_name.size();
    pending_ref_ = ref;
    pending_count_ = found_count;
    entry_pending_ = true;
  } else {
    settle();
    write_entry(c_text(base_name), ref, found_count);
  }
  if (timer_.due()) {
    draw_now();
  }
}

void ProgressWindow::write_entry(std::string_view base_name, std::uint32_t ref,
                                 std::uint64_t found_count) const {
  static constexpr std::string_view kSixBlanks = "      ";
  char buffer[32];
  window_.move_to(3, 3);
  window_.clear_to_eol();
  window_.print(base_name);
  window_.print(kSixBlanks);
  window_.move_to(3, 15);
  window_.print(decimal(ref, " ", buffer));
  window_.move_to(3, 20);
  // Counts are shown in full: a count of seven digits ends in the last column, and
  // moving on past it would scroll the whole window up at every entry.
  window_.print(decimal(found_count, "", buffer), AtRowEnd::Stay);
}

void ProgressWindow::settle() const {
  if (entry_pending_) {
    entry_pending_ = false;
    write_entry(c_text(std::string_view(pending_name_.data(), pending_name_length_)), pending_ref_,
                pending_count_);
  }
}

void ProgressWindow::show_sorting() {
  settle();
  window_.clear(kProgressFrame.interior_attr);
  window_.move_to(1, 3);
  window_.print("Sorting...");
  draw_now();
}

void ProgressWindow::close() {
  settle();
  window_.close();
  draw_now();
}

void ProgressWindow::draw_now() {
  settle();
  view_.draw(window_);
  timer_.restart();
}

}  // namespace tav
