#include "find/entry_search.h"

#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "dos/text_pieces.h"
#include "host/quiet_thread.h"
#include "host/simd.h"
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

// Where the first of the bytes `a` and `b` stands from `from` on, or the size
// of `text`: sixteen bytes at a time, the last ones in a padded copy.
std::size_t first_of_either(std::string_view text, std::size_t from, char a, char b) {
  std::size_t at = from;
#if TAV_SIMD
  const auto either = [a, b](const char* p) {
    const simd::Bytes16 v = simd::load16(p);
    return simd::bits16(simd::equal(v, a) | simd::equal(v, b));
  };
  for (; at + 16 <= text.size(); at += 16) {
    if (const std::uint32_t found = either(text.data() + at)) {
      return at + static_cast<std::size_t>(std::countr_zero(found));
    }
  }
  if (at < text.size()) {
    char padded[16] = {};
    std::memcpy(padded, text.data() + at, text.size() - at);
    const std::uint32_t found = either(padded) & ((1u << (text.size() - at)) - 1);
    return found != 0 ? at + static_cast<std::size_t>(std::countr_zero(found)) : text.size();
  }
  return text.size();
#else
  while (at < text.size() && text[at] != a && text[at] != b) {
    ++at;
  }
  return at;
#endif
}

// Where the first byte that is neither a blank nor a tab stands, or the size
// of `text`: sixteen bytes at a time, as description lines begin with dozens
// of blanks.
std::size_t first_non_blank(std::string_view text) {
  std::size_t at = 0;
#if TAV_SIMD
  for (; at + 16 <= text.size(); at += 16) {
    const simd::Bytes16 v = simd::load16(text.data() + at);
    const std::uint32_t blank = simd::bits16(simd::equal(v, ' ') | simd::equal(v, '\t'));
    if (blank != 0xFFFF) {
      return at + static_cast<std::size_t>(std::countr_one(blank));
    }
  }
#endif
  while (at < text.size() && is_blank(text[at])) {
    ++at;
  }
  return at;
}

bool holds_non_blank(std::string_view text) { return first_non_blank(text) < text.size(); }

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

// 0x80 in each byte of `word` that equals `c`, 0 in the others.
std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = word ^ (kOnes * c);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The bytes that fold to the first two of a word: a byte and its other case,
// or the byte twice.
struct WordStart {
  bool any = true;  // a word of one byte: every line is searched
  unsigned char first[2] = {};
  unsigned char second[2] = {};
};

// For each byte, the other byte that folds to it (the last of them, were
// there more), or the byte itself when none does.
constexpr std::array<unsigned char, 256> make_unfold_table() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = static_cast<unsigned char>(c);
    for (int b = 0; b < 256; ++b) {
      if (static_cast<unsigned char>(kFold[b]) == c && b != c) {
        table[c] = static_cast<unsigned char>(b);
      }
    }
  }
  return table;
}

constexpr std::array<unsigned char, 256> kUnfold = make_unfold_table();

// The bytes that fold to the folded byte `c`: itself and its other case, or
// itself twice. From a table: a matcher is made for every listing searched,
// and a look at all 256 bytes for each byte of its words cost more than the
// search of a short listing.
void unfolded(char c, unsigned char* out) {
  out[0] = static_cast<unsigned char>(c);
  out[1] = kUnfold[static_cast<unsigned char>(c)];
}

WordStart word_start(std::string_view word) {
  WordStart start;
  if (word.size() < 2) {
    return start;
  }
  start.any = false;
  unfolded(word[0], start.first);
  unfolded(word[1], start.second);
  return start;
}

// Whether `word` (folded) occurs in `text` without regard to case. The places
// where its first two bytes stand, in either case, are found eight at a time;
// only there is the rest compared, byte by byte through the fold table.
bool holds_word(std::string_view text, std::string_view word, const WordStart& start) {
  if (word.size() > text.size()) {
    return false;
  }
  const char* const t = text.data();
  const auto rest_equal = [&](std::size_t at) {
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (kFold[static_cast<unsigned char>(t[at + k])] != word[k]) {
        return false;
      }
    }
    return true;
  };
  const std::size_t starts = text.size() - word.size() + 1;
  if (start.any || std::endian::native != std::endian::little) {
    for (std::size_t at = 0; at < starts; ++at) {
      if (kFold[static_cast<unsigned char>(t[at])] == word[0] && rest_equal(at)) {
        return true;
      }
    }
    return false;
  }
  std::size_t at = 0;
#if TAV_SIMD
  // Sixteen places at a time; the last ones from a copy of the line's end
  // padded with NULs, which no word holds, so that no load reads past the line.
  const auto either = [](simd::Bytes16 v, const unsigned char* pair) {
    return simd::equal(v, static_cast<char>(pair[0])) | simd::equal(v, static_cast<char>(pair[1]));
  };
  const auto hits_at = [&](const char* p) {
    return simd::bits16(either(simd::load16(p), start.first) &
                        either(simd::load16(p + 1), start.second));
  };
  for (; at < starts; at += 16) {
    std::uint32_t hits;
    if (at + 17 <= text.size()) {
      hits = hits_at(t + at);
    } else if (text.size() >= 17) {
      // The last places from sixteen loaded again with the ones before them,
      // which are no match the second time either.
      at = text.size() - 17;
      hits = hits_at(t + at);
    } else {
      char padded[33] = {};
      std::memcpy(padded, t + at, text.size() - at);
      hits = hits_at(padded);
    }
    for (; hits != 0; hits &= hits - 1) {
      const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(hits));
      if (place < starts && rest_equal(place)) {
        return true;
      }
    }
  }
  return false;
#endif
  for (; at + 9 <= text.size() && at < starts; at += 8) {
    std::uint64_t here;
    std::uint64_t next;
    std::memcpy(&here, t + at, sizeof here);
    std::memcpy(&next, t + at + 1, sizeof next);
    for (std::uint64_t hits =
             (bytes_equal(here, start.first[0]) | bytes_equal(here, start.first[1])) &
             (bytes_equal(next, start.second[0]) | bytes_equal(next, start.second[1]));
         hits != 0; hits &= hits - 1) {
      const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(hits) / 8);
      if (place < starts && rest_equal(place)) {
        return true;
      }
    }
  }
  for (; at < starts; ++at) {
    if (kFold[static_cast<unsigned char>(t[at])] == word[0] && rest_equal(at)) {
      return true;
    }
  }
  return false;
}

// The places in a buffer where each word stands, in either case, found word
// by word in one pass over the buffer before its lines are read one by one: a
// line holds a word when one of the word's places lies wholly within it. The
// lines are asked about in the order they stand in.
class WordPlaces {
 public:
  explicit WordPlaces(const std::vector<std::string>& words) : words_(words) {
    for (const std::string& word : words) {
      Word places;
      if (word.empty()) {
        words_places_.push_back(std::move(places));  // not looked for: the lines are read whole
        continue;
      }
      unfolded(word[0], places.first);
      unfolded(word.size() > 1 ? word[1] : word[0], places.second);
      unfolded(word.back(), places.last);
      words_places_.push_back(std::move(places));
    }
  }

  // Finds the places of every word in `text` from `from` on, in place of
  // those found before.
  void find(std::string_view text, std::size_t from) {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      Word& word = words_places_[i];
      word.at.clear();
      word.next = 0;
      find_word(text, from, words_[i], word);
    }
  }

  std::size_t word_count() const { return words_places_.size(); }

  // The word with the fewest places.
  std::size_t rarest() const {
    std::size_t rarest = 0;
    for (std::size_t i = 1; i < words_places_.size(); ++i) {
      if (words_places_[i].at.size() < words_places_[rarest].at.size()) {
        rarest = i;
      }
    }
    return rarest;
  }

  // Where word `i` stands, in order.
  const std::vector<std::size_t>& places(std::size_t i) const { return words_places_[i].at; }

  // Where word `i` first stands from `begin` on, or kNowhere. Neither this
  // nor holds() is asked about a `begin` before the last one asked about.
  static constexpr std::size_t kNowhere = SIZE_MAX;
  std::size_t first_from(std::size_t i, std::size_t begin) {
    Word& word = words_places_[i];
    while (word.next < word.at.size() && word.at[word.next] < begin) {
      ++word.next;
    }
    return word.next < word.at.size() ? word.at[word.next] : kNowhere;
  }

  // Whether word `i` lies wholly within the bytes from `begin` to `end` of
  // the text.
  bool holds(std::size_t i, std::size_t begin, std::size_t end) {
    Word& word = words_places_[i];
    while (word.next < word.at.size() && word.at[word.next] < begin) {
      ++word.next;
    }
    return word.next < word.at.size() && word.at[word.next] + words_[i].size() <= end;
  }

 private:
  struct Word {
    unsigned char first[2] = {};
    unsigned char second[2] = {};
    unsigned char last[2] = {};
    std::vector<std::size_t> at;  // where it stands, in order
    std::size_t next = 0;         // of `at`, the first that a later line may hold
  };

  static void find_word(std::string_view text, std::size_t from, std::string_view word,
                        Word& places) {
    if (text.size() < word.size()) {
      return;
    }
    const char* const t = text.data();
    const std::size_t starts = text.size() - word.size() + 1;  // the places a word fits
    const auto equal_at = [&](std::size_t at) {
      for (std::size_t k = 0; k < word.size(); ++k) {
        if (kFold[static_cast<unsigned char>(t[at + k])] != word[k]) {
          return false;
        }
      }
      return true;
    };
    std::size_t at = from;
#if TAV_SIMD
    // Sixteen places at a time, by the word's first two bytes and its last
    // (for a word of one byte, that byte three times).
    // The bytes are copied out of `places`, whose places grow in the loop,
    // so that they stay in registers.
    const std::size_t second = word.size() > 1 ? 1 : 0;
    const std::size_t last = word.size() - 1;
    const auto byte = [](const unsigned char* pair, int k) { return static_cast<char>(pair[k]); };
    const char first0 = byte(places.first, 0), first1 = byte(places.first, 1);
    const char second0 = byte(places.second, 0), second1 = byte(places.second, 1);
    const char last0 = byte(places.last, 0), last1 = byte(places.last, 1);
    std::vector<std::size_t>& found = places.at;
    // Where the first byte and the last are each a byte and, if any, its
    // other case one bit away (the ASCII letters), sixteen places at a time
    // by those two alone, with that bit set in both: fewer tests a place.
    const auto one_bit_apart = [](const unsigned char* pair) {
      const unsigned apart = pair[0] ^ pair[1];
      return apart == 0 || apart == 0x20;
    };
    if (one_bit_apart(places.first) && one_bit_apart(places.last)) {
      static constexpr char kCaseBits[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                             ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
      static constexpr char kNoBits[16] = {};
      const auto case_bit = [](const unsigned char* pair) {
        return simd::load16(pair[0] != pair[1] ? kCaseBits : kNoBits);
      };
      const auto with_case_bit = [](const unsigned char* pair) {
        return static_cast<char>(pair[0] | pair[1]);
      };
      const simd::Bytes16 first_bit = case_bit(places.first);
      const simd::Bytes16 last_bit = case_bit(places.last);
      const char first = with_case_bit(places.first);
      const char final = with_case_bit(places.last);
      for (; at + 16 <= starts && at + 16 + last <= text.size(); at += 16) {
        std::uint32_t hits =
            simd::bits16(simd::equal(simd::load16(t + at) | first_bit, first) &
                         simd::equal(simd::load16(t + at + last) | last_bit, final));
        for (; hits != 0; hits &= hits - 1) {
          const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(hits));
          if (equal_at(place)) {
            found.push_back(place);
          }
        }
      }
    }
    for (; at + 16 <= starts && at + 16 + last <= text.size(); at += 16) {
      const simd::Bytes16 v1 = simd::load16(t + at);
      const simd::Bytes16 v2 = simd::load16(t + at + second);
      const simd::Bytes16 v3 = simd::load16(t + at + last);
      std::uint32_t hits = simd::bits16((simd::equal(v1, first0) | simd::equal(v1, first1)) &
                                        (simd::equal(v2, second0) | simd::equal(v2, second1)) &
                                        (simd::equal(v3, last0) | simd::equal(v3, last1)));
      for (; hits != 0; hits &= hits - 1) {
        const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(hits));
        if (equal_at(place)) {
          found.push_back(place);
        }
      }
    }
#endif
    for (; at < starts; ++at) {
      if (kFold[static_cast<unsigned char>(t[at])] == word[0] && equal_at(at)) {
        places.at.push_back(at);
      }
    }
  }

  const std::vector<std::string>& words_;
  std::vector<Word> words_places_;
};

// One match as the matcher found it: its line, then its description lines
// (ShowDescription::Yes), one after another in `text`, each ending at its entry
// of `ends`.
struct MatchView {
  std::uint64_t position = 0;
  std::size_t name_size = 0;
  std::string_view text;
  const std::vector<std::size_t>* ends = nullptr;
};

// Where the matcher hands its matches.
class MatchOut {
 public:
  virtual ~MatchOut() = default;
  // Whether the matches' lines are wanted, or only their number.
  virtual bool wants_lines() const = 0;
  // false: the search ends.
  virtual bool found(const MatchView& match) = 0;
};

// The entries of one listing, line by line: the entry that matches is handed
// on once its description has ended.
class EntryMatcher {
 public:
  EntryMatcher(const ListingSearch& search, MatchOut& out)
      : search_(search),
        out_(out),
        keeps_lines_(out.wants_lines()),
        keeps_description_(keeps_lines_ && search.description == ShowDescription::Yes),
        found_words_(search.filter.words.size()),
        places_(search.filter.words) {
    for (const std::string& word : search.filter.words) {
      starts_.push_back(word_start(word));
      uses_places_ = uses_places_ && !word.empty();
    }
  }

  // One line, line feed included when it has one; false: the search ends.
  bool line(std::string_view text, std::uint64_t position) {
    const std::string_view bare = without_line_feed(text);
    if (in_entry_ && is_description_line(bare)) {
      describe(bare);
      return true;
    }
    if (!finish()) {
      return false;
    }
    if (is_file_entry(text.substr(0, kJudgedChars), 0) == kFileEntry && start(bare, position)) {
      // Matched by its line alone, with no description to keep: it is handed
      // on now, as it lies, and its description lines are passed over as any
      // others.
      if (words_left_ == 0 && !keeps_description_) {
        in_entry_ = false;
        ends_.assign(1, bare.size());
        return out_.found(MatchView{position_, name_size_, bare, &ends_});
      }
      if (keeps_lines_) {
        text_.assign(bare);
        ends_.assign(1, text_.size());
      }
    }
    return true;
  }

  // Whether the line continues the description of the entry in hand: one the
  // part that holds the entry reads on past its edge for.
  bool continues(std::string_view text) const {
    return in_entry_ && is_description_line(without_line_feed(text));
  }

  // Whether an entry that may match is in hand.
  bool in_entry() const { return in_entry_; }

  // The lines handed on from now on are lines of `text` from `from` on, in
  // order: the places of the words in them are found at once, for all of
  // them; nullptr when the words are looked for line by line.
  WordPlaces* read_lines_of(std::string_view text, std::size_t from) {
    if (!uses_places_) {
      return nullptr;
    }
    places_.find(text, from);
    places_text_ = text.data();
    return &places_;
  }
  // The lines handed on from now on may lie anywhere: the words are looked
  // for in each of them.
  void read_any_lines() { places_text_ = nullptr; }

  // Ends the entry in hand; false: the search ends.
  bool finish() {
    if (!in_entry_) {
      return true;
    }
    in_entry_ = false;
    if (words_left_ != 0) {
      return true;
    }
    return out_.found(MatchView{position_, name_size_, text_, &ends_});
  }

 private:
  // Takes the entry of `line` in hand, unless its line turns it away: whether
  // it did.
  bool start(std::string_view line, std::uint64_t position) {
    const EntryFilter& filter = search_.filter;
    const std::size_t name_size = std::min(line.find(' '), line.size());
    if (!filter.patterns.empty()) {
      const std::string_view name = line.substr(0, name_size);
      bool named = false;
      for (const NamePattern& pattern : filter.patterns) {
        named = named || matches_file_name(pattern, name);
      }
      if (!named) {
        return false;
      }
    }
    if (filter.since) {
      const std::optional<DateNumber> date = entry_date(line);
      if (!date || *date < *filter.since) {
        return false;
      }
    }
    in_entry_ = true;
    position_ = position;
    name_size_ = name_size;
    words_left_ = found_words_.size();
    if (words_left_ != 0) {
      found_words_.assign(found_words_.size(), false);
      look_for_words(line);
    }
    return true;
  }

  void describe(std::string_view line) {
    if (words_left_ != 0) {
      look_for_words(line);
    }
    if (keeps_description_) {
      text_.append(line);
      ends_.push_back(text_.size());
    }
  }

  void look_for_words(std::string_view line) {
    if (places_text_ != nullptr) {
      const auto begin = static_cast<std::size_t>(line.data() - places_text_);
      for (std::size_t i = 0; i < found_words_.size(); ++i) {
        if (!found_words_[i] && places_.holds(i, begin, begin + line.size())) {
          found_words_[i] = true;
          --words_left_;
        }
      }
      return;
    }
    // A word holds no blank: none begins in the blanks a line begins with.
    line.remove_prefix(first_non_blank(line));
    const std::vector<std::string>& words = search_.filter.words;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (!found_words_[i] && holds_word(line, words[i], starts_[i])) {
        found_words_[i] = true;
        --words_left_;
      }
    }
  }

  const ListingSearch& search_;
  MatchOut& out_;
  const bool keeps_lines_;
  const bool keeps_description_;
  bool in_entry_ = false;
  std::uint64_t position_ = 0;
  std::size_t name_size_ = 0;
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<bool> found_words_;
  std::vector<WordStart> starts_;  // of each word
  std::size_t words_left_ = 0;
  bool uses_places_ = !found_words_.empty();
  WordPlaces places_;
  const char* places_text_ = nullptr;  // of places_; nullptr: they are not used
};

// How often, in pieces, a reading thread asks whether it is to stop.
constexpr std::size_t kStopCheckPieces = 4096;

// Hands the lines of `reader` to on_line(std::string_view line, std::uint64_t
// position) -> bool (a line longer than a piece whole, up to kMaxLineBytes),
// until it returns false, the text ends, or `stopped` says so; false when it
// ended early.
template <class OnLine>
bool for_each_line(TextReader& reader, const StopCheck& stopped, OnLine&& on_line) {
  std::string pending;  // a line longer than a piece, as far as it is read
  std::uint64_t pending_position = 0;
  bool going = true;
  std::size_t pieces = 0;
  reader.for_each_piece(kListingPieceChars, [&](std::string_view piece, std::uint64_t position) {
    if (++pieces % kStopCheckPieces == 0 && stopped && stopped()) {
      going = false;
      return false;
    }
    if (pending.empty() && ends_line(piece)) {
      going = on_line(piece, position);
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
    going = on_line(pending, pending_position);
    pending.clear();
    return going;
  });
  if (going && !pending.empty()) {
    going = on_line(pending, pending_position);
  }
  return going;
}

// Where the lines of a matching entry must hold something: the places to look
// at first, in the raw bytes of a buffer, before any line is read. For words,
// the places of each word, which the matcher finds for the reading of blocks
// (WordPlaces); for a date alone, the date-shaped words of that day or later.
// Every entry that matches has such a place in one of its lines (the date in
// its own line); most places lie in entries that do.
class Candidates {
 public:
  // The places for `filter`; none (nullopt) when every line is to be read:
  // words of one letter (or none), or no word and no date.
  static std::optional<Candidates> of(const EntryFilter& filter) {
    Candidates candidates;
    candidates.sparse_bytes_ = filter.patterns.empty() ? 512 : 2048;
    std::size_t longest = 0;
    std::size_t shortest = SIZE_MAX;
    for (const std::string& word : filter.words) {
      longest = std::max(longest, word.size());
      shortest = std::min(shortest, word.size());
    }
    if (shortest == 0) {
      return std::nullopt;
    }
    if (longest >= 2) {
      return candidates;  // the places of the words, found buffer by buffer
    }
    if (filter.words.empty() && filter.since) {
      candidates.since_ = *filter.since;
      return candidates;
    }
    return std::nullopt;
  }

  // Places closer together than this on average are too many to look at one
  // by one: reading every line costs less. With names to match, the lines cost
  // less still, as most entries are turned away by their names before any
  // word is looked for.
  std::size_t sparse_bytes() const { return sparse_bytes_; }

  // The first date-shaped word of the day or later in `text` from `from` on,
  // or the size of `text`. `text` holds whole lines, and `from` is where one
  // begins.
  std::size_t next(std::string_view text, std::size_t from) const { return next_date(text, from); }

 private:
  std::size_t next_date(std::string_view text, std::size_t from) const {
    const auto ends_word = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (std::size_t at = from;;) {
      const std::size_t separator = first_of_either(text, at, '-', '/');
      if (separator == text.size()) {
        return separator;
      }
      std::size_t begin = separator;
      while (begin > at && !ends_word(text[begin - 1])) {
        --begin;
      }
      std::size_t end = separator + 1;
      while (end < text.size() && !ends_word(text[end])) {
        ++end;
      }
      if (text[begin] >= '0' && text[begin] <= '9') {
        const std::optional<DateNumber> date = parse_entry_date(text.substr(begin, end - begin));
        if (date && *date >= since_) {
          return begin;
        }
      }
      at = end;
    }
  }

  DateNumber since_ = 0;  // 0: the places are the words'
  std::size_t sparse_bytes_ = 0;
};

// The first byte among the `size` at `data` that the pieces of the text do not
// give as they stand: a NUL, a Ctrl-Z, a carriage return without a line feed
// after it; or `size`. data[size - 1] is a line feed.
std::size_t first_unplain_byte(const char* data, std::size_t size) {
  std::size_t at = 0;
#if TAV_SIMD
  for (; at + 17 <= size; at += 16) {
    const simd::Bytes16 v = simd::load16(data + at);
    const std::uint32_t nul_or_ctrl_z = simd::bits16(simd::equal(v, '\0') | simd::equal(v, 0x1A));
    const std::uint32_t lone_cr = simd::bits16(simd::equal(v, '\r')) &
                                  ~simd::bits16(simd::equal(simd::load16(data + at + 1), '\n'));
    if (const std::uint32_t found = nul_or_ctrl_z | lone_cr) {
      return at + static_cast<std::size_t>(std::countr_zero(found));
    }
  }
#endif
  for (; at < size; ++at) {
    const char c = data[at];
    if (c == '\0' || c == 0x1A || (c == '\r' && (at + 1 == size || data[at + 1] != '\n'))) {
      return at;
    }
  }
  return size;
}

// The whole lines of a buffer whose bytes are plain (first_unplain_byte finds
// none), which are the listing's lines as they are, a CR LF read as a line
// feed: handed to the matcher only where an entry may match, and the lines
// around them that the matcher must see to be where the line-by-line reading
// would be at the end; or every one of them, where those places lie close
// together, with no copy of the text into pieces.
class PlainLines {
 public:
  PlainLines(char* data, std::size_t size, std::uint64_t position, EntryMatcher& matcher)
      : data_(data), size_(size), position_(position), matcher_(matcher) {}

  // How a reading of the lines ended.
  enum class End {
    Read,     // every line
    Refused,  // the matcher refused a match
    Close,    // the places lie close together: every line from where they did was read
  };

  // Every line goes to the matcher (ByLines::Yes), or only those around the
  // places of `candidates`, until they lie close together.
  enum class ByLines { No, Yes };

  End read(const Candidates& candidates, ByLines by_lines) {
    if (WordPlaces* places = matcher_.read_lines_of(std::string_view(data_, size_), 0)) {
      const bool read = read_blocks(*places);
      matcher_.read_any_lines();
      return read ? End::Read : End::Refused;
    }
    if (by_lines == ByLines::Yes) {
      return feed_every_line(0) ? End::Read : End::Refused;
    }
    // `fed`: the matcher is where the line-by-line reading would be at this
    // line's start, and holds no entry, unless `fed` is the end.
    std::size_t fed = 0;
    if (matcher_.in_entry() && !feed_entry(0, &fed)) {
      return End::Refused;
    }
    const std::string_view text(data_, size_);
    std::size_t near = 0;    // of the bytes up to `fed`, those of the lines looked at
    std::size_t places = 0;  // the places looked at
    while (fed < size_) {
      // Most lines are looked at anyway, or the places lie a few lines apart
      // (a common word, an early date): reading every line costs less.
      if (fed >= kDenseFrom && (near > fed / 2 || places * candidates.sparse_bytes() > fed)) {
        return feed_every_line(fed) ? End::Close : End::Refused;
      }
      const std::size_t place = candidates.next(text, fed);
      if (place == size_) {
        break;
      }
      const std::size_t line = line_start(place, fed);
      const std::optional<std::size_t> entry = entry_above(line, fed);
      const std::size_t looked_from = entry ? *entry : line;
      if (!entry) {
        // No entry holds the line: every line from `fed` to its end is read
        // past with no entry in hand.
        fed = line_end(line) + 1;
      } else if (!feed_entry(*entry, &fed)) {
        return End::Refused;
      } else {
        // The lines from the entry's own to the place's are its description:
        // those that the matcher, no longer in the entry (it was turned away,
        // or matched by its line alone), has not seen are read past as well.
        fed = std::max(fed, line_end(line) + 1);
      }
      near += fed - looked_from;
      ++places;
    }
    // The entry of the last lines may go on in the next buffer.
    if (fed < size_) {
      if (const std::optional<std::size_t> entry = entry_above(line_start(size_ - 1, fed), fed);
          entry && !feed_entry(*entry, &fed)) {
        return End::Refused;
      }
    }
    return End::Read;
  }

 private:
  // The line that `at` lies in begins at or after `floor`, a line start.
  std::size_t line_start(std::size_t at, std::size_t floor) const {
#if TAV_SIMD
    // Sixteen bytes at a time, back from `at`: a description line begins with
    // dozens of blanks.
    for (; at >= floor + 16; at -= 16) {
      if (const std::uint32_t lf = simd::bits16(simd::equal(simd::load16(data_ + at - 16), '\n'))) {
        return at - 16 + static_cast<std::size_t>(31 - std::countl_zero(lf)) + 1;
      }
    }
#endif
    const std::size_t lf = std::string_view(data_ + floor, at - floor).rfind('\n');
    return lf == std::string_view::npos ? floor : floor + lf + 1;
  }
  // Where the line feed that ends the line at `line` stands.
  std::size_t line_end(std::size_t line) const {
#if TAV_SIMD
    // Sixty-four bytes at a time, then sixteen: most lines are short, and a
    // call costs more.
    std::size_t at = line;
    const auto line_feeds = [this](std::size_t from) {
      return simd::equal(simd::load16(data_ + from), '\n');
    };
    for (; at + 64 <= size_; at += 64) {
      if (const std::uint64_t lf = simd::bits64(line_feeds(at), line_feeds(at + 16),
                                                line_feeds(at + 32), line_feeds(at + 48))) {
        return at + static_cast<std::size_t>(std::countr_zero(lf));
      }
    }
    for (; at + 16 <= size_; at += 16) {
      if (const std::uint32_t lf = simd::bits16(line_feeds(at))) {
        return at + static_cast<std::size_t>(std::countr_zero(lf));
      }
    }
#endif
    return static_cast<std::size_t>(
        static_cast<const char*>(std::memchr(data_ + line, '\n', size_ - line)) - data_);
  }
  // The line without its line feed or CR LF.
  std::string_view bare(std::size_t line, std::size_t lf) const {
    const std::size_t end = lf > line && data_[lf - 1] == '\r' ? lf - 1 : lf;
    return std::string_view(data_ + line, end - line);
  }
  // Whether the line is a file entry, judged as the matcher judges it.
  bool is_entry(std::size_t line, std::size_t lf) const {
    const std::string_view text = bare(line, lf);
    if (text.size() >= kJudgedChars || data_[line + text.size()] == '\n') {
      return is_file_entry(std::string_view(data_ + line, std::min(lf + 1 - line, kJudgedChars)),
                           0) == kFileEntry;
    }
    char judged[kJudgedChars + 1];
    std::memcpy(judged, text.data(), text.size());
    judged[text.size()] = '\n';
    return is_file_entry(std::string_view(judged, text.size() + 1), 0) == kFileEntry;
  }
  // The entry line whose entry the line at `line` is, itself or a description
  // line below it, when the matcher would take it: the lines from `floor` on are
  // looked at, and at `floor` the matcher holds no entry.
  std::optional<std::size_t> entry_above(std::size_t line, std::size_t floor) const {
    for (std::size_t lf = line_end(line);;) {
      if (is_entry(line, lf)) {
        return line;
      }
      if (line == floor || !is_description_line(bare(line, lf))) {
        return std::nullopt;
      }
      lf = line - 1;
      line = line_start(lf, floor);
    }
  }
  // Reads the buffer for words by blocks of lines: a line that begins with
  // neither a blank nor a tab and the lines below it that begin with one. An
  // entry lies within one block, from its first line, and a description line
  // holds no entry, so that a block where some word stands nowhere holds no
  // match and is read past. The other blocks, and the last, whose entry may go
  // on in the next buffer, go to the matcher. false: the search ends.
  bool read_blocks(WordPlaces& places) {
    // `fed`: as in read().
    std::size_t fed = 0;
    if (matcher_.in_entry() && !feed_block(0, &fed)) {
      return false;
    }
    const std::size_t rarest = places.rarest();
    const std::vector<std::size_t>& rarest_places = places.places(rarest);
    for (std::size_t next = 0; fed < size_;) {
      while (next < rarest_places.size() && rarest_places[next] < fed) {
        ++next;
      }
      if (next == rarest_places.size()) {
        break;
      }
      const std::size_t begin = block_start(rarest_places[next], fed);
      if (places.word_count() == 1) {
        // The block holds the one word: it goes to the matcher, which reads
        // on to its end, or into the next buffer.
        if (!feed_block(begin, &fed)) {
          return false;
        }
        continue;
      }
      // The first place of every other word from the block's start on, and
      // the last of them: the block holds every word when it reaches that far.
      std::size_t reach = 0;
      for (std::size_t i = 0; i < places.word_count(); ++i) {
        reach = i == rarest ? reach : std::max(reach, places.first_from(i, begin));
      }
      if (reach == WordPlaces::kNowhere) {
        break;  // a word stands nowhere below: no block but the last is read
      }
      std::size_t lf = line_end(begin);
      while (reach > lf && lf + 1 < size_ && is_blank(data_[lf + 1])) {
        lf = line_end(lf + 1);
      }
      if (reach < lf) {
        if (!feed_block(begin, &fed)) {
          return false;
        }
      } else if (lf + 1 == size_) {
        break;  // the last block
      } else {
        fed = lf + 1;
      }
    }
    if (fed < size_ && !feed_entry(block_start(size_ - 1, fed), &fed)) {
      return false;
    }
    return true;
  }
  // Hands the matcher the lines of the block from the line at `line` on, and
  // ends the entry in hand at the block's end, as the next line would, unless
  // the block reaches the end of the buffer; *fed: where the block ends.
  // false: the search ends.
  bool feed_block(std::size_t line, std::size_t* fed) {
    do {
      if (!feed(&line)) {
        return false;
      }
    } while (line < size_ && is_blank(data_[line]));
    *fed = line;
    return line == size_ || matcher_.finish();
  }
  // The first line of the block that the byte at `at` lies in, or `floor`.
  std::size_t block_start(std::size_t at, std::size_t floor) const {
    std::size_t line = line_start(at, floor);
    while (line > floor && is_blank(data_[line])) {
      line = line_start(line - 1, floor);
    }
    return line;
  }

  // How far into a buffer the lines looked at are first weighed.
  static constexpr std::size_t kDenseFrom = 16 * 1024;

  // Hands the matcher the line at *line, and moves *line on to the next one.
  // false: the search ends.
  bool feed(std::size_t* line) {
    const std::size_t lf = line_end(*line);
    const std::size_t end = bare(*line, lf).size() + *line;
    data_[end] = '\n';  // a CR LF as the text gives it
    const std::string_view text(data_ + *line, std::min(end + 1 - *line, kMaxLineBytes));
    const std::uint64_t position = position_ + *line;
    *line = lf + 1;
    return matcher_.line(text, position);
  }
  // Hands the matcher the line at `line` and every one after it. false: the
  // search ends.
  bool feed_every_line(std::size_t line) {
    matcher_.read_lines_of(std::string_view(data_, size_), line);
    while (line < size_) {
      if (!feed(&line)) {
        matcher_.read_any_lines();
        return false;
      }
    }
    matcher_.read_any_lines();
    return true;
  }
  // Hands the matcher the line at `line` and those after it while it holds an
  // entry; *fed: where it stopped. false: the search ends.
  bool feed_entry(std::size_t line, std::size_t* fed) {
    do {
      if (!feed(&line)) {
        return false;
      }
    } while (line < size_ && matcher_.in_entry());
    *fed = line;
    return true;
  }

  char* const data_;
  const std::size_t size_;
  const std::uint64_t position_;
  EntryMatcher& matcher_;
};

// How a reading of lines ended.
enum class LinesEnd { TextEnded, Refused, Stopped };

// Hands the lines of `reader` to `matcher`, as for_each_line would hand them
// all, until the text ends, the matcher refuses or `stopped` says so. With
// `candidates`, the plain lines of each buffer are looked at first for the
// places where a match may lie, and only the lines around them are read; the
// line at a buffer's end, and every line with a byte that is not plain, are
// read piece by piece.
LinesEnd match_lines(TextReader& reader, const StopCheck& stopped, EntryMatcher& matcher,
                     const std::optional<Candidates>& candidates) {
  // Where places lie close together, this much is read line by line before
  // they are looked for again.
  constexpr std::uint64_t kByLinesBytes = 1024 * 1024;
  std::uint64_t by_lines_until = 0;  // the buffers that begin before it are read line by line
  bool refused = false;
  if (!candidates) {
    const bool read = for_each_line(reader, stopped, [&](std::string_view line, std::uint64_t at) {
      refused = !matcher.line(line, at);
      return !refused;
    });
    return read ? LinesEnd::TextEnded : refused ? LinesEnd::Refused : LinesEnd::Stopped;
  }
  for (;;) {
    if (stopped && stopped()) {
      return LinesEnd::Stopped;
    }
    const std::span<char> raw = reader.raw_ahead();
    if (raw.empty()) {
      return LinesEnd::TextEnded;
    }
    const std::size_t lf = std::string_view(raw.data(), raw.size()).rfind('\n');
    const std::size_t whole = lf == std::string_view::npos ? 0 : lf + 1;
    std::size_t plain = first_unplain_byte(raw.data(), whole);
    if (plain < whole) {
      const std::size_t before = std::string_view(raw.data(), plain).rfind('\n');
      plain = before == std::string_view::npos ? 0 : before + 1;
    }
    if (plain > 0) {
      const PlainLines::ByLines by_lines =
          reader.position() < by_lines_until ? PlainLines::ByLines::Yes : PlainLines::ByLines::No;
      const PlainLines::End end =
          PlainLines(raw.data(), plain, reader.position(), matcher).read(*candidates, by_lines);
      if (end == PlainLines::End::Refused) {
        return LinesEnd::Refused;
      }
      reader.take_raw(plain);
      if (end == PlainLines::End::Close) {
        by_lines_until = reader.position() + kByLinesBytes;
      }
      if (plain == raw.size()) {
        continue;
      }
    }
    // Piece by piece up to the start of a line that a line feed began (a piece
    // whose text a NUL ended may have ended anywhere in its line).
    bool at_line_start = false;
    const bool read = for_each_line(reader, stopped, [&](std::string_view line, std::uint64_t at) {
      refused = !matcher.line(line, at);
      at_line_start = !line.empty() && line.back() == '\n';
      return !refused && !at_line_start;
    });
    if (read) {
      return LinesEnd::TextEnded;
    }
    if (refused) {
      return LinesEnd::Refused;
    }
    if (!at_line_start) {
      return LinesEnd::Stopped;
    }
  }
}

// Opens listing `listing` for the search; nullopt: *err says why it is not read.
std::optional<TextReader> open_listing(const ListingSearch& search, std::uint32_t listing,
                                       std::string* err) {
  const std::string& path = search.listings[listing].path;
  std::optional<TextReader> reader = search.fs.open_text(path, err);
  // A pipe or a device might never end: only a file is read.
  if (reader && !reader->reads_at_offsets()) {
    *err = std::string(shown_text(path)) + ": not a regular file";
    reader.reset();
  }
  return reader;
}

// The places to look at first for `search`, unless it reads line by line.
std::optional<Candidates> candidates_of(const ListingSearch& search) {
  return search.line_by_line ? std::nullopt : Candidates::of(search.filter);
}

// The problem of a listing as the sink is told it: "listing N: " and why,
// built in one string.
std::string listing_problem(std::uint32_t listing, std::string_view why) {
  constexpr std::string_view kLabel = "listing ";
  char digits[16];
  const std::to_chars_result number = std::to_chars(digits, digits + sizeof digits, listing);
  std::string text;
  text.reserve(kLabel.size() + static_cast<std::size_t>(number.ptr - digits) + 2 + why.size());
  text.append(kLabel).append(digits, number.ptr).append(": ").append(why);
  return text;
}

// The match as the printer of a sink takes it.
EntryView entry_view(const MatchView& match) {
  return EntryView{match.position, match.name_size, match.text, *match.ends};
}

// Hands the matches of one listing to the sink as they are found; to a sink
// with a printer, in their printed form, many at a time.
class SinkOut : public MatchOut {
 public:
  SinkOut(const ListingSearch& search, std::uint32_t listing, FindSink& sink, FindCounts* counts)
      : sink_(sink),
        counts_(counts),
        wants_lines_(sink.wants_entries()),
        printer_(wants_lines_ ? sink.printer() : nullptr) {
    entry_.listing = listing;
    entry_.where = &search.listings[listing];
  }

  bool wants_lines() const override { return wants_lines_; }

  bool found(const MatchView& match) override {
    ++counts_->matches;
    if (!wants_lines_) {
      return true;
    }
    if (printer_ != nullptr) {
      // The head is shown at the first match: most listings hold none.
      if (!head_made_) {
        printer_->listing_head(entry_.listing, *entry_.where, &head_);
        head_made_ = true;
      }
      printer_->print(head_, entry_view(match), &printed_);
      return printed_.size() < kPrintedBytes || hand_printed();
    }
    fill_entry(match, &entry_);
    return sink_.found(entry_);
  }

  // Hands the sink the matches printed and not yet handed on; false: it
  // refused them.
  bool hand_printed() {
    const bool taken = printed_.empty() || sink_.printed(printed_);
    printed_.clear();
    return taken;
  }

  // Makes `entry` hold `match` (its listing already set), reusing its strings.
  static void fill_entry(const MatchView& match, FoundEntry* entry) {
    const std::vector<std::size_t>& ends = *match.ends;
    entry->position = match.position;
    entry->line.assign(match.text.substr(0, ends.front()));
    entry->file_name = std::string_view(entry->line).substr(0, match.name_size);
    entry->continuation.resize(ends.size() - 1);
    for (std::size_t i = 1; i < ends.size(); ++i) {
      entry->continuation[i - 1].assign(match.text.substr(ends[i - 1], ends[i] - ends[i - 1]));
    }
  }

 private:
  // The printed matches are handed on in pieces of about this size.
  static constexpr std::size_t kPrintedBytes = 256 * 1024;

  FindSink& sink_;
  FindCounts* counts_;
  const bool wants_lines_;
  const EntryPrinter* const printer_;
  FoundEntry entry_;
  std::string head_;
  bool head_made_ = false;
  std::string printed_;
};

// Reads one listing whole on the caller's thread. A SearchEnd other than Done
// ends the search.
SearchEnd search_listing(const ListingSearch& search, std::uint32_t listing, FindSink& sink,
                         FindCounts* counts) {
  auto fail = [&](const std::string& why) {
    ++counts->listing_errors;
    sink.problem(listing_problem(listing, why));
  };
  std::string err;
  std::optional<TextReader> reader = open_listing(search, listing, &err);
  if (!reader) {
    fail(err);
    return SearchEnd::Done;
  }
  SinkOut out(search, listing, sink, counts);
  EntryMatcher matcher(search, out);
  const LinesEnd end = match_lines(*reader, search.stop, matcher, candidates_of(search));
  if (end == LinesEnd::Stopped) {
    // The matches found before the stop stand.
    return out.hand_printed() ? SearchEnd::Stopped : SearchEnd::Refused;
  }
  if (end == LinesEnd::Refused || !matcher.finish() || !out.hand_printed()) {
    return SearchEnd::Refused;
  }
  if (reader->failed()) {
    fail(reader->error());
  }
  return SearchEnd::Done;
}

// The matches of one part, held for the sink: each match's lines one after
// another in `text`.
struct HeldMatch {
  std::uint64_t position = 0;
  std::size_t name_size = 0;
  std::size_t first_end = 0;  // its line's entry of `ends`
  std::size_t end_count = 0;  // its line and its description lines
};

// The pieces that printed matches are held in, used again from part to part:
// their memory is not sought afresh.
class PrintedPieces {
 public:
  // A piece is begun anew once it holds this much. A piece this small comes
  // from the C library's heap, which hands the memory of pieces freed to the
  // next ones; a piece of a few hundred KiB is a mapping of its own, its pages
  // taken fresh and its unmapping paid at the end, which cost a search that
  // prints every entry a tenth of its time.
  static constexpr std::size_t kPieceBytes = 64 * 1024;

  std::string take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!spare_.empty()) {
        std::string piece = std::move(spare_.back());
        spare_.pop_back();
        return piece;
      }
    }
    std::string piece;
    piece.reserve(kPieceBytes + 16 * 1024);
    return piece;
  }

  void give_back(std::vector<std::string>* pieces) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& piece : *pieces) {
      piece.clear();
      spare_.push_back(std::move(piece));
    }
    pieces->clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> spare_;
};

class HeldOut : public MatchOut {
 public:
  explicit HeldOut(bool wants_lines) : wants_lines_(wants_lines) {}

  // The matches held in their printed form, one after another in the pieces
  // of `printed`, a match never split between two.
  HeldOut(const EntryPrinter& printer, std::uint32_t listing, const ListingLine& where,
          PrintedPieces& pieces)
      : wants_lines_(true),
        printer_(&printer),
        pieces_(&pieces),
        listing_(listing),
        where_(&where) {}

  bool wants_lines() const override { return wants_lines_; }

  bool found(const MatchView& match) override {
    ++count;
    if (printer_ != nullptr) {
      // The head is shown at the first match: most parts hold none.
      if (count == 1) {
        printer_->listing_head(listing_, *where_, &head_);
      }
      if (printed.empty() || printed.back().size() >= PrintedPieces::kPieceBytes) {
        printed_bytes_ += printed.empty() ? 0 : printed.back().size();
        printed.push_back(pieces_->take());
      }
      printer_->print(head_, entry_view(match), &printed.back());
      printed_ends.push_back(printed_bytes_ + printed.back().size());
    } else if (wants_lines_) {
      const std::size_t base = text.size();
      matches.push_back(
          HeldMatch{match.position, match.name_size, ends.size(), match.ends->size()});
      text.append(match.text);
      for (std::size_t end : *match.ends) {
        ends.push_back(base + end);
      }
    }
    return true;
  }

  std::uint64_t count = 0;
  std::vector<HeldMatch> matches;
  std::string text;
  std::vector<std::size_t> ends;  // in `text`, of every line held
  std::vector<std::string> printed;
  std::vector<std::size_t> printed_ends;  // in all of `printed`, of every match

 private:
  const bool wants_lines_;
  const EntryPrinter* const printer_ = nullptr;
  PrintedPieces* const pieces_ = nullptr;
  const std::uint32_t listing_ = 0;
  const ListingLine* const where_ = nullptr;
  std::string head_;
  std::size_t printed_bytes_ = 0;  // in the pieces before the last
};

// The listings read side by side: the threads read parts (a listing whole, or a
// part of a cut one) and hold their matches, and the caller's thread hands them
// to the sink part after part, in listing order.
class SideBySide {
 public:
  SideBySide(const ListingSearch& search, FindSink& sink, FindCounts* counts)
      : search_(search),
        sink_(sink),
        counts_(counts),
        wants_lines_(sink.wants_entries()),
        printer_(wants_lines_ ? sink.printer() : nullptr),
        candidates_(candidates_of(search)) {}

  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  ~SideBySide() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      stopping_now_.store(true, std::memory_order_relaxed);
    }
    to_read_added_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }

  // false: no thread could be started.
  bool start(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        // The threads take no signals: they stay with the thread that handles them.
        threads_.push_back(start_quiet_thread([this] { read_what_comes(); }));
      } catch (const std::system_error&) {
        break;  // the threads to be had will do
      }
    }
    return !threads_.empty();
  }

  SearchEnd run() {
    std::size_t next_listing = 0;
    std::size_t messages = 0;
    for (;;) {
      add_parts(&next_listing);
      std::unique_ptr<Part> front;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (in_flight_.empty()) {
          return SearchEnd::Done;
        }
        const auto done = [this] { return in_flight_.front()->done || out_of_memory_; };
        while (!done()) {
          if (!part_done_.wait_for(lock, kStopCheckInterval, done) && stopped()) {
            return SearchEnd::Stopped;
          }
        }
        if (out_of_memory_) {
          throw std::bad_alloc();
        }
        front = std::move(in_flight_.front());
        in_flight_.pop_front();
        bytes_in_flight_ -= front->bytes;
      }
      const SearchEnd end = hand_on(*front, &messages);
      if (end != SearchEnd::Done) {
        return end;
      }
      if (stopped()) {
        return SearchEnd::Stopped;
      }
    }
  }

 private:
  // How long the caller's thread waits for a part before it asks the stop check.
  static constexpr auto kStopCheckInterval = std::chrono::milliseconds(20);

  struct Listing {
    std::uint32_t number = 0;
    std::optional<TextReader> reader;  // nullopt: it is not read (`error`)
    std::string error;
    std::uint64_t part_count = 1;
    std::uint64_t parts_added = 0;
    // Its text ended in a part handed on: the later parts are not read.
    std::atomic<bool> dropped{false};
  };

  struct Part {
    std::shared_ptr<Listing> listing;
    std::uint64_t index = 0;
    std::uint64_t bytes = 0;  // of the listing it spans, for the window
    bool done = false;
    bool ends_text = true;  // the listing's text ended in it: no later part counts
    std::string error;      // a read failed
    std::unique_ptr<HeldOut> held;
  };

  bool stopped() const { return search_.stop && search_.stop(); }

  // Adds the parts that the window takes, in order.
  void add_parts(std::size_t* next_listing) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!in_flight_.empty() &&
            (in_flight_.size() >= kSearchWindowParts || bytes_in_flight_ >= kSearchWindowBytes)) {
          return;
        }
      }
      if (!adding_ || adding_->parts_added == adding_->part_count) {
        if (*next_listing == search_.listings.size()) {
          return;
        }
        adding_ = std::make_shared<Listing>();
        adding_->number = static_cast<std::uint32_t>((*next_listing)++);
        adding_->reader = open_listing(search_, adding_->number, &adding_->error);
        if (adding_->reader) {
          adding_->part_count = listing_part_count(*adding_->reader, search_.cuts);
        }
      }
      if (adding_->dropped.load(std::memory_order_relaxed)) {
        adding_->parts_added = adding_->part_count;
        continue;
      }
      auto part = std::make_unique<Part>();
      part->listing = adding_;
      part->index = adding_->parts_added++;
      if (adding_->reader) {
        part->bytes =
            adding_->part_count > 1 ? search_.cuts.part_bytes : adding_->reader->size_at_open();
      }
      part->held = printer_ != nullptr
                       ? std::make_unique<HeldOut>(*printer_, adding_->number,
                                                   search_.listings[adding_->number], pieces_)
                       : std::make_unique<HeldOut>(wants_lines_);
      const bool opened = adding_->reader.has_value();
      if (!opened) {
        part->error = adding_->error;
        part->done = true;
      }
      Part* const added = part.get();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes_in_flight_ += part->bytes;
        in_flight_.push_back(std::move(part));
        if (opened) {
          to_read_.push_back(added);
        }
      }
      if (opened) {
        to_read_added_.notify_one();
      }
    }
  }

  // Hands the matches and the problem of `part` to the sink.
  SearchEnd hand_on(Part& part, std::size_t* messages) {
    Listing& listing = *part.listing;
    if (listing.dropped.load(std::memory_order_relaxed)) {
      return SearchEnd::Done;
    }
    HeldOut& held = *part.held;
    counts_->matches += held.count;
    if (printer_ != nullptr) {
      // In runs that end where the stop check falls, as it falls between the
      // matches handed on one by one.
      std::size_t handed = 0;       // in all of held.printed
      std::size_t piece = 0;        // of held.printed, that holds `handed`
      std::size_t piece_begin = 0;  // in all of held.printed
      for (std::size_t i = 0; i < held.printed_ends.size();) {
        const std::size_t run =
            std::min(held.printed_ends.size() - i, kStopCheckPieces - *messages % kStopCheckPieces);
        i += run;
        *messages += run;
        for (const std::size_t end = held.printed_ends[i - 1]; handed < end;) {
          const std::string_view text = held.printed[piece];
          const std::size_t to = std::min(end - piece_begin, text.size());
          if (!sink_.printed(text.substr(handed - piece_begin, to - (handed - piece_begin)))) {
            return SearchEnd::Refused;
          }
          handed = piece_begin + to;
          if (to == text.size()) {
            piece_begin += text.size();
            ++piece;
          }
        }
        if (*messages % kStopCheckPieces == 0 && stopped()) {
          return SearchEnd::Stopped;
        }
      }
      pieces_.give_back(&held.printed);
    } else if (wants_lines_) {
      entry_.listing = listing.number;
      entry_.where = &search_.listings[listing.number];
      for (const HeldMatch& match : held.matches) {
        const std::size_t base = match.first_end == 0 ? 0 : held.ends[match.first_end - 1];
        const std::size_t last = held.ends[match.first_end + match.end_count - 1];
        ends_.clear();
        for (std::size_t i = 0; i < match.end_count; ++i) {
          ends_.push_back(held.ends[match.first_end + i] - base);
        }
        SinkOut::fill_entry(
            MatchView{match.position, match.name_size,
                      std::string_view(held.text).substr(base, last - base), &ends_},
            &entry_);
        if (!sink_.found(entry_)) {
          return SearchEnd::Refused;
        }
        if (++*messages % kStopCheckPieces == 0 && stopped()) {
          return SearchEnd::Stopped;
        }
      }
    }
    const std::string& error = part.error;
    if (!error.empty()) {
      ++counts_->listing_errors;
      sink_.problem(listing_problem(listing.number, error));
    }
    if (!error.empty() || (part.ends_text && part.index + 1 < listing.part_count)) {
      listing.dropped.store(true, std::memory_order_relaxed);
    }
    return SearchEnd::Done;
  }

  void read_what_comes() {
    std::unique_lock<std::mutex> lock(mutex_);
    try {
      for (;;) {
        to_read_added_.wait(lock, [this] { return stopping_ || !to_read_.empty(); });
        if (stopping_) {
          return;
        }
        Part* part = to_read_.front();
        to_read_.pop_front();
        lock.unlock();
        read_part(*part);
        lock.lock();
        part->done = true;
        part_done_.notify_one();
      }
    } catch (const std::bad_alloc&) {
      if (!lock.owns_lock()) {
        lock.lock();
      }
      out_of_memory_ = true;
      part_done_.notify_all();
    }
  }

  // Reads one part into its held matches.
  void read_part(Part& part) {
    Listing& listing = *part.listing;
    const StopCheck stopped = [this, &listing] {
      return stopping_now_.load(std::memory_order_relaxed) ||
             listing.dropped.load(std::memory_order_relaxed);
    };
    if (stopped()) {
      return;
    }
    EntryMatcher matcher(search_, *part.held);
    if (listing.part_count == 1) {
      match_lines(*listing.reader, stopped, matcher, candidates_);
      matcher.finish();
      part.error = listing.reader->error();
      listing.reader.reset();  // its file closes and its buffer goes
      return;
    }
    std::optional<TextReader> reader;
    if (!listing_part(*listing.reader, search_.cuts, part.index, listing.part_count, &reader,
                      &part.error)) {
      return;
    }
    if (!reader) {
      part.ends_text = false;  // no line of its own: the part before reads over its span
      return;
    }
    if (match_lines(*reader, stopped, matcher, candidates_) != LinesEnd::TextEnded) {
      return;
    }
    part.error = reader->error();
    part.ends_text = !part.error.empty() || !reader->reached_cut();
    // The entry in hand takes the description lines past the edge, one line at
    // a time; the next part reads them again, as lines that no entry of its own
    // has, and passes over them. A read that fails here fails there too.
    for (std::uint64_t at = reader->position(); !part.ends_text && matcher.in_entry();) {
      TextReader next = listing.reader->part(at, at);
      bool continued = false;
      for_each_line(next, stopped, [&](std::string_view line, std::uint64_t position) {
        continued = matcher.continues(line) && matcher.line(line, position);
        return continued;
      });
      if (!continued || !next.reached_cut()) {
        break;
      }
      at = next.position();
    }
    matcher.finish();
  }

  const ListingSearch& search_;
  FindSink& sink_;
  FindCounts* counts_;
  const bool wants_lines_;
  const EntryPrinter* const printer_;
  const std::optional<Candidates> candidates_;
  PrintedPieces pieces_;
  std::shared_ptr<Listing> adding_;  // the listing whose parts are being added
  FoundEntry entry_;
  std::vector<std::size_t> ends_;

  std::mutex mutex_;
  std::condition_variable to_read_added_;  // or stopping_
  std::condition_variable part_done_;
  std::deque<std::unique_ptr<Part>> in_flight_;  // added and not yet handed on, in order
  std::deque<Part*> to_read_;                    // not yet taken by a thread
  std::uint64_t bytes_in_flight_ = 0;
  bool stopping_ = false;
  bool out_of_memory_ = false;
  std::atomic<bool> stopping_now_{false};  // stopping_, for the reads to ask without the lock
  std::vector<std::thread> threads_;
};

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
  // The shapes that most listings write, MM-DD-YY, MM/DD/YY and YYYY-MM-DD,
  // by the places of their bytes.
  const char* const w = word.data();
  const auto digit = [w](std::size_t at) { return static_cast<unsigned char>(w[at] - '0'); };
  const auto digits_at = [&digit](std::initializer_list<std::size_t> places) {
    bool all = true;
    for (std::size_t at : places) {
      all &= digit(at) <= 9;
    }
    return all;
  };
  if (word.size() == 8 && (w[2] == '-' || w[2] == '/') && w[5] == w[2] &&
      digits_at({0, 1, 3, 4, 6, 7})) {
    const unsigned year = digit(6) * 10u + digit(7);
    return date_number(year + (year >= 80 ? 1900 : 2000), digit(0) * 10u + digit(1),
                       digit(3) * 10u + digit(4));
  }
  if (word.size() == 10 && w[4] == '-' && w[7] == '-' && digits_at({0, 1, 2, 3, 5, 6, 8, 9})) {
    return date_number(digit(0) * 1000u + digit(1) * 100u + digit(2) * 10u + digit(3),
                       digit(5) * 10u + digit(6), digit(8) * 10u + digit(9));
  }
  // Any other in one pass: three groups of digits between exactly two separators of one
  // kind; any other byte, a third separator or a group of more than four digits
  // turns the word away at once.
  unsigned value[3] = {0, 0, 0};
  std::size_t digits[3] = {0, 0, 0};
  std::size_t group = 0;
  char separator = 0;
  for (const char c : word) {
    if (c >= '0' && c <= '9') {
      if (++digits[group] > 4) {
        return std::nullopt;
      }
      value[group] = value[group] * 10 + static_cast<unsigned>(c - '0');
    } else if ((c == '-' || c == '/') && group < 2 && (separator == 0 || c == separator)) {
      separator = c;
      ++group;
    } else {
      return std::nullopt;
    }
  }
  if (group != 2) {
    return std::nullopt;
  }
  if (digits[0] == 4 && separator == '-') {  // YYYY-MM-DD
    if (digits[1] != 2 || digits[2] != 2) {
      return std::nullopt;
    }
    return date_number(value[0], value[1], value[2]);
  }
  if (digits[0] < 1 || digits[0] > 2 || digits[1] < 1 || digits[1] > 2 ||
      (digits[2] != 2 && digits[2] != 4)) {
    return std::nullopt;
  }
  const unsigned year = value[2] + (digits[2] == 2 ? (value[2] >= 80 ? 1900 : 2000) : 0);
  return date_number(year, value[0], value[1]);
}

std::optional<DateNumber> entry_date(std::string_view line) {
  const std::size_t size = line.size();
  std::size_t at = first_of_either(line, 0, ' ', '\t');  // past the name; a blank, or the end
  while (at < size) {
    // A date holds a separator: the words without one are passed over at once,
    // with no test at each of their edges.
    const std::size_t separator = first_of_either(line, at, '-', '/');
    if (separator == size) {
      return std::nullopt;
    }
    std::size_t begin = separator;
    while (!is_blank(line[begin - 1])) {  // line[at] is a blank
      --begin;
    }
    std::size_t end = separator + 1;
    while (end < size && !is_blank(line[end])) {
      ++end;
    }
    // A date begins with a digit.
    if (line[begin] >= '0' && line[begin] <= '9') {
      if (const std::optional<DateNumber> date =
              parse_entry_date(line.substr(begin, end - begin))) {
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
  return !line.empty() && is_blank(line[0]) && holds_non_blank(line) &&
         is_file_entry(line, 0) != kFileEntry;
}

SearchEnd search_listings(const ListingSearch& search, FindSink& sink, FindCounts* counts) {
  if (search.threads > 1 && search.listings.size() > 0) {
    SideBySide side_by_side(search, sink, counts);
    if (side_by_side.start(search.threads)) {
      return side_by_side.run();
    }
  }
  for (std::size_t listing = 0; listing < search.listings.size(); ++listing) {
    const SearchEnd end = search_listing(search, static_cast<std::uint32_t>(listing), sink, counts);
    if (end != SearchEnd::Done) {
      return end;
    }
    if (search.stop && search.stop()) {
      return SearchEnd::Stopped;
    }
  }
  return SearchEnd::Done;
}

}  // namespace tav
