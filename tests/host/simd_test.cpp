#include "host/simd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#if TAV_SIMD

namespace tav::simd {
namespace {

// The same tests byte by byte, for comparison.
std::uint64_t bits_where(const char* p, int count, bool (*holds)(char)) {
  std::uint64_t bits = 0;
  for (int k = 0; k < count; ++k) {
    if (holds(p[k])) {
      bits |= std::uint64_t{1} << k;
    }
  }
  return bits;
}

// Random bytes, most of them among the few that the tests look for, so that
// every mask has both kinds of bits.
TEST(Simd, MasksAndTheirBitsAgreeWithTheBytewiseTests) {
  std::mt19937 rng(17);
  const char common[] = {'A', 'z', '0', '9', ' ', '\n', '.', '\x80', '\xff', '\x7f'};
  char bytes[64];
  for (int round = 0; round < 20000; ++round) {
    for (char& c : bytes) {
      c = rng() % 2 == 0 ? common[rng() % sizeof common] : static_cast<char>(rng());
    }
    const Bytes16 a = load16(bytes);
    const Bytes16 b = load16(bytes + 16);
    const Bytes16 c = load16(bytes + 32);
    const Bytes16 d = load16(bytes + 48);
    const auto blank = [](char x) { return x == ' '; };
    const auto digit = [](char x) { return x >= '0' && x <= '9'; };
    // Signed: the bytes 128 to 255 lie below every range.
    const auto signed_range = [](char x) {
      return static_cast<signed char>(x) >= -2 && static_cast<signed char>(x) <= 'A';
    };
    const auto blank_or_digit = [](char x) { return x == ' ' || (x >= '0' && x <= '9'); };
    const auto nine_to_z = [](char x) { return x >= '9' && x <= 'z'; };
    ASSERT_EQ(bits_where(bytes, 16, blank), bits16(equal(a, ' ')));
    ASSERT_EQ(bits_where(bytes, 32, digit), bits32(within(a, '0', '9'), within(b, '0', '9')));
    ASSERT_EQ(bits_where(bytes, 16, signed_range), bits16(within(a, -2, 'A')));
    ASSERT_EQ(bits_where(bytes, 64, blank_or_digit),
              bits64(equal(a, ' ') | within(a, '0', '9'), equal(b, ' ') | within(b, '0', '9'),
                     equal(c, ' ') | within(c, '0', '9'), equal(d, ' ') | within(d, '0', '9')));
    ASSERT_EQ(bits_where(bytes, 16, nine_to_z), bits16(within(a, '0', 'z') & within(a, '9', '~')));
    ASSERT_EQ(bits_where(bytes + 48, 16, digit), bits64(d, d, d, within(d, '0', '9')) >> 48);
  }
}

}  // namespace
}  // namespace tav::simd

#endif
