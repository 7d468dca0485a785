// The full-size YUY2 conversions, by frame and by field, over the row
// kernels of a class.
#include <cstddef>

#include "display/convert/tables.h"
#include "win32/system.h"

namespace disp {
namespace {

inline uint8_t* OutputRow(uint8_t* destination, uint32_t row, int32_t pitch) {
  return destination + static_cast<ptrdiff_t>(row) * pitch;
}

// Every row r below 2(H/2) from luma row r and chroma row r/2; chroma rows
// are repeated, not interpolated.
void FrameConvert(const Yuy2RowKernels& k, const DvPlanes& p, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  for (uint32_t r = 0; r < h / 2 * 2; ++r) {
    const RowSources s{nullptr, p.luma + size_t(r) * w, nullptr, p.chroma + size_t(r / 2) * w, nullptr};
    k.pack(s, w, OutputRow(dst, r, pitch));
  }
}

// Groups of four rows (n = H/4 of them). Group g keeps the top-field rows
// 4g and 4g+2 and filters the rows between them (median: the odd rows;
// smooth: every row but the first and the last of the picture). Rows 4g and
// 4g+1 take chroma row 2g; rows 4g+2 and 4g+3 the average of chroma rows 2g
// and 2g+2, or, in the last group, chroma row 2n-1 as it is.
template <bool smooth>
void FieldConvert(const Yuy2RowKernels& k, const DvPlanes& p, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  const uint32_t n = h / 4;
  const uint32_t rows = 4 * n;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t g = r / 4;
    const bool last = r == rows - 1;
    const bool filtered = smooth ? (r > 0 && !last) : (r % 2 == 1 && !last);
    const uint8_t* row = p.luma + size_t(r) * w;
    RowSources s{row, row, row, nullptr, nullptr};
    if (filtered) {
      s.above = row - w;
      s.below = row + w;
    }
    bool averaged = false;
    if (r % 4 < 2) {
      s.chroma = p.chroma + size_t(2 * g) * w;
    } else if (g + 1 < n) {
      s.chroma = p.chroma + size_t(2 * g) * w;
      s.chroma2 = p.chroma + size_t(2 * g + 2) * w;
      averaged = true;
    } else {
      s.chroma = p.chroma + size_t(2 * n - 1) * w;
    }
    RowFn f;
    if (!filtered) f = averaged ? k.packAverage : k.pack;
    else if (smooth) f = averaged ? k.packSmoothAverage : k.packSmooth;
    else f = averaged ? k.packMedianAverage : k.packMedian;
    f(s, w, OutputRow(dst, r, pitch));
  }
}

template <CpuClass C, bool Sse2>
void Yuy2FrameConvert(DvPlanes* p, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  FrameConvert(Yuy2Rows(C, Sse2), *p, w, h, dst, pitch);
}
template <CpuClass C, bool Sse2>
void Yuy2MedianFieldConvert(DvPlanes* p, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  FieldConvert<false>(Yuy2Rows(C, Sse2), *p, w, h, dst, pitch);
}
template <CpuClass C, bool Sse2>
void Yuy2SmoothFieldConvert(DvPlanes* p, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  FieldConvert<true>(Yuy2Rows(C, Sse2), *p, w, h, dst, pitch);
}

template <CpuClass C, bool Sse2>
constexpr Yuy2Conversions ConversionsOf() {
  return {Yuy2FrameConvert<C, Sse2>,
          Yuy2MedianFieldConvert<C, Sse2>,
          Yuy2SmoothFieldConvert<C, Sse2>,
          DrawNothing,
          DrawNothing,
          DrawNothing,
          DrawNothing,
          DrawNothing,
          DrawNothing,
          DrawNothing};
}

template <bool Sse2>
constexpr Yuy2Conversions kConversions[kCpuClasses] = {ConversionsOf<kCpuMmx, Sse2>(), ConversionsOf<kCpu3DNow, Sse2>(),
                                                       ConversionsOf<kCpuIntegerSse, Sse2>()};

}  // namespace

void DrawNothing(DvPlanes*, uint32_t, uint32_t, uint8_t*, int32_t) {}

void InitYuy2Conversions(Yuy2Conversions* k, CpuClass cpuClass, uint32_t features) {
  *k = kConversions<false>[cpuClass];
  if (features & ORV_CPU_SSE2) *k = kConversions<true>[cpuClass];
}

Yuy2SlotChoice ChooseYuy2Slots(CpuClass cpuClass, int32_t filterType, int32_t downScale) {
  if (downScale == 3 || downScale == 5) return {kYuy2HalfHeightFrame, kYuy2HalfHeightField, kYuy2BlackSkip, kYuy2Letterbox};
  const bool smooth = filterType == DISP_FILTER_SMOOTH_A || filterType == DISP_FILTER_SMOOTH_B ||
                      (filterType == DISP_FILTER_SMOOTH_C && cpuClass != kCpuIntegerSse);
  return {kYuy2Frame, smooth ? kYuy2SmoothField : kYuy2MedianField, kYuy2BlackSkip, kYuy2Letterbox};
}

ConvertFn Yuy2Conversion(const Yuy2Conversions& k, Yuy2Kind kind) {
  switch (kind) {
    case kYuy2Frame: return k.frame;
    case kYuy2MedianField: return k.medianField;
    case kYuy2SmoothField: return k.smoothField;
    case kYuy2HalfHeightFrame: return k.halfHeightFrame;
    case kYuy2HalfHeightField: return k.halfHeightField;
    case kYuy2BlackSkip: return k.blackSkip;
    case kYuy2Letterbox: return k.letterbox;
  }
  return DrawNothing;
}

}  // namespace disp
