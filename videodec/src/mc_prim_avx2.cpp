// The AVX2 tier's motion-compensation primitives and residual adds: the
// SSE2 bodies (mc_prim_sse2.h) inlined whole into functions built for that
// processor, the same operations bit for bit.
#include "kernels.h"
#include "mc_prim_sse2.h"

namespace vdec {

namespace {

// The template parameters mean the same as in OneC: Case selects copy, vertical or four-point, and
// N is the byte distance to the right neighbour. This wrapper adds no arithmetic of its own.
template <class Op, int W, bool Average, int Case, int N>
VDEC_AVX2_TWIN void OneAvx2(uint8_t* d, const uint8_t* s, int ds, int ss, int rows) {
  mc_sse2::One<Op, W, Average, Case, N>(d, s, ds, ss, rows);
}

template <class Op, int W, bool Average>
VDEC_AVX2_TWIN void TwoAvx2(uint8_t* d, const uint8_t* a, const uint8_t* b, int ds, int ss, int rows) {
  mc_sse2::Two<Op, W, Average>(d, a, b, ds, ss, rows);
}

// Hands FillMembers the address of the wrapper for a given operation, width and case, so the table
// layout is written once and only the source of the functions changes.
struct Avx2Tier {
  template <class Op, int W, bool Average, int Case, int N>
  static constexpr McOneFn One() {
    return OneAvx2<Op, W, Average, Case, N>;
  }
  template <class Op, int W, bool Average>
  static constexpr McTwoFn Two() {
    return TwoAvx2<Op, W, Average>;
  }
};

}  // namespace

// InitMcKernels calls this after the SSE2 setup and only when HasAvx2Tier accepts the processor.
void InitMcKernelsAvx2(McKernels* k) { mc_sse2::FillMembers<Avx2Tier>(k); }

// This and the two adds below keep the signatures of the portable versions, so InitAddKernels can
// swap them freely.
VDEC_AVX2_TWIN void AddBlockAvx2(const int16_t* residual, const uint8_t* pred, int predStride, uint8_t* dest,
                                 int stride) {
  mc_sse2::AddBlock(residual, pred, predStride, dest, stride);
}
VDEC_AVX2_TWIN void AddChromaAvx2(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int stride) {
  mc_sse2::AddChroma(cb, cr, pred, dest, stride);
}
VDEC_AVX2_TWIN void AddPairAvx2(const int16_t* left, const int16_t* right, const uint8_t* pred, int predStride,
                                uint8_t* dest, int stride) {
  mc_sse2::AddPair(left, right, pred, predStride, dest, stride);
}

}  // namespace vdec
