#pragma once

// The in-memory radix sort of fixed-length records, for the sort's threads and
// its file passes: an MSD radix sort, one byte per pass, between the record
// buffer and a scratch buffer of the same size, small groups finished by their
// keys or by insertion. Templates over the record length, so that the common
// lengths compile to a few moves; internal to the sort.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tav::sort_detail {

// Groups of at most this many records are finished by insertion: below it the
// 256 counters of a radix pass cost more than they save.
inline constexpr std::size_t kInsertionLimit = 48;

// Where a pass leaves its result: in the buffer it read, or in the other one.
enum class Destination { Same, Other };
inline constexpr Destination flip(Destination to) {
  return to == Destination::Same ? Destination::Other : Destination::Same;
}

// The record length as a compile-time constant for the common lengths, so that
// copies and compares become a few moves, or as a run-time value for the rest.
template <std::size_t N>
struct FixedLen {
  static constexpr std::size_t size() { return N; }
  static constexpr std::size_t kFixed = N;
};
struct AnyLen {
  std::size_t n;
  std::size_t size() const { return n; }
  static constexpr std::size_t kFixed = 0;
};

// Eight bytes as a number that orders as the bytes do.
inline std::uint64_t load_ordered(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(word);
  }
  return word;
}

// Whether record a sorts before record b, whose first `depth` bytes are equal.
// Records of 8 to 16 bytes are compared whole, as two numbers: the first eight
// bytes and the last eight (they overlap for fewer than 16, and the overlap is
// equal when the first numbers are).
template <class Len>
bool less_from(const char* a, const char* b, std::size_t depth, Len len) {
  if constexpr (Len::kFixed >= 8 && Len::kFixed <= 16) {
    const std::uint64_t a_head = load_ordered(a);
    const std::uint64_t b_head = load_ordered(b);
    if (a_head != b_head) {
      return a_head < b_head;
    }
    return load_ordered(a + Len::kFixed - 8) < load_ordered(b + Len::kFixed - 8);
  } else {
    return std::memcmp(a + depth, b + depth, len.size() - depth) < 0;
  }
}

// Sorts the records at `src` by their bytes from `depth` on (the bytes before it
// are equal); the result goes to `other` when to is set, else stays in
// `src`. `other` is free space of the same size.
template <class Len>
void insertion_sort(char* src, char* other, std::size_t count, std::size_t depth, Destination to,
                    Len len) {
  const std::size_t n = len.size();
  if (to == Destination::Other) {
    for (std::size_t i = 0; i < count; ++i) {
      const char* rec = src + i * n;
      std::size_t j = i;
      while (j > 0 && less_from(rec, other + (j - 1) * n, depth, len)) {
        --j;
      }
      std::memmove(other + (j + 1) * n, other + j * n, (i - j) * n);
      std::memcpy(other + j * n, rec, len.size());
    }
    return;
  }
  char* held = other;
  for (std::size_t i = 1; i < count; ++i) {
    char* rec = src + i * n;
    if (!less_from(rec, rec - n, depth, len)) {
      continue;
    }
    std::memcpy(held, rec, len.size());
    std::size_t j = i - 1;
    while (j > 0 && less_from(held, src + (j - 1) * n, depth, len)) {
      --j;
    }
    std::memmove(src + (j + 1) * n, src + j * n, (i - j) * n);
    std::memcpy(src + j * n, held, len.size());
  }
}

// Sorts a group of at most kInsertionLimit records of 8 to 16 bytes by their
// keys: each record's two ordered numbers (as less_from compares them) and its
// place are sorted by insertion in a small array, and the records are then
// moved once, to their sorted places. Shifting whole records at every step costs
// more than the sort of their keys.
template <class Len>
void sort_group_by_keys(char* src, char* other, std::size_t count, Destination to, Len len) {
  static_assert(Len::kFixed >= 8 && Len::kFixed <= 16);
  constexpr std::size_t n = Len::kFixed;
  struct Key {
    std::uint64_t head;
    std::uint64_t tail;
    std::uint32_t index;
  };
  Key keys[kInsertionLimit];
  assert(count <= kInsertionLimit);
  for (std::size_t i = 0; i < count; ++i) {
    const char* rec = src + i * n;
    Key key{load_ordered(rec), load_ordered(rec + n - 8), static_cast<std::uint32_t>(i)};
    std::size_t j = i;
    while (j > 0 && (key.head < keys[j - 1].head ||
                     (key.head == keys[j - 1].head && key.tail < keys[j - 1].tail))) {
      keys[j] = keys[j - 1];
      --j;
    }
    keys[j] = key;
  }
  // `other` is free space of the group's size: the records go there in order,
  // and back when the result is wanted in `src`.
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(other + i * n, src + keys[i].index * n, len.size());
  }
  if (to == Destination::Same) {
    std::memcpy(src, other, count * n);
  }
}

// One pass of the radix sort. The bytes from *depth on that all records share
// are stepped over (*depth is left at the first one that differs); then the
// records are dealt by that byte from `src` into `other`, bucket after bucket,
// and counts[b] says how many went to bucket b. false when all records are
// equal: nothing is dealt then.
// Counts the records at `src` by their byte at *depth into counts[], stepping
// over the bytes from *depth on that all of them share (*depth is left at the
// first one that differs). false when all records are equal.
template <class Len>
bool count_first_differing_byte(const char* src, std::size_t count, std::size_t* depth,
                                std::size_t (&counts)[256], Len len) {
  const std::size_t n = len.size();
  for (;;) {
    if (*depth == n) {
      return false;
    }
    std::fill(std::begin(counts), std::end(counts), 0);
    const auto* key = reinterpret_cast<const unsigned char*>(src) + *depth;
    for (std::size_t i = 0; i < count; ++i) {
      ++counts[key[i * n]];
    }
    if (counts[key[0]] != count) {
      return true;
    }
    ++*depth;
  }
}

template <class Len>
bool deal(const char* src, char* other, std::size_t count, std::size_t* depth,
          std::size_t (&counts)[256], Len len) {
  const std::size_t n = len.size();
  // A byte that all records share needs no pass.
  if (!count_first_differing_byte(src, count, depth, counts, len)) {
    return false;
  }
  char* next[256];
  std::size_t at = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    next[b] = other + at * n;
    at += counts[b];
  }
  const char* end = src + count * n;
  const std::size_t d = *depth;
  for (const char* rec = src; rec != end; rec += n) {
    char*& slot = next[static_cast<unsigned char>(rec[d])];
    std::memcpy(slot, rec, len.size());
    slot += n;
  }
  return true;
}

// One byte per pass, from `src` into `other` and back. The largest bucket is
// handled by the loop and the others by recursion, so the recursion depth stays
// below log2(count) whatever the keys are.
template <class Len>
void radix_sort(char* src, char* other, std::size_t count, std::size_t depth, Destination to,
                Len len) {
  const std::size_t n = len.size();
  std::size_t counts[256];
  for (;;) {
    if (count <= kInsertionLimit) {
      if constexpr (Len::kFixed >= 8 && Len::kFixed <= 16) {
        sort_group_by_keys(src, other, count, to, len);
      } else {
        insertion_sort(src, other, count, depth, to, len);
      }
      return;
    }
    if (!deal(src, other, count, &depth, counts, len)) {  // all records are equal
      if (to == Destination::Other) {
        std::memcpy(other, src, count * n);
      }
      return;
    }
    std::size_t largest = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      if (counts[b] > counts[largest]) {
        largest = b;
      }
    }
    // The records now lie in `other`; the result is wanted on the other side.
    std::size_t largest_start = 0;
    std::size_t start = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      if (b == largest) {
        largest_start = start;
      } else if (counts[b] > 0) {
        radix_sort(other + start * n, src + start * n, counts[b], depth + 1, flip(to), len);
      }
      start += counts[b];
    }
    char* from = other + largest_start * n;
    other = src + largest_start * n;
    src = from;
    count = counts[largest];
    ++depth;
    to = flip(to);
  }
}

}  // namespace tav::sort_detail
