#pragma once

// Bit masks of the bytes that end or cut a piece of DOS text, 64 bytes at a
// time: the text reader finds its piece ends from them. SSE2 where the compiler
// has it, else a scalar loop with the same result.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tav {

// The bits of the line feeds, carriage returns, Ctrl-Zs (0x1A) and NULs among
// the 64 bytes at p: bit k for p[k].
inline std::uint64_t special_byte_bits(const char* p) {
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i carriage_return = _mm_set1_epi8('\r');
  const __m128i ctrl_z = _mm_set1_epi8(0x1A);
  const __m128i nul = _mm_setzero_si128();
  std::uint64_t bits = 0;
  for (int at = 0; at < 64; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(v, carriage_return)),
        _mm_or_si128(_mm_cmpeq_epi8(v, ctrl_z), _mm_cmpeq_epi8(v, nul)));
    bits |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << at;
  }
  return bits;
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

}  // namespace tav
