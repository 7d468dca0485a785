// Portable motion-compensation primitives of the reduced geometries: every
// prediction is a fixed cascade of byte averages between a sample and its
// neighbour, the order of the steps deciding the rounding.
#include "kernels.h"
#include "mc_phase_cascade.h"
#include "mc_phase_fill.h"

namespace vdec {

namespace {

constexpr int X(int a, int b) { return (a + b + 1) >> 1; }

// Phase k of 8 between a first sample a and a second sample b.
// Phase k of 8 between a first sample a and a second sample b.
template <int K>
constexpr int Phase8(int a, int b) {
  return mcphase::PhaseCascade<K>(a, b, X);
}

struct Portable {
  // Copy (H8 = V8 = 0), vertical only (H8 = 0) or both (each row
  // horizontally, then the two rows vertically).
  template <int W, bool Avg, int H8, int V8, int N>
  static void One(uint8_t* d, const uint8_t* s, int ds, int ss, int rows) {
    for (int y = 0; y < rows; ++y, d += ds, s += ss)
      for (int x = 0; x < W; ++x) {
        int p;
        if constexpr (V8 == 0) p = s[x];
        else if constexpr (H8 == 0) p = Phase8<V8>(s[x], s[x + ss]);
        else p = Phase8<V8>(Phase8<H8>(s[x], s[x + N]), Phase8<H8>(s[x + ss], s[x + ss + N]));
        d[x] = uint8_t(Avg ? X(p, d[x]) : p);
      }
  }
  // Horizontal only, between A and B = A + n.
  template <int W, bool Avg, int H8>
  static void Two(uint8_t* d, const uint8_t* a, const uint8_t* b, int ds, int ss, int rows) {
    for (int y = 0; y < rows; ++y, d += ds, a += ss, b += ss)
      for (int x = 0; x < W; ++x) {
        const int p = Phase8<H8>(a[x], b[x]);
        d[x] = uint8_t(Avg ? X(p, d[x]) : p);
      }
  }
};

}  // namespace

int McPhase8(int k, int a, int b) {
  switch (k & 7) {
    case 0: return Phase8<0>(a, b);
    case 1: return Phase8<1>(a, b);
    case 2: return Phase8<2>(a, b);
    case 3: return Phase8<3>(a, b);
    case 4: return Phase8<4>(a, b);
    case 5: return Phase8<5>(a, b);
    case 6: return Phase8<6>(a, b);
    default: return Phase8<7>(a, b);
  }
}

void InitMcPhaseKernelsC(McKernels* k) { mcphase::FillPhaseKernels<Portable>(k); }

}  // namespace vdec
