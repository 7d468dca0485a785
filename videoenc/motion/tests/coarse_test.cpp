// The decisions of the coarse-grid searches, on distances laid out by hand:
// a kernel table that answers every measurement from a map of positions.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "motion/motion.h"
#include "motion_test_util.h"

using namespace venc;
using namespace venc::mtest;

namespace {

typedef std::pair<int, int> XY;

// Distances by displacement from the block at (kX, kY) of the reference,
// or at another position a case names.
constexpr int kX = 48, kY = 48, kSize = 128;

struct Layout {
  static inline const Picture* ref = nullptr;
  static inline std::map<XY, uint32_t> at;
  static inline uint32_t otherwise = 5000;
  static inline int boundedCalls = 0;
  static inline int x0 = kX;
  static inline int y0 = kY;

  static uint32_t Lookup(const uint8_t* p) {
    const ptrdiff_t off = p - ref->entry.y;
    const XY d{int(off % kSize) - x0, int(off / kSize) - y0};
    const auto it = at.find(d);
    return it == at.end() ? otherwise : it->second;
  }
  static uint32_t Alt(int32_t, const uint8_t* r, const uint8_t*) { return Lookup(r); }
  static uint32_t AltBounded(int32_t, const uint8_t* r, const uint8_t*, uint32_t) {
    ++boundedCalls;
    return Lookup(r);
  }
};

struct LaidOut {
  Picture ref{kSize, kSize}, cur{kSize, kSize};
  DistanceKernels table{};
  LaidOut(std::map<XY, uint32_t> distances, int rings = 16, uint32_t halfPel = 1, int x = kX, int y = kY) {
    Layout::x0 = x;
    Layout::y0 = y;
    InitDistanceKernels(&table, 0);
    table.sadAltLines16x16 = Layout::Alt;
    table.sadAltLines16x16Bounded = Layout::AltBounded;
    Layout::ref = &ref;
    Layout::at = std::move(distances);
    Layout::boundedCalls = 0;
    OverrideDistanceKernels(&table);
    g_motionSearch.window = SearchWindow{-32, 31, -32, 31, -64, 63, -64, 63, rings};
    g_motionSearch.halfPel = halfPel;
    g_motionSearch.codedWidth = kSize;
    g_motionSearch.codedHeight = kSize;
    g_motionSearch.pictureIndex = 1;
  }
  ~LaidOut() { OverrideDistanceKernels(nullptr); }
  BlockSearchResult Run(BlockSearchFn f, int py = 0) {
    return f(Layout::x0, Layout::y0, &ref.entry, Layout::x0, Layout::y0, &cur.entry, 0, py, &ref.entry);
  }
};

TEST(CoarseGridDecisions, BiasTowardsThePredictor) {
  struct Case {
    const char* name;
    std::map<XY, uint32_t> distances;
    bool gridRuns;
    XY vector;  // half samples
  };
  const Case cases[] = {
      // 96 or less at the predictor: no grid, and nothing beats the biased 0.
      {"predictor 96", {{{0, 0}, 96}, {{4, 0}, 0}, {{1, 0}, 1}}, false, {0, 0}},
      // 150 at the predictor gives 54: a grid position of 60 does not beat
      // it, one of 40 does.
      {"grid below the bias", {{{0, 0}, 150}, {{4, 0}, 60}, {{-4, 2}, 40}}, true, {-8, 4}},
      {"grid above the bias", {{{0, 0}, 150}, {{4, 0}, 60}}, true, {0, 0}},
      // A probe must beat the biased value too: 60 beats 54 - no; 50 - yes.
      {"probe beats the bias", {{{0, 0}, 150}, {{1, 0}, 50}}, true, {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaidOut l(c.distances, 16, 0);
    const BlockSearchResult r = l.Run(SearchBlockAlt);
    EXPECT_EQ(Layout::boundedCalls > 0, c.gridRuns);
    EXPECT_EQ(XY(r.x, r.y), c.vector);
  }
}

TEST(CoarseGridDecisions, HalfSampleChoiceFromTheProbes) {
  struct Case {
    const char* name;
    std::map<XY, uint32_t> distances;  // the predictor (0, 0) wins the grid
    XY vector;
    uint32_t distance;
  };
  const Case cases[] = {
      // Ctr 100: (-1, 0) from Ctr and W is worth (220 x 14) >> 5 = 96, then
      // (+1, 0) from Ctr and E (210 x 14) >> 5 = 91.
      {"two-probe candidates in order",
       {{{0, 0}, 100}, {{0, -1}, 300}, {{-1, 0}, 120}, {{1, 0}, 110}, {{0, 1}, 300}}, {1, 0}, 91},
      // All eight neighbours 104: each two-probe candidate is worth 89, the
      // first one, (0, -1), is kept; the diagonal ones are worth
      // (412 x 13) >> 6 = 83 each,
      // (-1, -1) comes first.
      {"diagonal strictly below",
       {{{0, 0}, 100}, {{-1, -1}, 104}, {{0, -1}, 104}, {{1, -1}, 104}, {{-1, 0}, 104}, {{1, 0}, 104},
        {{-1, 1}, 104}, {{0, 1}, 104}, {{1, 1}, 104}},
       {-1, -1}, 83},
      // A winning neighbour probe: E at 80 moves the vector one sample right;
      // from E, (-1, 0) back towards Ctr is worth ((100 + 80) x 14) >> 5 = 78.
      {"winner E", {{{0, 0}, 100}, {{1, 0}, 80}}, {1, 0}, 78},
      // Nothing better than the predictor's neighbours: no half step.
      {"flat", {{{0, 0}, 10}}, {0, 0}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaidOut l(c.distances);
    const BlockSearchResult r = l.Run(SearchBlockAltMv);
    EXPECT_EQ(XY(r.x, r.y), c.vector);
    EXPECT_EQ(r.distance, c.distance);
  }
}

TEST(CoarseGridDecisions, HalfSampleBeyondThePictureEdgeIsClippedBack) {
  // The block at the top-left corner: the probes above and to the left are
  // not measured and hold 16320, like every measured neighbour here. With
  // Ctr at 16000, (0, -1) is worth ((16000 + 16320) x 14) >> 5 = 14140, then
  // (-1, -1) ((16000 + 3 x 16320) x 13) >> 6 = 13195 and wins; the picture
  // clip brings the vector (-1, -1) back to (0, 0).
  LaidOut l({{{0, 0}, 16000}}, 16, 1, 0, 0);
  Layout::otherwise = 16320;
  const BlockSearchResult r = l.Run(SearchBlockAltMv);
  Layout::otherwise = 5000;
  EXPECT_EQ(XY(r.x, r.y), XY(0, 0));
  EXPECT_EQ(r.distance, 13195u);
}

TEST(CoarseGridDecisions, FieldProbeCentreAlwaysBecomesTheBest) {
  // The grid's winner (2, 2) costs 20 + its vector bits; its centre probe
  // measures 20 and is taken as the best, so a neighbour at 20 (same value)
  // does not move it.
  LaidOut l({{{2, 2}, 20}, {{3, 2}, 20}}, 16, 0);
  const BlockSearchResult r = l.Run(SearchFieldBlockAlt);
  EXPECT_EQ(XY(r.x, r.y), XY(4, 2));  // field vector: vertical in half field lines
  EXPECT_EQ(r.distance, 20u);
}

TEST(CoarseGridDecisions, BackwardSearchRingAtDistanceTwo) {
  // Predictor 500 (biased 404); the grid finds (3, 3) at 300; the ring at
  // distance 2 moves it to (5, 5) at 200; the probes to (6, 5) at 150.
  LaidOut l({{{0, 0}, 500}, {{3, 3}, 300}, {{5, 5}, 200}, {{6, 5}, 150}}, 32, 0);
  const BlockSearchResult r = l.Run(SearchBlockAltBwd);
  EXPECT_EQ(XY(r.x, r.y), XY(12, 10));
  EXPECT_EQ(r.distance, 150u);
}

}  // namespace
