// The printed form of matches: a search's threads print a match from its
// listing's head and the bytes it lies in, and get the bytes that a lookup
// prints for the same match, whatever bytes its fields hold and wherever it
// is printed.

#include "find/match_printer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tav::test {
namespace {

struct Match {
  const char* what;
  std::uint32_t listing;
  ListingLine where;
  std::uint64_t position;
  std::string line;  // begins with the name, up to its first blank
  std::vector<std::string> description;
};

const std::vector<Match>& matches() {
  static const std::vector<Match> kMatches = {
      {"plain", 0, {"C:\\LISTS\\A.LST", "D:\\FILES\\"}, 0, "A.ZIP  100  01-02-95  A modem", {}},
      {"description lines",
       70000,
       {"C:\\LISTS\\A.LST", ""},
       (std::uint64_t{1} << 40) + 17,
       "B.ZIP  100  01-02-95  A modem",
       {"    | first", "\tsecond \"quoted\""}},
      {"control bytes and escapes in every field",
       3,
       {"C:\\LISTS\\\x1B[2J\x9B"
        "1m.LST\nrest of the line",
        "D:\\\x07\x7F\"\\FILES\\"},
       42,
       "\x1B]0;T\x07.ZIP  1  01-02-95  \x01\x1F\x7F\x80\x9B\xFF \"\\\t tab",
       {"    \x1B[31m red \x9B"
        "2J",
        "  \x7F\xE4\xA5 \x81"
        "ber \\u0041 \x0D"}},
      {"CP437 letters",
       12,
       {"C:\\\x8E\x99.LST", "E:\\\xE1\\"},
       9,
       "\x80\x9A.ARJ  5  x \xAE\xAF",
       {"  \xB0\xDB\xFE"}},
      {"empty files directory, long description",
       1,
       {"C:\\L.LST", ""},
       77,
       "NAME",
       {std::string(3, ' ') + std::string(5000, '\xC4'), " x"}},
  };
  return kMatches;
}

// The match as a search holds it: its lines one after another, with their ends.
struct Held {
  explicit Held(const Match& match) {
    text = match.line;
    ends.push_back(text.size());
    for (const std::string& line : match.description) {
      text += line;
      ends.push_back(text.size());
    }
  }
  std::string text;
  std::vector<std::size_t> ends;
};

TEST(MatchPrinter, PrintsAMatchOfASearchAsALookupPrintsIt) {
  for (PrintForm form : {PrintForm::Lines, PrintForm::Json}) {
    for (ShownAs shown : {ShownAs::Bytes, ShownAs::Glyphs, ShownAs::Escaped}) {
      const MatchPrinter printer(form, shown);
      for (const Match& match : matches()) {
        SCOPED_TRACE(std::string(match.what) + (form == PrintForm::Json ? ", JSON" : ", lines") +
                     ", shown as " + std::to_string(static_cast<int>(shown)));
        const std::size_t name_size = std::min(match.line.find(' '), match.line.size());
        FoundEntry entry;
        entry.listing = match.listing;
        entry.where = &match.where;
        entry.position = match.position;
        entry.line = match.line;
        entry.file_name = std::string_view(entry.line).substr(0, name_size);
        entry.continuation = match.description;
        std::string looked_up;
        printer.print_found(entry, &looked_up);

        const Held held(match);
        std::string head;
        printer.listing_head(match.listing, match.where, &head);
        std::string searched = "before";
        // Twice with one head, as a listing's matches share it.
        for (int i = 0; i < 2; ++i) {
          printer.print(head, EntryView{match.position, name_size, held.text, held.ends},
                        &searched);
        }
        EXPECT_EQ(searched, "before" + looked_up + looked_up);
        if (shown == ShownAs::Escaped) {
          // On a terminal that takes no UTF-8 no byte of it is a control code
          // but the line ends and the tabs between the fields.
          for (char c : looked_up) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(c == '\n' || c == '\t' ||
                        (byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte >= 0xA0)))
                << static_cast<int>(byte);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tav::test
