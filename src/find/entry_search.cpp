#include "find/entry_search.h"

#include <array>

#include "dos/text_pieces.h"
#include "index/file_entry.h"
#include "index/listing_scan.h"

namespace tav {
namespace {

// The longest line kept whole; the rest of a longer one is read past.
constexpr std::size_t kMaxLineBytes = 1 << 20;

constexpr std::array<char, 256> make_fold_table() {
  std::array<char, 256> table{};
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<char>(i);
  }
  for (int c = 'a'; c <= 'z'; ++c) {
    table[c] = static_cast<char>(c - 'a' + 'A');
  }
  // The code page 437 letters whose other case is there too: lower, upper.
  constexpr int kPairs[][2] = {{0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
                               {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
                               {0xE5, 0xE4}, {0xED, 0xE8}};
  for (const auto& pair : kPairs) {
    table[pair[0]] = static_cast<char>(pair[1]);
  }
  return table;
}

constexpr std::array<char, 256> kFold = make_fold_table();

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The digits of `text` as a number, when it is one to `max_digits` digits.
std::optional<unsigned> number_of(std::string_view text, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<DateNumber> date_number(unsigned year, unsigned month, unsigned day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  return static_cast<DateNumber>(year * 10000 + month * 100 + day);
}

bool ends_line(std::string_view piece) {
  // A piece ends its line at its line feed; one that stops short of the most
  // characters a piece holds without one ended at a NUL or at the end of the text.
  return (!piece.empty() && piece.back() == '\n') || piece.size() < kListingPieceChars;
}

std::string_view without_line_feed(std::string_view line) {
  return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

// The entries of one listing, line by line: the entry that matches is reported
// once its description has ended.
class EntryMatcher {
 public:
  EntryMatcher(const ListingSearch& search, std::uint32_t listing, FindSink& sink,
               FindCounts* counts)
      : search_(search), sink_(sink), counts_(counts), found_words_(search.filter.words.size()) {
    entry_.listing = listing;
    entry_.where = &search.listings[listing];
  }

  // One line, line feed included when it has one; false: the search ends.
  bool line(std::string_view text, std::uint64_t position) {
    const std::string_view bare = without_line_feed(text);
    if (in_entry_ && is_description_line(bare)) {
      if (words_left_ != 0) {
        look_for_words(bare);
      }
      if (search_.description == ShowDescription::Yes) {
        entry_.continuation.emplace_back(bare);
      }
      return true;
    }
    if (!finish()) {
      return false;
    }
    if (is_file_entry(text.substr(0, kJudgedChars), 0) == kFileEntry) {
      start(bare, position);
    }
    return true;
  }

  // Ends the entry in hand; false: the search ends.
  bool finish() {
    if (!in_entry_) {
      return true;
    }
    in_entry_ = false;
    if (words_left_ != 0) {
      return true;
    }
    ++counts_->matches;
    return sink_.found(entry_);
  }

 private:
  void start(std::string_view line, std::uint64_t position) {
    const EntryFilter& filter = search_.filter;
    const std::string_view name = line.substr(0, line.find(' '));
    if (!filter.patterns.empty()) {
      bool named = false;
      for (const NamePattern& pattern : filter.patterns) {
        named = named || matches_file_name(pattern, name);
      }
      if (!named) {
        return;
      }
    }
    if (filter.since) {
      const std::optional<DateNumber> date = entry_date(line);
      if (!date || *date < *filter.since) {
        return;
      }
    }
    in_entry_ = true;
    entry_.line.assign(line);
    entry_.position = position;
    entry_.file_name = std::string_view(entry_.line).substr(0, name.size());
    entry_.continuation.clear();
    found_words_.assign(found_words_.size(), false);
    words_left_ = found_words_.size();
    if (words_left_ != 0) {
      look_for_words(line);
    }
  }

  void look_for_words(std::string_view line) {
    folded_.resize(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
      folded_[i] = kFold[static_cast<unsigned char>(line[i])];
    }
    const std::vector<std::string>& words = search_.filter.words;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (!found_words_[i] && folded_.find(words[i]) != std::string::npos) {
        found_words_[i] = true;
        --words_left_;
      }
    }
  }

  const ListingSearch& search_;
  FindSink& sink_;
  FindCounts* counts_;
  FoundEntry entry_;
  bool in_entry_ = false;
  std::vector<bool> found_words_;
  std::size_t words_left_ = 0;
  std::string folded_;
};

// false: the search ends (the sink refused a match).
bool search_listing(const ListingSearch& search, std::uint32_t listing, FindSink& sink,
                    FindCounts* counts) {
  const std::string& path = search.listings[listing].path;
  auto fail = [&](const std::string& why) {
    ++counts->listing_errors;
    sink.problem("listing " + std::to_string(listing) + ": " + why);
    return true;
  };
  std::string err;
  std::optional<TextReader> reader = search.fs.open_text(path, &err);
  if (!reader) {
    return fail(err);
  }
  // A pipe or a device might never end: only a file is read.
  if (!reader->reads_at_offsets()) {
    return fail(std::string(shown_text(path)) + ": not a regular file");
  }
  EntryMatcher matcher(search, listing, sink, counts);
  std::string pending;  // a line longer than a piece, as far as it is read
  std::uint64_t pending_position = 0;
  bool going = true;
  reader->for_each_piece(kListingPieceChars, [&](std::string_view piece, std::uint64_t position) {
    if (pending.empty() && ends_line(piece)) {
      going = matcher.line(piece, position);
      return going;
    }
    if (pending.empty()) {
      pending_position = position;
    }
    if (pending.size() < kMaxLineBytes) {
      pending.append(piece.substr(0, kMaxLineBytes - pending.size()));
    }
    if (!ends_line(piece)) {
      return true;
    }
    going = matcher.line(pending, pending_position);
    pending.clear();
    return going;
  });
  if (going && !pending.empty()) {
    going = matcher.line(pending, pending_position);
  }
  if (going) {
    going = matcher.finish();
  }
  if (going && reader->failed()) {
    fail(reader->error());
  }
  return going;
}

}  // namespace

std::optional<DateNumber> parse_since_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  const std::optional<unsigned> year = number_of(text.substr(0, 4), 4);
  const std::optional<unsigned> month = number_of(text.substr(5, 2), 2);
  const std::optional<unsigned> day = number_of(text.substr(8, 2), 2);
  if (!year || !month || !day || *month < 1 || *month > 12) {
    return std::nullopt;
  }
  constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  const unsigned days = *month == 2 && !leap ? 28 : kDays[*month - 1];
  if (*day < 1 || *day > days) {
    return std::nullopt;
  }
  return date_number(*year, *month, *day);
}

std::optional<DateNumber> parse_entry_date(std::string_view word) {
  const std::size_t first = word.find_first_of("-/");
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  const char separator = word[first];
  const std::size_t second = word.find(separator, first + 1);
  if (second == std::string_view::npos ||
      word.find_first_of("-/", second + 1) != std::string_view::npos ||
      word.substr(first + 1, second - first - 1).find_first_of("-/") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view a = word.substr(0, first);
  const std::string_view b = word.substr(first + 1, second - first - 1);
  const std::string_view c = word.substr(second + 1);
  if (a.size() == 4 && separator == '-') {  // YYYY-MM-DD
    const std::optional<unsigned> year = number_of(a, 4);
    const std::optional<unsigned> month = b.size() == 2 ? number_of(b, 2) : std::nullopt;
    const std::optional<unsigned> day = c.size() == 2 ? number_of(c, 2) : std::nullopt;
    if (!year || !month || !day) {
      return std::nullopt;
    }
    return date_number(*year, *month, *day);
  }
  const std::optional<unsigned> month = number_of(a, 2);
  const std::optional<unsigned> day = number_of(b, 2);
  if (!month || !day || (c.size() != 2 && c.size() != 4)) {
    return std::nullopt;
  }
  std::optional<unsigned> year = number_of(c, 4);
  if (!year) {
    return std::nullopt;
  }
  if (c.size() == 2) {
    *year += *year >= 80 ? 1900 : 2000;
  }
  return date_number(*year, *month, *day);
}

std::optional<DateNumber> entry_date(std::string_view line) {
  std::size_t at = line.find_first_of(" \t");  // past the name
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) {
      ++at;
    }
    std::size_t end = at;
    while (end < line.size() && !is_blank(line[end])) {
      ++end;
    }
    if (end > at) {
      if (const std::optional<DateNumber> date = parse_entry_date(line.substr(at, end - at))) {
        return date;
      }
    }
    at = end;
  }
  return std::nullopt;
}

char fold_cp437(char c) { return kFold[static_cast<unsigned char>(c)]; }

std::vector<std::string> text_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_blank(text[i])) {
      if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    } else {
      word.push_back(fold_cp437(text[i]));
    }
  }
  return words;
}

bool is_description_line(std::string_view line) {
  return !line.empty() && is_blank(line[0]) &&
         line.find_first_not_of(" \t") != std::string_view::npos &&
         is_file_entry(line, 0) != kFileEntry;
}

void search_listings(const ListingSearch& search, FindSink& sink, FindCounts* counts) {
  for (std::size_t listing = 0; listing < search.listings.size(); ++listing) {
    if (!search_listing(search, static_cast<std::uint32_t>(listing), sink, counts)) {
      return;
    }
  }
}

}  // namespace tav
