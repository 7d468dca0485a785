#include "common/copy_aside.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace orv {

void CopyAsidePortable(uint8_t* dst, const uint8_t* src, size_t n) { std::memcpy(dst, src, n); }

// Before the first 16-byte boundary of dst and after the last, streaming
// stores of 8 or 4 bytes where dst is aligned for them and ordinary byte
// stores elsewhere; between them aligned 16-byte streaming stores. A run
// that starts and ends on 4-byte boundaries never brings a line of the
// copy into the cache.
void CopyAsideSse2(uint8_t* dst, const uint8_t* src, size_t n) {
  auto small = [](uint8_t* d, const uint8_t* s, size_t bytes) {
    while (bytes) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(d);
      if ((at & 7) == 0 && bytes >= 8) {
        long long v;
        std::memcpy(&v, s, 8);
        _mm_stream_si64(reinterpret_cast<long long*>(d), v);
        d += 8, s += 8, bytes -= 8;
      } else if ((at & 3) == 0 && bytes >= 4) {
        int v;
        std::memcpy(&v, s, 4);
        _mm_stream_si32(reinterpret_cast<int*>(d), v);
        d += 4, s += 4, bytes -= 4;
      } else {
        *d++ = *s++;
        --bytes;
      }
    }
  };
  const size_t head = std::min(n, size_t(-reinterpret_cast<uintptr_t>(dst) & 15));
  small(dst, src, head);
  size_t i = head;
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  for (; i + 16 <= n; i += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  }
  small(dst + i, src + i, n - i);
}

void FenceCopiesAside() { _mm_sfence(); }

}  // namespace orv
