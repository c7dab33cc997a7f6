#pragma once

// Records for the sort's tests: random ones, the order they must come out in,
// and the shapes of input that the in-memory and the file sort are both given.

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "sortf/record_sort.h"

namespace tav::test {
// `count` records of `record_len` bytes drawn from the first `alphabet` byte
// values starting at `first`; a small alphabet gives many equal records and
// long common prefixes.
inline std::string random_records(std::size_t count, std::size_t record_len, int alphabet,
                                  unsigned seed, int first = 0) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(first, first + alphabet - 1);
  std::string bytes(count * record_len, '\0');
  for (char& c : bytes) {
    c = static_cast<char>(byte(gen));
  }
  return bytes;
}

// The order the sort must give: std::sort of the records as strings, whose
// comparison is by unsigned bytes.
inline std::string reference_sort(const std::string& bytes, std::size_t record_len) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < bytes.size(); at += record_len) {
    records.push_back(bytes.substr(at, record_len));
  }
  std::sort(records.begin(), records.end());
  std::string sorted;
  for (const std::string& r : records) {
    sorted += r;
  }
  return sorted;
}

inline std::string sorted_in_memory(std::string bytes, std::size_t record_len) {
  sort_records(std::span<char>(bytes.data(), bytes.size()), record_len);
  return bytes;
}

inline std::string sorted_by_threads(std::string bytes, std::size_t record_len, unsigned threads) {
  std::string scratch(bytes.size(), '\0');
  sort_records(bytes.data(), scratch.data(), bytes.size() / record_len, record_len, threads);
  return bytes;
}

struct Shape {
  std::size_t record_len;
  std::size_t count;
  int alphabet;
  int first;
  const char* why;
};

inline const Shape kShapes[] = {
    {13, 0, 256, 0, "empty input"},
    {13, 1, 256, 0, "one record"},
    {13, 2, 256, 0, "two records"},
    {13, 48, 256, 0, "largest group finished by insertion"},
    {13, 49, 256, 0, "smallest group that takes a radix pass"},
    {13, 5000, 256, 0, "all byte values, high bit included"},
    {13, 100000, 26, 'A', "letters, as names are"},
    {13, 20000, 2, 0, "two byte values: long shared prefixes, many equal records"},
    {13, 3000, 1, 'X', "all records equal"},
    {1, 70000, 256, 0, "one-byte records"},
    {1, 1000, 3, 0, "one-byte records, three values"},
    {17, 30000, 256, 0, "a length without a fixed-length variant"},
    {17, 30000, 4, 0, "a length without a fixed-length variant, many duplicates"},
    {8, 30000, 256, 0, "a word"},
    {300, 500, 2, 0, "long records, long shared prefixes"},
    {9, 5000, 3, 0, "9 bytes: the two numbers compared overlap in all but two"},
    {16, 5000, 3, 0, "16 bytes: the two numbers compared do not overlap"},
    {13, 150000, 2, 0, "enough records for several threads, long shared prefixes"},
    {13, 150000, 1, 'X', "enough records for several threads, all equal"},
    {13, 150000, 256, 0, "enough records for several threads, all byte values"},
    {5, 150000, 4, 0, "several threads, short records with many duplicates"},
    {17, 150000, 4, 0, "several threads, a length without a fixed-length variant"},
};

}  // namespace tav::test
