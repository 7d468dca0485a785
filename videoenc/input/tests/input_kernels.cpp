// The input conversion's kernel families for the kernel-check harness: RGB
// rows of every length up to 72 and the common picture widths, at every
// alignment and ending at an unreadable page, under standard, extreme and
// random weights; smoothed rows (the pre-filter's) of every weight; RGB555
// rows; the copy set aside; and the scene-cut distance around its
// sixteen-byte steps.
#include <algorithm>

#include "input/convert.h"
#include "input/scenecut.h"
#include "videoenc/tests/kernel_cases.h"
#include "win32/system.h"

namespace venc::test {

using namespace orv::test::kernels;
using venc::input::InputKernels;

namespace {

constexpr int kWidths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,  17,  18,  19,  20,
                           21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,  33,  34,  35,  36,  37,  38,  39,  40,
                           41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52,  53,  54,  55,  56,  57,  58,  59,  60,
                           61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 127, 352, 353, 704, 719, 720};

// At each of the 16 alignments of a 16-byte boundary, or ending at the fence.
Place Placement(int i) { return i < 16 ? Place::At(size_t(i)) : Place::Fenced(); }

// The weights of both Yuv Modes at five ratios, the whole 16-bit range, and
// six sets of random words: the kernels must not depend on small weights.
RgbYuvCoefficients Weights(Trial& t, int set) {
  static const int kRatios[5] = {1, 50, 100, 150, 199};
  if (set < 10) return input::MakeRgbYuvCoefficients(set / 5, kRatios[set % 5]);
  if (set == 10) return {32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768, 32767};
  RgbYuvCoefficients w;
  int16_t* f = &w.lumaB;
  for (int j = 0; j < 11; ++j) f[j] = int16_t(t.Random());
  return w;
}

void RgbRowCase(Trial& t, input::RgbRowFn row, int bytesPerPixel) {
  const int width = t.Each(kWidths);
  const Fill fill = t.Each(kFills);
  const int set = t.Each(17);
  const RgbYuvCoefficients w = Weights(t, set);
  const uint8_t* src = t.Buffer<uint8_t>("src", size_t(width) * bytesPerPixel, fill, 0, 255, Placement(set));
  const bool chroma = t.Each(2) == 0;
  const size_t offset = size_t(t.Random(0, 15));
  uint8_t* y = t.Output<uint8_t>("y", size_t(width), offset);
  uint8_t* cb = chroma ? t.Output<uint8_t>("cb", size_t(width + 1) / 2, offset) : nullptr;
  uint8_t* cr = chroma ? t.Output<uint8_t>("cr", size_t(width + 1) / 2, offset) : nullptr;
  t.Call([&] { row(src, width, w, y, cb, cr); });
}

// Every multiple of 8 from 8 to 736, a luma row of 720 first (the length
// bench/ times).
int SmoothedRowLength(Trial& t) { return 8 * (1 + (t.Each(92) + 89) % 92); }

// A reference and a picture near it (every difference inside the temporal
// filter's ranges and just past them) or far from it; the luma of a
// macroblock row of 720 first.
constexpr size_t kTemporalLengths[] = {720 * 16, 0, 1, 15, 16, 17, 31, 48, 88, 176, 720 * 16 + 8};

struct TemporalRow {
  size_t n;
  uint8_t* reference;
  const uint8_t* picture;
};

TemporalRow TemporalRowInputs(Trial& t) {
  const size_t n = t.Each(kTemporalLengths);
  uint8_t* reference = t.Buffer<uint8_t>("reference", n, t.Each(kFills), 0, 255, Placement(t.Each(17)));
  uint8_t* picture = t.Buffer<uint8_t>("picture", n, Fill::kRandom, 0, 255, size_t(t.Random(0, 15)));
  const int spread = t.Each({10, 0, 16, 255});
  for (size_t i = 0; i < n && spread; ++i)
    picture[i] = uint8_t(std::clamp<int64_t>(reference[i] + t.Random(-spread, spread), 0, 255));
  return {n, reference, picture};
}

}  // namespace

KernelFamily InputKernelFamily() {
  Family<InputKernels> f("videoenc input", input::InitInputKernels);
  f.Active(input::ActiveInputKernels);
  f.Add("rgb24Row", f.table.rgb24Row, [](Trial& t, input::RgbRowFn row) { RgbRowCase(t, row, 3); })
      .Simd(ORV_CPU_SSE2);
  f.Add("rgb32Row", f.table.rgb32Row, [](Trial& t, input::RgbRowFn row) { RgbRowCase(t, row, 4); })
      .Simd(ORV_CPU_SSE2);
  // The pre-filter's row rule: n a multiple of 8, weights 0 to 5.
  f.Add("smoothRow", f.table.smoothRow, [](Trial& t, input::SmoothRowFn smooth) {
     const int n = SmoothedRowLength(t);
     const Fill fill = t.Each(kFills);
     const uint8_t* s = t.Buffer<uint8_t>("src", size_t(n), fill, 0, 255, Placement(t.Each(17)));
     const int weight = t.Each(6);
     uint8_t* d = t.Output<uint8_t>("dst", size_t(n), size_t(t.Random(0, 15)));
     t.Call([&] { return smooth(n, s, d, weight) - d; });
   }).Simd(ORV_CPU_SSE2);
  f.Add("rgb555Row", f.table.rgb555Row, [](Trial& t, input::Rgb555RowFn row) {
     const int width = t.Each(kWidths);
     const Fill fill = t.Each(kFills);
     const uint8_t* src = t.Buffer<uint8_t>("src", size_t(width) * 2, fill, 0, 255, Placement(t.Each(17)));
     uint8_t* dst = t.Output<uint8_t>("dst", size_t(width) * 3, size_t(t.Random(0, 15)));
     t.Call([&] { row(src, width, dst); });
   }).Simd(ORV_CPU_SSE2);
  // The copy set aside: every start and end alignment of the destination
  // around its 4-, 8-, 16- and 64-byte steps, from any source.
  f.Add("copyAside", f.table.copyAside, [](Trial& t, input::CopyAsideFn copy) {
     const size_t n = t.Each({size_t(0), size_t(1), size_t(3), size_t(4), size_t(5), size_t(8), size_t(12), size_t(15),
                              size_t(16), size_t(17), size_t(31), size_t(48), size_t(63), size_t(64), size_t(65),
                              size_t(80), size_t(127), size_t(360), size_t(720), size_t(1000)});
     const uint8_t* src = t.Buffer<uint8_t>("src", n, Fill::kRandom, 0, 255, Placement(t.Each(17)));
     uint8_t* dst = t.Output<uint8_t>("dst", n, size_t(t.Each(16)));
     t.Call([&] { copy(dst, src, n); });
   }).Simd(ORV_CPU_SSE2);
  // The temporal filter's steps.
  f.Add("temporalLuma", f.table.temporalLuma, [](Trial& t, input::TemporalLumaFn step) {
     const TemporalRow row = TemporalRowInputs(t);
     uint8_t* changes = t.Output<uint8_t>("changes", row.n, size_t(t.Random(0, 15)));
     t.Call([&] { step(row.n, row.reference, row.picture, changes); });
   }).Simd(ORV_CPU_SSE2);
  f.Add("temporalChroma", f.table.temporalChroma, [](Trial& t, input::TemporalChromaFn step) {
     const TemporalRow row = TemporalRowInputs(t);
     t.Call([&] { step(row.n, row.reference, row.picture); });
   }).Simd(ORV_CPU_SSE2);
  // The row rule with a weight per sample: the smoothing and motion weights
  // of every band (0 to 9) mixed along the row.
  f.Add("smoothRowWeighted", f.table.smoothRowWeighted, [](Trial& t, input::SmoothRowWeightedFn smooth) {
     const int n = SmoothedRowLength(t);
     const uint8_t* s = t.Buffer<uint8_t>("src", size_t(n), t.Each(kFills), 0, 255, Placement(t.Each(17)));
     const uint8_t* k = t.Buffer<uint8_t>("weights", size_t(n), t.Each(kFills), 0, 9, size_t(t.Random(0, 15)));
     uint8_t* d = t.Output<uint8_t>("dst", size_t(n), size_t(t.Random(0, 15)));
     t.Call([&] { smooth(n, s, d, k); });
   }).Simd(ORV_CPU_SSE2);
  return f;
}

KernelFamily SceneKernelFamily() {
  Family<input::SceneKernels> f("videoenc scene cut", input::InitSceneKernels);
  f.Active(input::ActiveSceneKernels);
  f.Add("absDiffSum", f.table.absDiffSum, [](Trial& t, input::AbsDiffSumFn sum) {
     const size_t n = t.Each({size_t(720 * 16 + 5), size_t(0), size_t(1), size_t(15), size_t(16), size_t(17),
                              size_t(33), size_t(70000)});
     const uint8_t* a = t.Buffer<uint8_t>("a", n, t.Each(kFills), 0, 255, size_t(t.Each(16)));
     const uint8_t* b = t.Buffer<uint8_t>("b", n, t.Each(kFills), 0, 255, size_t(t.Random(0, 15)));
     t.Call([&] { return sum(a, b, n); });
   }).Simd(ORV_CPU_SSE2);
  return f;
}

}  // namespace venc::test
