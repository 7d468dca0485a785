// The block searches: spiral searches with a measured half-sample
// refinement, and coarse-grid searches on alternate lines with a 3x3
// full-sample refinement and an estimated half-sample choice.
//
// Every block a search measures lies inside the reference plane: besides the
// picture conditions of each stage, a predictor or winner that lies outside
// the plane is never measured or refined around.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "motion/distance.h"
#include "motion/motion.h"

namespace venc {

ORV_LOADED_THREAD_LOCAL MotionSearchState g_motionSearch;

namespace {

// Largest value of the alternate-line estimate; the distance of a candidate
// that is not measured.
constexpr int32_t kAltUnmeasured = 16320;
constexpr uint32_t kFrameOutside = 65280;
constexpr uint32_t kFieldOutside = 16320;

inline bool Within(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

inline const uint8_t* At(const FrameStoreEntry* pic, int32_t x, int32_t y) {
  return pic->y + intptr_t(y) * intptr_t(pic->width) + x;
}

inline int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The steps s of 0 .. n - 1 whose positions start + s * step lie in
// [lo, hi], as [*first, *last] (first > last: none); step is not 0. Inlined,
// so that a constant step divides without a division instruction.
[[gnu::always_inline]] inline void StepsWithin(int32_t start, int32_t step, int32_t n, int32_t lo, int32_t hi,
                                               int32_t* first, int32_t* last) {
  if (step < 0) {
    const int32_t negLo = -hi;
    hi = -lo, lo = negLo, start = -start, step = -step;
  }
  *first = std::max(0, -FloorDiv(start - lo, step));
  *last = std::min(n - 1, FloorDiv(hi - start, step));
}

// Measures `count` candidates, the first at `first`, `step` bytes apart, in
// order, and hands each distance to take(i, distance) until it answers false.
// bound() is the caller's best at that moment. row(first, step, n, bound,
// out) measures up to 64 candidates at a time; a test's table is asked
// candidate by candidate through its bounded kernel instead.
template <typename Row, typename Bound, typename Take>
void MeasureRow(Row row, SadBoundedFn single, int32_t pitch, const uint8_t* first, const uint8_t* cur,
                int32_t step, int32_t count, Bound bound, Take take) {
  if (DistanceKernelsOverridden()) {
    for (int32_t i = 0; i < count; ++i)
      if (!take(i, single(pitch, first + intptr_t(i) * step, cur, bound()))) return;
    return;
  }
  constexpr int32_t kChunk = 64;
  uint32_t d[kChunk];
  for (int32_t i0 = 0; i0 < count; i0 += kChunk) {
    const int32_t n = std::min(kChunk, count - i0);
    row(first + intptr_t(i0) * step, n, bound(), d);
    for (int32_t i = 0; i < n; ++i)
      if (!take(i0 + i, d[i])) return;
  }
}

[[gnu::always_inline]] inline void PrefetchSearch(const DistanceKernels& k, const FrameStoreEntry* ref,
                                                  int32_t refX, int32_t refY, const uint8_t* current, int32_t px,
                                                  int32_t py) {
  const int32_t w = int32_t(ref->width);
  k.prefetchBlockRows(w, current);
  const int32_t x = std::clamp(refX + px - 16, 0, std::max(0, w - 16));
  const int32_t y = std::clamp(refY + py - 16, 0, std::max(0, int32_t(ref->height) - 16));
  k.prefetchWindowRows(w, At(ref, x, y));
}

// The picture clips of a result, (x, y) the current position.
void ClipFrameVector(int32_t& vx, int32_t& vy, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (2 * x + vx < 0) vx = -2 * x;
  if (2 * y + vy < 0) vy = -2 * y;
  if (2 * x + vx > 2 * w - 32) vx = 2 * (w - 16 - x);
  if (2 * y + vy > 2 * h - 32) vy = 2 * (h - 16 - y);
}

void ClipFieldVector(int32_t& vx, int32_t& vy, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t c = y & 1;
  if (2 * x + vx < 0) vx = -2 * x;
  if (2 * x + vx > 2 * w - 32) vx = 2 * (w - 16 - x);
  if (y + vy < c) vy = c - y;
  if (y + vy > h - 16 + c) vy = h - 16 + c - y;
}

// A search's result: the whole-sample step (bx, by) and the half-sample step
// (hx, hy) as one vector, clipped to the current picture at (x, y).
[[gnu::always_inline]] inline BlockSearchResult ClippedResult(bool field, int32_t bx, int32_t by, int32_t hx,
                                                              int32_t hy, uint32_t distance, int32_t x, int32_t y,
                                                              const FrameStoreEntry* cur) {
  int32_t vx = 2 * bx + hx, vy = field ? by + hy : 2 * by + hy;
  const int32_t w = int32_t(cur->width), h = int32_t(cur->height);
  if (field)
    ClipFieldVector(vx, vy, x, y, w, h);
  else
    ClipFrameVector(vx, vy, x, y, w, h);
  // The vector packed in a register and copied in whole: written member by
  // member, the result would be read back whole from memory, which waits
  // for both writes.
  const uint64_t vector = uint64_t(uint32_t(vx)) | uint64_t(uint32_t(vy)) << 32;
  BlockSearchResult res;
  static_assert(offsetof(BlockSearchResult, y) == offsetof(BlockSearchResult, x) + 4, "x and y adjacent");
  std::memcpy(&res.x, &vector, sizeof vector);
  res.distance = distance;
  return res;
}

// ---------------------------------------------------------------- spiral

template <bool kField>
BlockSearchResult Spiral(int32_t refX, int32_t refY, const FrameStoreEntry* ref, int32_t curX, int32_t curY,
                         const FrameStoreEntry* cur, int32_t px, int32_t py, const FrameStoreEntry* refine) {
  const DistanceKernels& k = ActiveDistanceKernels();
  // One copy: the thread's state is found through a call in a shared library.
  const MotionSearchState state = g_motionSearch;
  const SearchWindow& win = state.window;
  const int32_t w = int32_t(ref->width);
  const int32_t h = int32_t(ref->height);
  const int32_t xMax = w - 16;
  // Highest top-left row of a reference block: a field block of the bottom
  // field reaches one line further down than one of the top field.
  const int32_t r = kField && (refY & 1) ? 15 : 16;
  const int32_t yMax = h - r;
  const uint8_t* c = At(cur, curX, curY);
  PrefetchSearch(k, ref, refX, refY, c, px, py);

  const auto measure = [&](int32_t x, int32_t y) {
    return kField ? k.sadField16x8(w, At(ref, x, y), c) : k.sad16x16(w, At(ref, x, y), c);
  };
  const SadRowBoundedFn rowKernel = kField ? k.sadField16x8Row : k.sad16x16Row;
  const SadBoundedFn single = kField ? k.sadField16x8Bounded : k.sad16x16Bounded;
  // A leg's candidates; no vector cost, so the kernel's bound follows the best.
  const auto row = [&](int32_t step) {
    return [&, step](const uint8_t* first, int32_t n, uint32_t bound, uint32_t* out) {
      rowKernel(w, first, c, step, n, bound, 1, out);
    };
  };

  int32_t bx = px, by = py;
  uint32_t best;
  {
    const int32_t x = refX + px, y = refY + py;
    best = Within(x, 0, xMax) && Within(y, 0, yMax) ? measure(x, y) : (kField ? kFieldOutside : kFrameOutside);
  }
  const auto bound = [&] { return best; };

  // The spiral: legs of n steps, left, up, right, down, ...; a field search
  // moves vertically in field lines (two frame lines a step). Its vertical
  // legs take n steps like the horizontal ones: with n / 2 steps, legs of
  // rings 2k and 2k + 1 would be equally long and the cursor would come back
  // to the predictor's line every second leg, never searching above it.
  // Each leg's candidates inside the window and the plane are measured as
  // one row.
  const int32_t vStep = kField ? 2 : 1;
  int32_t cx = px, cy = py, hDir = -1, vDir = -1;
  for (int32_t n = 1; n < win.rings; ++n) {
    if (Within(cy, win.fullMinY, win.fullMaxY)) {
      const int32_t y = refY + cy;
      const bool rowInside = y >= 0 && y < yMax;
      int32_t s0 = 0, s1 = -1;
      if (rowInside)
        StepsWithin(cx + hDir, hDir, n, std::max(win.fullMinX, -refX), std::min(win.fullMaxX, xMax - 1 - refX), &s0,
                    &s1);
      if (s0 <= s1) {
        const int32_t ox0 = cx + (s0 + 1) * hDir;
        MeasureRow(row(hDir), single, w, At(ref, refX + ox0, y), c, hDir, s1 - s0 + 1, bound,
                   [&](int32_t i, uint32_t d) {
                     if (d < best) best = d, bx = ox0 + i * hDir, by = cy;
                     return true;
                   });
      }
    }
    cx += n * hDir;
    hDir = -hDir;

    const int32_t steps = n;
    if (Within(cx, win.fullMinX, win.fullMaxX)) {
      const int32_t x = refX + cx;
      const bool columnInside = Within(x, 0, xMax);
      int32_t s0 = 0, s1 = -1;
      if (columnInside)
        StepsWithin(cy + vDir * vStep, vDir * vStep, steps, std::max(win.fullMinY, -refY),
                    std::min(win.fullMaxY, yMax - refY), &s0, &s1);
      if (s0 <= s1) {
        const int32_t oy0 = cy + (s0 + 1) * vDir * vStep;
        MeasureRow(row(vDir * vStep * w), single, w, At(ref, x, refY + oy0), c, vDir * vStep * w, s1 - s0 + 1, bound,
                   [&](int32_t i, uint32_t d) {
                     if (d < best) best = d, bx = cx, by = oy0 + i * vDir * vStep;
                     return true;
                   });
      }
    }
    cy += steps * vStep * vDir;
    vDir = -vDir;
  }

  // Half-sample refinement around the full-sample winner.
  int32_t hx = 0, hy = 0;
  const int32_t X = refX + bx, Y = refY + by;
  if (state.halfPel && Within(X, 0, xMax) && Within(Y, 0, yMax)) {
    const uint8_t* p = At(refine, X, Y);
    const int32_t hxMin = win.halfMinX, hxMax = win.halfMaxX, hyMin = win.halfMinY, hyMax = win.halfMaxY;
    const auto take = [&](uint32_t d, int32_t ox, int32_t oy) {
      if (d < best) best = d, hx = ox, hy = oy;
    };
    const bool left = X >= 1, right = X + 16 < w;
    if constexpr (!kField) {
      const bool up = Y >= 1, down = Y + 16 < h;
      if (2 * bx - 1 >= hxMin && 2 * by - 1 >= hyMin && left && up)
        take(k.sadHalfPel4(c, p - w - 1, w, best), -1, -1);
      if (2 * by - 1 >= hyMin && up) take(k.sadHalfPel2(c, p, p - w, w, best), 0, -1);
      if (2 * bx + 1 <= hxMax && 2 * by - 1 >= hyMin && right && up)
        take(k.sadHalfPel4(c, p - w, w, best), 1, -1);
      if (2 * bx - 1 >= hxMin && left) take(k.sadHalfPel2(c, p, p - 1, w, best), -1, 0);
      if (2 * bx + 1 <= hxMax && right) take(k.sadHalfPel2(c, p, p + 1, w, best), 1, 0);
      if (2 * bx - 1 >= hxMin && 2 * by + 1 <= hyMax && left && down)
        take(k.sadHalfPel4(c, p - 1, w, best), -1, 1);
      if (2 * by + 1 <= hyMax && down) take(k.sadHalfPel2(c, p, p + w, w, best), 0, 1);
      if (2 * by + 1 <= hyMax && 2 * bx + 1 <= hxMax && right && down)
        take(k.sadHalfPel4(c, p, w, best), 1, 1);
    } else {
      // by is already in half field lines; a vertical half step lies between
      // lines two frame lines apart.
      const bool up = Y >= 2, down = Y + r < h;
      if (2 * bx - 1 >= hxMin && by - 2 >= hyMin && left && up)
        take(k.sadFieldHalfPel4(c, p - 2 * w - 1, w, best), -1, -1);
      if (2 * by - 1 >= hyMin && up) take(k.sadFieldHalfPel2(c, p, p - 2 * w, w, best), 0, -1);
      if (2 * bx + 1 <= hxMax && by - 2 >= hyMin && right && up)
        take(k.sadFieldHalfPel4(c, p - 2 * w, w, best), 1, -1);
      if (2 * bx - 1 >= hxMin && left) take(k.sadFieldHalfPel2(c, p, p - 1, w, best), -1, 0);
      if (2 * bx + 1 <= hxMax && right) take(k.sadFieldHalfPel2(c, p, p + 1, w, best), 1, 0);
      if (2 * bx - 1 >= hxMin && 2 * by + 1 <= hyMax && left && down)
        take(k.sadFieldHalfPel4(c, p - 1, w, best), -1, 1);
      if (by + 1 <= hyMax && down) take(k.sadFieldHalfPel2(c, p, p + 2 * w, w, best), 0, 1);
      if (by + 2 <= hyMax && 2 * bx + 1 <= hxMax && right && down)
        take(k.sadFieldHalfPel4(c, p, w, best), 1, 1);
    }
  }

  return ClippedResult(kField, bx, by, hx, hy, best, curX, curY, cur);
}

// ----------------------------------------------------------- coarse grid

enum class Coarse { kAlt, kAltBwd, kAltMv, kField };

enum Probe { kCtr, kNW, kN, kNE, kW, kE, kSW, kS, kSE, kProbes };
static_assert(kCtr == 0, "the probe lists start after the centre");
constexpr int32_t kProbeX[kProbes] = {0, -1, 0, 1, -1, 1, -1, 0, 1};
constexpr int32_t kProbeY[kProbes] = {0, -1, -1, -1, 0, 0, 1, 1, 1};
// The backward frame search's ring at distance 2 around the grid's winner.
constexpr int32_t kRingX[8] = {-2, 0, 2, -2, 2, -2, 0, 2};
constexpr int32_t kRingY[8] = {-2, -2, -2, 0, 0, 2, 2, 2};

// A half-sample candidate: its offset from the winning probe and the probes
// its estimate is made of (two or four).
struct HalfCandidate {
  int8_t hx, hy, count;
  int8_t probe[4];
};
struct HalfCandidates {
  int count;
  HalfCandidate c[8];
};

constexpr HalfCandidates kHalfTable[kProbes] = {
    // Ctr
    {8,
     {{0, -1, 2, {kCtr, kN}},
      {-1, 0, 2, {kCtr, kW}},
      {1, 0, 2, {kCtr, kE}},
      {0, 1, 2, {kCtr, kS}},
      {-1, -1, 4, {kCtr, kNW, kN, kW}},
      {1, -1, 4, {kCtr, kN, kNE, kE}},
      {1, 1, 4, {kCtr, kE, kS, kSE}},
      {-1, 1, 4, {kCtr, kW, kSW, kS}}}},
    // NW
    {3, {{1, 0, 2, {kNW, kN}}, {0, 1, 2, {kNW, kW}}, {1, 1, 4, {kCtr, kNW, kN, kW}}}},
    // N
    {5,
     {{-1, 0, 2, {kNW, kN}},
      {1, 0, 2, {kN, kNE}},
      {0, 1, 2, {kN, kCtr}},
      {-1, 1, 4, {kCtr, kNW, kN, kW}},
      {1, 1, 4, {kCtr, kN, kNE, kE}}}},
    // NE
    {3, {{-1, 0, 2, {kN, kNE}}, {0, 1, 2, {kNE, kE}}, {-1, 1, 4, {kCtr, kN, kNE, kE}}}},
    // W
    {5,
     {{0, -1, 2, {kNW, kW}},
      {1, 0, 2, {kCtr, kW}},
      {0, 1, 2, {kSW, kW}},
      {1, -1, 4, {kCtr, kNW, kN, kW}},
      {1, 1, 4, {kCtr, kW, kSW, kS}}}},
    // E
    {5,
     {{0, -1, 2, {kNE, kE}},
      {-1, 0, 2, {kCtr, kE}},
      {0, 1, 2, {kE, kSE}},
      {-1, 1, 4, {kCtr, kE, kS, kSE}},
      {-1, -1, 4, {kCtr, kN, kNE, kE}}}},
    // SW
    {3, {{0, -1, 2, {kW, kSW}}, {1, 0, 2, {kSW, kS}}, {1, -1, 4, {kCtr, kW, kSW, kS}}}},
    // S
    {5,
     {{0, -1, 2, {kCtr, kS}},
      {-1, 0, 2, {kSW, kS}},
      {1, 0, 2, {kS, kSE}},
      {1, -1, 4, {kCtr, kE, kS, kSE}},
      {-1, -1, 4, {kCtr, kW, kSW, kS}}}},
    // SE
    {3, {{0, -1, 2, {kE, kSE}}, {-1, 0, 2, {kS, kSE}}, {-1, -1, 4, {kCtr, kE, kS, kSE}}}},
};

// The half-sample choice around the winning probe W from the probe
// distances: each candidate in the table's order, kept where its estimate
// is below the best. Unrolled for each winner, so that every probe index is
// a constant.
template <int W>
[[gnu::always_inline]] inline void ChooseHalfSample(const int32_t* pd, int32_t& best, int32_t& hx, int32_t& hy) {
  constexpr HalfCandidates list = kHalfTable[W];
#pragma GCC unroll 8
  for (int i = 0; i < list.count; ++i) {
    const HalfCandidate& hc = list.c[i];
    const int32_t worth = hc.count == 4 ? ((pd[hc.probe[0]] + pd[hc.probe[1]] + pd[hc.probe[2]] + pd[hc.probe[3]]) * 13) >> 6
                                        : ((pd[hc.probe[0]] + pd[hc.probe[1]]) * 14) >> 5;
    if (worth < best) best = worth, hx = hc.hx, hy = hc.hy;
  }
}

// The estimated code length of a displacement magnitude: 1 for 0, v + 2 up
// to 3, 8 up to 7, 10 up to 10, 11 beyond; looked up, without branches.
constexpr int8_t kCodeLength[12] = {1, 3, 4, 5, 8, 8, 8, 8, 10, 10, 10, 11};
inline int32_t CodeLength(int32_t v) { return kCodeLength[std::min(v, 11)]; }

// EstimateVectorBits, inlined into the searches.
inline int32_t VectorBits(int32_t dx, int32_t dy, uint32_t shift, int32_t value) {
  const int32_t s = int32_t(std::min(shift, 31u));
  const int32_t ax = (dx < 0 ? -dx : dx) >> s;
  const int32_t ay = (dy < 0 ? -dy : dy) >> s;
  return value + 2 * (CodeLength(ax) + CodeLength(ay));
}

// A grid's candidates in visiting order, none left out but the predictor:
// their places relative to the predictor's block (y x pitch + x) and their
// displacements from the predictor. Made once for each grid and pitch
// (zero-initialised: pitch 0 matches no plane). Beside them, the places of
// the points measured with the predictor, made once for each pitch.
constexpr int32_t kGridMost = 512;
struct GridShape {
  int32_t pitch, rows, a, b;
  int32_t count;  // -1: more than kGridMost candidates
  int32_t place[kGridMost];
  int16_t dx[kGridMost], dy[kGridMost];
  int32_t nearPitch;
  int32_t nearPlace[kProbes + 8];
  // How many of the last two searches saw their winner leave its predictor
  // before the probes: after two, the next one measures its predictor alone.
  uint8_t moved;
};

// The thread's grid shape of one search, not inlined: its address is taken
// once a search rather than anew at each use.
template <Coarse M>
[[gnu::noinline]] GridShape* ThreadGridShape() {
  static thread_local GridShape shape;
  return &shape;
}

#define ORV_COARSE_STEP [[gnu::always_inline]] inline

// One coarse-grid search of a block, step by step: the predictor, the
// diamond grid around it (as one list, or in chunks), the backward frame
// search's ring around the grid's winner, the 3x3 probes around the winner
// and the half-sample choice from the probes. The steps are inlined into
// the search (CoarseGrid), which keeps their state in registers.
template <Coarse M>
class CoarseSearch {
 public:
  static constexpr bool kIsField = M == Coarse::kField;
  static constexpr bool kBias = M == Coarse::kAlt || M == Coarse::kAltBwd;
  static constexpr bool kVectorCost = M == Coarse::kAltMv || M == Coarse::kField;
  // The points measured with the predictor: its probes, and the backward
  // search's ring.
  static constexpr int kNear = kProbes + (M == Coarse::kAltBwd ? 8 : 0);
  // The vertical step between rows, the horizontal step between candidates
  // and the shortening of each row's two ends per row away from the
  // predictor, constant for each search.
  static constexpr int32_t rowStep = M == Coarse::kAltBwd ? 3 : 2;
  static constexpr int32_t hStep = M == Coarse::kAltBwd ? 3 : M == Coarse::kAltMv ? 1 : 2;
  static constexpr int32_t removal = rowStep;

  // The distances the kernels write: those measured with the predictor, by
  // probe, then ring point; and the probes around the winner. Kept apart
  // from the search's own state, whose address the kernels never see.
  struct Distances {
    uint32_t near[kNear];
    int32_t probes[kProbes];
  };

  ORV_COARSE_STEP CoarseSearch(int32_t refX, int32_t refY, const FrameStoreEntry* ref, int32_t curX, int32_t curY,
                               const FrameStoreEntry* cur, int32_t px, int32_t py, const FrameStoreEntry* refine,
                               Distances& distances)
      : refX_(refX), refY_(refY), ref_(ref), curX_(curX), curY_(curY), cur_(cur), px_(px), py_(py),
        k_(ActiveDistanceKernels()),
        // One copy: the thread's state is found through a call in a shared library.
        state_(g_motionSearch),
        w_(int32_t(ref->width)),
        h_(int32_t(ref->height)),
        // The coded picture bounds the grid and the probes; it never exceeds the plane.
        wc_(state_.codedWidth ? std::min(int32_t(state_.codedWidth), w_) : w_),
        hc_(state_.codedHeight ? std::min(int32_t(state_.codedHeight), h_) : h_),
        // No cache hints: the window of a block is mostly that of the block
        // before it, and the hints cost more than they save.
        c_(At(cur, curX, curY)),
        lastTop_(kIsField ? h_ - 15 : h_ - 16),
        single_(DistanceKernelsOverridden()),
        probePic_(kVectorCost ? refine : ref),
        vStep_(kIsField ? 2 : 1),
        cache_(single_ ? nullptr : ThreadGridShape<M>()),
        near_(distances.near),
        probes_(distances.probes),
        bx_(px),
        by_(py),
        pd_(distances.probes) {}

  ORV_COARSE_STEP void MeasurePredictor();
  ORV_COARSE_STEP void SizeGrid();
  bool GridRuns() const { return gridRuns_; }
  ORV_COARSE_STEP GridShape* WholeGridShape();
  ORV_COARSE_STEP void SearchGridList(const GridShape& shape);
  ORV_COARSE_STEP void SearchGridChunks();
  ORV_COARSE_STEP void SearchBackwardRing();
  ORV_COARSE_STEP void NoteMove();
  ORV_COARSE_STEP void TakeProbes();
  ORV_COARSE_STEP BlockSearchResult Result();

 private:
  // A block (frame, or the eight lines of a field) that lies in the plane.
  bool InPlane(int32_t x, int32_t y) const { return Within(x, 0, w_ - 16) && Within(y, 0, lastTop_); }
  // Whether the distances around the winner are those measured with the predictor.
  bool AtPredictor() const { return nearKnown_ && bx_ == px_ && by_ == py_; }
  // Row `row` of the grid lies j x rowStep above or below the predictor,
  // and its two ends are shortened by j x removal.
  static int32_t RowDy(int32_t row) {
    const int32_t j = (row + 1) / 2;
    return (row & 1) ? -j * rowStep : j * rowStep;
  }

  const int32_t refX_, refY_;
  const FrameStoreEntry* const ref_;
  const int32_t curX_, curY_;
  const FrameStoreEntry* const cur_;
  const int32_t px_, py_;
  const DistanceKernels& k_;
  const MotionSearchState state_;
  const int32_t w_, h_, wc_, hc_;
  const uint8_t* const c_;
  const int32_t lastTop_;
  const bool single_;
  const FrameStoreEntry* const probePic_;
  const int32_t vStep_;
  GridShape* const cache_;
  uint32_t* const near_;   // the distances measured with the predictor
  int32_t* const probes_;  // the probes around the winner

  // The winner so far, its cost, and the distance of the block at
  // (bx_, by_) itself, without bias or vector cost (-1: not measured).
  int32_t bx_, by_;
  int32_t best_ = 0, centre_ = -1;
  bool nearKnown_ = false, nearWhole_ = false;

  // The grid: its rows and the reach of its middle row to either side.
  int32_t rows_ = 0, a_ = 0, b_ = 0;
  bool gridRuns_ = false;
  // The columns and rows of the window and the coded picture, as displacements.
  int32_t xLo_ = 0, xHi_ = 0, yLo_ = 0, yHi_ = 0;

  // The probe distances around the winner (probes_, or near_ where those
  // measured with the predictor stand), and the winning probe.
  const int32_t* pd_;
  int winner_ = kCtr;
};

// Predictor. The winner stays at the predictor in most searches: where the
// probes are taken on the reference itself, the predictor is measured in
// one list with its probes (and the backward search's ring) that lie in
// the plane, and the stages around a winner at the predictor use those
// distances.
template <Coarse M>
void CoarseSearch<M>::MeasurePredictor() {
  const DistanceKernels& k = k_;
  const int32_t w = w_;
  const int32_t x = refX_ + px_, y = refY_ + py_;
  if (InPlane(x, y)) {
    // Every point around the predictor lies within two samples (lines) of it.
    constexpr int32_t reach = M == Coarse::kAltBwd ? 2 : 1;
    if (single_ || probePic_ != ref_ || cache_->moved == 2) {
      centre_ = int32_t(k.sadAltLines16x16(w, At(ref_, x, y), c_));
    } else if (InPlane(x - reach, y - reach * vStep_) && InPlane(x + reach, y + reach * vStep_)) {
      if (cache_->nearPitch != w) {
        for (int i = 0; i < kNear; ++i)
          cache_->nearPlace[i] =
              i < kProbes ? kProbeY[i] * vStep_ * w + kProbeX[i] : kRingY[i - kProbes] * w + kRingX[i - kProbes];
        cache_->nearPitch = w;
      }
      k.sadAltLines16x16List(w, At(ref_, x, y), c_, cache_->nearPlace, kNear, 0, near_);
      nearKnown_ = nearWhole_ = true;
    } else {
      int32_t place[kNear], point[kNear];
      uint32_t d[kNear];
      int32_t count = 0;
      std::fill(near_, near_ + kNear, uint32_t(kAltUnmeasured));
      for (int i = 0; i < kNear; ++i) {
        const int32_t ox = i < kProbes ? kProbeX[i] : kRingX[i - kProbes];
        const int32_t oy = i < kProbes ? kProbeY[i] * vStep_ : kRingY[i - kProbes];
        if (InPlane(x + ox, y + oy)) place[count] = oy * w + ox, point[count++] = i;
      }
      k.sadAltLines16x16List(w, At(ref_, x, y), c_, place, count, 0, d);
      for (int32_t j = 0; j < count; ++j) near_[point[j]] = d[j];
      nearKnown_ = true;
    }
    if (nearKnown_) centre_ = int32_t(near_[kCtr]);
  }
  best_ = centre_ >= 0 ? centre_ : kAltUnmeasured;
  if constexpr (kBias) best_ = std::max(best_ - 96, 0);
}

// Grid: a diamond of rows around the predictor, bounded by the window and
// the coded picture; it runs unless the predictor costs nothing.
template <Coarse M>
void CoarseSearch<M>::SizeGrid() {
  const SearchWindow& win = state_.window;
  const int32_t n = kIsField ? 16 : win.rings;
  switch (M) {
    case Coarse::kAlt: {
      const int32_t m = n / 2;
      rows_ = m, a_ = 2 * ((m + 1) / 2), b_ = 2 * (m / 2);
      break;
    }
    case Coarse::kAltBwd: {
      const int32_t m3 = n / 3;
      rows_ = m3, a_ = 3 * ((m3 + 1) / 2), b_ = 3 * (m3 / 2);
      break;
    }
    case Coarse::kAltMv:
      rows_ = n / 2, a_ = (n + 1) / 2, b_ = n / 2;
      break;
    default:
      rows_ = 8, a_ = 8, b_ = 8;
      break;
  }
  gridRuns_ = best_ > 0;
  xLo_ = std::max(win.fullMinX, -refX_), xHi_ = std::min(win.fullMaxX, wc_ - 17 - refX_);
  yLo_ = std::max(win.fullMinY, -refY_), yHi_ = std::min(win.fullMaxY, hc_ - 17 - refY_);
}

// The whole grid as one list where all of it lies in the plane (its
// candidates outside the window or the coded picture are measured too, and
// passed over where they would be taken): the thread's shape of this grid
// and pitch, made when it changes; null where the grid is measured in
// chunks.
template <Coarse M>
GridShape* CoarseSearch<M>::WholeGridShape() {
  const int32_t rows = rows_, a = a_, b = b_, w = w_;
  if (single_ || rows <= 0 || !InPlane(refX_ + px_ - a, refY_ + py_ - rows / 2 * rowStep) ||
      !InPlane(refX_ + px_ + b, refY_ + py_ + (rows - 1) / 2 * rowStep))
    return nullptr;
  GridShape& g = *cache_;
  if (g.pitch != w || g.rows != rows || g.a != a || g.b != b) {
    g.pitch = w, g.rows = rows, g.a = a, g.b = b, g.count = 0;
    for (int32_t row = 0; row < rows && g.count >= 0; ++row) {
      const int32_t j = (row + 1) / 2, dy = RowDy(row);
      for (int32_t dx = -(a - j * removal); dx <= b - j * removal; dx += hStep) {
        // The predictor never beats itself (biased or with its vector cost).
        if (dx == 0 && dy == 0) continue;
        if (g.count == kGridMost) {
          g.count = -1;
          break;
        }
        g.place[g.count] = dy * w + dx, g.dx[g.count] = int16_t(dx), g.dy[g.count] = int16_t(dy);
        ++g.count;
      }
    }
  }
  return g.count >= 0 ? &g : nullptr;
}

// The grid measured as one list, its candidates decided in visiting order.
template <Coarse M>
void CoarseSearch<M>::SearchGridList(const GridShape& shape) {
  const DistanceKernels& k = k_;
  const uint32_t shift = state_.pictureIndex;
  int32_t best = best_;
  uint32_t d[kGridMost];
  const int32_t n = shape.count;
  // From each candidate below the best to the next one: no other can be
  // taken. The one right after is looked at first: where the best falls
  // often, the next one below it tends to be near.
  const auto next = [&](int32_t i) {
    return i < n && int32_t(d[i]) >= best ? i + k.firstBelow(d + i, n - i, uint32_t(best)) : i;
  };
  for (int32_t i = k.sadAltLines16x16List(w_, At(ref_, refX_ + px_, refY_ + py_), c_, shape.place, n,
                                          uint32_t(best), d);
       i < n; i = next(i + 1)) {
    int32_t v = int32_t(d[i]);
    const int32_t dx = px_ + shape.dx[i], dy = py_ + shape.dy[i];
    if (dx < xLo_ || dx > xHi_ || dy < yLo_ || dy > yHi_) continue;
    if constexpr (kVectorCost) v = VectorBits(dx, dy, shift, v);
    if (v < best) {
      best = v, bx_ = dx, by_ = dy, centre_ = int32_t(d[i]);
      if (best == 0) break;  // nothing can beat it
    }
  }
  best_ = best;
}

// The grid's candidates inside the window and the coded picture in
// visiting order, a chunk at a time, as places in the plane (y x width +
// x). A chunk is measured whole (exact distances, one kernel call) and then
// decided in order from its first candidate below the best, as the bounded
// kernel would decide them one at a time; a test's table is asked one at a
// time.
template <Coarse M>
void CoarseSearch<M>::SearchGridChunks() {
  const DistanceKernels& k = k_;
  const int32_t w = w_, refX = refX_, refY = refY_, px = px_, py = py_;
  const int32_t a = a_, b = b_;
  const uint32_t shift = state_.pictureIndex;
  const bool single = single_;
  const uint8_t* const c = c_;
  int32_t best = best_;
  constexpr int32_t kChunk = kGridMost;
  int32_t place[kChunk + 3];
  uint32_t d[kChunk];
  int32_t pending = 0;
  const uint8_t* plane = ref_->y;
  // False once the best is 0: nothing can beat it.
  const auto take = [&](int32_t i, uint32_t distance) {
    int32_t v = int32_t(distance);
    if (v < best) {
      const int32_t y = place[i] / w;
      const int32_t dx = place[i] - y * w - refX, dy = y - refY;
      if constexpr (kVectorCost) v = VectorBits(dx, dy, shift, v);
      if (v < best) best = v, bx_ = dx, by_ = dy, centre_ = int32_t(distance);
    }
    return best != 0;
  };
  const auto decide = [&] {
    if (single) {
      for (int32_t i = 0; i < pending; ++i)
        if (!take(i, k.sadAltLines16x16Bounded(w, plane + place[i], c, uint32_t(best)))) return false;
      return true;
    }
    const auto next = [&](int32_t i) {
      return i < pending && int32_t(d[i]) >= best ? i + k.firstBelow(d + i, pending - i, uint32_t(best)) : i;
    };
    for (int32_t i = k.sadAltLines16x16List(w, plane, c, place, pending, uint32_t(best), d); i < pending;
         i = next(i + 1))
      if (!take(i, d[i])) return false;
    return true;
  };
  // Places four at a time: a row's last four may write up to three past
  // it, which the next row overwrites or nothing reads.
  const auto fill = [&](int32_t at, int32_t count) {
    int32_t* p = place + pending;
    for (int32_t i = 0; i < count; i += 4, at += 4 * hStep)
      p[i] = at, p[i + 1] = at + hStep, p[i + 2] = at + 2 * hStep, p[i + 3] = at + 3 * hStep;
    pending += count;
  };
  bool going = true;
  for (int32_t row = 0; row < rows_; ++row) {
    const int32_t j = (row + 1) / 2;
    const int32_t dy = py + RowDy(row);
    if (dy < yLo_ || dy > yHi_) continue;
    // The row's candidates lie hStep apart from `first` to `last`: those
    // from the first inside the columns to the last inside them.
    const int32_t first = px - (a - j * removal), last = px + b - j * removal;
    const int32_t x0 = first >= xLo_ ? first : first + (xLo_ - first + hStep - 1) / hStep * hStep;
    const int32_t x1 = std::min(last, xHi_);
    if (x0 > x1) continue;
    int32_t count = (x1 - x0) / hStep + 1;
    int32_t at = (refY + dy) * w + refX + x0;
    // A row that does not fit fills the chunk, which is decided first.
    while (going && count > kChunk - pending) {
      const int32_t m = kChunk - pending;
      fill(at, m);
      at += m * hStep, count -= m;
      going = decide(), pending = 0;
    }
    if (!going) break;
    fill(at, count);
  }
  if (going && pending > 0) decide();
  best_ = best;
}

// Ring at distance 2 around the grid's winner (backward frame search).
template <Coarse M>
void CoarseSearch<M>::SearchBackwardRing() {
  if (best_ == 0) return;
  const DistanceKernels& k = k_;
  const int32_t w = w_, wc = wc_, hc = hc_, lastTop = lastTop_;
  int32_t best = best_;
  const int32_t x0 = refX_ + bx_, y0 = refY_ + by_;
  int32_t move = -1;
  if (nearWhole_ && bx_ == px_ && by_ == py_ && x0 >= 2 && x0 + 2 <= wc - 16 && y0 >= 2 && y0 + 2 <= hc - 16) {
    // Measured with the predictor, all of them taken: within the coded
    // picture around a predictor whose points all lie in the plane.
    for (int i = 0; i < 8; ++i) {
      const int32_t v = int32_t(near_[kProbes + i]);
      if (v < best) best = v, move = i, centre_ = v;
    }
  } else {
    // A point is taken where its column and its row are: two samples to
    // either side within the coded picture, the block within the plane.
    const bool column[3] = {x0 >= 2 && Within(x0 - 2, 0, w - 16), Within(x0, 0, w - 16),
                            x0 + 2 <= wc - 16 && Within(x0 + 2, 0, w - 16)};
    const bool row[3] = {y0 >= 2 && Within(y0 - 2, 0, lastTop), Within(y0, 0, lastTop),
                         y0 + 2 <= hc - 16 && Within(y0 + 2, 0, lastTop)};
    const auto take = [&](int i) { return column[kRingX[i] / 2 + 1] && row[kRingY[i] / 2 + 1]; };
    if (!single_ && AtPredictor()) {
      // Measured with the predictor; a point not taken keeps the
      // unmeasured distance, which never beats the best.
      for (int i = 0; i < 8; ++i) {
        const int32_t v = take(i) ? int32_t(near_[kProbes + i]) : kAltUnmeasured;
        if (v < best) best = v, move = i, centre_ = v;
      }
    } else {
      // The points taken, in order, as one list (a test's table: one at
      // a time through the bounded kernel).
      int32_t place[8], point[8];
      uint32_t d[8];
      int32_t count = 0;
      for (int i = 0; i < 8; ++i)
        if (take(i)) place[count] = (y0 + kRingY[i]) * w + x0 + kRingX[i], point[count++] = i;
      if (single_) {
        for (int32_t i = 0; i < count; ++i) {
          const int32_t v = int32_t(k.sadAltLines16x16Bounded(w, ref_->y + place[i], c_, uint32_t(best)));
          if (v < best) best = v, move = point[i], centre_ = v;
        }
      } else if (count > 0) {
        for (int32_t i = k.sadAltLines16x16List(w, ref_->y, c_, place, count, uint32_t(best), d); i < count; ++i)
          if (int32_t(d[i]) < best) best = int32_t(d[i]), move = point[i], centre_ = best;
      }
    }
  }
  if (move >= 0) bx_ += kRingX[move], by_ += kRingY[move];
  best_ = best;
}

// Two searches in a row whose winner left its predictor: the next one
// measures its predictor alone.
template <Coarse M>
void CoarseSearch<M>::NoteMove() {
  if (cache_)
    cache_->moved = bx_ != px_ || by_ != py_ ? uint8_t(std::min(cache_->moved + 1, 2)) : uint8_t(0);
}

// 3x3 probes around the winner, the winner moved to the best of them.
template <Coarse M>
void CoarseSearch<M>::TakeProbes() {
  const DistanceKernels& k = k_;
  const int32_t w = w_, wc = wc_, hc = hc_, lastTop = lastTop_, vStep = vStep_;
  int32_t best = best_;
  const int32_t xc = curX_ + bx_, yc = curY_ + by_;
  bool centreTaken = true;
  // All of them are taken where they lie within the coded picture around
  // a predictor whose points all lie in the plane.
  if (nearWhole_ && bx_ == px_ && by_ == py_ && xc >= 1 && xc + 1 <= wc - 16 && yc - (vStep - 1) >= 1 &&
      yc + vStep <= hc - 16) {
    pd_ = reinterpret_cast<const int32_t*>(near_);
  } else {
    // A probe is taken where its column and its row are: one to either
    // side within the coded picture (a field's rows: one field line, two
    // frame lines), the block within the plane.
    const int32_t xr = refX_ + bx_, yr = refY_ + by_;
    const bool column[3] = {xc >= 1 && Within(xr - 1, 0, w - 16), Within(xr, 0, w - 16),
                            xc + 1 <= wc - 16 && Within(xr + 1, 0, w - 16)};
    const bool row[3] = {yc - (vStep - 1) >= 1 && Within(yr - vStep, 0, lastTop), Within(yr, 0, lastTop),
                         yc + vStep <= hc - 16 && Within(yr + vStep, 0, lastTop)};
    const auto take = [&](int i) { return column[kProbeX[i] + 1] && row[kProbeY[i] + 1]; };
    const auto probeAt = [&](int i) {
      return At(probePic_, refX_ + bx_ + kProbeX[i], refY_ + by_ + kProbeY[i] * vStep);
    };
    centreTaken = take(kCtr);
    if (!single_ && AtPredictor()) {
      for (int i = 0; i < kProbes; ++i) probes_[i] = take(i) ? int32_t(near_[i]) : kAltUnmeasured;
    } else if (single_) {
      for (int i = 0; i < kProbes; ++i)
        probes_[i] = take(i) ? int32_t(k.sadAltLines16x16(w, probeAt(i), c_)) : kAltUnmeasured;
    } else {
      // The probes taken, as one list; the centre's distance is known
      // where it was measured on the same picture.
      int32_t place[kProbes], probe[kProbes];
      uint32_t d[kProbes];
      int32_t count = 0;
      std::fill(probes_, probes_ + kProbes, kAltUnmeasured);
      const bool centreKnown = centreTaken && centre_ >= 0 && probePic_ == ref_;
      if (centreKnown) probes_[kCtr] = centre_;
      for (int i = centreKnown ? 1 : 0; i < kProbes; ++i)
        if (take(i)) place[count] = int32_t(probeAt(i) - probePic_->y), probe[count++] = i;
      k.sadAltLines16x16List(w, probePic_->y, c_, place, count, 0, d);
      for (int32_t j = 0; j < count; ++j) probes_[probe[j]] = int32_t(d[j]);
    }
  }
  // The best never exceeds the unmeasured distance, which a probe not
  // taken keeps: it cannot win.
  const int32_t* pd = pd_;
  if (kIsField && centreTaken) best = pd[kCtr];  // the grid's cost is dropped
  for (int i = kIsField ? 1 : 0; i < kProbes; ++i)
    if (pd[i] < best) best = pd[i], winner_ = i;
  bx_ += kProbeX[winner_];
  by_ += kProbeY[winner_] * vStep;
  best_ = best;
}

// Half-sample choice from the probe distances, and the vector clipped to
// the picture.
template <Coarse M>
BlockSearchResult CoarseSearch<M>::Result() {
  int32_t best = best_;
  const int32_t* pd = pd_;
  int32_t hx = 0, hy = 0;
  if (state_.halfPel) {
    switch (winner_) {
      case kCtr: ChooseHalfSample<kCtr>(pd, best, hx, hy); break;
      case kNW: ChooseHalfSample<kNW>(pd, best, hx, hy); break;
      case kN: ChooseHalfSample<kN>(pd, best, hx, hy); break;
      case kNE: ChooseHalfSample<kNE>(pd, best, hx, hy); break;
      case kW: ChooseHalfSample<kW>(pd, best, hx, hy); break;
      case kE: ChooseHalfSample<kE>(pd, best, hx, hy); break;
      case kSW: ChooseHalfSample<kSW>(pd, best, hx, hy); break;
      case kS: ChooseHalfSample<kS>(pd, best, hx, hy); break;
      default: ChooseHalfSample<kSE>(pd, best, hx, hy); break;
    }
  }
  return ClippedResult(kIsField, bx_, by_, hx, hy, uint32_t(best), curX_, curY_, cur_);
}

#undef ORV_COARSE_STEP

template <Coarse M>
BlockSearchResult CoarseGrid(int32_t refX, int32_t refY, const FrameStoreEntry* ref, int32_t curX,
                             int32_t curY, const FrameStoreEntry* cur, int32_t px, int32_t py,
                             const FrameStoreEntry* refine) {
  typename CoarseSearch<M>::Distances distances;
  CoarseSearch<M> search(refX, refY, ref, curX, curY, cur, px, py, refine, distances);
  search.MeasurePredictor();
  search.SizeGrid();
  if (search.GridRuns()) {
    if (const GridShape* shape = search.WholeGridShape()) search.SearchGridList(*shape);
    else search.SearchGridChunks();
    if constexpr (M == Coarse::kAltBwd) search.SearchBackwardRing();
  }
  search.NoteMove();
  search.TakeProbes();
  return search.Result();
}

}  // namespace

int32_t EstimateVectorBits(int32_t dx, int32_t dy, uint32_t shift, int32_t value) {
  return VectorBits(dx, dy, shift, value);
}

BlockSearchResult SearchBlockSpiral(int32_t rx, int32_t ry, const FrameStoreEntry* ref, int32_t cx, int32_t cy,
                                    const FrameStoreEntry* cur, int32_t px, int32_t py,
                                    const FrameStoreEntry* refine) {
  return Spiral<false>(rx, ry, ref, cx, cy, cur, px, py, refine);
}
BlockSearchResult SearchFieldBlockSpiral(int32_t rx, int32_t ry, const FrameStoreEntry* ref, int32_t cx,
                                         int32_t cy, const FrameStoreEntry* cur, int32_t px, int32_t py,
                                         const FrameStoreEntry* refine) {
  return Spiral<true>(rx, ry, ref, cx, cy, cur, px, py, refine);
}
BlockSearchResult SearchBlockAlt(int32_t rx, int32_t ry, const FrameStoreEntry* ref, int32_t cx, int32_t cy,
                                 const FrameStoreEntry* cur, int32_t px, int32_t py, const FrameStoreEntry* refine) {
  return CoarseGrid<Coarse::kAlt>(rx, ry, ref, cx, cy, cur, px, py, refine);
}
BlockSearchResult SearchBlockAltBwd(int32_t rx, int32_t ry, const FrameStoreEntry* ref, int32_t cx, int32_t cy,
                                    const FrameStoreEntry* cur, int32_t px, int32_t py,
                                    const FrameStoreEntry* refine) {
  return CoarseGrid<Coarse::kAltBwd>(rx, ry, ref, cx, cy, cur, px, py, refine);
}
BlockSearchResult SearchBlockAltMv(int32_t rx, int32_t ry, const FrameStoreEntry* ref, int32_t cx, int32_t cy,
                                   const FrameStoreEntry* cur, int32_t px, int32_t py,
                                   const FrameStoreEntry* refine) {
  return CoarseGrid<Coarse::kAltMv>(rx, ry, ref, cx, cy, cur, px, py, refine);
}
BlockSearchResult SearchFieldBlockAlt(int32_t rx, int32_t ry, const FrameStoreEntry* ref, int32_t cx, int32_t cy,
                                      const FrameStoreEntry* cur, int32_t px, int32_t py,
                                      const FrameStoreEntry* refine) {
  return CoarseGrid<Coarse::kField>(rx, ry, ref, cx, cy, cur, px, py, refine);
}

}  // namespace venc
