// SSE2 versions of the motion-compensation primitives (16-byte rows and
// the 8-byte rows of planar chroma) and of the residual adds; bit-identical
// to the portable ones. The bodies are in mc_prim_sse2.h; the AVX2 tier's
// twins in mc_prim_avx2.cpp.
#include "mc_prim_sse2.h"

#include "kernels.h"

namespace vdec {

namespace {

struct Sse2Tier {
  template <class Op, int W, bool Average, int Case, int N>
  static constexpr McOneFn One() {
    return mc_sse2::One<Op, W, Average, Case, N>;
  }
  template <class Op, int W, bool Average>
  static constexpr McTwoFn Two() {
    return mc_sse2::Two<Op, W, Average>;
  }
};

}  // namespace

void InitMcKernelsSse2(McKernels* k) {
  mc_sse2::FillMembers<Sse2Tier>(k);
  InitMcPhaseKernelsSse2(k);
}

void AddBlockSse2(const int16_t* residual, const uint8_t* pred, int predStride, uint8_t* dest, int stride) {
  mc_sse2::AddBlock(residual, pred, predStride, dest, stride);
}

void AddPairSse2(const int16_t* left, const int16_t* right, const uint8_t* pred, int predStride, uint8_t* dest,
                 int stride) {
  mc_sse2::AddPair(left, right, pred, predStride, dest, stride);
}

void AddChromaSse2(const int16_t* cb, const int16_t* cr, const uint8_t* pred, uint8_t* dest, int stride) {
  mc_sse2::AddChroma(cb, cr, pred, dest, stride);
}

}  // namespace vdec
