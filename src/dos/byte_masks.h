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

}  // namespace tav
