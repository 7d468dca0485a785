// The block searches: the spiral's visiting order, the coarse grid's
// diamond, the picture bounds of every read and of every result, the vector
// cost and the start values outside the picture.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "motion/motion.h"
#include "motion_test_util.h"
#include "win32/system.h"

using namespace venc;
using namespace venc::mtest;

namespace {

typedef std::pair<int, int> XY;

SearchWindow Window(int fullMin, int fullMax, int halfMin, int halfMax, int rings) {
  return SearchWindow{fullMin, fullMax, fullMin, fullMax, halfMin, halfMax, halfMin, halfMax, rings};
}

void SetSearch(const SearchWindow& w, uint32_t halfPel, uint32_t codedW = 0, uint32_t codedH = 0,
               uint32_t picture = 1) {
  g_motionSearch.window = w;
  g_motionSearch.halfPel = halfPel;
  g_motionSearch.codedWidth = codedW;
  g_motionSearch.codedHeight = codedH;
  g_motionSearch.pictureIndex = picture;
}

// Displacements of the recorded calls of one kernel, relative to (x0, y0).
std::vector<XY> Visited(const CheckedKernels& k, Kernel kind, int x0, int y0) {
  std::vector<XY> v;
  for (const Call& c : k.calls)
    if (c.kernel == kind) v.push_back({c.x - x0, c.y - y0});
  return v;
}

// The frame spiral from (0, 0) with four rings, in visiting order, and
// whether each position lies on a horizontal leg.
const struct {
  XY at;
  bool horizontal;
} kSpiral[] = {
    {{-1, 0}, true},  {{-1, -1}, false}, {{0, -1}, true}, {{1, -1}, true},  {{1, 0}, false}, {{1, 1}, false},
    {{0, 1}, true},   {{-1, 1}, true},   {{-2, 1}, true}, {{-2, 0}, false}, {{-2, -1}, false}, {{-2, -2}, false},
};

TEST(SpiralSearch, VisitingOrderWindowAndLastColumn) {
  struct Case {
    const char* name;
    int x;              // block position (row 40)
    SearchWindow window;
    bool (*keep)(XY at, bool horizontal);
  };
  const Case cases[] = {
      {"open", 40, Window(-10, 10, -20, 19, 4), [](XY, bool) { return true; }},
      // Only dx in [-1, 0] and dy in [-1, 0] may be visited.
      {"window", 40, Window(-1, 0, -2, 1, 4),
       [](XY a, bool) { return a.first >= -1 && a.first <= 0 && a.second >= -1 && a.second <= 0; }},
      // x + 1 is the last possible column: only vertical legs reach it.
      {"last column", 96 - 17, Window(-10, 10, -20, 19, 4),
       [](XY a, bool h) { return !(h && a.first == 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture ref(96, 96), cur(96, 96);
    FillRandom(ref, 1);
    FillRandom(cur, 2);
    CheckedKernels k({&ref, &cur});
    SetSearch(c.window, 0);
    SearchBlockSpiral(c.x, 40, &ref.entry, c.x, 40, &cur.entry, 0, 0, &ref.entry);
    std::vector<XY> expected;
    for (const auto& s : kSpiral)
      if (c.keep(s.at, s.horizontal)) expected.push_back(s.at);
    EXPECT_EQ(Visited(k, Kernel::kSadBounded, c.x, 40), expected);
    EXPECT_EQ(Visited(k, Kernel::kSad, c.x, 40), std::vector<XY>({{0, 0}}));
  }
}

// The field spiral is the frame spiral on the field's lines: vertical steps
// of two frame lines, on both sides of the predictor.
TEST(SpiralSearch, FieldSpiralIsTheFrameSpiralOnFieldLines) {
  for (int parity = 0; parity < 2; ++parity) {
    Picture ref(96, 96), cur(96, 96);
    FillRandom(ref, 3);
    FillRandom(cur, 4);
    CheckedKernels k({&ref, &cur});
    SetSearch(Window(-10, 10, -20, 19, 4), 0);
    // One reference field against the top field of the current block.
    SearchFieldBlockSpiral(40, 32 + parity, &ref.entry, 40, 32, &cur.entry, 0, 0, &ref.entry);
    std::vector<XY> expected;
    for (const auto& s : kSpiral) expected.push_back({s.at.first, 2 * s.at.second});
    EXPECT_EQ(Visited(k, Kernel::kFieldBounded, 40, 32 + parity), expected);
    EXPECT_EQ(Visited(k, Kernel::kField, 40, 32 + parity), std::vector<XY>({{0, 0}}));
  }
}

TEST(SpiralSearch, FieldSearchFindsMotionAboveAndBelowItsPredictor) {
  const Texture t(15);
  // (horizontal half samples, vertical frame lines), a move by whole field
  // lines; the predictor two field lines below or above the truth.
  const XY moves[] = {{-5, 0}, {3, -4}, {0, 4}, {6, -8}};
  for (const XY& mv : moves) {
    for (int predictorOffset : {-4, 4}) {
      SCOPED_TRACE(testing::Message() << mv.first << "," << mv.second << " predictor " << predictorOffset);
      Picture ref(96, 96), cur(96, 96);
      t.Paint(ref, 0, 0);
      t.Paint(cur, mv.first, 2 * mv.second);
      SetSearch(Window(-8, 7, -16, 15, 16), 1);
      for (int parity = 0; parity < 2; ++parity) {
        const BlockSearchResult r = SearchFieldBlockSpiral(32, 32 + parity, &ref.entry, 32, 32 + parity, &cur.entry,
                                                           0, mv.second + predictorOffset, &ref.entry);
        EXPECT_EQ(XY(r.x, r.y), mv);
        EXPECT_EQ(r.distance, 0u);
      }
    }
  }
}

TEST(SpiralSearch, FindsTheBestHalfSampleOfAShiftedBlock) {
  const Texture t(5);
  const XY shifts[] = {{0, 0}, {3, 0}, {-5, 2}, {4, -7}, {1, 1}, {-1, -1}, {7, 5}, {-6, -3}};
  for (const XY& s : shifts) {
    SCOPED_TRACE(testing::Message() << s.first << "," << s.second);
    Picture ref(96, 96), cur(96, 96);
    t.Paint(ref, 0, 0);
    t.Paint(cur, s.first, s.second);
    CheckedKernels k({&ref, &cur});
    SetSearch(Window(-8, 7, -16, 15, 9), 1);
    const BlockSearchResult r = SearchBlockSpiral(32, 32, &ref.entry, 32, 32, &cur.entry, 0, 0, &ref.entry);
    EXPECT_EQ(XY(r.x, r.y), s);
    EXPECT_EQ(r.distance, 0u);
  }
}

// Every row of the coarse grid around the predictor: dy -> the dx visited.
std::map<int, std::vector<int>> GridRows(const std::vector<XY>& visited, std::vector<int>* rowOrder) {
  std::map<int, std::vector<int>> rows;
  for (const XY& v : visited) {
    if (rows.find(v.second) == rows.end()) rowOrder->push_back(v.second);
    rows[v.second].push_back(v.first);
  }
  return rows;
}

TEST(CoarseGridSearch, DiamondOfEachMemberWithRingCount32) {
  struct Case {
    const char* name;
    BlockSearchFn search;
    bool field;
    int rows, above, below;        // rows, first row above, last row below
    int row0Count, row0Left, row0Right;
    int step;                      // horizontal step within a row
    std::vector<int> firstRows;    // dy of the first rows, in order
    int extra;                     // calls of the ring at distance 2 after the grid
  };
  const Case cases[] = {
      {"forward frame", SearchBlockAlt, false, 16, -16, 14, 17, -16, 16, 2, {0, -2, 2, -4}, 0},
      {"backward frame", SearchBlockAltBwd, false, 10, -15, 12, 11, -15, 15, 3, {0, -3, 3, -6}, 8},
      {"frame with vector cost", SearchBlockAltMv, false, 16, -16, 14, 33, -16, 16, 1, {0, -2, 2, -4}, 0},
      {"field", SearchFieldBlockAlt, true, 8, -8, 6, 9, -8, 8, 2, {0, -2, 2, -4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture ref(128, 128), cur(128, 128);
    FillRandom(ref, 6);
    FillRandom(cur, 7);
    CheckedKernels k({&ref, &cur});
    SetSearch(Window(-64, 63, -128, 127, 32), 1, 128, 128);
    c.search(48, 48, &ref.entry, 48, 48, &cur.entry, 0, 0, &ref.entry);
    std::vector<int> order;
    std::vector<XY> visited = Visited(k, Kernel::kAltBounded, 48, 48);
    ASSERT_GE(int(visited.size()), c.extra);
    visited.resize(visited.size() - c.extra);
    const auto rows = GridRows(visited, &order);
    ASSERT_EQ(int(rows.size()), c.rows);
    EXPECT_EQ(rows.begin()->first, c.above);
    EXPECT_EQ(rows.rbegin()->first, c.below);
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), c.firstRows);
    const std::vector<int>& row0 = rows.at(0);
    EXPECT_EQ(int(row0.size()), c.row0Count);
    EXPECT_EQ(row0.front(), c.row0Left);
    EXPECT_EQ(row0.back(), c.row0Right);
    // A diamond of slope 1: the row one row step away loses one removal at
    // each end (the removal equals the vertical row step).
    const int g = c.firstRows[2];
    const std::vector<int>& row1 = rows.at(g);
    EXPECT_EQ(row1.front(), c.row0Left + g);
    EXPECT_EQ(row1.back(), c.row0Right - g);
    for (size_t i = 1; i < row0.size(); ++i) EXPECT_EQ(row0[i] - row0[i - 1], c.step);
  }
}

TEST(CoarseGridSearch, FindsAnIntegerAndAHalfSampleShift) {
  const Texture t(8);
  struct Case {
    BlockSearchFn search;
    XY shift;
  };
  const Case cases[] = {
      {SearchBlockAlt, {6, -4}},   {SearchBlockAlt, {5, 3}},   {SearchBlockAltBwd, {-8, 6}},
      {SearchBlockAltBwd, {-3, -1}}, {SearchBlockAltMv, {4, 2}}, {SearchBlockAltMv, {-7, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shift.first << "," << c.shift.second);
    Picture ref(128, 128), cur(128, 128);
    t.Paint(ref, 0, 0);
    t.Paint(cur, c.shift.first, c.shift.second);
    CheckedKernels k({&ref, &cur});
    SetSearch(Window(-16, 15, -32, 31, 16), 1, 128, 128);
    const BlockSearchResult r = c.search(48, 48, &ref.entry, 48, 48, &cur.entry, 0, 0, &ref.entry);
    EXPECT_EQ(XY(r.x, r.y), c.shift);
  }
}

TEST(BlockSearch, ReadsAndResultsStayInsideThePicture) {
  const BlockSearchFn frames[] = {SearchBlockSpiral, SearchBlockAlt, SearchBlockAltBwd, SearchBlockAltMv};
  const BlockSearchFn fields[] = {SearchFieldBlockSpiral, SearchFieldBlockAlt};
  const int w = 80, h = 64;
  Picture ref(w, h), cur(w, h);
  const XY predictors[] = {{0, 0}, {-40, 0}, {0, -40}, {40, 40}, {-3, 5}, {200, -200}, {15, -7}};
  const SearchWindow windows[] = {Window(-16, 15, -31, 30, 32), Window(-48, 47, -96, 95, 40),
                                  Window(0, 0, 0, 0, 1)};
  int searches = 0;
  // Seeds 0 to 2 through the checking kernels; seed 3 through the
  // processor's own, for a sanitiser build to watch.
  for (uint32_t seed = 0; seed < 4; ++seed) {
    FillRandom(ref, 10 + seed);
    if (seed == 2) cur = ref; else FillRandom(cur, 20 + seed);
    std::unique_ptr<CheckedKernels> checked;
    if (seed < 3) checked = std::make_unique<CheckedKernels>(std::vector<const Picture*>{&ref, &cur});
    if (checked) checked->recording = false;
    for (const SearchWindow& win : windows) {
      for (uint32_t coded : {0u, 1u}) {
        // A coded size below the plane's, and none (the plane's own).
        SetSearch(win, 1, coded ? w - 5 : 0, coded ? h - 9 : 0, 1 + seed);
        for (int y = 0; y + 16 <= h; y += 16) {
          for (int x = 0; x + 16 <= w; x += 16) {
            for (const XY& p : predictors) {
              for (BlockSearchFn f : frames) {
                const BlockSearchResult r = f(x, y, &ref.entry, x, y, &cur.entry, p.first, p.second, &ref.entry);
                ASSERT_GE(2 * x + r.x, 0);
                ASSERT_LE(2 * x + r.x, 2 * w - 32);
                ASSERT_GE(2 * y + r.y, 0);
                ASSERT_LE(2 * y + r.y, 2 * h - 32);
                ++searches;
              }
              for (BlockSearchFn f : fields) {
                for (int rp = 0; rp < 2; ++rp) {
                  for (int cp = 0; cp < 2; ++cp) {
                    const int py = p.second / 2 * 2;
                    const BlockSearchResult r =
                        f(x, y + rp, &ref.entry, x, y + cp, &cur.entry, p.first, py, &ref.entry);
                    ASSERT_GE(2 * x + r.x, 0);
                    ASSERT_LE(2 * x + r.x, 2 * w - 32);
                    ASSERT_GE(y + cp + r.y, cp);
                    ASSERT_LE(y + cp + r.y, h - 16 + cp);
                    ++searches;
                  }
                }
              }
            }
          }
        }
      }
    }
    if (checked) {
      ASSERT_EQ(checked->outside, 0);
    }
  }
  EXPECT_GT(searches, 0);
}

// The searches measure rows of candidates with the row kernels; a test's
// table (OverrideDistanceKernels) is asked one candidate at a time. With the
// processor's own kernels in both, every search must end alike: on random
// pictures, on a shifted smooth texture (near ties everywhere), on a
// picture of few levels and on a faint checkerboard (exact ties), at every
// position, with predictors inside and outside, narrow and wide windows and
// coded sizes.
TEST(BlockSearch, RowsOfCandidatesDecideAsSingleMeasurements) {
  const struct {
    const char* name;
    BlockSearchFn f;
    bool field;
  } searches[] = {{"spiral", SearchBlockSpiral, false},        {"alt", SearchBlockAlt, false},
                  {"alt backward", SearchBlockAltBwd, false},  {"alt vector cost", SearchBlockAltMv, false},
                  {"field spiral", SearchFieldBlockSpiral, true}, {"field alt", SearchFieldBlockAlt, true}};
  const int w = 96, h = 80;
  Picture ref(w, h), cur(w, h);
  const XY predictors[] = {{0, 0}, {-7, 3}, {12, -10}, {-60, 0}, {3, 90}};
  const SearchWindow windows[] = {Window(-16, 15, -31, 30, 24), Window(-5, 9, -10, 18, 12),
                                  Window(-48, 47, -96, 95, 48)};
  DistanceKernels single;
  InitDistanceKernels(&single, OrvCpuFeatures());
  int compared = 0;
  for (int picture = 0; picture < 4; ++picture) {
    if (picture == 0) {
      FillRandom(ref, 5);
      FillRandom(cur, 6);
    } else if (picture == 1) {
      const Texture t(7);
      t.Paint(ref, 0, 0);
      t.Paint(cur, 5, -3);
    } else if (picture == 2) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          ref.at(x, y) = uint8_t(40 * ((x / 7 + y / 5) % 3));
          cur.at(x, y) = uint8_t(40 * ((x / 6 + y / 5) % 3));
        }
    } else {
      // A faint checkerboard of 4 x 4 squares, one sample apart: distances
      // of a few values, so that points around a winner tie with the best.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          ref.at(x, y) = uint8_t(3 * ((x / 4 + y / 4) % 2));
          cur.at(x, y) = uint8_t(3 * (((x + 1) / 4 + y / 4) % 2));
        }
    }
    for (const SearchWindow& win : windows)
      for (uint32_t coded : {0u, 1u}) {
        SetSearch(win, 1, coded ? w - 7 : 0, coded ? h - 5 : 0, 1 + coded);
        for (int y = 0; y + 16 <= h; y += 16)
          for (int x = 0; x + 16 <= w; x += 16)
            for (const XY& p : predictors)
              for (const auto& s : searches)
                for (int parity = 0; parity < (s.field ? 2 : 1); ++parity) {
                  const int py = s.field ? p.second / 2 * 2 : p.second;
                  auto run = [&] { return s.f(x, y + parity, &ref.entry, x, y, &cur.entry, p.first, py, &ref.entry); };
                  const BlockSearchResult rows = run();
                  OverrideDistanceKernels(&single);
                  const BlockSearchResult each = run();
                  OverrideDistanceKernels(nullptr);
                  ASSERT_EQ(XY(rows.x, rows.y), XY(each.x, each.y))
                      << s.name << " picture " << picture << " at " << x << "," << y << " predictor " << p.first
                      << "," << p.second;
                  ASSERT_EQ(rows.distance, each.distance) << s.name;
                  ++compared;
                }
      }
  }
  EXPECT_GT(compared, 0);
}

TEST(BlockSearch, PredictorOutsideThePictureStartsFromTheLargestDistance) {
  // A current block that matches nothing well: the first candidate inside
  // the picture that measures below the start value wins.
  Picture ref(64, 64), cur(64, 64);
  std::fill(ref.pixels.begin(), ref.pixels.end(), 0);
  std::fill(cur.pixels.begin(), cur.pixels.end(), 255);
  CheckedKernels k({&ref, &cur});
  SetSearch(Window(-16, 15, -32, 31, 8), 0, 64, 64);
  struct Case {
    const char* name;
    BlockSearchFn f;
    uint32_t distance;
  };
  // Every frame candidate measures 65280 and every field or alternate-line
  // one 16320 or (with the bias) 16320 - 96: none goes below the start.
  const Case cases[] = {{"spiral", SearchBlockSpiral, 65280},
                        {"field spiral", SearchFieldBlockSpiral, 16320},
                        {"coarse frame", SearchBlockAltMv, 16320},
                        {"coarse forward", SearchBlockAlt, 16224},
                        {"coarse backward", SearchBlockAltBwd, 16224},
                        {"coarse field", SearchFieldBlockAlt, 16320}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockSearchResult r = c.f(16, 16, &ref.entry, 16, 16, &cur.entry, -30, 0, &ref.entry);
    EXPECT_EQ(r.distance, c.distance);
    EXPECT_EQ(r.x, -32);  // the predictor, clipped to the picture's left edge
    EXPECT_EQ(r.y, 0);
  }
  EXPECT_EQ(k.outside, 0);
}

TEST(BlockSearch, VectorCostFollowsTheCodeLengths) {
  struct Case {
    int dx, dy;
    uint32_t shift;
    int cost;
  };
  const Case cases[] = {
      {0, 0, 0, 4},   {1, 0, 0, 8},    {-3, 0, 0, 12},  {4, -7, 0, 32},  {8, 10, 0, 40},
      {11, -300, 0, 44}, {6, 6, 1, 2 * (5 + 5)}, {-16, 3, 2, 2 * (8 + 1)}, {40, 40, 9, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EstimateVectorBits(c.dx, c.dy, c.shift, 100), 100 + c.cost) << c.dx << "," << c.dy << ">>" << c.shift;
}

}  // namespace
