// The display conversions' kernel families for the kernel-check harness:
// the row kernels (YUY2 rows of each processor class, UYVY rows, byte rows,
// RGB rows) and the picture conversions built on them (YUY2 of each class,
// UYVY, planar, the letterbox squeezes), on random and extreme contents
// (the whole range, pairs 254/255, near black) at many widths and heights.
#include "display/tests/kernel_cases.h"

#include <string>

#include "display/convert/convert.h"
#include "win32/system.h"

namespace disptest {

using namespace orv::test::kernels;
using namespace disp;

namespace {

struct Range {
  uint8_t low, high;
};
constexpr Range kRanges[] = {{0, 255}, {254, 255}, {0, 2}};
// The first choice of each list is the one the benchmarks time.
constexpr uint32_t kRowWidths[] = {720, 8, 16, 24, 32, 40, 48, 64, 136, 352, 1920};

// Contents of one trial: a fill and a range for every plane, and where the
// planes lie (aligned, misaligned, or against an unreadable page).
struct Contents {
  Fill fill;
  Range range;
  Place place;
};
Contents ChooseContents(Trial& t) {
  return {t.Each(kFills), t.Each(kRanges), t.Each({Place::At(0), Place::At(7), Place::Fenced()})};
}
uint8_t* Bytes(Trial& t, const char* name, size_t count, const Contents& c) {
  return t.Buffer<uint8_t>(name, count, c.fill, c.range.low, c.range.high, c.place);
}

// ---- Row kernels --------------------------------------------------------------

RowSources Rows(Trial& t, uint32_t width) {
  const Contents c = ChooseContents(t);
  return {Bytes(t, "above", width, c),       Bytes(t, "row", width, c),    Bytes(t, "below", width, c),
          Bytes(t, "chromaAbove", width, c), Bytes(t, "chroma", width, c), Bytes(t, "chromaBelow", width, c)};
}

size_t Packed(uint32_t w) { return 2 * size_t(w); }
size_t Bytewise(uint32_t w) { return w; }
size_t Half(uint32_t w) { return 2 * size_t(w / 2); }
size_t Quarter(uint32_t w) { return 2 * size_t(w / 4); }
size_t Eighth(uint32_t w) { return 2 * size_t(w / 32 * 4); }

template <typename Table>
void AddRow(Family<Table>& f, const char* name, RowFn& slot, size_t (*outBytes)(uint32_t)) {
  f.Add(name, slot, [outBytes](Trial& t, RowFn fn) {
     const uint32_t width = t.Each(kRowWidths);
     const RowSources s = Rows(t, width);
     uint8_t* out = t.Output<uint8_t>("out", outBytes(width));
     t.Call([&] { fn(s, width, out); });
   }).Simd(ORV_CPU_SSE2);
}

template <CpuClass C>
void InitYuy2RowsOf(Yuy2RowKernels* k, uint32_t features) {
  InitYuy2RowKernels(k, C, features);
}

KernelFamily Yuy2RowFamily(const char* name, void (*init)(Yuy2RowKernels*, uint32_t)) {
  Family<Yuy2RowKernels> f(name, init);
  AddRow(f, "pack", f.table.pack, Packed);
  AddRow(f, "packAverage", f.table.packAverage, Packed);
  AddRow(f, "packMedian", f.table.packMedian, Packed);
  AddRow(f, "packMedianAverage", f.table.packMedianAverage, Packed);
  AddRow(f, "packSmooth", f.table.packSmooth, Packed);
  AddRow(f, "packSmoothAverage", f.table.packSmoothAverage, Packed);
  AddRow(f, "packLumaAverage", f.table.packLumaAverage, Packed);
  AddRow(f, "reduceHalf", f.table.reduceHalf, Half);
  AddRow(f, "reduceQuarter", f.table.reduceQuarter, Quarter);
  AddRow(f, "reduceEighth", f.table.reduceEighth, Eighth);
  return f;
}

KernelFamily UyvyRowFamily() {
  Family<UyvyRowKernels> f("display uyvy rows", InitUyvyRowKernels);
  AddRow(f, "pack", f.table.pack, Packed);
  AddRow(f, "packLumaMedian", f.table.packLumaMedian, Packed);
  AddRow(f, "packChromaMedian", f.table.packChromaMedian, Packed);
  AddRow(f, "packBothMedian", f.table.packBothMedian, Packed);
  return f;
}

KernelFamily ByteRowFamily() {
  Family<ByteRowKernels> f("display byte rows", InitByteRowKernels);
  AddRow(f, "median3", f.table.median3, Bytewise);
  AddRow(f, "fillBlack", f.table.fillBlack, Bytewise);
  return f;
}

KernelFamily RgbRowFamily() {
  Family<RgbRowKernels> f("display rgb rows", InitRgbRowKernels);
  struct Slot {
    const char* name;
    RgbRowFn& fn;
    size_t bytesPerPixel;
  };
  const Slot slots[] = {{"rgb32", f.table.rgb32, 4},
                        {"rgb24", f.table.rgb24, 3},
                        {"rgb565", f.table.rgb565, 2},
                        {"rgb555", f.table.rgb555, 2},
                        {"dither8", f.table.dither8, 1}};
  for (const Slot& s : slots) {
    const size_t bytes = s.bytesPerPixel;
    f.Add(s.name, s.fn, [bytes](Trial& t, RgbRowFn fn) {
       const uint32_t width = t.Each({720u, 16u, 32u, 112u, 1920u});
       const Contents c = ChooseContents(t);
       const uint8_t* luma = Bytes(t, "luma", width, c);
       const uint8_t* chroma = Bytes(t, "chroma", width, c);
       const uint32_t ditherRow = bytes == 1 ? uint32_t(t.Each(8)) : 0;
       uint8_t* out = t.Output<uint8_t>("out", width * bytes);
       t.Call([&] { fn(luma, chroma, width, out, ditherRow); });
     }).Simd(ORV_CPU_SSE2);
  }
  return f;
}

// ---- Picture conversions ------------------------------------------------------

constexpr uint32_t kPictureWidths[] = {720, 16, 48};
constexpr uint32_t kHeights[] = {480, 1, 2, 3, 4, 7, 8, 12, 15, 18, 33, 498};

enum class Layout { kPacked, kPlanar };

// A picture of w x rows in the given layout (planar: the V plane w * rows / 4
// bytes after the U plane), as the conversion of height h reads it.
struct Picture {
  Source source;
  uint32_t w, h;
};
Picture MakePicture(Trial& t, Layout layout, uint32_t rowsPerHeight) {
  const uint32_t w = t.Each(kPictureWidths);
  const uint32_t h = t.Each(kHeights);
  const uint32_t rows = rowsPerHeight * h;
  // The row kernels meet the extreme contents; a picture checks which rows
  // are read and written.
  const Contents c{Fill::kRandom, kRanges[0], t.Each({Place::At(0), Place::Fenced()})};
  uint8_t* luma = Bytes(t, "luma", size_t(w) * rows, c);
  const size_t chroma = layout == Layout::kPacked ? size_t(w) * (rows / 2)
                                                  : size_t(w) * rows / 4 + size_t(w / 2) * (rows / 2);
  const DvPlanes planes{luma, Bytes(t, "chroma", chroma, c)};
  if (layout == Layout::kPacked) return {PackedSource(planes, w), w, h};
  return {rowsPerHeight == 2 ? PlanarTopField(planes, w, h) : PlanarSource(planes, w, h), w, h};
}

// A case for a conversion slot: packed rows of 2w bytes (planar: the YV12
// planes) at a pitch with or without pad bytes.
template <typename Table>
void AddConversion(Family<Table>& f, const char* name, ConvertFn& slot, Layout layout, uint32_t rowsPerHeight,
                   bool simd = true) {
  f.Add(name, slot, [layout, rowsPerHeight](Trial& t, ConvertFn fn) {
    const Picture p = MakePicture(t, layout, rowsPerHeight);
    const uint32_t rowBytes = layout == Layout::kPacked ? 2 * p.w : p.w;
    const int32_t pitch = int32_t(rowBytes + t.Each({0u, 40u}));
    const size_t size = layout == Layout::kPacked ? size_t(pitch) * p.h
                                                  : size_t(pitch) * p.h + 2 * size_t(pitch / 2) * (p.h / 2);
    uint8_t* dst = t.Output<uint8_t>("dst", size);
    t.Call([&] { fn(p.source, p.w, p.h, dst, pitch); });
  });
  if (simd) f.Simd(ORV_CPU_SSE2);
}

template <CpuClass C>
void InitYuy2ConversionsOf(Yuy2Conversions* k, uint32_t features) {
  InitYuy2Conversions(k, C, features);
}

KernelFamily Yuy2ConversionFamily(const char* name, void (*init)(Yuy2Conversions*, uint32_t)) {
  Family<Yuy2Conversions> f(name, init);
  AddConversion(f, "frame", f.table.frame, Layout::kPacked, 1);
  AddConversion(f, "medianField", f.table.medianField, Layout::kPacked, 1);
  AddConversion(f, "smoothField", f.table.smoothField, Layout::kPacked, 1);
  AddConversion(f, "halfHeightFrame", f.table.halfHeightFrame, Layout::kPacked, 2);
  AddConversion(f, "halfHeightField", f.table.halfHeightField, Layout::kPacked, 2);
  AddConversion(f, "blackSkip", f.table.blackSkip, Layout::kPacked, 1);
  AddConversion(f, "letterbox", f.table.letterbox, Layout::kPacked, 1);
  AddConversion(f, "reduceHalf", f.table.reduceHalf, Layout::kPacked, 1);
  AddConversion(f, "reduceQuarter", f.table.reduceQuarter, Layout::kPacked, 1);
  AddConversion(f, "reduceEighth", f.table.reduceEighth, Layout::kPacked, 1);
  return f;
}

KernelFamily UyvyConversionFamily() {
  Family<UyvyConversions> f("display uyvy", InitUyvyConversions);
  AddConversion(f, "frame", f.table.frame, Layout::kPacked, 1);
  AddConversion(f, "medianField", f.table.medianField, Layout::kPacked, 1);
  return f;
}

KernelFamily PlanarConversionFamily() {
  Family<PlanarConversions> f("display planar", InitPlanarConversions);
  AddConversion(f, "frameCopy", f.table.frameCopy, Layout::kPlanar, 1, false);  // a copy, the same everywhere
  AddConversion(f, "field", f.table.field, Layout::kPlanar, 1);
  return f;
}

// The squeezes into work planes of w x h and w x h / 2 bytes, from a
// picture of h rows or the top field of 2h rows.
KernelFamily SqueezeFamily() {
  Family<Squeezes> f("display letterbox squeezes", InitSqueezes);
  struct Slot {
    const char* name;
    SqueezeFn& fn;
    Layout layout;
  };
  const Slot slots[] = {{"packed", f.table.packed, Layout::kPacked}, {"planes", f.table.planes, Layout::kPlanar}};
  for (const Slot& s : slots) {
    const Layout layout = s.layout;
    f.Add(s.name, s.fn, [layout](Trial& t, SqueezeFn fn) {
       const uint32_t rowsPerHeight = uint32_t(t.Each({1, 2}));
       const Picture p = MakePicture(t, layout, rowsPerHeight);
       const Source source = layout == Layout::kPacked && rowsPerHeight == 2 ? Source{{p.source.luma.data, 2 * p.w},
                                                                                       {p.source.chroma.data, 2 * p.w},
                                                                                       {nullptr, 0}}
                                                                              : p.source;
       uint8_t* luma = t.Output<uint8_t>("workLuma", size_t(p.w) * p.h);
       uint8_t* chroma = t.Output<uint8_t>("workChroma", size_t(p.w) * p.h / 2);
       const Destination3 d{luma, chroma, layout == Layout::kPlanar ? chroma + size_t(p.w) * p.h / 4 : nullptr};
       t.Call([&] { fn(source, p.w, p.h, d); });
     }).Simd(ORV_CPU_SSE2);
  }
  return f;
}

}  // namespace

std::vector<KernelFamily> DisplayKernelFamilies() {
  return {Yuy2RowFamily("display yuy2 rows mmx", InitYuy2RowsOf<kCpuMmx>),
          Yuy2RowFamily("display yuy2 rows 3dnow", InitYuy2RowsOf<kCpu3DNow>),
          Yuy2RowFamily("display yuy2 rows integer sse", InitYuy2RowsOf<kCpuIntegerSse>),
          UyvyRowFamily(),
          ByteRowFamily(),
          RgbRowFamily(),
          Yuy2ConversionFamily("display yuy2 mmx", InitYuy2ConversionsOf<kCpuMmx>),
          Yuy2ConversionFamily("display yuy2 3dnow", InitYuy2ConversionsOf<kCpu3DNow>),
          Yuy2ConversionFamily("display yuy2 integer sse", InitYuy2ConversionsOf<kCpuIntegerSse>),
          UyvyConversionFamily(),
          PlanarConversionFamily(),
          SqueezeFamily()};
}

}  // namespace disptest
