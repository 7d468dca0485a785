// Block reconstruction with SSE2: pack with unsigned saturation clips to
// 0..255 exactly as the portable versions do. The bodies are in
// recon_sse2.h; the AVX2 tier's twins in recon_avx2.cpp.
#include "recon_sse2.h"

#include "kernels.h"

namespace vdec {

void StoreLumaFullSse2(const int16_t* block, uint8_t* dest, int stride) {
  recon_sse2::StoreLumaFull(block, dest, stride);
}
void StoreLumaMacroblockFullSse2(const int16_t* blocks, uint8_t* top, uint8_t* bottom, int stride) {
  recon_sse2::StoreLumaMacroblockFull(blocks, top, bottom, stride);
}
void StoreChromaFullSse2(const int16_t* cb, const int16_t* cr, uint8_t* dest, int stride) {
  recon_sse2::StoreChromaFull(cb, cr, dest, stride);
}

}  // namespace vdec
