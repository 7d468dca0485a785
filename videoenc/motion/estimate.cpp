// Motion estimation over a GOP segment: the window of a picture distance,
// the row drivers of the frame and field families with their predictors, and
// the forward and backward passes that fill the motion arrays.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "motion/motion.h"
#include "motion/row_pool.h"

namespace venc {

BlockSearchFn fnSearchBlockFrame = SearchBlockSpiral;
BlockSearchFn fnSearchBlockField = SearchFieldBlockSpiral;

void SelectMotionSearch(uint32_t fieldPrediction, uint32_t coarseGrid) {
  if (fieldPrediction == 0) {
    fnSearchBlockFrame = coarseGrid ? SearchBlockAlt : SearchBlockSpiral;
    fnSearchBlockField = SearchFieldBlockSpiral;  // not used by the frame family
  } else {
    fnSearchBlockFrame = coarseGrid ? SearchBlockAltMv : SearchBlockSpiral;
    fnSearchBlockField = coarseGrid ? SearchFieldBlockAlt : SearchFieldBlockSpiral;
  }
}

SearchWindow MotionWindow(uint32_t searchArea, uint32_t distance) {
  SearchWindow w{};
  const int32_t s = int32_t(std::min(searchArea, 127u));
  w.rings = s + 1;
  if (s == 0) return w;
  int32_t fullMin, fullMax, halfMin, halfMax;
  if (distance <= 1) {
    fullMin = -((s + 1) / 2);
    fullMax = (s + 1) / 2 - 1;
    halfMin = -s;
    halfMax = s - 1;
  } else {
    const int32_t k = s < 16 ? 8 : s < 32 ? 16 : s < 64 ? 32 : 64;
    const int32_t d = int32_t(std::min(distance, 1024u));
    if (2 * k * d - 1 >= 255) {
      fullMin = -128, fullMax = 127, halfMin = -256, halfMax = 255;
    } else {
      fullMin = -k * d, fullMax = k * d - 1, halfMin = -2 * k * d, halfMax = 2 * k * d - 1;
    }
  }
  w.fullMinX = w.fullMinY = fullMin;
  w.fullMaxX = w.fullMaxY = fullMax;
  w.halfMinX = w.halfMinY = halfMin;
  w.halfMaxX = w.halfMaxY = halfMax;
  return w;
}

namespace {

struct Vec {
  int32_t x, y;
};

// Division by two truncating towards zero; rounding towards zero to even.
inline int32_t Half(int32_t v) { return v / 2; }
inline int32_t Even(int32_t v) { return (v / 2) * 2; }

// One row driver call: the pictures, arrays and window of (picture, row) in
// one direction.
struct RowJob {
  const SegmentMotion& s;
  uint32_t row;
  bool backward;
  uint32_t distance;
  const FrameStoreEntry* ref;
  const FrameStoreEntry* cur;
  int32_t* const* arrays;      // the current picture's sixteen arrays
  int32_t* const* previous;    // the previous picture's (the pass has done it), or null
  SearchWindow window;
  // The limits of a frame vector (x, then y) and of a field vector's y.
  int32_t xLo, xHi, yLo, yHi, fieldYLo, fieldYHi;

  RowJob(const SegmentMotion& seg, uint32_t picture, uint32_t r, bool bwd) : s(seg), row(r), backward(bwd) {
    const uint32_t anchor = s.bCount + 1;
    distance = backward ? anchor - picture : picture;
    ref = &s.pictures[backward ? anchor : 0];
    cur = &s.pictures[picture];
    arrays = s.arrays[picture];
    const uint32_t prev = backward ? picture + 1 : picture - 1;
    previous = distance >= 2 ? s.arrays[prev] : nullptr;
    window = MotionWindow(s.searchArea, distance);
    g_motionSearch.pictureIndex = picture;
    g_motionSearch.window = window;
    g_motionSearch.halfPel = s.halfPel;
    g_motionSearch.codedWidth = s.codedWidth;
    g_motionSearch.codedHeight = s.codedHeight;
    xLo = Limit(window.halfMinX), xHi = Limit(window.halfMaxX);
    yLo = Limit(window.halfMinY), yHi = Limit(window.halfMaxY);
    fieldYLo = Limit(Half(window.halfMinY)), fieldYHi = Limit(Half(window.halfMaxY));
  }

  // Without half samples the limits are taken to even values (towards zero):
  // an odd limit would turn a whole-sample vector at the edge of the range
  // into a half-sample one.
  int32_t Limit(int32_t v) const { return s.halfPel ? v : Even(v); }
  Vec ClipHalf(Vec v) const { return {std::clamp(v.x, xLo, xHi), std::clamp(v.y, yLo, yHi)}; }
  // A field vector: the vertical range halved.
  Vec ClipField(Vec v) const { return {std::clamp(v.x, xLo, xHi), std::clamp(v.y, fieldYLo, fieldYHi)}; }
  Vec Previous(int ax, int ay, uint32_t m) const { return {previous[ax][m], previous[ay][m]}; }
};

// The predictor of macroblock k + 1 after macroblock k, and the extension of
// the ring count. V is macroblock k's vector after the driver's clip; ax, ay
// name the array of the same kind in the previous picture.
struct Predictor {
  Vec p{0, 0};
  int32_t extension = 0;

  void Next(const RowJob& j, bool running, Vec v, int ax, int ay, uint32_t mk) {
    extension = 0;
    p = {0, 0};
    if (running && j.s.runningPredictor) {
      if (j.distance == 1) {
        p = v;
        extension = std::max(std::abs(p.x), std::abs(p.y));
      } else {
        const Vec ak = j.Previous(ax, ay, mk);
        const Vec ak1 = j.Previous(ax, ay, mk + 1);
        p = j.ClipHalf({v.x - ak.x + ak1.x, v.y - ak.y + ak1.y});
        extension = std::max(std::abs(p.x - ak1.x), std::abs(p.y - ak1.y));
      }
    } else if (j.s.previousPredictor && j.distance >= 2) {
      p = j.ClipHalf(j.Previous(ax, ay, mk + 1));
    }
  }
  int32_t Rings(const RowJob& j) const { return int32_t(std::min(j.s.searchArea, 127u)) + extension + 1; }
};

// Frame vectors of the row; the field family uses the running predictor.
void FramePass(const RowJob& j, bool fieldFamily) {
  const int ax = j.backward ? kFrameBwdX : kFrameFwdX;
  const int ay = j.backward ? kFrameBwdY : kFrameFwdY;
  const uint32_t cols = j.s.mbColumns;
  const int32_t y = int32_t(16 * j.row);
  // Found once: the searches do not move the thread's state, the arrays or
  // the slot.
  MotionSearchState& search = g_motionSearch;
  int32_t* const outX = j.arrays[ax];
  int32_t* const outY = j.arrays[ay];
  const BlockSearchFn searchBlock = fnSearchBlockFrame;
  Predictor pred;
  for (uint32_t col = 0; col < cols; ++col) {
    const uint32_t m = j.row * cols + col;
    const int32_t x = int32_t(16 * col);
    search.window.rings = pred.Rings(j);
    const BlockSearchResult r = searchBlock(x, y, j.ref, x, y, j.cur, Half(pred.p.x), Half(pred.p.y), j.ref);
    const Vec v = j.ClipHalf({r.x, r.y});
    outX[m] = v.x;
    outY[m] = v.y;
    if (col + 1 < cols) pred.Next(j, fieldFamily, v, ax, ay, m);
  }
}

// Field vectors of one field of the row's macroblocks: the same-parity
// reference field first, the opposite one kept only when strictly better.
void FieldPass(const RowJob& j, int parity, bool alt) {
  const bool top = parity == 0;
  const int sel = j.backward ? (top ? kFieldBwdTopSel : kFieldBwdBotSel) : (top ? kFieldFwdTopSel : kFieldFwdBotSel);
  const int ax = sel + 1, ay = sel + 2;
  const int fx = j.backward ? kFrameBwdX : kFrameFwdX;
  const int fy = j.backward ? kFrameBwdY : kFrameFwdY;
  const uint32_t cols = j.s.mbColumns;
  const int32_t y = int32_t(16 * j.row);
  const int32_t curY = y + parity;
  Predictor pred;
  for (uint32_t col = 0; col < cols; ++col) {
    const uint32_t m = j.row * cols + col;
    const int32_t x = int32_t(16 * col);
    int32_t px, py;
    if (alt) {
      px = Half(j.arrays[fx][m]);
      py = Even(Half(j.arrays[fy][m]));
    } else {
      g_motionSearch.window.rings = pred.Rings(j);
      px = Half(pred.p.x);
      py = Even(pred.p.y);
    }
    const BlockSearchResult same = fnSearchBlockField(x, y + parity, j.ref, x, curY, j.cur, px, py, j.ref);
    const Vec vs = j.ClipField({same.x, same.y});
    j.arrays[sel][m] = parity;
    j.arrays[ax][m] = vs.x;
    j.arrays[ay][m] = vs.y;
    const BlockSearchResult other = fnSearchBlockField(x, y + 1 - parity, j.ref, x, curY, j.cur, px, py, j.ref);
    const Vec vo = j.ClipField({other.x, other.y});
    if (other.distance < same.distance) {
      j.arrays[sel][m] = 1 - parity;
      j.arrays[ax][m] = vo.x;
      j.arrays[ay][m] = vo.y;
    }
    if (!alt && col + 1 < cols) pred.Next(j, true, vo, ax, ay, m);
  }
}

void RowFrame(const SegmentMotion& s, uint32_t picture, uint32_t row, bool backward) {
  const RowJob j(s, picture, row, backward);
  FramePass(j, false);
}

void RowField(const SegmentMotion& s, uint32_t picture, uint32_t row, bool backward, bool alt) {
  const RowJob j(s, picture, row, backward);
  FramePass(j, true);
  FieldPass(j, 0, alt);
  FieldPass(j, 1, alt);
}

void Fill(int32_t* a, uint32_t count, int32_t value) { std::fill(a, a + count, value); }

// The thread count set by SetMotionThreads (0: none set) and the pool of
// the count in effect.
std::mutex g_poolLock;
uint32_t g_threadsSet = 0;
std::unique_ptr<RowPool> g_pool;

uint32_t ThreadsFromEnvironment() {
  if (const char* text = std::getenv("ORV_THREADS")) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == 0 && n >= 1) return uint32_t(std::min<long>(n, kMaxMotionThreads));
  }
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp<uint32_t>(processors, 1, kMaxMotionThreads);
}

RowPool& Pool() {
  std::lock_guard<std::mutex> hold(g_poolLock);
  const uint32_t threads = g_threadsSet ? g_threadsSet : ThreadsFromEnvironment();
  if (!g_pool || g_pool->Threads() != threads) g_pool = std::make_unique<RowPool>(threads);
  return *g_pool;
}

// The rows of one picture through a row driver, shared out on the pool.
struct PictureRows {
  const SegmentMotion* s;
  uint32_t picture;
  void (*driver)(const SegmentMotion&, uint32_t, uint32_t);
};

void SearchPictureRows(const SegmentMotion& s, uint32_t picture,
                       void (*driver)(const SegmentMotion&, uint32_t, uint32_t)) {
  const PictureRows rows{&s, picture, driver};
  Pool().Run(s.mbRows, [](uint32_t row, const void* context) {
    const PictureRows& p = *static_cast<const PictureRows*>(context);
    p.driver(*p.s, p.picture, row);
  }, &rows);
}

}  // namespace

bool SegmentUsable(const SegmentMotion& s) {
  return s.pictures && s.arrays && s.frames >= 2 && s.bCount + 2 <= s.frames &&
         s.frames <= uint32_t(kMaxFrameStore) && s.mbColumns > 0 && s.mbRows > 0;
}

BlockSearchFn BackwardFrameSearch(const SegmentMotion& s) {
  if (s.fieldPrediction == 0) return s.coarseGrid ? SearchBlockAltBwd : SearchBlockSpiral;
  return s.coarseGrid ? SearchBlockAltMv : SearchBlockSpiral;
}

void EstimateRowMotionFwd(const SegmentMotion& s, uint32_t p, uint32_t r) { RowFrame(s, p, r, false); }
void EstimateRowMotionBwd(const SegmentMotion& s, uint32_t p, uint32_t r) { RowFrame(s, p, r, true); }
void EstimateRowMotionFwdField(const SegmentMotion& s, uint32_t p, uint32_t r) { RowField(s, p, r, false, false); }
void EstimateRowMotionBwdField(const SegmentMotion& s, uint32_t p, uint32_t r) { RowField(s, p, r, true, false); }
void EstimateRowMotionFwdFieldAlt(const SegmentMotion& s, uint32_t p, uint32_t r) { RowField(s, p, r, false, true); }
void EstimateRowMotionBwdFieldAlt(const SegmentMotion& s, uint32_t p, uint32_t r) { RowField(s, p, r, true, true); }

uint32_t MotionThreads() { return Pool().Threads(); }

void RunRowsOnMotionThreads(uint32_t rows, void (*work)(uint32_t, const void*), const void* context) {
  Pool().Run(rows, work, context);
}

void SetMotionThreads(uint32_t threads) {
  std::lock_guard<std::mutex> hold(g_poolLock);
  g_threadsSet = std::min(threads, kMaxMotionThreads);
}

DWORD EstimateSegmentMotionFwd(const SegmentMotion& s) {
  if (!SegmentUsable(s)) return VENC_PICTURE_DONE;
  const uint32_t mbs = s.mbColumns * s.mbRows;
  for (uint32_t i = 1; i < s.frames; ++i) {
    int32_t* const* a = s.arrays[i];
    if (s.repeatCodes && s.repeatCodes[i] == 1) {
      // The same input frame as the forward reference: zero motion, each
      // field from the same field.
      Fill(a[kFrameFwdX], mbs, 0);
      Fill(a[kFrameFwdY], mbs, 0);
      if (s.fieldPrediction) {
        for (int k : {kFieldFwdTopSel, kFieldFwdTopX, kFieldFwdTopY, kFieldFwdBotX, kFieldFwdBotY}) Fill(a[k], mbs, 0);
        Fill(a[kFieldFwdBotSel], mbs, 1);
      }
      continue;
    }
    SearchPictureRows(s, i, !s.fieldPrediction ? EstimateRowMotionFwd
                            : s.coarseGrid     ? EstimateRowMotionFwdFieldAlt
                                               : EstimateRowMotionFwdField);
  }
  return VENC_PICTURE_DONE;
}

DWORD EstimateSegmentMotionBwd(const SegmentMotion& s) {
  if (!SegmentUsable(s)) return VENC_PICTURE_DONE;
  const BlockSearchFn savedFrame = fnSearchBlockFrame;
  const BlockSearchFn savedField = fnSearchBlockField;
  fnSearchBlockFrame = BackwardFrameSearch(s);
  if (s.fieldPrediction != 0) fnSearchBlockField = s.coarseGrid ? SearchFieldBlockAlt : SearchFieldBlockSpiral;
  const uint32_t mbs = s.mbColumns * s.mbRows;
  for (uint32_t i = s.bCount; i >= 1; --i) {
    int32_t* const* a = s.arrays[i];
    if (s.repeatCodes && s.repeatCodes[i] == 2) {
      // The same input frame as the backward reference: zero motion, each
      // field from the same field.
      Fill(a[kFrameBwdX], mbs, 0);
      Fill(a[kFrameBwdY], mbs, 0);
      if (s.fieldPrediction) {
        for (int k : {kFieldBwdTopSel, kFieldBwdTopX, kFieldBwdTopY, kFieldBwdBotX, kFieldBwdBotY}) Fill(a[k], mbs, 0);
        Fill(a[kFieldBwdBotSel], mbs, 1);
      }
      continue;
    }
    SearchPictureRows(s, i, !s.fieldPrediction ? EstimateRowMotionBwd
                            : s.coarseGrid     ? EstimateRowMotionBwdFieldAlt
                                               : EstimateRowMotionBwdField);
  }
  fnSearchBlockFrame = savedFrame;
  fnSearchBlockField = savedField;
  return VENC_PICTURE_DONE;
}

}  // namespace venc
