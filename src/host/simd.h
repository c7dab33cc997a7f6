#pragma once

// Sixteen bytes at a time on the vector unit of the processor: SSE2 on x86-64,
// NEON on aarch64. TAV_SIMD is 1 where the build uses one and 0 elsewhere (other
// processors, 32-bit Arm among them, or a build with TAV_NO_SIMD); each user
// keeps portable code beside its vector code, and both give the same answers.
//
// A test gives a mask: each byte all ones where the test holds and all zeros
// where it does not. bits16() and its wider forms turn masks into bit masks: bit
// k for byte k, bit 16 + k for byte k of the second mask, and so on.

#include <cstdint>

#if !defined(TAV_NO_SIMD) && defined(__SSE2__)
#define TAV_SIMD 1
#define TAV_SIMD_SSE2 1
#include <emmintrin.h>
#elif !defined(TAV_NO_SIMD) && defined(__aarch64__) && defined(__ARM_NEON)
#define TAV_SIMD 1
#define TAV_SIMD_NEON 1
#include <arm_neon.h>
#else
#define TAV_SIMD 0
#endif

#if TAV_SIMD

namespace tav::simd {

#if defined(TAV_SIMD_SSE2)

struct Bytes16 {
  __m128i v;
};

// The 16 bytes at p, aligned or not.
inline Bytes16 load16(const char* p) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
}
inline Bytes16 operator|(Bytes16 a, Bytes16 b) { return {_mm_or_si128(a.v, b.v)}; }
inline Bytes16 operator&(Bytes16 a, Bytes16 b) { return {_mm_and_si128(a.v, b.v)}; }
// The bytes equal to c.
inline Bytes16 equal(Bytes16 v, char c) { return {_mm_cmpeq_epi8(v.v, _mm_set1_epi8(c))}; }
// The bytes from low to high, taken as signed (so that 128 to 255 lie below 0);
// low > CHAR_MIN and high < CHAR_MAX.
inline Bytes16 within(Bytes16 v, char low, char high) {
  return {_mm_and_si128(_mm_cmpgt_epi8(v.v, _mm_set1_epi8(static_cast<char>(low - 1))),
                        _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(high + 1)), v.v))};
}
inline std::uint32_t bits16(Bytes16 mask) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(mask.v)) & 0xFFFF;
}
inline std::uint32_t bits32(Bytes16 lo, Bytes16 hi) { return bits16(lo) | (bits16(hi) << 16); }
inline std::uint64_t bits64(Bytes16 a, Bytes16 b, Bytes16 c, Bytes16 d) {
  return bits32(a, b) | (std::uint64_t{bits32(c, d)} << 32);
}

#else  // NEON

struct Bytes16 {
  uint8x16_t v;
};

inline Bytes16 load16(const char* p) {
  return {vld1q_u8(reinterpret_cast<const std::uint8_t*>(p))};
}
inline Bytes16 operator|(Bytes16 a, Bytes16 b) { return {vorrq_u8(a.v, b.v)}; }
inline Bytes16 operator&(Bytes16 a, Bytes16 b) { return {vandq_u8(a.v, b.v)}; }
inline Bytes16 equal(Bytes16 v, char c) {
  return {vceqq_u8(v.v, vdupq_n_u8(static_cast<std::uint8_t>(c)))};
}
inline Bytes16 within(Bytes16 v, char low, char high) {
  const int8x16_t s = vreinterpretq_s8_u8(v.v);
  return {vandq_u8(vcgeq_s8(s, vdupq_n_s8(static_cast<std::int8_t>(low))),
                   vcleq_s8(s, vdupq_n_s8(static_cast<std::int8_t>(high))))};
}

namespace detail {
// Each byte of a mask cut to its bit of the byte's place in its group of eight.
inline uint8x16_t place_bits(Bytes16 mask) {
  static constexpr std::uint8_t kPlaces[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                               1, 2, 4, 8, 16, 32, 64, 128};
  return vandq_u8(mask.v, vld1q_u8(kPlaces));
}
}  // namespace detail

// Pairwise additions gather the place bits: each one halves the bytes that
// carry them, until every group of eight is one byte of the result.
inline std::uint64_t bits64(Bytes16 a, Bytes16 b, Bytes16 c, Bytes16 d) {
  const uint8x16_t ab = vpaddq_u8(detail::place_bits(a), detail::place_bits(b));
  const uint8x16_t cd = vpaddq_u8(detail::place_bits(c), detail::place_bits(d));
  const uint8x16_t abcd = vpaddq_u8(ab, cd);
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
}
inline std::uint32_t bits32(Bytes16 lo, Bytes16 hi) {
  uint8x16_t sums = vpaddq_u8(detail::place_bits(lo), detail::place_bits(hi));
  sums = vpaddq_u8(sums, sums);
  return vgetq_lane_u32(vreinterpretq_u32_u8(vpaddq_u8(sums, sums)), 0);
}
inline std::uint32_t bits16(Bytes16 mask) {
  const uint8x16_t places = detail::place_bits(mask);
  return vaddv_u8(vget_low_u8(places)) | (std::uint32_t{vaddv_u8(vget_high_u8(places))} << 8);
}

#endif

}  // namespace tav::simd

#endif
