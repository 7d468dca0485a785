// Picture resizing: separable, run-based, integer. See resize.h.
#include "input/resize.h"

#include <algorithm>
#include <cstring>

#include "input/convert.h"

namespace venc::input {

namespace {

// Weights of enlarging runs of 1 to 22 samples, about 64 / n.
constexpr int kInterpolationWeights[kMaxEnlargement] = {64, 32, 21, 16, 13, 11, 9, 8, 7, 6, 6,
                                                        5,  5,  4,  4,  4,  4,  3, 3, 3, 3, 3};

// Module scratch: runs of one axis, and two rows. Used by one call at a
// time, on the encoder's worker thread.
int g_runsX[kMaxResizeSide], g_startsX[kMaxResizeSide];
int g_runsY[kMaxResizeSide], g_startsY[kMaxResizeSide];
uint8_t g_rowA[kMaxResizeSide], g_rowB[kMaxResizeSide];
uint16_t g_columns[kMaxResizeSide + 8];

// One 4:2:0 picture: its Y pointer and its size (the layout follows).
struct Picture {
  uint8_t* y;
  int width, height;
};

// One plane of a picture.
struct Plane {
  uint8_t* p;
  int stride, width, height;
};

// The three planes of a picture of w x h; chroma sizes halved, rounded down.
void PlanesOf(const Picture& pic, Plane out[3]) {
  const int stride = LumaStride(pic.width);
  const size_t luma = size_t(stride) * size_t(PaddedRows(pic.height));
  out[0] = {pic.y, stride, pic.width, pic.height};
  out[1] = {pic.y + luma, stride / 2, pic.width / 2, pic.height / 2};
  out[2] = {pic.y + luma + luma / 4, stride / 2, pic.width / 2, pic.height / 2};
}

uint8_t Clamp255(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Output k of an enlarging run of n from p towards next.
uint8_t Interpolate(int p, int next, int k, int weight) {
  return Clamp255(p + (((next - p) * k * weight) >> 6));
}

// The fixed-point accumulator of one axis: q and step from the luma sizes.
struct Accumulator {
  int q;
  uint32_t step;
  Accumulator(int sLuma, int dLuma) {
    const int large = std::max(sLuma, dLuma), small = std::min(sLuma, dLuma);
    q = large / small;
    const int rem = large % small;
    step = rem ? uint32_t(small) * 128u / uint32_t(rem) : 0u;
  }
};

// A row enlarged horizontally: runs of g_runsX; the last source sample
// interpolates towards the sample two places to its left.
void EnlargeRow(const uint8_t* s, uint8_t* d, int S) {
  int o = 0;
  for (int i = 0; i < S; ++i) {
    const int n = g_runsX[i];
    if (n <= 0) continue;
    const int next = i + 1 < S ? s[i + 1] : s[std::max(0, S - 3)];
    const int weight = InterpolationWeight(n);
    d[o] = s[i];
    for (int k = 1; k < n; ++k) d[o + k] = Interpolate(s[i], next, k, weight);
    o += n;
  }
}

// A row reduced horizontally from already vertically combined samples
// g_columns[0..S-1]: runs of g_runsX / g_startsX.
void ReduceRow(int S, int D, uint8_t* d) {
  // Lanes past the row repeat its last sample: reads stay inside the plane.
  for (int i = S; i < S + 8; ++i) g_columns[i] = g_columns[S - 1];
  for (int x = 0; x < D; ++x) d[x] = uint8_t(ReduceRun(g_columns + g_startsX[x], g_runsX[x]));
}

// Mirrors the rows below the last written row `last` up to row D - 1:
// row last + k is a copy of row last - k.
void MirrorTail(const Plane& d, int last) {
  for (int r = last + 1; r < d.height; ++r) {
    const int from = std::max(0, 2 * last - r);
    std::memmove(d.p + size_t(r) * d.stride, d.p + size_t(from) * d.stride, size_t(d.width));
  }
}

// Writes the output rows of one vertical enlargement from source rows that
// `row(i)` delivers (each already at the output width): gap runs of
// g_runsY, the tail mirrored.
template <typename RowFn>
void EnlargeColumns(const Plane& d, int S, RowFn row) {
  int o = 0;
  const uint8_t* prev = row(0, g_rowA);
  for (int i = 0; i + 1 < S && o < d.height; ++i) {
    uint8_t* scratch = prev == g_rowA ? g_rowB : g_rowA;
    const uint8_t* next = row(i + 1, scratch);
    const int n = g_runsY[i];
    const int weight = InterpolationWeight(n);
    std::memmove(d.p + size_t(o) * d.stride, prev, size_t(d.width));
    for (int k = 1; k < n && o + k < d.height; ++k) {
      uint8_t* out = d.p + size_t(o + k) * d.stride;
      for (int x = 0; x < d.width; ++x) out[x] = Interpolate(prev[x], next[x], k, weight);
    }
    o += n;
    prev = next;
  }
  if (o >= d.height) return;
  std::memmove(d.p + size_t(o) * d.stride, prev, size_t(d.width));
  MirrorTail(d, o);
}

// Runs of one axis from its accumulator (see resize.h).
void EnlargingRunsFrom(const Accumulator& a, int S, int D, int* runs) {
  uint32_t acc = a.step;
  int used = 0;
  for (int i = 0; i + 1 < S; ++i) {
    int n = a.q;
    if (acc < 128 && a.step != 0) {
      n = a.q + 1;
      acc += a.step;
    }
    acc -= 128;
    n = std::min(n, D - used);
    runs[i] = n;
    used += n;
  }
  runs[S - 1] = D - used;
}

void ReducingRunsFrom(const Accumulator& a, int S, int D, int* runs, int* starts) {
  uint32_t acc = a.step;
  int at = 0;
  for (int o = 0; o < D; ++o) {
    int n = a.q;
    if (o + 1 < D) {
      acc -= 128;
      if (acc < 128 && a.step != 0) {
        n = a.q + 1;
        acc += a.step;
      }
    } else {
      n = S - at;  // the last output sample takes the rest
    }
    // Runs stay inside the axis and take at least one sample.
    const int start = std::min(at, S - 1);
    starts[o] = start;
    runs[o] = std::clamp(n, 1, S - start);
    at += n;
  }
}

// The plane workers.
void PlaneHorizontalUp(const Plane& s, const Plane& d, const Accumulator& a) {
  EnlargingRunsFrom(a, s.width, d.width, g_runsX);
  for (int r = 0; r < s.height; ++r)
    EnlargeRow(s.p + size_t(r) * s.stride, d.p + size_t(r) * d.stride, s.width);
}

void PlaneHorizontalDown(const Plane& s, const Plane& d, const Accumulator& a) {
  ReducingRunsFrom(a, s.width, d.width, g_runsX, g_startsX);
  for (int r = 0; r < s.height; ++r) {
    const uint8_t* row = s.p + size_t(r) * s.stride;
    for (int x = 0; x < s.width; ++x) g_columns[x] = row[x];
    ReduceRow(s.width, d.width, d.p + size_t(r) * d.stride);
  }
}

void PlaneVerticalUp(const Plane& s, const Plane& d, const Accumulator& a) {
  EnlargingRunsFrom(a, s.height, d.height, g_runsY);
  EnlargeColumns(d, s.height, [&](int i, uint8_t*) -> const uint8_t* {
    return s.p + size_t(i) * s.stride;
  });
}

// Averages source rows start .. start + n - 1 into g_columns: the first
// row, then each further row halved in, so later rows weigh more.
void AverageRows(const Plane& s, int start, int n) {
  const uint8_t* row = s.p + size_t(start) * s.stride;
  for (int x = 0; x < s.width; ++x) g_columns[x] = row[x];
  for (int k = 1; k < n; ++k) {
    row = s.p + size_t(start + k) * s.stride;
    for (int x = 0; x < s.width; ++x) g_columns[x] = uint16_t((g_columns[x] + row[x]) >> 1);
  }
}

void PlaneVerticalDown(const Plane& s, const Plane& d, const Accumulator& a) {
  ReducingRunsFrom(a, s.height, d.height, g_runsY, g_startsY);
  for (int r = 0; r < d.height; ++r) {
    AverageRows(s, g_startsY[r], g_runsY[r]);
    uint8_t* out = d.p + size_t(r) * d.stride;
    for (int x = 0; x < d.width; ++x) out[x] = uint8_t(g_columns[x]);
  }
}

void PlaneBothUp(const Plane& s, const Plane& d, const Accumulator& ax, const Accumulator& ay) {
  EnlargingRunsFrom(ax, s.width, d.width, g_runsX);
  EnlargingRunsFrom(ay, s.height, d.height, g_runsY);
  EnlargeColumns(d, s.height, [&](int i, uint8_t* scratch) -> const uint8_t* {
    EnlargeRow(s.p + size_t(i) * s.stride, scratch, s.width);
    return scratch;
  });
}

void PlaneBothDown(const Plane& s, const Plane& d, const Accumulator& ax, const Accumulator& ay) {
  ReducingRunsFrom(ax, s.width, d.width, g_runsX, g_startsX);
  ReducingRunsFrom(ay, s.height, d.height, g_runsY, g_startsY);
  for (int r = 0; r < d.height; ++r) {
    AverageRows(s, g_startsY[r], g_runsY[r]);
    ReduceRow(s.width, d.width, d.p + size_t(r) * d.stride);
  }
}

// Runs one plane worker over Y, Cb and Cr. Accumulators come from the luma
// sizes; the chroma planes take the halved sizes.
template <typename Worker>
void EachPlane(const Picture& src, const Picture& dst, Worker worker) {
  Plane s[3], d[3];
  PlanesOf(src, s);
  PlanesOf(dst, d);
  for (int i = 0; i < 3; ++i) {
    if (s[i].width < 1 || s[i].height < 1 || d[i].width < 1 || d[i].height < 1) continue;
    worker(s[i], d[i]);
  }
}

}  // namespace

int InterpolationWeight(int n) {
  if (n < 1) return 64;
  if (n <= kMaxEnlargement) return kInterpolationWeights[n - 1];
  return 64 / n;  // beyond the table: never past 64 within the run
}

int ReduceRun(const uint16_t* a, int n) {
  if (n <= 1) return a[0];
  if (n > 5) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) sum += a[i];
    return int(sum / uint32_t(n));
  }
  int m[5] = {a[0], a[1], a[2], a[3], 0};
  int t[4] = {a[4], a[5], a[6], a[7]};
  for (int c = n; c > 4; --c) {
    for (int i = 0; i < 4; ++i) m[i] = (m[i] + t[i]) >> 1;
    t[0] = t[1];
    t[1] = t[2];
    t[2] = t[3];
    t[3] = 0;
  }
  for (int round = 1; round < std::min(n, 4); ++round)
    for (int i = 0; i < 4; ++i) m[i] = (m[i] + m[i + 1]) >> 1;
  return m[0];
}

void EnlargingRuns(int sLuma, int dLuma, int S, int D, int* runs) {
  EnlargingRunsFrom(Accumulator(sLuma, dLuma), S, D, runs);
}

void ReducingRuns(int sLuma, int dLuma, int S, int D, int* runs, int* starts) {
  ReducingRunsFrom(Accumulator(sLuma, dLuma), S, D, runs, starts);
}

void ScaleHorizontalUp(const uint8_t* src, uint8_t* dst, int w, int h, int W) {
  const Accumulator a(w, W);
  EachPlane({const_cast<uint8_t*>(src), w, h}, {dst, W, h},
            [&](const Plane& s, const Plane& d) { PlaneHorizontalUp(s, d, a); });
}

void ScaleHorizontalDown(const uint8_t* src, uint8_t* dst, int w, int h, int W) {
  const Accumulator a(w, W);
  EachPlane({const_cast<uint8_t*>(src), w, h}, {dst, W, h},
            [&](const Plane& s, const Plane& d) { PlaneHorizontalDown(s, d, a); });
}

void ScaleVerticalUp(const uint8_t* src, uint8_t* dst, int w, int h, int H) {
  const Accumulator a(h, H);
  EachPlane({const_cast<uint8_t*>(src), w, h}, {dst, w, H},
            [&](const Plane& s, const Plane& d) { PlaneVerticalUp(s, d, a); });
}

void ScaleVerticalDown(const uint8_t* src, uint8_t* dst, int w, int h, int H) {
  const Accumulator a(h, H);
  EachPlane({const_cast<uint8_t*>(src), w, h}, {dst, w, H},
            [&](const Plane& s, const Plane& d) { PlaneVerticalDown(s, d, a); });
}

void ScaleBothUp(const uint8_t* src, uint8_t* dst, int w, int h, int W, int H) {
  const Accumulator ax(w, W), ay(h, H);
  EachPlane({const_cast<uint8_t*>(src), w, h}, {dst, W, H},
            [&](const Plane& s, const Plane& d) { PlaneBothUp(s, d, ax, ay); });
}

void ScaleBothDown(const uint8_t* src, uint8_t* dst, int w, int h, int W, int H) {
  const Accumulator ax(w, W), ay(h, H);
  EachPlane({const_cast<uint8_t*>(src), w, h}, {dst, W, H},
            [&](const Plane& s, const Plane& d) { PlaneBothDown(s, d, ax, ay); });
}

void Widen320To352(const uint8_t* src, uint8_t* dst) {
  Plane s[3], d[3];
  PlanesOf({const_cast<uint8_t*>(src), 320, 240}, s);
  PlanesOf({dst, 352, 240}, d);
  for (int i = 0; i < 3; ++i) {
    const int groups = s[i].width / 10;
    for (int r = 0; r < s[i].height; ++r) {
      const uint8_t* in = s[i].p + size_t(r) * s[i].stride;
      uint8_t* out = d[i].p + size_t(r) * d[i].stride;
      for (int g = 0; g < groups; ++g) {
        std::memcpy(out + 11 * g, in + 10 * g, 10);
        const int right = g + 1 < groups ? in[10 * g + 10] : in[10 * g + 7];
        out[11 * g + 10] = uint8_t((in[10 * g + 9] + right) >> 1);
      }
    }
  }
}

bool ResizeSupported(int w, int h, int W, int H) {
  auto side = [](int v) { return v >= 1 && v <= kMaxResizeSide; };
  if (!side(w) || !side(h) || !side(W) || !side(H)) return false;
  return W <= kMaxEnlargement * w && H <= kMaxEnlargement * h;
}

void ResizePicture(uint8_t* src, uint8_t* dst, int w, int h, int W, int H) {
  if (!ResizeSupported(w, h, W, H)) return;
  if (w == 320 && h == 240 && W == 352 && H == 240) {
    Widen320To352(src, dst);
  } else if (h == H) {
    if (w < W) ScaleHorizontalUp(src, dst, w, h, W);
    else if (w > W) ScaleHorizontalDown(src, dst, w, h, W);
  } else if (w == W) {
    if (h < H) ScaleVerticalUp(src, dst, w, h, H);
    else ScaleVerticalDown(src, dst, w, h, H);
  } else if (w < W && h < H) {
    ScaleBothUp(src, dst, w, h, W, H);
  } else if (w > W && h > H) {
    ScaleBothDown(src, dst, w, h, W, H);
  } else if (w < W) {
    // Fewer rows, more columns: reduce the rows in place, then widen.
    ScaleVerticalDown(src, src, w, h, H);
    ScaleHorizontalUp(src, dst, w, H, W);
  } else {
    // Fewer columns, more rows: narrow in place, then add the rows.
    ScaleHorizontalDown(src, src, w, h, W);
    ScaleVerticalUp(src, dst, W, h, H);
  }
}

}  // namespace venc::input
