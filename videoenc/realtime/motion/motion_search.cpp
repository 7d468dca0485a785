/*
 * Walks a picture's macroblocks from the top row down, because a search may start from the vector
 * already stored for the macroblock above. EstimatePictureMotion hands each block to SearchBlock,
 * which compares positions through the sampledSad kernel and returns the best cost beside the
 * activity of the co-located reference block. Those two numbers then decide between prediction and
 * intra. Searching is in whole samples and storage in half samples, so vectors are doubled on the
 * way out and halved when read back as predictors.
 */
#include "realtime/motion/motion_search.h"

#include "realtime/kernels/active_table.h"
#include "win32/system.h"

#include <cstdlib>

namespace rtvenc {

namespace {

// Out of reach of a real sum, which is at most 64 x 255 = 16320, so the early return never
// triggers.
constexpr uint32_t kNoBound = 0xFFFFFFFFu;
// A cost or an activity below this ends the search at the start.
constexpr uint32_t kGoodEnough = 32;
constexpr int kMacroblock = 16;
constexpr int kMacroblocks640 = 40;

uint32_t SampledSad(const uint8_t* reference, const uint8_t* current, int width, uint32_t bound) {
  uint32_t sum = 0;
  for (int s = 0; s < 4; ++s) {
    for (int i = 0; i < 8; ++i) {
      sum += uint32_t(std::abs(int(reference[4 * s * width + i]) - int(current[4 * s * width + i])));
      sum += uint32_t(std::abs(int(reference[(4 * s + 2) * width + 8 + i]) - int(current[(4 * s + 2) * width + 8 + i])));
    }
    // Checked after 32 and 48 samples. A partial sum is enough for a caller that accepts only
    // costs strictly below the bound.
    if ((s == 1 || s == 2) && sum >= bound) return sum;
  }
  return sum;
}

// The variation of the reference block over the sampled positions: the
// sum of absolute deviations from their truncated mean.
uint32_t SampledActivity(const uint8_t* reference, int width) {
  uint32_t sum = 0;
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 8; ++i) sum += reference[4 * s * width + i] + reference[(4 * s + 2) * width + 8 + i];
  const int mean = int(sum / 64);
  uint32_t activity = 0;
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 8; ++i)
      activity += uint32_t(std::abs(reference[4 * s * width + i] - mean)) +
                  uint32_t(std::abs(reference[(4 * s + 2) * width + 8 + i] - mean));
  return activity;
}

struct Offset {
  int dx, dy;
};

// Candidates around the predicted position, tried once each in this order.
constexpr Offset kCandidates20[] = {{-1, -1}, {-2, -2}, {-3, -1}, {0, -2}, {0, -3}, {1, -1}, {2, -2},
                                    {3, -1},  {-2, 0},  {-4, 0},  {2, 0},  {4, 0},  {-1, 1}, {-2, 2},
                                    {-3, 1},  {0, 2},   {0, 3},   {1, 1},  {2, 2},  {3, 1}};
constexpr Offset kCandidates8[] = {{-1, -1}, {0, -2}, {1, -1}, {-2, 0}, {2, 0}, {-1, 1}, {0, 2}, {1, 1}};

}  // namespace

void InitSearchKernels(SearchKernels* k, uint32_t features) {
  k->sampledSad = SampledSad;
  if (features & ORV_CPU_SSE2) k->sampledSad = SampledSadSse2;
}

const SearchKernels& ActiveSearchKernels() { return ActiveTable<SearchKernels, InitSearchKernels>(); }

// Only a width of exactly 40 macroblocks takes the 640 kinds; 39 or 41 get the general ones.
SearchKind SelectMotionSearch(int mbColumns, bool kernelOption) {
  if (mbColumns == kMacroblocks640) return kernelOption ? kSearchRt640Alt : kSearchRt640;
  return kernelOption ? kSearchRtAlt : kSearchRt;
}

SearchResult SearchBlock(SearchKind kind, const uint8_t* reference, const uint8_t* current, int width, int height,
                         int x, int y, int px, int py) {
  const SampledSadFn sad = ActiveSearchKernels().sampledSad;
  const uint8_t* block = current + y * width + x;
  const uint8_t* colocated = reference + y * width + x;
  SearchResult r;
  r.referenceActivity = SampledActivity(colocated, width);
  // Only the zero vector is costed: the predictor is ignored, x and y stay 0, and the cost is not
  // clamped to the activity.
  if (kind == kSearchRt640Alt) {
    r.cost = sad(colocated, block, width, kNoBound);
    return r;
  }
  // The predicted position P and the offset from it of the best so far.
  const int pX = x + px, pY = y + py;
  const uint8_t* predicted = reference + pY * width + pX;
  Offset best{0, 0};
  uint32_t cost;
  if (px != 0 || py != 0) {
    cost = sad(colocated, block, width, kNoBound);
    // As an offset from P this is the zero vector, since px + best.dx becomes 0. P must be
    // strictly cheaper to replace it.
    best = {-px, -py};
    const uint32_t atP = sad(predicted, block, width, cost);
    if (atP < cost) cost = atP, best = {0, 0};
  } else {
    cost = sad(predicted, block, width, kNoBound);
  }
  // A candidate must beat the block's own variation.
  const uint32_t a = r.referenceActivity;
  // With a + 1, a candidate costing exactly a can still supply the vector in kSearchRtAlt;
  // elsewhere it must cost less than a.
  if (cost > a) cost = kind == kSearchRtAlt ? a + 1 : a;
  // The second test matters at a = 31: the clamp can leave kSearchRtAlt a cost of 32, which alone
  // would not stop the search.
  const bool done = cost < kGoodEnough || (kind == kSearchRtAlt && a < kGoodEnough);
  if (!done) {
    const Offset* candidates = kind == kSearchRt ? kCandidates20 : kCandidates8;
    const int count = kind == kSearchRt ? 20 : 8;
    for (int i = 0; i < count; ++i) {
      const Offset d = candidates[i];
      // Skips steps that go back against the predictor: with px = 4, every candidate with a
      // negative dx is dropped. A zero component rules out neither direction.
      if (kind == kSearchRtAlt && ((d.dx < 0 && px > 0) || (d.dx > 0 && px < 0) || (d.dy < 0 && py > 0) ||
                                   (d.dy > 0 && py < 0)))
        continue;
      // Left and down keeps clear of column 0.
      const int leftmost = d.dx < 0 && d.dy > 0 ? 1 : 0;
      if (d.dx < 0 && (pX + d.dx < leftmost || px + d.dx < -kSearchRange)) continue;
      if (d.dx > 0 && (pX + d.dx > width - kMacroblock || px + d.dx > kSearchRange)) continue;
      if (d.dy < 0 && (pY + d.dy < 0 || py + d.dy < -kSearchRange)) continue;
      if (d.dy > 0 && (pY + d.dy > height - kMacroblock || py + d.dy > kSearchRange)) continue;
      // Offsets are taken from P, not from the best so far, so the pattern never moves. The bound
      // tightens with each improvement, and ties keep the earlier position.
      const uint32_t c = sad(predicted + d.dy * width + d.dx, block, width, cost);
      if (c < cost) cost = c, best = d;
    }
  }
  r.x = 2 * (px + best.dx);
  r.y = 2 * (py + best.dy);
  r.cost = cost;
  return r;
}

void EstimatePictureMotion(const uint8_t* input, const uint8_t* reference, int width, int mbColumns, int mbRows,
                           int32_t direction, SearchKind kind, MotionField& field) {
  field.mb.assign(size_t(mbColumns) * size_t(mbRows), MacroblockVector{direction, 0, 0});
  const int height = kMacroblock * mbRows;
  for (int row = 0; row < mbRows; ++row) {
    for (int column = 0; column < mbColumns; ++column) {
      // The vector above predicts this one, except in the first and the
      // last row.
      int px = 0, py = 0;
      // P is read without a bounds check. Above the last row, a py of at most 15 still leaves the
      // block inside the picture; in the last row any positive py would run past the bottom.
      if (row > 0 && row < mbRows - 1) {
        const MacroblockVector& above = field.mb[size_t(row - 1) * size_t(mbColumns) + size_t(column)];
        px = above.x / 2;
        py = above.y / 2;
      }
      const SearchResult s = SearchBlock(kind, reference, input, width, height, kMacroblock * column,
                                         kMacroblock * row, px, py);
      MacroblockVector& v = field.mb[size_t(row) * size_t(mbColumns) + size_t(column)];
      v.x = s.x;
      v.y = s.y;
      // A cost clamped to the activity fails this strict test and gives intra, as does a flat
      // reference with activity 0. The vector is kept even then and still predicts the macroblock
      // below.
      v.mode = s.cost < s.referenceActivity ? direction : kModeIntra;
    }
  }
}

}  // namespace rtvenc
