// The pre-filter (see prefilter.h). All integer; truncating shifts.
#include "input/prefilter.h"

#include <algorithm>
#include <cstring>

#include "common/copy_aside.h"

namespace venc::input {

namespace {

// Steps towards the picture for luma differences -14..14 and chroma -9..9.
constexpr int kLumaSteps[29] = {-13, -11, -10, -8, -7, -6, -4, -3, -3, -2, -1, -1, 0, 0, 0,
                                0,   0,   1,   1,  2,  3,  3,  4,  6,  7,  8,  10, 11, 13};
constexpr int8_t kChromaSteps[19] = {-8, -7, -5, -4, -3, -2, -1, -1, 0, 0,
                                     0,  1,  1,  2,  3,  4,  5,  7,  8};

// SmoothingWeight and MotionWeight by bit-rate band and strength.
constexpr int kSmoothing[4][3] = {{3, 4, 5}, {2, 3, 4}, {1, 2, 3}, {0, 1, 2}};
constexpr int kMotion[4][3] = {{7, 8, 9}, {5, 6, 8}, {3, 5, 7}, {2, 4, 6}};

struct Planes {
  uint8_t* p[3];
  int stride[3], rows[3];
};

Planes PlanesOf(uint8_t* y, int W, int H) {
  const size_t luma = size_t(W) * size_t(PaddedRows(H));
  return {{y, y + luma, y + luma + luma / 4}, {W, W / 2, W / 2}, {H, H / 2, H / 2}};
}

int Smooth2(int k, int p, int q) { return ((32 - k) * p + k * q) >> 5; }
int Smooth3(int k, int l, int p, int r) { return ((32 - 2 * k) * p + k * (l + r)) >> 5; }

}  // namespace

int PicturesPerSecond(uint32_t code) {
  constexpr int kRates[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
  return code >= 1 && code <= 8 ? kRates[code] : 0;
}

PreFilterWeights SelectPreFilterWeights(uint32_t bitRate, uint32_t macroblocks,
                                        uint32_t pictureRateCode, uint32_t level) {
  const uint32_t perSecond = macroblocks * uint32_t(PicturesPerSecond(pictureRateCode));
  const uint32_t bits = perSecond ? bitRate / perSecond : 0;
  const int band = bits < 180 ? 0 : bits < 300 ? 1 : bits < 450 ? 2 : 3;
  const int column = level >= 1 && level <= 6 ? int((level - 1) % 3) : 0;
  return {kSmoothing[band][column], kMotion[band][column]};
}

int LumaTemporalStep(int d) { return kLumaSteps[d + 14]; }
int ChromaTemporalStep(int d) { return kChromaSteps[d + 9]; }

void TemporalLumaRow(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t* changes) {
  for (size_t i = 0; i < n; ++i) {
    const int old = reference[i], d = picture[i] - old;
    const int now = d >= -14 && d <= 14 ? old + LumaTemporalStep(d) : picture[i];
    reference[i] = uint8_t(now);
    changes[i] = uint8_t(std::abs(now - old));
  }
}

void TemporalChromaRow(size_t n, uint8_t* reference, const uint8_t* picture) {
  for (size_t i = 0; i < n; ++i) {
    const int old = reference[i], d = picture[i] - old;
    reference[i] = uint8_t(d >= -9 && d <= 9 ? old + ChromaTemporalStep(d) : picture[i]);
  }
}

void SmoothRowWeighted(int n, const uint8_t* s, uint8_t* d, const uint8_t* k) {
  for (int i = 0; i < 4; ++i) d[i] = uint8_t(Smooth2(k[i], s[i], s[i + 1]));
  for (int i = 4; i < n - 4; ++i) d[i] = uint8_t(Smooth3(k[i], s[i - 1], s[i], s[i + 1]));
  for (int i = n - 4; i < n; ++i) d[i] = uint8_t(Smooth2(k[i], s[i], s[i - 1]));
}

void SmoothPictureVertical(uint8_t* dst, const uint8_t* src, int W, int H, int k) {
  const Planes d = PlanesOf(dst, W, H), s = PlanesOf(const_cast<uint8_t*>(src), W, H);
  for (int p = 0; p < 3; ++p) {
    const int n = s.stride[p], m = s.rows[p];
    auto in = [&](int r) { return s.p[p] + size_t(r) * n; };
    auto out = [&](int r) { return d.p[p] + size_t(r) * n; };
    if (m < 3) continue;
    for (int x = 0; x < n; ++x) {
      const uint8_t top = uint8_t(Smooth2(k, in(1)[x], in(2)[x]));
      out(0)[x] = top;
      out(1)[x] = top;
      for (int r = 2; r <= m - 2; ++r) out(r)[x] = uint8_t(Smooth3(k, in(r - 1)[x], in(r)[x], in(r + 1)[x]));
      out(m - 1)[x] = uint8_t(Smooth2(k, in(m - 1)[x], in(m - 2)[x]));
    }
  }
}

namespace {

// The horizontal smoothing from source into picture; source may be picture
// itself. With a separate source, the bytes between and after the rows
// smoothed, up to `bytes`, are copied over.
constexpr int kBandRows = 16;  // rows of a plane per piece of work
constexpr int kPrefetchRows = 4;
constexpr int kCacheLine = 64;

struct HorizontalSmoothing {
  Planes c, p;
  const uint8_t* source;
  uint8_t* picture;
  const InputKernels* k;
  int weight;
  uint32_t bands[3];  // pieces of work of each plane
};

// One band of rows of a plane; the copy ends up holding the whole
// unsmoothed picture (for the temporal filter, should the next picture
// take a level of 1 to 3). A separate source row is smoothed straight into
// the picture and its copy set aside; smoothing in place goes through the
// copy, which is still in the cache when the row is smoothed from it.
void SmoothBand(uint32_t band, const void* context) {
  const HorizontalSmoothing& h = *static_cast<const HorizontalSmoothing*>(context);
  int i = 0;
  while (band >= h.bands[i]) band -= h.bands[i++];
  const size_t plane = size_t(h.p.p[i] - h.picture);
  const int n = h.p.stride[i];
  const int last = std::min(h.p.rows[i], int(band + 1) * kBandRows);
  for (int r = int(band) * kBandRows; r < last; ++r) {
    const size_t at = size_t(r) * size_t(n);
    const uint8_t* source = h.source + plane + at;
    uint8_t* picture = h.p.p[i] + at;
    if (h.source != h.picture) {
      // The lines of a row a few rows on are asked for ahead: the source
      // comes from another thread's stores, the picture is not in the cache.
      if (r + kPrefetchRows < h.p.rows[i]) {
        const size_t ahead = size_t(kPrefetchRows) * size_t(n);
        for (int x = 0; x < n; x += kCacheLine) {
          __builtin_prefetch(source + ahead + x, 0);
          __builtin_prefetch(picture + ahead + x, 1);
        }
      }
      h.k->copyAside(h.c.p[i] + at, source, size_t(n));
      h.k->smoothRow(n, source, picture, h.weight);
    } else {
      std::memcpy(h.c.p[i] + at, source, size_t(n));
      h.k->smoothRow(n, h.c.p[i] + at, picture, h.weight);
    }
  }
  orv::FenceCopiesAside();
}

void SmoothHorizontalRows(uint8_t* copy, const uint8_t* source, uint8_t* picture, int W, int H, int k,
                          size_t bytes, const RowRunner& runner) {
  HorizontalSmoothing h{PlanesOf(copy, W, H), PlanesOf(picture, W, H), source, picture, &ActiveInputKernels(), k,
                        {}};
  uint32_t total = 0;
  for (int i = 0; i < 3; ++i) total += h.bands[i] = uint32_t((h.p.rows[i] + kBandRows - 1) / kBandRows);
  if (source != picture) {
    // The bytes no row covers: the spare rows between the planes and what
    // follows the last plane.
    size_t done = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t plane = size_t(h.p.p[i] - picture);
      if (plane > done) std::memcpy(picture + done, source + done, plane - done);
      done = plane + size_t(h.p.stride[i]) * size_t(h.p.rows[i]);
    }
    if (bytes > done) std::memcpy(picture + done, source + done, bytes - done);
  }
  runner.Run(total, SmoothBand, &h);
}

}  // namespace

void RowRunner::Run(uint32_t rows, Work work, const void* context) const {
  if (run) {
    run(this->context, rows, work, context);
  } else {
    for (uint32_t r = 0; r < rows; ++r) work(r, context);
  }
}

void SmoothPictureHorizontal(uint8_t* copy, uint8_t* picture, int W, int H, int k, const RowRunner& runner) {
  SmoothHorizontalRows(copy, picture, picture, W, H, k, 0, runner);
}

size_t HorizontalSmoothingReach(int W, int H) {
  const size_t luma = size_t(W) * size_t(PaddedRows(H));
  return luma + luma / 4 + size_t(W / 2) * size_t(H / 2);
}

void SmoothPictureHorizontalFrom(uint8_t* copy, const uint8_t* source, uint8_t* picture, int W, int H, int k,
                                 size_t bytes, const RowRunner& runner) {
  SmoothHorizontalRows(copy, source, picture, W, H, k, bytes, runner);
}

namespace {

struct TemporalFiltering {
  Planes ref, pic;
  uint8_t* changeMap;
  int W, H;
  PreFilterWeights w;
  const InputKernels* k;
};

// The temporal filter over one macroblock row: 16 luma rows and the 8 rows
// of each chroma plane beside them, whose weights come from those luma rows'
// change map.
void FilterMacroblockRow(uint32_t band, const void* context) {
  const TemporalFiltering& t = *static_cast<const TemporalFiltering*>(context);
  const int W = t.W;
  const int lumaRow = int(band) * 16, lumaEndRow = std::min(lumaRow + 16, t.H);
  const int chromaRow = int(band) * 8, chromaEndRow = std::min(chromaRow + 8, t.H / 2);
  const Planes& ref = t.ref;
  const Planes& pic = t.pic;
  // The temporal stage: the reference follows the picture in small steps.
  const size_t lumaFirst = size_t(lumaRow) * size_t(W), lumaEnd = size_t(lumaEndRow) * size_t(W);
  t.k->temporalLuma(lumaEnd - lumaFirst, ref.p[0] + lumaFirst, pic.p[0] + lumaFirst, t.changeMap + lumaFirst);
  const size_t chromaFirst = size_t(chromaRow) * size_t(W / 2), chromaEnd = size_t(chromaEndRow) * size_t(W / 2);
  for (int c = 1; c < 3; ++c) t.k->temporalChroma(chromaEnd - chromaFirst, ref.p[c] + chromaFirst, pic.p[c] + chromaFirst);
  // The spatial stage: each row of the new reference smoothed into the
  // picture, changed samples with the motion weight.
  uint8_t k[kMaxRow];
  auto weight = [&](int mapValue) { return uint8_t(mapValue > 9 ? t.w.motion : t.w.smoothing); };
  for (int r = lumaRow; r < lumaEndRow; ++r) {
    const uint8_t* map = t.changeMap + size_t(r) * W;
    for (int x = 0; x < W; ++x) k[x] = weight(map[x]);
    t.k->smoothRowWeighted(W, ref.p[0] + size_t(r) * W, pic.p[0] + size_t(r) * W, k);
  }
  for (int c = 1; c < 3; ++c) {
    for (int r = chromaRow; r < chromaEndRow; ++r) {
      const uint8_t* map = t.changeMap + size_t(2 * r) * W;
      for (int x = 0; x < W / 2; ++x) k[x] = weight(map[2 * x]);
      const size_t at = size_t(r) * size_t(W / 2);
      t.k->smoothRowWeighted(W / 2, ref.p[c] + at, pic.p[c] + at, k);
    }
  }
}

}  // namespace

void TemporalNoiseFilter(uint8_t* reference, uint8_t* picture, uint8_t* changeMap, int W, int H,
                         const PreFilterWeights& w, const RowRunner& runner) {
  const TemporalFiltering t{PlanesOf(reference, W, H), PlanesOf(picture, W, H), changeMap, W, H, w,
                            &ActiveInputKernels()};
  runner.Run(uint32_t((H + 15) / 16), FilterMacroblockRow, &t);
}

}  // namespace venc::input
