// SSE2 motion-compensation primitives of the reduced geometries: the byte
// average of the instruction set is the cascade step itself, so each member
// is the portable cascade on 8 or 4 bytes at once. Rows are read at their
// own address, 8 or 4 bytes (plus the neighbour's bytes), never more.
#include <emmintrin.h>

#include <cstring>

#include "kernels.h"
#include "mc_phase_cascade.h"
#include "mc_phase_fill.h"

namespace vdec {

namespace {

typedef __m128i V;

template <int W>
inline V Load(const uint8_t* p) {
  if constexpr (W == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const V*>(p));
  } else {
    int32_t w;
    std::memcpy(&w, p, 4);
    return _mm_cvtsi32_si128(w);
  }
}

template <int W>
inline void Store(uint8_t* p, V v) {
  if constexpr (W == 8) {
    _mm_storel_epi64(reinterpret_cast<V*>(p), v);
  } else {
    const int32_t w = _mm_cvtsi128_si32(v);
    std::memcpy(p, &w, 4);
  }
}

inline V X(V a, V b) { return _mm_avg_epu8(a, b); }

template <int K>
inline V Phase8(V a, V b) {
  return mcphase::PhaseCascade<K>(a, b, X);
}

struct Sse2 {
  // Each source row is interpolated horizontally once; the previous row's
  // result is carried into the next output row.
  template <int W, bool Avg, int H8, int V8, int N>
  static void One(uint8_t* d, const uint8_t* s, int ds, int ss, int rows) {
    if constexpr (V8 == 0) {
      for (int y = 0; y < rows; ++y, d += ds, s += ss) {
        V p = Load<W>(s);
        if (Avg) p = X(p, Load<W>(d));
        Store<W>(d, p);
      }
    } else {
      auto row = [](const uint8_t* r) {
        if constexpr (H8 == 0) return Load<W>(r);
        else return Phase8<H8>(Load<W>(r), Load<W>(r + N));
      };
      V previous = row(s);
      for (int y = 0; y < rows; ++y, d += ds) {
        s += ss;
        const V next = row(s);
        V p = Phase8<V8>(previous, next);
        previous = next;
        if (Avg) p = X(p, Load<W>(d));
        Store<W>(d, p);
      }
    }
  }
  template <int W, bool Avg, int H8>
  static void Two(uint8_t* d, const uint8_t* a, const uint8_t* b, int ds, int ss, int rows) {
    for (int y = 0; y < rows; ++y, d += ds, a += ss, b += ss) {
      V p = Phase8<H8>(Load<W>(a), Load<W>(b));
      if (Avg) p = X(p, Load<W>(d));
      Store<W>(d, p);
    }
  }
};

}  // namespace

void InitMcPhaseKernelsSse2(McKernels* k) { mcphase::FillPhaseKernels<Sse2>(k); }

}  // namespace vdec
