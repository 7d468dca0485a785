#include "realtime/motion/motion_search.h"

#include "realtime/kernels/active_table.h"
#include "win32/system.h"

#include <algorithm>
#include <cstdlib>

namespace rtvenc {

namespace {

// A macroblock that predicts worse than its own variation by this much is
// coded intra.
constexpr uint32_t kIntraMargin = 512;

uint32_t Activity16(const uint8_t* a, int width) {
  uint32_t sum = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) sum += a[y * width + x];
  const int32_t mean = int32_t((sum + 128) >> 8);
  uint32_t activity = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) activity += uint32_t(std::abs(int32_t(a[y * width + x]) - mean));
  return activity;
}

uint32_t BlockSad16(const uint8_t* a, const uint8_t* b, int width) {
  uint32_t sad = 0;
  for (int y = 0; y < 16; ++y, a += width, b += width)
    for (int x = 0; x < 16; ++x) sad += uint32_t(std::abs(int32_t(a[x]) - int32_t(b[x])));
  return sad;
}

}  // namespace

void InitSearchKernels(SearchKernels* k, uint32_t features) {
  k->sad16 = BlockSad16;
  if (features & ORV_CPU_SSE2) k->sad16 = BlockSad16Sse2;
}

const SearchKernels& ActiveSearchKernels() { return ActiveTable<SearchKernels, InitSearchKernels>(); }

void EstimatePictureMotion(const uint8_t* input, const uint8_t* reference, int width, int mbColumns, int mbRows,
                           int32_t direction, MotionField& field) {
  field.mb.assign(size_t(mbColumns) * size_t(mbRows), MacroblockVector{direction, 0, 0});
  const BlockSadFn sad16 = ActiveSearchKernels().sad16;
  const int height = 16 * mbRows;
  for (int r = 0; r < mbRows; ++r) {
    for (int c = 0; c < mbColumns; ++c) {
      const int x0 = 16 * c, y0 = 16 * r;
      const uint8_t* source = input + y0 * width + x0;
      // The search window keeps the displaced macroblock inside the picture.
      const int left = std::max(-kSearchRange, -x0), right = std::min(kSearchRange, width - 16 - x0);
      const int top = std::max(-kSearchRange, -y0), bottom = std::min(kSearchRange, height - 16 - y0);
      auto sadAt = [&](int dx, int dy) { return sad16(source, reference + (y0 + dy) * width + x0 + dx, width); };
      // The zero vector first: another vector must be strictly better.
      int bestX = 0, bestY = 0;
      uint32_t best = sadAt(0, 0);
      for (int dy = top; dy <= bottom; ++dy)
        for (int dx = left; dx <= right; ++dx) {
          const uint32_t s = sadAt(dx, dy);
          if (s < best) best = s, bestX = dx, bestY = dy;
        }
      MacroblockVector& v = field.mb[size_t(r) * size_t(mbColumns) + size_t(c)];
      v.x = 2 * bestX;
      v.y = 2 * bestY;
      v.mode = Activity16(source, width) + kIntraMargin < best ? kModeIntra : direction;
    }
  }
}

}  // namespace rtvenc
