// Packed YUV input converters, portable: pixel by pixel.
#include "realtime/kernels/convert.h"

#include "realtime/kernels/convert_internal.h"
#include "realtime/kernels/convert_walk.h"
#include "realtime/kernels/lanes.h"
#include "realtime/kernels/active_table.h"

namespace rtvenc {

namespace convert {

uint8_t SmoothPixel(LumaSmoothing s, uint8_t l, uint8_t x, uint8_t r) {
  using lane::Avg;
  // Each average rounds up, so the nesting decides the result and the SSE2 twin uses the same
  // order: l 10, x 20, r 40 give 30 and 15, then 23, then 22.
  if (s == kSmoothFilter4) return Avg(x, Avg(Avg(r, x), Avg(l, x)));
  if (s == kSmoothFilter6) return Avg(x, Avg(r, l));
  return x;
}

}  // namespace convert

// Height rounds to 32, so chromaRows is a multiple of 16: output 1920x1080 gives mbAcross 120,
// chromaRows 544, lumaSize 2088960.
PictureGeometry GeometryFor(uint32_t frameWidth, uint32_t frameHeight, uint32_t outputWidth, uint32_t outputHeight) {
  const uint32_t w16 = (outputWidth + 15) / 16 * 16, h32 = (outputHeight + 31) / 32 * 32;
  PictureGeometry g;
  g.mbAcross = w16 / 16;
  g.chromaRows = h32 / 2;
  g.lumaSize = w16 * h32;
  g.frameWidth = frameWidth;
  g.frameHeight = frameHeight;
  return g;
}

void InitConvertKernels(ConvertKernels* k, uint32_t features) {
  *k = ConvertKernels{};
  convert::FillConvertKernels<convert::PortableOps>(k);
  // Must follow the portable fill, since it overwrites the same slots; slots neither fill sets
  // keep the null from the clearing above.
  if (features & ORV_CPU_SSE2) convert::InstallSse2ConvertKernels(k);
}

const ConvertKernels& ActiveConvertKernels() { return ActiveTable<ConvertKernels, InitConvertKernels>(); }

}  // namespace rtvenc
