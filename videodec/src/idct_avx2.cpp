// The AVX2 tier's full-size inverse transforms: the SSE2 bodies
// (idct_sse2.h) inlined whole into functions built for that processor, the
// same operations bit for bit.
#include "idct_sse2.h"
#include "kernels.h"

namespace vdec {

VDEC_AVX2_TWIN void IdctFastAvx2(int16_t* b) { idct_sse2::Fast(b); }
VDEC_AVX2_TWIN void IdctPreciseAvx2(int16_t* b) { idct_sse2::Precise(b); }
VDEC_AVX2_TWIN void IdctFastLowAvx2(int16_t* b) { idct_sse2::FastLow(b); }
VDEC_AVX2_TWIN void IdctPreciseLowAvx2(int16_t* b) { idct_sse2::PreciseLow(b); }

}  // namespace vdec
