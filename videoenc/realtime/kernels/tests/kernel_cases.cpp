// The real-time encoder's kernel families for the kernel-check harness:
// every member at its group's width, the AtWidth members at 352, 704 and
// other widths, on random and extreme inputs.
#include "realtime/kernels/tests/kernel_cases.h"

#include <cstring>

#include "realtime/kernels/quantise.h"
#include "realtime/motion/motion_search.h"
#include "win32/system.h"

namespace rtvenctest {

using namespace rtvenc;
using namespace orv::test::kernels;

// Indexed by group number, so the order has to follow the group constants; the names end up in the
// registered member names and in the tests' failure messages.
const char* const kGroupNames[kGroupCount] = {"320", "288", "480", "640", "720"};
const char* const kPlaneNames[kPlaneCount] = {"Y", "Cb", "Cr"};
const char* const kFetchKindNames[kFetchKindCount] = {"Intra", "Diff", "DiffShift"};
const char* const kIdctClassNames[kIdctClassCount] = {"Full", "Four", "Single"};

// The arrays are indexed by the enumerators and must keep their order. Index 0 of the walks and
// filters adds nothing, so a name runs from plain ConvertYuy2 to ConvertYuy2LineDoubleFilter4.
std::string ConverterName(PackedFormat f, ConvertWalk w, LumaSmoothing s) {
  static const char* const formats[] = {"Yuy2", "Uyvy", "Y41p"};
  static const char* const walks[] = {"", "LineDouble", "Halve"};
  static const char* const filters[] = {"", "Filter4", "Filter6"};
  return std::string("Convert") + formats[f] + walks[w] + filters[s];
}

namespace {

// Widths the AtWidth members are tried at.
constexpr int kOtherWidths[] = {352, 704, 288, 544};

// Picture bytes: random, black and white at random, all black, all white.
uint8_t* Samples(Trial& t, const char* name, size_t count, Place place = {}) {
  // The two mixed fills matter as much as the flat ones: kEither puts 0 beside 255, which gives
  // the largest steps between neighbouring samples.
  return t.Buffer<uint8_t>(name, count, t.Each({Fill::kRandom, Fill::kEither, Fill::kLow, Fill::kHigh}), 0, 255,
                           place);
}

// ---- Fetch ----------------------------------------------------------------------

// Source: 16 luma lines (8 chroma lines) of the picture width; reference:
// the displaced block at every alignment, with the 8 bytes a DiffShift
// kernel may read past it on each line.
template <typename Call>
void FetchCase(Trial& t, Plane plane, FetchKind kind, int width, Call call) {
  const bool luma = plane == kPlaneY;
  // Source chroma is interleaved Cb,Cr pairs, so its 8 lines are as wide as luma lines, while the
  // reference chroma is one component of half that width.
  const uint8_t* src = Samples(t, "source", size_t(width) * (luma ? 16 : 8));
  const int refStride = luma ? width : width / 2;
  const uint8_t* ref = nullptr;
  // The 16 extra bytes are split by the + 8 at the end: 8 lie before the block and 8 remain after
  // the last line. An intra member has no reference, so ref stays null and its wrapper drops it.
  if (kind != kFetchIntra)
    ref = Samples(t, "reference", size_t(refStride) * (luma ? 16 : 8) + 16, Place::At(size_t(t.Each(8)))) + 8;
  // Luma comes out as four blocks of 64 words, chroma as one.
  int16_t* dst = t.Output<int16_t>("blocks", luma ? 256 : 64);
  t.Call([&] { call(src, ref, dst); });
}

KernelFamily FetchFamily() {
  Family<FetchKernels> f("realtime fetch", InitFetchKernels);
  f.Active(ActiveFetchKernels);
  for (int g = 0; g < kGroupCount; ++g)
    for (int p = 0; p < kPlaneCount; ++p)
      for (int k = 0; k < kFetchKindCount; ++k) {
        // Gives names such as FetchMbYIntra320 or FetchMbCbDiffShift720.
        const std::string name = std::string("FetchMb") + kPlaneNames[p] + kFetchKindNames[k] + kGroupNames[g];
        const int width = kGroupWidth[g];
        const Plane plane = Plane(p);
        const FetchKind kind = FetchKind(k);
        // Intra members lack the reference argument and have their own table, so they need a
        // separate wrapper. The outer closures copy their values because the loop variables are
        // gone by the time a trial runs.
        if (kind == kFetchIntra)
          f.Add(name, f.table.intra[g][p], [=](Trial& t, FetchIntraFn fn) {
            FetchCase(t, plane, kind, width, [&](const uint8_t* s, const uint8_t*, int16_t* d) { fn(s, d); });
          });
        else
          f.Add(name, kind == kFetchDiff ? f.table.diff[g][p] : f.table.diffShift[g][p],
                [=](Trial& t, FetchDiffFn fn) {
                  FetchCase(t, plane, kind, width, [&](const uint8_t* s, const uint8_t* r, int16_t* d) { fn(s, r, d); });
                });
        // Stands after both branches, so that intra and difference members get the same CPU
        // requirement.
        f.Simd(ORV_CPU_SSE2);
      }
  // These members belong to no group, so there is one for each plane and kind, named for instance
  // FetchMbYDiffAtWidth.
  for (int p = 0; p < kPlaneCount; ++p)
    for (int k = 0; k < kFetchKindCount; ++k) {
      const std::string name = std::string("FetchMb") + kPlaneNames[p] + kFetchKindNames[k] + "AtWidth";
      const Plane plane = Plane(p);
      const FetchKind kind = FetchKind(k);
      if (kind == kFetchIntra)
        f.Add(name, f.table.intraAtWidth[p], [=](Trial& t, FetchIntraAtWidthFn fn) {
          // The width is drawn inside the trial, and the same value must size the buffers and go
          // to the kernel; two different ones would let it read outside the picture.
          const int width = t.Each(kOtherWidths);
          FetchCase(t, plane, kind, width, [&](const uint8_t* s, const uint8_t*, int16_t* d) { fn(s, d, width); });
        });
      else
        f.Add(name, kind == kFetchDiff ? f.table.diffAtWidth[p] : f.table.diffShiftAtWidth[p],
              [=](Trial& t, FetchDiffAtWidthFn fn) {
                const int width = t.Each(kOtherWidths);
                FetchCase(t, plane, kind, width,
                          [&](const uint8_t* s, const uint8_t* r, int16_t* d) { fn(s, r, d, width); });
              });
      f.Simd(ORV_CPU_SSE2);
    }
  return f;
}

// ---- Forward DCT ------------------------------------------------------------------

// An intra source: a field block needs 15 lines of the width, a chroma
// block 8; the block sits at the start of the line or 8 pairs in.
template <typename Call>
void FdctIntraCase(Trial& t, bool luma, int width, Call call) {
  const int lines = luma ? 15 : 8;
  const uint8_t* src = Samples(t, "source", size_t(width) * lines);
  // Luma steps by 8 bytes to the next block. Chroma steps by 16, because 8 samples of one
  // component span 8 pairs; the Cr members skip to the odd bytes themselves.
  const size_t at = size_t(t.Each({0, luma ? 8 : 16}));
  // The buffer holds all 64 words although the members fill at most 48, so the words they must
  // leave alone are inside it too.
  int16_t* dst = t.Output<int16_t>("block", 64);
  t.Call([&] { call(src + at, dst); });
}

// A fetched block set: residuals, their extremes, columns flat at +-255,
// or any words at all.
int16_t* Residuals(Trial& t) {
  const int kind = t.Each(4);
  // Kind 1 takes just the two ends of the range, -255 and 255; kind 3 widens the range to all
  // 16-bit words, far beyond what a difference of bytes can give.
  int16_t* r = t.Buffer<int16_t>("fetched", 384, kind == 1 ? Fill::kEither : Fill::kRandom, kind == 3 ? -32768 : -255,
                                 kind == 3 ? 32767 : 255);
  // The bits of 0x5A set columns 1, 3, 4 and 6 to 255 and the others to -255. The
  // known-coefficient test uses the opposite signs to drive the second pass into saturation.
  if (kind == 2)
    for (int i = 0; i < 384; ++i) r[i] = (0x5A >> (i % 8) & 1) ? 255 : -255;
  return r;
}

KernelFamily FdctFamily() {
  Family<FdctKernels> f("realtime fdct", InitFdctKernels);
  f.Active(ActiveFdctKernels);
  for (int g = 0; g < kGroupCount; ++g) {
    const int width = kGroupWidth[g];
    const std::string group = kGroupNames[g];
    // Takes the slot by reference so that the table's own entry is registered. The inner closure
    // copies luma and width, since it runs after this loop iteration has ended.
    auto intra = [&](const std::string& name, FdctIntraFn& slot, bool luma) {
      f.Add(name + group, slot, [=](Trial& t, FdctIntraFn fn) {
         FdctIntraCase(t, luma, width, [&](const uint8_t* s, int16_t* d) { fn(s, d); });
       }).Simd(ORV_CPU_SSE2).Repeat(20);
    };
    // Differs from intra in drawing the width for each trial and passing it on to the member.
    auto atWidth = [&](const std::string& name, FdctIntraAtWidthFn& slot, bool luma) {
      f.Add(name + group + "AtWidth", slot, [=](Trial& t, FdctIntraAtWidthFn fn) {
         const int w = t.Each(kOtherWidths);
         FdctIntraCase(t, luma, w, [&](const uint8_t* s, int16_t* d) { fn(s, d, w); });
       }).Simd(ORV_CPU_SSE2).Repeat(5);
    };
    intra("FdctFieldY", f.table.fieldY[g], true);
    intra("FdctCb", f.table.cb[g], false);
    intra("FdctCr", f.table.cr[g], false);
    // Just these two groups have a pruned luma member.
    if (g == kGroup288 || g == kGroup640) intra("FdctFieldYAlt", f.table.fieldYAlt[g], true);
    // The remaining groups get no any-width registration; the forward DCT tests likewise test the
    // fieldYAtWidth slot for null before using it.
    if (g == kGroup320 || g == kGroup288 || g == kGroup720) {
      atWidth("FdctFieldY", f.table.fieldYAtWidth[g], true);
      atWidth("FdctCb", f.table.cbAtWidth[g], false);
      atWidth("FdctCr", f.table.crAtWidth[g], false);
    }
    if (g == kGroup288) atWidth("FdctFieldYAlt", f.table.fieldYAltAtWidth[g], true);
  }
  // The slot is a reference into f.table, so an entry of this list is usable only while f is in
  // place.
  struct Residual {
    const char* name;
    FdctResidualFn& slot;
    bool luma;
  };
  const Residual residual[] = {{"FdctResidualY", f.table.residualY, true},
                               {"FdctResidualYAlt", f.table.residualYAlt, true},
                               {"FdctResidualC", f.table.residualC, false},
                               {"FdctResidualCAlt", f.table.residualCAlt, false}};
  for (const Residual& r : residual) {
    // Copied out so that the closure keeps a plain bool; naming r.luma inside it would capture a
    // copy of r, with its reference into the local table.
    const bool luma = r.luma;
    f.Add(r.name, r.slot, [=](Trial& t, FdctResidualFn fn) {
       // The whole set is needed because a luma field spans two blocks: from start 72, its last
       // word is 72 + 128 + 3 * 16 + 7 = 255, the end of the luma part. Starts 8 and 72 select the
       // second field, 64 and 72 the right half.
       const int16_t* set = Residuals(t);
       // A field of the left or right half, or the Cb or Cr block.
       const int at = luma ? t.Each({0, 64, 8, 72}) : t.Each({256, 320});
       int16_t* dst = t.Output<int16_t>("block", 64);
       t.Call([&] { fn(set + at, dst); });
     }).Simd(ORV_CPU_SSE2).Repeat(40);
  }
  return f;
}

// ---- Inverse DCT -----------------------------------------------------------------

// Dequantised coefficients: any legal words, the two extremes, sparse, the
// first group only, or low frequencies only.
int16_t* Coefficients(Trial& t) {
  // Kind 0 is left as drawn and kind 1 holds only -2048 and 2047; the loop below thins out the
  // other three.
  const int kind = t.Each(5);
  int16_t* c = t.Buffer<int16_t>("coefficients", 64, kind == 1 ? Fill::kEither : Fill::kRandom, -2048, 2047);
  for (int i = 0; i < 64; ++i) {
    // Keeps about one word in six. Random is called for this kind alone, as the test of kind comes
    // first.
    if (kind == 2 && t.Random() % 6) c[i] = 0;
    // Words 0..7 are what the single class uses, so here all three classes have the complete block
    // to work on.
    if (kind == 3 && i >= 8) c[i] = 0;
    if (kind == 4 && i >= 24) c[i] = 0;
  }
  return c;
}

void IdctCase(Trial& t, bool luma, int width, const std::function<void(const int16_t*, uint8_t*)>& call) {
  const int16_t* c = Coefficients(t);
  const int step = luma ? 2 * width : width / 2;
  // Seven steps and 8 bytes end the buffer at the last stored sample: 7 * 1440 + 8 = 10088 bytes
  // for luma at width 720. The lines between are part of it, so a stray write there lands in the
  // compared output.
  uint8_t* dst = t.Output<uint8_t>("picture", size_t(step) * 7 + 8, size_t(t.Each(16)));
  t.Call([&] { call(c, dst); });
}

KernelFamily IdctFamily() {
  Family<IdctKernels> f("realtime idct", InitIdctKernels);
  f.Active(ActiveIdctKernels);
  for (int c = 0; c < kIdctClassCount; ++c)
    for (int p = 0; p < kIdctPlaneCount; ++p) {
      const bool luma = p == kIdctLuma;
      const std::string name = std::string("IdctStore") + kIdctClassNames[c] + (luma ? "Y" : "C");
      for (int g = 0; g < kGroupCount; ++g) {
        const int width = kGroupWidth[g];
        // The table is indexed by group, then class, then plane, unlike the order of these loops.
        f.Add(name + kGroupNames[g], f.table.store[g][c][p], [=](Trial& t, IdctStoreFn fn) {
           IdctCase(t, luma, width, [&](const int16_t* k, uint8_t* d) { fn(k, d); });
         }).Simd(ORV_CPU_SSE2).Repeat(20);
      }
      // One any-width member serves all groups, so it is added once for each class and plane,
      // outside the group loop.
      f.Add(name + "AtWidth", f.table.storeAtWidth[c][p], [=](Trial& t, IdctStoreAtWidthFn fn) {
         const int width = t.Each(kOtherWidths);
         IdctCase(t, luma, width, [&](const int16_t* k, uint8_t* d) { fn(k, d, width); });
       }).Simd(ORV_CPU_SSE2).Repeat(10);
    }
  return f;
}

// ---- Quantisers ------------------------------------------------------------------

// What a quantiser leaves besides its buffers, recorded for comparison.
struct CodingOutcome {
  // Holds the bits still waiting in the writer, which have not reached the stream buffer and would
  // otherwise go uncompared.
  uint64_t accumulator;
  uint32_t fill, byteCount, groupCount;
  int32_t dcPredictor[3], codedBlockPattern, interGroupCount[6];
};

// Six blocks: transform outputs of 8-bit pictures, their extremes, sparse
// blocks, blocks with only their first groups, or any words at all.
int16_t* MacroblockCoefficients(Trial& t) {
  const int kind = t.Each(5);
  const bool any = kind == 4;
  int16_t* c = t.Buffer<int16_t>("coefficients", 384, kind == 1 ? Fill::kEither : Fill::kRandom,
                                 any ? -32768 : -2047, any ? 32767 : 2047);
  for (int i = 0; i < 384; ++i) {
    // Replaces about four words in five by a value of -3..3 instead of zero, so that tiny
    // coefficients surround the few large ones.
    if (kind == 2 && t.Random() % 5) c[i] = int16_t(t.Random(-3, 3));
    // The limit counts within each block: word 75 is word 11 of block 1 and stays, word 76 is
    // cleared.
    if (kind == 3 && i % 64 >= 12) c[i] = 0;
  }
  return c;
}

// A table row: built from a matrix and a quantiser scale as the set-up
// builds them, or any words at all.
QuantiserTableRow* TableRow(Trial& t, bool intra) {
  const bool any = t.Each(3) == 2;
  // A row is three runs of 64 words. They are filled at random first, and that content is kept
  // when any is set.
  int16_t* words = t.Buffer<int16_t>("row", 192, Fill::kRandom, -32768, 32767);
  if (!any) {
    const int q = int(t.Random(1, 112));
    for (int i = 0; i < 64; ++i) {
      const int w = int(t.Random(8, 83)), d = q * w;
      // The first run is 65536 / d, rounded. The smallest d, 1 * 8, gives 8192 and the largest,
      // 112 * 83 = 9296, gives 7, so the result fits a signed word.
      words[i] = int16_t(std::min(32767, (d / 2 + 65536) / d));
      // For q = 2 and w = 16 the intra word is 3 * 16 = 48 and the inter word also 48; for q = 3
      // they are 64 and 16, since an odd q leaves the inter word at w.
      words[64 + i] = int16_t(std::min(32767, intra ? (q + 1) * w : (q & 1 ? w : 3 * w)));
      words[128 + i] = int16_t(std::min(32767, d));
    }
  }
  // Relies on QuantiserTableRow being laid out as these three runs in this order.
  return reinterpret_cast<QuantiserTableRow*>(words);
}

// The picture's writer partly filled, writing into a buffer of its own.
venc::BitWriter Writer(Trial& t, uint8_t* out, size_t bytes) {
  venc::BitWriter w;
  venc::SetBitWriterOutput(w, out, bytes);
  w.fill = uint32_t(t.Random(0, 63));
  // Pending bits occupy the top of the accumulator and the rest must be zero. With fill = 8, ~0 >>
  // 8 covers the low 56 bits and its complement keeps the upper 8.
  w.accumulator = w.fill ? (uint64_t(t.Random()) << 32 | t.Random()) & ~(~0ull >> w.fill) : 0;
  return w;
}

CodingOutcome Outcome(const venc::BitWriter& w, const MacroblockCoding& s) {
  // Copies values only. The writer pointer in s is left out, as it points to a local of the
  // trial's call and is of no use afterwards.
  CodingOutcome o{};
  o.accumulator = w.accumulator, o.fill = w.fill, o.byteCount = w.byteCount, o.groupCount = s.groupCount;
  std::memcpy(o.dcPredictor, s.dcPredictor, sizeof o.dcPredictor);
  o.codedBlockPattern = s.codedBlockPattern;
  std::memcpy(o.interGroupCount, s.interGroupCount, sizeof o.interGroupCount);
  return o;
}

template <typename Run>
void CodingCase(Trial& t, bool intra, Run run) {
  // All random input is drawn before t.Call, so the closure itself draws nothing and gives the
  // same input whenever it runs.
  const int16_t* blocks = MacroblockCoefficients(t);
  const QuantiserTableRow* row = TableRow(t, intra);
  // Apart from the 2048 bytes the writer is told about, bits may remain in its accumulator;
  // Outcome picks those up.
  uint8_t* stream = t.Output<uint8_t>("stream", 2048);
  int16_t* out = t.Output<int16_t>("output", 384);
  const venc::BitWriter start = Writer(t, stream, 2048);
  MacroblockCoding initial;
  for (int i = 0; i < 3; ++i) initial.dcPredictor[i] = int32_t(t.Random(-256, 255));
  initial.groupCount = uint32_t(t.Random(0, 6));
  t.Call([&] {
    // Works on copies because the member advances both writer and coding state; without them a
    // second run would start where the first one stopped.
    venc::BitWriter w = start;
    MacroblockCoding s = initial;
    // Must point to the copy w, whose final state is returned, and has to be set before run.
    s.writer = &w;
    run(blocks, out, row, s);
    return Outcome(w, s);
  });
}

// The three kernel shapes are fitted to the one call that CodingCase makes, with blocks, output,
// row and state, so they share its inputs and its outcome record.
KernelFamily QuantiserFamily() {
  Family<QuantiserKernels> f("realtime quantisers", InitQuantiserKernels);
  f.Active(ActiveQuantiserKernels);
  auto intra = [&](const char* name, QuantiseIntraFn& slot) {
    f.Add(name, slot, [](Trial& t, QuantiseIntraFn fn) {
       CodingCase(t, true, [&](const int16_t* b, int16_t* o, const QuantiserTableRow* r, MacroblockCoding& s) {
         fn(b, o, r, s);
       });
     }).Simd(ORV_CPU_SSE2).Repeat(30);
  };
  // These members write no reconstruction, so the output pointer is dropped and that buffer stays
  // as it was handed out.
  auto noRecon = [&](const char* name, QuantiseIntraNoReconFn& slot) {
    f.Add(name, slot, [](Trial& t, QuantiseIntraNoReconFn fn) {
       CodingCase(t, true, [&](const int16_t* b, int16_t*, const QuantiserTableRow* r, MacroblockCoding& s) {
         fn(b, r, s);
       });
     }).Simd(ORV_CPU_SSE2).Repeat(30);
  };
  // Passing false makes TableRow build the second run by the inter rule.
  auto inter = [&](const char* name, QuantiseInterFn& slot) {
    f.Add(name, slot, [](Trial& t, QuantiseInterFn fn) {
       CodingCase(t, false, [&](const int16_t* b, int16_t* o, const QuantiserTableRow* r, MacroblockCoding& s) {
         fn(b, o, r, s);
       });
     }).Simd(ORV_CPU_SSE2).Repeat(30);
  };
  intra("QuantiseCodeIntraMb", f.table.quantiseCodeIntraMb);
  intra("QuantiseCodeIntraMbAlt", f.table.quantiseCodeIntraMbAlt);
  noRecon("QuantiseCodeIntraMbNoRecon", f.table.quantiseCodeIntraMbNoRecon);
  noRecon("QuantiseCodeIntraMbNoReconAlt", f.table.quantiseCodeIntraMbNoReconAlt);
  inter("QuantiseInterMb", f.table.quantiseInterMb);
  inter("QuantiseInterMbAlt", f.table.quantiseInterMbAlt);
  return f;
}

// ---- Converters --------------------------------------------------------------------

struct FrameSize {
  uint32_t width, height;
};
// Same size and line doubling: the group widths, frames whose height is
// not a multiple of 32, widths that are not multiples of 16 (or of 8), and
// the narrowest pictures.
constexpr FrameSize kSameSize[] = {{720, 480}, {352, 240}, {344, 240}, {48, 16}, {16, 16}, {32, 18},
                                   {40, 33},   {44, 21},   {288, 64},  {720, 576}};
// These are the source sizes; the picture has twice the lines, so 48x17 becomes 48x34 and 40x9
// becomes 40x18.
constexpr FrameSize kDoubled[] = {{352, 240}, {344, 120}, {48, 17}, {720, 32}, {40, 9}};

// Y41p packs a pixel into 12 bits and the other formats into 16: a 720-pixel line takes 1080 or
// 1440 bytes. Multiplying before halving keeps the result exact for even widths.
size_t FrameBytes(PackedFormat f, uint32_t w, uint32_t h) {
  return size_t(h) * (f == kFormatY41p ? size_t(w) * 3 / 2 : size_t(w) * 2);
}

KernelFamily ConvertFamily() {
  Family<ConvertKernels> f("realtime converters", InitConvertKernels);
  f.Active(ActiveConvertKernels);
  for (int fm = 0; fm < kPackedFormatCount; ++fm)
    for (int w = 0; w < kConvertWalkCount; ++w)
      for (int s = 0; s < kLumaSmoothingCount; ++s) {
        const PackedFormat format = PackedFormat(fm);
        const ConvertWalk walk = ConvertWalk(w);
        // Y41p has no line-doubling member and the halving walk has no smoothing, so these table
        // entries are not registered.
        if ((format == kFormatY41p && walk == kWalkLineDouble) || (walk == kWalkHalve && s != kSmoothNone)) continue;
        f.Add(ConverterName(format, walk, LumaSmoothing(s)), f.table.member[fm][w][s], [=](Trial& t, ConvertFn fn) {
           // The initial sizes serve the halving walk, which halves the columns and keeps the
           // lines; the other two walks replace them below.
           FrameSize frame{640, 480}, picture{320, 480};
           if (walk == kWalkSameSize) frame = picture = t.Each(kSameSize);
           if (walk == kWalkLineDouble) frame = t.Each(kDoubled), picture = {frame.width, 2 * frame.height};
           const PictureGeometry g = GeometryFor(frame.width, frame.height, picture.width, picture.height);
           // The frame ends where readable memory ends.
           const uint8_t* src = Samples(t, "frame", FrameBytes(format, frame.width, frame.height), Place::Fenced());
           // Room for the luma plane and half as much again for the two chroma planes together.
           uint8_t* dst = t.Output<uint8_t>("picture", size_t(g.lumaSize) * 3 / 2);
           t.Call([&] { fn(src, dst, g); });
         }).Simd(ORV_CPU_SSE2);
      }
  return f;
}

// ---- Block search ----------------------------------------------------------------

// Two 16x16 blocks of a picture width, at every alignment.
KernelFamily SearchFamily() {
  Family<SearchKernels> f("realtime block search", InitSearchKernels);
  f.Active(ActiveSearchKernels);
  f.Add("SampledSad", f.table.sampledSad, [](Trial& t, SampledSadFn fn) {
    // Width 16 puts the block's lines directly after one another, with no picture bytes between
    // them.
    const int width = t.Each({720, 352, 16});
    // The bound stops the sum after two or three steps, or never.
    const uint32_t bound = t.Each({0u, 900u, 2200u, 0xFFFFFFFFu});
    // The two blocks draw their placement separately, so their alignments can differ from each
    // other.
    const uint8_t* a = Samples(t, "reference", size_t(width) * 16 + 16, Place::At(size_t(t.Each(16))));
    const uint8_t* b = Samples(t, "current", size_t(width) * 16 + 16, Place::At(size_t(t.Each(16))));
    // The returned sum goes into a one-word output so that it is compared in the same way as a
    // buffer a kernel writes.
    uint32_t* sad = t.Output<uint32_t>("sad", 1);
    t.Call([&] { *sad = fn(a, b, width, bound); });
  }).Simd(ORV_CPU_SSE2);
  return f;
}

}  // namespace

// Builds the families afresh on each call and returns them by value, so the caller owns the list.
std::vector<KernelFamily> RealtimeKernelFamilies() {
  return {FetchFamily(), FdctFamily(), IdctFamily(), QuantiserFamily(), ConvertFamily(), SearchFamily()};
}

}  // namespace rtvenctest
