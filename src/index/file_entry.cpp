#include "index/file_entry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "host/simd.h"

namespace tav {
namespace {

constexpr int kDefaultNameWidth = 8;

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

// 0x80 in each byte of `word` that equals `c`, 0 in the others.
std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (kEveryByte * c);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Words that mark a file as gone, found anywhere in the first 24 characters.
// Every line of every listing is asked, so the 24 places are first sifted, eight
// at a time and without a branch, for the words' first two letters (MI, Mi, DE,
// DI, IN); only a line that has one of them is searched.
bool holds_marker_word(std::string_view head24) {
  constexpr std::size_t kShortestWord = 7;
  if (head24.size() < kShortestWord) {
    return false;
  }
  char padded[32] = {};  // the head and zeros, so that every load stays inside
  std::memcpy(padded, head24.data(), std::min<std::size_t>(head24.size(), 24));
  std::uint64_t maybe = 0;
  for (std::size_t at = 0; at < 24; at += 8) {
    std::uint64_t first;
    std::uint64_t second;
    std::memcpy(&first, padded + at, sizeof first);
    std::memcpy(&second, padded + at + 1, sizeof second);
    maybe |= (bytes_equal(first, 'M') & (bytes_equal(second, 'I') | bytes_equal(second, 'i'))) |
             (bytes_equal(first, 'D') & (bytes_equal(second, 'E') | bytes_equal(second, 'I'))) |
             (bytes_equal(first, 'I') & bytes_equal(second, 'N'));
  }
  if (maybe == 0) {
    return false;
  }
  for (std::size_t i = 0; i + kShortestWord <= head24.size(); ++i) {
    const std::string_view rest = head24.substr(i);
    if (rest.starts_with("MISSING") || rest.starts_with("Missing") || rest.starts_with("DELETED") ||
        rest.starts_with("DISCONNECT") || rest.starts_with("INVALID C")) {
      return true;
    }
  }
  return false;
}

// Marks of headings, boxes and separators.
bool is_heading_mark(char c) {
  return c == '=' || c == '<' || c == '>' || c == '/' || c == ',' || c == ';';
}

// The first `width` characters of the line, ending early before a line feed.
std::string_view head(std::string_view line, std::size_t width) {
  std::string_view head = line.substr(0, width);
  return head.substr(0, head.find('\n'));
}

int as_signed(char c) { return static_cast<int>(static_cast<signed char>(c)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// A blank among the first width - 1 characters must be followed by a second
// blank or by the line feed: a name is padded, a heading's words are not.
bool breaks_blank_rule(std::string_view line, int width) {
  for (int p = 0; p < width && static_cast<std::size_t>(p) < line.size(); ++p) {
    if (line[p] != ' ') {
      continue;
    }
    if (p + 1 >= width) {
      return false;
    }
    std::size_t next = static_cast<std::size_t>(p) + 1;
    return next >= line.size() || (line[next] != ' ' && line[next] != '\n');
  }
  return false;
}

// Every rule in turn, on any line.
int judge_plainly(std::string_view line, int width) {
  const std::string_view head24 = head(line, 24);
  const std::string_view head4 = head24.substr(0, 4);

  // Every rule only turns a line away, so their order decides only how soon the
  // answer is known. The range test of the first two characters comes first: it
  // turns away the description lines that begin with blanks, most of a listing.
  // Signed, so that the bytes 128 to 255 lie below both ranges.
  const int first = head4.size() > 0 ? as_signed(head4[0]) : 0;
  const int second = head4.size() > 1 ? as_signed(head4[1]) : 0;
  if (first < '0' || first > '^') {
    return kNotFileEntry;
  }
  if (second > '_' || second < '+') {
    return kNotFileEntry;
  }
  if (head4 == "Down") {
    return kNotFileEntry;
  }
  if (holds_marker_word(head24)) {
    return kNotFileEntry;
  }
  if (head4 == "MAIN") {
    return kNotFileEntry;
  }
  for (char c : head4) {
    if (is_heading_mark(c)) {
      return kNotFileEntry;
    }
  }
  if (line == "OK\n" || line == "@D\n") {
    return kNotFileEntry;
  }
  if (breaks_blank_rule(line, width)) {
    return kNotFileEntry;
  }
  // The first word: up to the first blank or line feed.
  bool all_digits = true;
  for (char c : line) {
    if (c == ' ' || c == '\n') {
      break;
    }
    if (c == '*' || c == ':' || is_lower(c)) {
      return kNotFileEntry;
    }
    all_digits = all_digits && is_digit(c);
  }
  if (all_digits) {
    return kNotFileEntry;
  }
  return kFileEntry;
}

#if TAV_SIMD

using simd::bits16;
using simd::bits32;
using simd::Bytes16;
using simd::equal;
using simd::within;

// Whether one of the words that mark a file as gone begins in `head` at a place
// whose bit is set in `places` (bit k for head[k]): the places whose first two
// letters begin one of them.
bool marker_word_at(std::string_view head, std::uint32_t places) {
  for (; places != 0; places &= places - 1) {
    const std::string_view rest = head.substr(static_cast<std::size_t>(__builtin_ctz(places)));
    if (rest.starts_with("MISSING") || rest.starts_with("Missing") || rest.starts_with("DELETED") ||
        rest.starts_with("DISCONNECT") || rest.starts_with("INVALID C")) {
      return true;
    }
  }
  return false;
}

// The rules after the range test, on a line of at least kQuickLength bytes: the
// first 33 bytes are looked at sixteen at a time, and every rule reads its
// answer from the bit masks. -1 when the first word runs past them: the plain
// rules decide then.
constexpr std::size_t kQuickLength = 33;

int judge_quickly(std::string_view line, int width) {
  const char* s = line.data();
  const Bytes16 lo = simd::load16(s);
  const Bytes16 hi = simd::load16(s + 16);
  const std::uint32_t blank = bits32(equal(lo, ' '), equal(hi, ' '));
  const std::uint32_t line_feed = bits32(equal(lo, '\n'), equal(hi, '\n'));

  // The first word: up to the first blank or line feed.
  const std::uint32_t stop = blank | line_feed;
  if (stop == 0) {
    return -1;
  }
  const unsigned word_end = static_cast<unsigned>(__builtin_ctz(stop));
  // word_end >= 1: the first character passed the range test.
  const std::uint32_t word = (std::uint32_t{1} << word_end) - 1;
  const auto barred = [](Bytes16 v) { return equal(v, '*') | equal(v, ':') | within(v, 'a', 'z'); };
  // A name ends within the first sixteen bytes: the other sixteen are looked at
  // only for a longer word.
  const std::uint32_t barred_bits =
      word_end < 16 ? bits16(barred(lo)) : bits32(barred(lo), barred(hi));
  if ((barred_bits & word) != 0) {
    return kNotFileEntry;
  }
  const std::uint32_t digit_bits = word_end < 16
                                       ? bits16(within(lo, '0', '9'))
                                       : bits32(within(lo, '0', '9'), within(hi, '0', '9'));
  if ((digit_bits & word) == word) {
    return kNotFileEntry;
  }

  // The blank rule, on the first blank of the line.
  if (width > 0) {
    const std::size_t p =
        blank != 0 ? static_cast<std::size_t>(__builtin_ctz(blank)) : line.find(' ', 32);
    // A blank in the last of the columns is not looked at.
    if (p != std::string_view::npos && p + 1 < static_cast<std::size_t>(width)) {
      const std::size_t next = p + 1;
      if (next >= line.size() || (s[next] != ' ' && s[next] != '\n')) {
        return kNotFileEntry;
      }
    }
  }

  // The head: the first 24 characters, ending early before a line feed.
  const std::size_t head_end =
      line_feed != 0 ? std::min<std::size_t>(24, static_cast<std::size_t>(__builtin_ctz(line_feed)))
                     : 24;
  const std::uint32_t head4 = (std::uint32_t{1} << std::min<std::size_t>(head_end, 4)) - 1;
  const Bytes16 marks = equal(lo, '=') | equal(lo, '<') | equal(lo, '>') | equal(lo, '/') |
                        equal(lo, ',') | equal(lo, ';');
  if ((bits16(marks) & head4) != 0) {
    return kNotFileEntry;
  }
  // "Down" needs no test here: its 'o' fails the range test.
  if (head_end >= 4 && std::memcmp(s, "MAIN", 4) == 0) {
    return kNotFileEntry;
  }

  // The words that mark a file as gone: first the places where one could begin
  // (a word of 7 characters or more within the head), by its first two letters.
  constexpr std::size_t kShortestWord = 7;
  if (head_end >= kShortestWord) {
    const Bytes16 lo_next = simd::load16(s + 1);
    const Bytes16 hi_next = simd::load16(s + 17);
    const auto starts = [](Bytes16 v, Bytes16 next) {
      const Bytes16 letter_i = equal(next, 'I');
      return (equal(v, 'M') & (letter_i | equal(next, 'i'))) |
             (equal(v, 'D') & (equal(next, 'E') | letter_i)) | (equal(v, 'I') & equal(next, 'N'));
    };
    const std::uint32_t places = (std::uint32_t{1} << (head_end - kShortestWord + 1)) - 1;
    if (marker_word_at(line.substr(0, head_end),
                       bits32(starts(lo, lo_next), starts(hi, hi_next)) & places)) {
      return kNotFileEntry;
    }
  }
  // "OK\n" and "@D\n" are shorter than kQuickLength.
  return kFileEntry;
}

#endif

}  // namespace

int judge_past_range_test(std::string_view line, int name_width) {
  const int width = name_width == 0 ? kDefaultNameWidth : name_width;
#if TAV_SIMD
  if (line.size() >= kQuickLength) {
    const int answer = judge_quickly(line, width);
    if (answer >= 0) {
      return answer;
    }
  }
#endif
  return judge_plainly(line, width);
}

}  // namespace tav
