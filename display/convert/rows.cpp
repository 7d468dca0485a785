// Portable row kernels and the tables' initialisation.
#include "display/convert/pixel_ops.h"
#include "display/convert/tables.h"
#include "win32/system.h"

namespace disp {
namespace {

using namespace ops;

// Gives PackPixels the signature of a row kernel and starts it at pixel 0, so the whole row is
// done here; the SSE2 PackRow starts it at the first pixel its vectors left over.
template <class Luma, class Chroma, bool lumaFirst = true>
void PackRow(const RowSources& s, uint32_t width, uint8_t* out) {
  PackPixels<Luma, Chroma, lumaFirst>(s, 0, width, out);
}

// width counts source pixels. With f = 8 and width 60, ReducedPixels gives 60 / 32 * 4 = 4 output
// pixels, not 60 / 8 = 7.
template <uint32_t f>
void ReduceRow(const RowSources& s, uint32_t width, uint8_t* out) {
  ReducePixels(f, s, 0, ReducedPixels(f, width), out);
}

void Median3RowsC(const RowSources& s, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x) out[x] = Median3(s.above[x], s.row[x], s.below[x]);
}

// Here width counts bytes, not pixels; the sources are unused and only there to fit the kernel
// signature.
void FillBlackC(const RowSources&, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x) out[x] = BlackByte(x);
}

// The initialisers are positional, so their order is tied to the fields of Yuy2RowKernels. Only
// the two template arguments differ between CPU classes.
template <class ChromaAverage, class LumaSmooth>
constexpr Yuy2RowKernels ClassRows() {
  return {PackRow<LumaRow, ChromaRow>,       PackRow<LumaRow, ChromaAverage>,   PackRow<LumaMedian, ChromaRow>,
          PackRow<LumaMedian, ChromaAverage>, PackRow<LumaSmooth, ChromaRow>,   PackRow<LumaSmooth, ChromaAverage>,
          PackRow<LumaAverageUp, ChromaRow>,  ReduceRow<2>,                     ReduceRow<4>,
          ReduceRow<8>};
}

template <class Store>
void RgbRow(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint8_t* out, uint32_t) {
  // Two neighbouring pixels share a U, V pair: pixels 4 and 5 both read chroma[4] and chroma[5].
  // The width must therefore be even; DrawRgb passes multiples of 16.
  for (uint32_t x = 0; x < width; ++x)
    Store::Put(out, x, YuvToRgb(luma[x], chroma[x & ~1u], chroma[x | 1u]));
}
struct Store32 {
  static void Put(uint8_t* out, uint32_t x, Rgb c) {
    out[4 * x] = c.b, out[4 * x + 1] = c.g, out[4 * x + 2] = c.r, out[4 * x + 3] = 0;
  }
};
struct Store24 {
  static void Put(uint8_t* out, uint32_t x, Rgb c) { out[3 * x] = c.b, out[3 * x + 1] = c.g, out[3 * x + 2] = c.r; }
};
struct Store565 {
  static void Put(uint8_t* out, uint32_t x, Rgb c) {
    // Splitting the word by shifts stores its low byte first whatever the host's byte order.
    const uint16_t w = Pack565(c);
    out[2 * x] = uint8_t(w), out[2 * x + 1] = uint8_t(w >> 8);
  }
};
struct Store555 {
  static void Put(uint8_t* out, uint32_t x, Rgb c) {
    const uint16_t w = Pack555(c);
    out[2 * x] = uint8_t(w), out[2 * x + 1] = uint8_t(w >> 8);
  }
};

void Dither8Row(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint8_t* out, uint32_t ditherRow) {
  const uint8_t* d = kDitherMatrix[ditherRow & 7];
  for (uint32_t x = 0; x < width; ++x) out[x] = DitherIndex(luma[x], chroma[x & ~1u], chroma[x | 1u], d[x & 7]);
}

}  // namespace

// DitherIndex expects values of 0 to 31. The SSE2 kernel reads this table too, loading the 8 bytes
// of a row at once.
const uint8_t kDitherMatrix[8][8] = {
    {21, 4, 17, 0, 20, 5, 16, 1},     {13, 28, 9, 24, 12, 29, 8, 25}, {19, 2, 23, 6, 18, 3, 22, 7},
    {11, 26, 15, 30, 10, 27, 14, 31}, {20, 5, 16, 1, 21, 4, 17, 0},   {12, 29, 8, 25, 13, 28, 9, 24},
    {18, 3, 22, 7, 19, 2, 23, 6},     {10, 27, 14, 31, 11, 26, 15, 30}};

// Indexed by CpuClass. The classes round differently: averaging 1 and 1 gives 0 with
// ChromaAverageDown but 1 with ChromaAverageUp.
const Yuy2RowKernels kYuy2RowsPortable[kCpuClasses] = {
    ClassRows<ChromaAverageDown, LumaSmoothMmx>(),  // MMX
    ClassRows<ChromaAverageUp, LumaSmoothUp>(),     // 3DNow!
    ClassRows<ChromaAverageUp, LumaSmoothUp>(),     // integer SSE
};
const UyvyRowKernels kUyvyRowsPortable = {PackRow<LumaRow, ChromaRow, false>, PackRow<LumaMedian, ChromaRow, false>,
                                          PackRow<LumaRow, ChromaMedian, false>, PackRow<LumaMedian, ChromaMedian, false>};
const ByteRowKernels kByteRowsPortable = {Median3RowsC, FillBlackC};
const RgbRowKernels kRgbRowsPortable = {RgbRow<Store32>, RgbRow<Store24>, RgbRow<Store565>, RgbRow<Store555>,
                                        Dither8Row};

// cpuClass is used as an index without a check, so it must be below kCpuClasses.
void InitYuy2RowKernels(Yuy2RowKernels* k, CpuClass cpuClass, uint32_t features) {
  *k = kYuy2RowsPortable[cpuClass];
  // The SSE2 table is indexed by the same class, so the choice of instruction set leaves the
  // rounding of that class unchanged.
  if (features & ORV_CPU_SSE2) *k = kYuy2RowsSse2[cpuClass];
}

void InitUyvyRowKernels(UyvyRowKernels* k, uint32_t features) {
  *k = kUyvyRowsPortable;
  if (features & ORV_CPU_SSE2) *k = kUyvyRowsSse2;
}

void InitByteRowKernels(ByteRowKernels* k, uint32_t features) {
  *k = kByteRowsPortable;
  if (features & ORV_CPU_SSE2) *k = kByteRowsSse2;
}

void InitRgbRowKernels(RgbRowKernels* k, uint32_t features) {
  *k = kRgbRowsPortable;
  if (features & ORV_CPU_SSE2) *k = kRgbRowsSse2;
}

}  // namespace disp
