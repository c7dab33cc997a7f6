#pragma once

// The printed form of tavfind's matches: one line of four fields separated by
// tabs (the listing number, the listing path, the files directory and the
// entry line) with a line for each description line, its first three fields
// empty; or one JSON object a line. The host's bytes in them show as they do
// on the stream they are printed on.

#include <cstdint>
#include <string>
#include <string_view>

#include "find/display_text.h"
#include "find/find_engine.h"

namespace tav {

enum class PrintForm { Lines, Json };

class MatchPrinter final : public EntryPrinter {
 public:
  MatchPrinter(PrintForm form, ShownAs shown) : form_(form), shown_(shown) {}

  // Appends the printed form of a match as a lookup finds it.
  void print_found(const FoundEntry& entry, std::string* out) const;

  // The same for a search of the listings, whose matches share their
  // listing's head: its number, path and files directory, shown once.
  void listing_head(std::uint32_t listing, const ListingLine& where,
                    std::string* head) const override;
  void print(std::string_view head, const EntryView& entry, std::string* out) const override;

 private:
  void print_json_tail(const EntryView& entry, std::string* out) const;

  PrintForm form_;
  ShownAs shown_;
};

}  // namespace tav
