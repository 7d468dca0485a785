// Sixteen-bit lane arithmetic of the real-time kernels, one lane at a time:
// sums and differences saturate to -32768..32767, MulHi keeps the high half
// of the 32-bit product (floor(a x k / 65536)), left shifts and negation
// wrap in 16 bits, right shifts are arithmetic, and PackU8 saturates to
// 0..255. The SSE2 twins do the same eight lanes at a time (adds/subs,
// mulhi, slli, srai, packus); written this way the portable code has no
// signed overflow and no shift outside its width.
#pragma once

#include <cstdint>

namespace rtvenc::lane {

inline int16_t Saturate(int32_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
inline int16_t Add(int16_t a, int16_t b) { return Saturate(int32_t(a) + b); }
inline int16_t Sub(int16_t a, int16_t b) { return Saturate(int32_t(a) - b); }
inline int16_t MulHi(int16_t a, int16_t k) { return int16_t((int32_t(a) * k) >> 16); }
inline int16_t MulLo(int16_t a, int16_t k) { return int16_t(uint16_t(uint32_t(int32_t(a) * k))); }
inline int16_t Shl(int16_t a, int n) { return int16_t(uint16_t(uint32_t(uint16_t(a)) << n)); }
inline int16_t Sar(int16_t a, int n) { return int16_t(a >> n); }
inline int16_t Negate(int16_t a) { return int16_t(uint16_t(0u - uint16_t(a))); }
inline int16_t Clamp(int16_t v, int16_t low, int16_t high) { return v < low ? low : v > high ? high : v; }
inline uint8_t PackU8(int16_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
// The byte average that rounds up.
inline uint8_t Avg(uint8_t a, uint8_t b) { return uint8_t((unsigned(a) + b + 1) >> 1); }

// 64-bit shifts in which a count of 64 gives 0.
inline uint64_t ShiftRight64(uint64_t v, unsigned n) { return n >= 64 ? 0 : v >> n; }
inline uint64_t ShiftLeft64(uint64_t v, unsigned n) { return n >= 64 ? 0 : v << n; }

}  // namespace rtvenc::lane
