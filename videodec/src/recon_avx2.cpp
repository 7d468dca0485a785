// The AVX2 tier's block reconstruction: the SSE2 bodies (recon_sse2.h)
// inlined whole into functions built for that processor, the same
// operations bit for bit.
#include "kernels.h"
#include "recon_sse2.h"

namespace vdec {

VDEC_AVX2_TWIN void StoreLumaFullAvx2(const int16_t* block, uint8_t* dest, int stride) {
  recon_sse2::StoreLumaFull(block, dest, stride);
}
VDEC_AVX2_TWIN void StoreLumaMacroblockFullAvx2(const int16_t* blocks, uint8_t* top, uint8_t* bottom, int stride) {
  recon_sse2::StoreLumaMacroblockFull(blocks, top, bottom, stride);
}
VDEC_AVX2_TWIN void StoreChromaFullAvx2(const int16_t* cb, const int16_t* cr, uint8_t* dest, int stride) {
  recon_sse2::StoreChromaFull(cb, cr, dest, stride);
}

}  // namespace vdec
