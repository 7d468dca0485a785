// The display conversions, shared by OrvKxDisp.dll and the file-access
// display library: the processor classes, the row kernels (one table per
// class where the classes differ in arithmetic; portable versions first,
// SSE2 versions where the processor has it) and the picture conversions
// built on them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/display.h"

namespace disp {

// ---------------------------------------------------------------------
// Processor classes. The classes differ in how two bytes are averaged:
// the MMX class rounds down ((a >> 1) + (b >> 1)), the 3DNow! and
// integer-SSE classes round up ((a + b + 1) >> 1).
enum CpuClass : int32_t { kCpuMmx = 0, kCpu3DNow = 1, kCpuIntegerSse = 2, kCpuClasses = 3 };

struct CpuClassFlags {
  int32_t integerSse;
  int32_t threeDNow;
};

// The class from the system information and the processor features
// (ORV_CPU_* bits): SSE or extended 3DNow! give integer SSE, 3DNow! alone
// gives 3DNow!, anything else MMX. Off the x86 architecture or another
// processor type than 586 only the integer-SSE flag is cleared and the
// 3DNow! flag keeps its previous value.
CpuClassFlags ClassifyProcessor(uint32_t architecture, uint32_t processorType, uint32_t features,
                                int32_t previousThreeDNow);
CpuClass ClassOf(CpuClassFlags flags);

// ---------------------------------------------------------------------
// Row kernels. One form for every row kernel: up to three luma rows (the
// row and its neighbours above and below) and three chroma rows in, one row
// out.
struct RowSources {
  const uint8_t* above;
  const uint8_t* row;
  const uint8_t* below;
  const uint8_t* chromaAbove;
  const uint8_t* chroma;
  const uint8_t* chromaBelow;
};
// width: pixels (luma bytes) of the source row; a packing kernel writes
// 2 * width bytes, a reducing kernel the bytes of its reduced row.
typedef void (*RowFn)(const RowSources& s, uint32_t width, uint8_t* out);

// YUY2 rows, Y(2m) Cb(m) Y(2m+1) Cr(m): luma byte x, then chroma byte x.
// Average: the class's average of chroma and chromaBelow. Median: the
// per-byte median of above, row and below. Smooth: the class's vertical
// low-pass (MMX: (a + 2b + c + 2) >> 2; the others: Avg(b, Avg(a, c))
// rounded up). The last four members are the same in every class.
struct Yuy2RowKernels {
  RowFn pack;               // row, chroma (Yuy2PackRow)
  RowFn packAverage;        // row, Average(chroma, chromaBelow)
  RowFn packMedian;         // Median(above, row, below), chroma
  RowFn packMedianAverage;  // Median(above, row, below), Average(chroma, chromaBelow)
  RowFn packSmooth;         // Smooth(above, row, below), chroma
  RowFn packSmoothAverage;  // Smooth(above, row, below), Average(chroma, chromaBelow)
  RowFn packLumaAverage;    // (row + below + 1) >> 1, chroma
  RowFn reduceHalf;     // W/2 pixels: luma byte 2i, chroma of source macropixel 2m
  RowFn reduceQuarter;  // W/4 pixels: luma byte 4i, chroma of source macropixel 4m
  RowFn reduceEighth;   // 4(W/32) pixels: luma byte 8i, chroma of source macropixel 8m
};

// UYVY rows, Cb(m) Y(2m) Cr(m) Y(2m+1); medians of luma (above, row,
// below) and of chroma (chromaAbove, chroma, chromaBelow).
struct UyvyRowKernels {
  RowFn pack;              // UyvyPackRow
  RowFn packLumaMedian;    // UyvyPackRowLumaMedian
  RowFn packChromaMedian;  // UyvyPackRowChromaMedian
  RowFn packBothMedian;    // UyvyPackRowBothMedian
};

// Rows of single bytes: width bytes out.
struct ByteRowKernels {
  RowFn median3;    // Median3Rows(above, row, below)
  RowFn fillBlack;  // width bytes of the YUY2 black pattern 00 80 00 80
};

// RGB rows: one luma row and its chroma row (U0 V0 U1 V1 ...) into width
// pixels; width is a multiple of 16. ditherRow (0 to 7) picks the row of the
// dither matrix and matters only to the 8-bit output.
typedef void (*RgbRowFn)(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint8_t* out,
                         uint32_t ditherRow);
struct RgbRowKernels {
  RgbRowFn rgb32;    // YuvToRgb32Row: B, G, R, 0
  RgbRowFn rgb24;    // YuvToRgb24Row: B, G, R
  RgbRowFn rgb565;   // YuvToRgb565Row
  RgbRowFn rgb555;   // YuvToRgb555Row
  RgbRowFn dither8;  // YuvToRgb8DitherRow
};

void InitYuy2RowKernels(Yuy2RowKernels* k, CpuClass cpuClass, uint32_t features);
void InitUyvyRowKernels(UyvyRowKernels* k, uint32_t features);
void InitByteRowKernels(ByteRowKernels* k, uint32_t features);
void InitRgbRowKernels(RgbRowKernels* k, uint32_t features);

// ---------------------------------------------------------------------
// Picture conversions: (source, width W, height H, destination, pitch). W
// is the rounded width; each conversion converts only the rows its kind
// names and reads nothing outside the planes of H rows (2H for the
// half-height conversions).
struct Plane {
  const uint8_t* data;
  size_t stride;  // bytes from one row to the next
};
// Luma and chroma (interleaved U and V rows of W bytes, or the U plane of
// rows of W/2 bytes), and the V plane of the planar layout.
struct Source {
  Plane luma, chroma, v;
};
// The caller's picture as it is, or only its top field (every other luma
// and chroma row: the whole picture at half height).
Source PackedSource(const DvPlanes& p, uint32_t width);
Source PackedTopField(const DvPlanes& p, uint32_t width);
// Planar: the V plane directly after a U plane of height/2 rows.
Source PlanarSource(const DvPlanes& p, uint32_t width, uint32_t height);
Source PlanarTopField(const DvPlanes& p, uint32_t width, uint32_t height);

typedef void (*ConvertFn)(const Source& s, uint32_t width, uint32_t height, uint8_t* destination, int32_t pitch);

// A conversion that draws nothing (the GPU types).
void DrawNothing(const Source& s, uint32_t width, uint32_t height, uint8_t* destination, int32_t pitch);

struct Yuy2Conversions {
  ConvertFn frame;            // Yuy2FrameConvert: rows 0 to 2(H/2) - 1
  ConvertFn medianField;      // Yuy2MedianFieldConvert: rows 0 to 4(H/4) - 1
  ConvertFn smoothField;      // Yuy2SmoothFieldConvert: rows 0 to 4(H/4) - 1
  ConvertFn halfHeightFrame;  // Yuy2HalfHeightFrameConvert: 2H source rows into rows 0 to 2(H/2) - 1
  ConvertFn halfHeightField;  // Yuy2HalfHeightFieldConvert: likewise
  ConvertFn blackSkip;        // Yuy2BlackSkipConvert: bars and picture, rows 0 to 2B + P - 1
  ConvertFn letterbox;        // Yuy2LetterboxConvert: picture rows B to B + P - 1
  ConvertFn reduceHalf;       // Yuy2ReduceHalf: 2(H/4) rows
  ConvertFn reduceQuarter;    // Yuy2ReduceQuarter: 2(H/8) rows
  ConvertFn reduceEighth;     // Yuy2ReduceEighth: 2(H/16) rows
};
void InitYuy2Conversions(Yuy2Conversions* k, CpuClass cpuClass, uint32_t features);

// Letterbox geometry of a height: bars of B = H/12 rows, a picture of
// P = 2(H/4) rows.
struct LetterboxRows {
  uint32_t bar, picture;
};
LetterboxRows LetterboxGeometry(uint32_t height);

struct UyvyConversions {
  ConvertFn frame;        // UyvyFrameConvert
  ConvertFn medianField;  // UyvyMedianFieldConvert
};
void InitUyvyConversions(UyvyConversions* k, uint32_t features);

// Planar 4:2:0 in YV12 order: luma rows pitch apart, then the V plane and
// then the U plane, their rows pitch/2 apart.
struct PlanarConversions {
  ConvertFn frameCopy;  // PlanarFrameCopy
  ConvertFn field;      // PlanarFieldConvert
};
void InitPlanarConversions(PlanarConversions* k, uint32_t features);

// The letterbox squeezes into the work planes: a plane of n rows becomes a
// top bar, three of every four rows (the fourth dropped, one of the three a
// median) and a bottom bar filling the plane; exactly n rows are written.
// Luma bars are 0, chroma bars 128.
struct Destination3 {
  uint8_t* luma;
  uint8_t* chroma;  // interleaved (LetterboxSqueeze) or the U plane
  uint8_t* v;       // LetterboxPlanes only
};
typedef void (*SqueezeFn)(const Source& s, uint32_t width, uint32_t height, const Destination3& d);
struct Squeezes {
  SqueezeFn packed;  // LetterboxSqueeze: luma and interleaved chroma
  SqueezeFn planes;  // LetterboxPlanes: luma, U and V
};
void InitSqueezes(Squeezes* k, uint32_t features);

// The conversions that fill the four YUY2 slots of an initialisation.
enum Yuy2Kind : int32_t {
  kYuy2Frame,
  kYuy2MedianField,
  kYuy2SmoothField,
  kYuy2HalfHeightFrame,
  kYuy2HalfHeightField,
  kYuy2BlackSkip,
  kYuy2Letterbox,
};
struct Yuy2SlotChoice {
  Yuy2Kind frame, field, blackSkip, letterbox;
};
// Filter types 17 and 18 (and 19 outside the integer-SSE class) smooth the
// field conversion; DownScale 3 and 5 take the half-height conversions.
Yuy2SlotChoice ChooseYuy2Slots(CpuClass cpuClass, int32_t filterType, int32_t downScale);
ConvertFn Yuy2Conversion(const Yuy2Conversions& k, Yuy2Kind kind);

// The RGB output of one picture (dvDSDispDrawRGB): width rounded up to a
// multiple of 16, rows pitch apart (flip: bottom-up), type an RgbOutputType;
// any other type draws nothing.
void DrawRgb(const RgbRowKernels& k, const DvPlanes& source, uint8_t* destination, int32_t width, int32_t height,
             int32_t pitch, int32_t flip, int32_t type);

// The 8 x 8 ordered-dither matrix of the 8-bit output (values 0 to 31).
extern const uint8_t kDitherMatrix[8][8];

}  // namespace disp
