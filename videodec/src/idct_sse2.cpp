// Inverse transforms with SSE2: eight lanes of 16 bits, the same saturating
// and truncating steps as the portable versions, bit for bit. The bodies are
// in idct_sse2.h; the AVX2 tier's twins in idct_avx2.cpp.
#include "idct_sse2.h"
#include "kernels.h"

namespace vdec {

void IdctFastSse2(int16_t* b) { idct_sse2::Fast(b); }
void IdctPreciseSse2(int16_t* b) { idct_sse2::Precise(b); }
void IdctFastLowSse2(int16_t* b) { idct_sse2::FastLow(b); }
void IdctPreciseLowSse2(int16_t* b) { idct_sse2::PreciseLow(b); }

}  // namespace vdec
