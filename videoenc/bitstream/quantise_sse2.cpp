// SSE2 quantiser kernels over the bodies of quantise_sse2.h: eight
// coefficients per register, no branch per coefficient. Bit-identical to
// the portable kernels for matrix entries 1..255, scales 1..112 and levels
// in -2048..2047. The AVX2 tier's twins are in quantise_avx2.cpp.
#include <emmintrin.h>

#include "bitstream/quantise_internal.h"
#include "bitstream/quantise_sse2.h"

namespace venc::quant {

using namespace sse2;

namespace {

// --- the macroblock kernels ------------------------------------------------

// The SSE2 tier: its block kernels in turn.
template <bool kIntra>
void QuantiseMacroblockSse2(const int16_t* src, int16_t* levels, uint64_t* nonZero, uint64_t* large,
                            const uint16_t* reciprocal, const uint16_t* matrix, int32_t scale) {
  for (int b = 0; b < 6; ++b) {
    nonZero[b] = kIntra ? QuantiseIntraBody(src + 64 * b, levels + 64 * b, reciprocal, matrix, scale)
                        : QuantiseNonIntraBody(src + 64 * b, levels + 64 * b, reciprocal, matrix, scale);
    if (large) large[b] = LargeLevelMaskBody(levels + 64 * b);
  }
}

template <bool kIntra>
void DequantiseMacroblockSse2(const int16_t* levels, int16_t* rec, const uint16_t* matrix, int32_t scale,
                              int32_t codedBlockPattern) {
  for (int b = 0; b < 6; ++b) {
    if (!(codedBlockPattern & (1 << (5 - b)))) ZeroBlock(rec + 64 * b);
    else if (kIntra) DequantiseIntraBody(levels + 64 * b, rec + 64 * b, matrix, scale);
    else DequantiseNonIntraBody(levels + 64 * b, rec + 64 * b, matrix, scale);
  }
}

// The SSE2 tier's block kernels.
#define ORV_QUANT_SSE2(name, ret, params, args) \
  ret name##Sse2 params { return name##Body args; }
ORV_QUANT_KERNELS(ORV_QUANT_SSE2)

}  // namespace

void InstallSse2QuantiserKernels(QuantiserKernels* k) { ORV_INSTALL_QUANT_TIER(k, Sse2); }

}  // namespace venc::quant
