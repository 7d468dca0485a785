// The YUY2 conversions over the row kernels of a class: full size by frame
// and by field, half height for DownScale 3 and 5, letterbox with and
// without its bars, and the reduced sizes.
#include "display/convert/picture.h"
#include "display/convert/tables.h"
#include "win32/system.h"

namespace disp {
namespace {

// Every row r below 2(H/2) from luma row r and chroma row r/2; chroma rows
// are repeated, not interpolated.
void FrameConvert(RowFn pack, const Source& s, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  for (uint32_t r = 0; r < h / 2 * 2; ++r) {
    RowSources row{};
    row.row = LumaRow(s, r);
    row.chroma = ChromaRow(s, r / 2);
    pack(row, w, OutputRow(dst, r, pitch));
  }
}

// Groups of four rows (n = H/4 of them). Group g keeps the top-field rows
// 4g and 4g+2 and filters the rows between them (median: the odd rows;
// smooth: every row but the first and the last of the picture). Rows 4g and
// 4g+1 take chroma row 2g; rows 4g+2 and 4g+3 the average of chroma rows 2g
// and 2g+2, or, in the last group, chroma row 2n-1 as it is.
template <bool smooth>
void FieldConvert(const Yuy2RowKernels& k, const Source& s, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  const uint32_t n = h / 4;
  const uint32_t rows = 4 * n;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t g = r / 4;
    const bool last = r == rows - 1;
    const bool filtered = smooth ? (r > 0 && !last) : (r % 2 == 1 && !last);
    RowSources row{};
    row.row = LumaRow(s, r);
    if (filtered) {
      row.above = LumaRow(s, r - 1);
      row.below = LumaRow(s, r + 1);
    }
    bool averaged = false;
    if (r % 4 < 2) {
      row.chroma = ChromaRow(s, 2 * g);
    } else if (g + 1 < n) {
      row.chroma = ChromaRow(s, 2 * g);
      row.chromaBelow = ChromaRow(s, 2 * g + 2);
      averaged = true;
    } else {
      row.chroma = ChromaRow(s, 2 * n - 1);
    }
    RowFn f;
    if (!filtered) f = averaged ? k.packAverage : k.pack;
    else if (smooth) f = averaged ? k.packSmoothAverage : k.packSmooth;
    else f = averaged ? k.packMedianAverage : k.packMedian;
    f(row, w, OutputRow(dst, r, pitch));
  }
}

// DownScale 3 and 5: the source has 2H luma rows and H chroma rows; the
// output takes the top field. Frame: each row the rounded-up average of
// two top-field rows (the last row as it is); field: the top field alone.
void HalfHeightFrame(const Yuy2RowKernels& k, const Source& full, uint32_t w, uint32_t h, uint8_t* dst,
                     int32_t pitch) {
  const Source s = TopField(full);
  const uint32_t rows = h / 2 * 2;
  for (uint32_t r = 0; r < rows; ++r) {
    RowSources row{};
    row.row = LumaRow(s, r);
    row.chroma = ChromaRow(s, r / 2);
    if (r + 1 < rows) {
      row.below = LumaRow(s, r + 1);
      k.packLumaAverage(row, w, OutputRow(dst, r, pitch));
    } else {
      k.pack(row, w, OutputRow(dst, r, pitch));
    }
  }
}

// Letterbox: the top field at half height, P = 2(H/4) rows from row B on;
// with bars, B black rows above and below it.
template <bool bars>
void LetterboxConvert(const Yuy2RowKernels& k, const ByteRowKernels& bytes, const Source& s, uint32_t w, uint32_t h,
                      uint8_t* dst, int32_t pitch) {
  const LetterboxRows g = LetterboxGeometry(h);
  if (bars) {
    for (uint32_t r = 0; r < g.bar; ++r) bytes.fillBlack({}, 2 * w, OutputRow(dst, r, pitch));
    for (uint32_t r = g.bar + g.picture; r < 2 * g.bar + g.picture; ++r)
      bytes.fillBlack({}, 2 * w, OutputRow(dst, r, pitch));
  }
  FrameConvert(k.pack, TopField(s), w, g.picture, OutputRow(dst, g.bar, pitch), pitch);
}

// Reduced size by f: output row j from luma row f*j and chroma row
// f*(j/2), 2(H/2f) rows.
void Reduce(RowFn reduce, uint32_t f, const Source& s, uint32_t w, uint32_t h, uint8_t* dst, int32_t pitch) {
  const uint32_t rows = h / (2 * f) * 2;
  for (uint32_t j = 0; j < rows; ++j) {
    RowSources row{};
    row.row = LumaRow(s, f * j);
    row.chroma = ChromaRow(s, f * (j / 2));
    reduce(row, w, OutputRow(dst, j, pitch));
  }
}

template <CpuClass C, bool Sse2>
struct Members {
  static const Yuy2RowKernels& K() { return Yuy2Rows(C, Sse2); }
  static void Frame(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) { FrameConvert(K().pack, s, w, h, d, p); }
  static void Median(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) { FieldConvert<false>(K(), s, w, h, d, p); }
  static void Smooth(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) { FieldConvert<true>(K(), s, w, h, d, p); }
  static void HalfFrame(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) { HalfHeightFrame(K(), s, w, h, d, p); }
  static void HalfField(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) {
    FrameConvert(K().pack, TopField(s), w, h, d, p);
  }
  static void BlackSkip(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) {
    LetterboxConvert<true>(K(), ByteRows(Sse2), s, w, h, d, p);
  }
  static void Letterbox(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) {
    LetterboxConvert<false>(K(), ByteRows(Sse2), s, w, h, d, p);
  }
  static void Half(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) { Reduce(K().reduceHalf, 2, s, w, h, d, p); }
  static void Quarter(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) { Reduce(K().reduceQuarter, 4, s, w, h, d, p); }
  static void Eighth(const Source& s, uint32_t w, uint32_t h, uint8_t* d, int32_t p) { Reduce(K().reduceEighth, 8, s, w, h, d, p); }
  static constexpr Yuy2Conversions kTable = {Frame,     Median,    Smooth, HalfFrame, HalfField,
                                             BlackSkip, Letterbox, Half,   Quarter,   Eighth};
};

template <bool Sse2>
constexpr Yuy2Conversions kConversions[kCpuClasses] = {Members<kCpuMmx, Sse2>::kTable, Members<kCpu3DNow, Sse2>::kTable,
                                                       Members<kCpuIntegerSse, Sse2>::kTable};

}  // namespace

LetterboxRows LetterboxGeometry(uint32_t height) { return {height / 12, height / 4 * 2}; }

void InitYuy2Conversions(Yuy2Conversions* k, CpuClass cpuClass, uint32_t features) {
  *k = kConversions<false>[cpuClass];
  if (features & ORV_CPU_SSE2) *k = kConversions<true>[cpuClass];
}

Yuy2SlotChoice ChooseYuy2Slots(CpuClass cpuClass, int32_t filterType, int32_t downScale) {
  if (downScale == 3 || downScale == 5)
    return {kYuy2HalfHeightFrame, kYuy2HalfHeightField, kYuy2BlackSkip, kYuy2Letterbox};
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
