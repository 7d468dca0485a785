// Block reconstruction of intra blocks: clip the transformed samples to
// 0..255 and write them into a frame store.
#include <algorithm>

#include "kernels.h"
#include "win32/system.h"

namespace vdec {

namespace {
inline uint8_t Clip(int16_t v) { return uint8_t(std::clamp<int>(v, 0, 255)); }
}  // namespace

// The samples are read as eight consecutive rows of eight; stride applies to the destination only.
void StoreLumaFullC(const int16_t* block, uint8_t* dest, int stride) {
  for (int y = 0; y < 8; ++y, dest += stride)
    for (int x = 0; x < 8; ++x) dest[x] = Clip(block[8 * y + x]);
}

// The separate bottom pointer lets one routine serve both DCT layouts: bottom lies eight lines
// below top for frame DCT, or one line below with a doubled stride for field DCT.
void StoreLumaMacroblockFullC(const int16_t* blocks, uint8_t* top, uint8_t* bottom, int stride) {
  StoreLumaFullC(blocks, top, stride);
  StoreLumaFullC(blocks + 64, top + 8, stride);
  StoreLumaFullC(blocks + 128, bottom, stride);
  StoreLumaFullC(blocks + 192, bottom + 8, stride);
}

// Cb goes to the even bytes and Cr to the odd ones, so each row writes 16 bytes.
void StoreChromaFullC(const int16_t* cb, const int16_t* cr, uint8_t* dest, int stride) {
  for (int y = 0; y < 8; ++y, dest += stride)
    for (int x = 0; x < 8; ++x) {
      dest[2 * x] = Clip(cb[8 * y + x]);
      dest[2 * x + 1] = Clip(cr[8 * y + x]);
    }
}

// Later tiers overwrite earlier ones, so the order must run from portable to AVX2; the portable
// set leaves no member unset when no feature matches.
void InitReconKernels(ReconKernels* k, uint32_t features) {
  k->storeLumaMacroblockFull = StoreLumaMacroblockFullC;
  k->storeChromaFull = StoreChromaFullC;
  k->storeLumaFull = StoreLumaFullC;
  if (features & ORV_CPU_SSE2) {
    k->storeLumaMacroblockFull = StoreLumaMacroblockFullSse2;
    k->storeChromaFull = StoreChromaFullSse2;
    k->storeLumaFull = StoreLumaFullSse2;
  }
  if (HasAvx2Tier(features)) {
    k->storeLumaMacroblockFull = StoreLumaMacroblockFullAvx2;
    k->storeChromaFull = StoreChromaFullAvx2;
    k->storeLumaFull = StoreLumaFullAvx2;
  }
}

}  // namespace vdec
