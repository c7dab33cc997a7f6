#pragma once

// Bit masks of the bytes that end or cut a piece of DOS text, 64 bytes at a
// time: the text reader finds its piece ends from them. SSE2 or NEON where the
// build uses them (host/simd.h), else a scalar loop with the same result.

#include <cstdint>

#include "host/simd.h"

namespace tav {

// The bits of the line feeds, carriage returns, Ctrl-Zs (0x1A) and NULs among
// the 64 bytes at p: bit k for p[k]. Always inlined: the reader's loop asks it
// once per 64 bytes, and inline its four constants stay in registers.
[[gnu::always_inline]] inline std::uint64_t special_byte_bits(const char* p) {
#if TAV_SIMD
  const auto special = [p](int at) {
    const simd::Bytes16 v = simd::load16(p + at);
    return simd::equal(v, '\n') | simd::equal(v, '\r') | simd::equal(v, 0x1A) |
           simd::equal(v, '\0');
  };
  return simd::bits64(special(0), special(16), special(32), special(48));
#else
  std::uint64_t bits = 0;
  for (int k = 0; k < 64; ++k) {
    const char c = p[k];
    if (c == '\n' || c == '\r' || c == 0x1A || c == '\0') {
      bits |= std::uint64_t{1} << k;
    }
  }
  return bits;
#endif
}

// Whether `c`, a byte of at most 0x1A, is one of the four that special_byte_bits
// marks: a bit of one word per value, so that the test is a shift.
inline bool is_special_control(unsigned char c) {
  constexpr std::uint32_t kSpecial =
      (1u << '\0') | (1u << '\n') | (1u << '\r') | (1u << 0x1A);  // 0x1A < 32
  return ((kSpecial >> (c & 31)) & 1) != 0 && c <= 0x1A;
}

// The bits of the bytes from 0x00 to 0x1A among the 64 bytes at p, unsigned:
// every bit that special_byte_bits sets and those of the rarer control
// characters (a tab, a form feed), which the reader steps over one by one with
// is_special_control. Text holds few of them, and on SSE2 the test is one
// minimum and one compare per 16 bytes in place of four compares. The four
// constants of special_byte_bits need as many registers; this needs one.
[[gnu::always_inline]] inline std::uint64_t control_byte_bits(const char* p) {
#if defined(TAV_SIMD_SSE2)
  const __m128i top = _mm_set1_epi8(0x1A);
  const auto control = [p, top](int at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return simd::Bytes16{_mm_cmpeq_epi8(_mm_min_epu8(v, top), v)};
  };
  return simd::bits64(control(0), control(16), control(32), control(48));
#elif defined(TAV_SIMD_NEON)
  const uint8x16_t top = vdupq_n_u8(0x1A);
  const auto control = [p, top](int at) {
    return simd::Bytes16{vcleq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(p + at)), top)};
  };
  return simd::bits64(control(0), control(16), control(32), control(48));
#else
  return special_byte_bits(p);
#endif
}

}  // namespace tav
