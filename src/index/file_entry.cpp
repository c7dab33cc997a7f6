#include "index/file_entry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)

// The 32 bits of one test over the 32 bytes of lo and hi.
std::uint32_t mask_of(__m128i lo, __m128i hi) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
         (static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16);
}

__m128i equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }

// Bytes from `low` to `high` (signed, so that 128 to 255 lie below).
__m128i within(__m128i v, char low, char high) {
  return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                       _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(high + 1)), v));
}

// The rules after the range test, on a line of at least kQuickLength bytes: the
// first 33 bytes are looked at sixteen at a time, and every rule reads its
// answer from the bit masks. -1 when the first word runs past them: the plain
// rules decide then.
constexpr std::size_t kQuickLength = 33;

int judge_quickly(std::string_view line, int width) {
  const char* s = line.data();
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  const std::uint32_t blank = mask_of(equal(lo, ' '), equal(hi, ' '));
  const std::uint32_t line_feed = mask_of(equal(lo, '\n'), equal(hi, '\n'));

  // The first word: up to the first blank or line feed.
  const std::uint32_t stop = blank | line_feed;
  if (stop == 0) {
    return -1;
  }
  const unsigned word_end = static_cast<unsigned>(__builtin_ctz(stop));
  // word_end >= 1: the first character passed the range test.
  const std::uint32_t word = (std::uint32_t{1} << word_end) - 1;
  const auto barred = [](__m128i v) {
    return _mm_or_si128(_mm_or_si128(equal(v, '*'), equal(v, ':')), within(v, 'a', 'z'));
  };
  if ((mask_of(barred(lo), barred(hi)) & word) != 0) {
    return kNotFileEntry;
  }
  if ((mask_of(within(lo, '0', '9'), within(hi, '0', '9')) & word) == word) {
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
  const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_or_si128(equal(lo, '='), equal(lo, '<')),
                                                  _mm_or_si128(equal(lo, '>'), equal(lo, '/'))),
                                     _mm_or_si128(equal(lo, ','), equal(lo, ';')));
  if ((static_cast<std::uint32_t>(_mm_movemask_epi8(marks)) & head4) != 0) {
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
    const __m128i lo_next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
    const __m128i hi_next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 17));
    const auto starts = [](__m128i v, __m128i next) {
      const __m128i letter_i = equal(next, 'I');
      return _mm_or_si128(
          _mm_or_si128(_mm_and_si128(equal(v, 'M'), _mm_or_si128(letter_i, equal(next, 'i'))),
                       _mm_and_si128(equal(v, 'D'), _mm_or_si128(equal(next, 'E'), letter_i))),
          _mm_and_si128(equal(v, 'I'), equal(next, 'N')));
    };
    const std::uint32_t places = (std::uint32_t{1} << (head_end - kShortestWord + 1)) - 1;
    if ((mask_of(starts(lo, lo_next), starts(hi, hi_next)) & places) != 0 &&
        holds_marker_word(line.substr(0, head_end))) {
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
#if defined(__SSE2__)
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
