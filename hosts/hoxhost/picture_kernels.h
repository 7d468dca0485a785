// The row kernels of the host's picture conversions (picture.h): one
// family, portable versions first, SIMD overrides after, chosen by the
// processor's features.
#pragma once

#include <cstddef>
#include <cstdint>

#include "videoenc/base/picture_types.h"

namespace hoxhost {

// What the inverse of the encoder's RGB weights works from (EncoderInverse).
struct InverseTables {
  // [sample][B, G, R, 1]: the sample's share of each colour in 1/65536, a
  // colour being the sum of its three shares shifted right by 16. The luma
  // shares hold the rounding half, and a 1 in the fourth place (the others
  // a 0 there), which a kernel may use as the 1 beside B, G and R.
  alignas(16) int32_t fromY[256][4];
  alignas(16) int32_t fromCb[256][4];
  alignas(16) int32_t fromCr[256][4];
  venc::RgbYuvCoefficients weights;
  // Whether the pixels that carry chroma are checked against the encoder's
  // conversion (a chroma row whose weights add up to more than its rounding
  // interval is wide).
  bool check;
};

// One picture row of the Y4M-to-DIB conversion: luma of `width` pixels and
// the chroma row whose sample j belongs to pixels 2j and 2j + 1, into
// `width` B, G, R triples (nothing past them is written). With
// `carriesChroma` (and tables.check), the even pixels whose colour the
// encoder would not turn back into their samples move to the first
// neighbouring colour that it does.
typedef void (*InverseRowFn)(const InverseTables& tables, const uint8_t* luma, const uint8_t* cb,
                             const uint8_t* cr, int width, uint8_t* bgr, bool carriesChroma);

// Two picture rows of the DIB-to-Y4M conversion (the inverse of the display
// library's studio-range conversion): `width` pixels of `bytesPerPixel` (3
// or 4; B, G, R first) in `top` and, when `bottom` is not null, in `bottom`,
// into luma rows of `width` samples and (width + 1) / 2 chroma samples, each
// from the pixels of its square (1, 2 or 4 of them).
typedef void (*DisplayRowsFn)(const uint8_t* top, const uint8_t* bottom, int bytesPerPixel, int width,
                              uint8_t* lumaTop, uint8_t* lumaBottom, uint8_t* cb, uint8_t* cr);

struct PictureKernels {
  InverseRowFn inverseRow;
  DisplayRowsFn displayRows;
};

// Fills k for the processor features given (ORV_CPU_* bits).
void InitPictureKernels(PictureKernels* k, uint32_t cpuFeatures);
// The family chosen from OrvCpuFeatures() on first use.
const PictureKernels& ActivePictureKernels();

}  // namespace hoxhost
