// The slice encoders' kernel families for the kernel-check harness:
// predictions from planes of every stride and alignment, the residual and
// reconstruction kernels on entries at every word alignment, the macroblock
// loads and stores, and the luma statistics.
#include "slice/inter_common.h"
#include "slice/pixels.h"
#include "slice/predict.h"
#include "videoenc/tests/kernel_cases.h"
#include "win32/system.h"

namespace venc::test {

using namespace orv::test::kernels;

namespace {

// Samples and words: random, then the extremes.
constexpr Fill kSampleFills[] = {Fill::kRandom, Fill::kLow, Fill::kHigh, Fill::kAlternate};

// A reference plane of the given stride (a field prediction steps two frame
// lines: strides 18, 32, 46 and 96), the block 2 lines and 1 sample in, at
// every alignment.
struct Reference {
  int stride;
  const uint8_t* block;
  explicit Reference(Trial& t, std::initializer_list<int> strides) {
    stride = t.Each(strides);
    const int offset = t.Each(16);
    const uint8_t* plane = t.Buffer<uint8_t>("reference", 32 + size_t(stride) * 20, t.Each(kSampleFills), 0, 255);
    block = plane + offset + 2 * stride + 1;
  }
};

// An 8 x 8 block prediction (dstStep 8) or 4 lines of one field into every
// other row (dstStep 16), at every word alignment of the destination.
struct Prediction {
  int32_t step, rows;
  int16_t* dst;
  explicit Prediction(Trial& t) {
    const bool field = t.Each(2);
    step = field ? 16 : 8;
    rows = field ? 4 : 8;
    dst = t.Output<int16_t>("prediction", 64 + 8, size_t(2 * t.Each(8)));
  }
};

// Words of an entry (kEntryWords) at a word alignment; predictions either
// any word or the 0..255 of real predictions.
int16_t* Entry(Trial& t, const char* name, Fill fill, int offset, bool samples) {
  int16_t* e = samples ? t.Buffer<int16_t>(name, kEntryWords, fill, 0, 255, size_t(2 * offset))
                       : t.Buffer<int16_t>(name, kEntryWords, fill, -32768, 32767, size_t(2 * offset));
  return e;
}

// The operands of an entry kernel case: one fill and one word alignment for
// all, words of any value, and predictions either any words or samples.
struct EntryOperands {
  Fill fill;
  int offset;
  bool samples;
  explicit EntryOperands(Trial& t) : fill(t.Each(kSampleFills)), offset(t.Each(8)), samples(t.Each(2)) {}
  int16_t* Words(Trial& t, const char* name) const { return Entry(t, name, fill, offset, false); }
  int16_t* Predicted(Trial& t, const char* name) const { return Entry(t, name, fill, offset, samples); }
};

}  // namespace

KernelFamily PredictKernelFamily() {
  Family<PredictKernels> f("videoenc predict", InitPredictKernels);
  f.Active(ActivePredictKernels);
  f.Add("predictCopy", f.table.predictCopy, [](Trial& t, PredictCopyFn predict) {
     const Reference ref(t, {9, 16, 23, 48, 18, 32, 46, 96});
     const Prediction p(t);
     t.Call([&] { predict(p.dst, p.step, ref.block, ref.stride, p.rows); });
   }).Simd(ORV_CPU_SSE2);
  f.Add("predictAvg2", f.table.predictAvg2, [](Trial& t, PredictAvg2Fn predict) {
     const Reference ref(t, {9, 16, 23, 48, 18, 32, 46, 96});
     const Prediction p(t);
     const int32_t other = t.Each(2) ? ref.stride : 1;  // the row below, or the sample to the right
     t.Call([&] { predict(p.dst, p.step, ref.block, ref.stride, other, p.rows); });
   }).Simd(ORV_CPU_SSE2);
  f.Add("predictAvg4", f.table.predictAvg4, [](Trial& t, PredictAvg4Fn predict) {
     const Reference ref(t, {9, 16, 23, 48, 18, 32, 46, 96});
     const Prediction p(t);
     t.Call([&] { predict(p.dst, p.step, ref.block, ref.stride, ref.stride, p.rows); });
   }).Simd(ORV_CPU_SSE2);
  // The four luma blocks of a macroblock in one call.
  f.Add("predictLumaCopy", f.table.predictLumaCopy, [](Trial& t, PredictLumaCopyFn predict) {
     const Reference ref(t, {17, 32, 45, 64});
     int16_t* entry = t.Output<int16_t>("entry", 256 + 8, size_t(2 * t.Each(8)));
     t.Call([&] { predict(entry, ref.block, ref.stride); });
   }).Simd(ORV_CPU_SSE2);
  f.Add("predictLumaAvg2", f.table.predictLumaAvg2, [](Trial& t, PredictLumaAvg2Fn predict) {
     const Reference ref(t, {17, 32, 45, 64});
     const int32_t other = t.Each(2) ? ref.stride : 1;
     int16_t* entry = t.Output<int16_t>("entry", 256 + 8, size_t(2 * t.Each(8)));
     t.Call([&] { predict(entry, ref.block, ref.stride, other); });
   }).Simd(ORV_CPU_SSE2);
  f.Add("predictLumaAvg4", f.table.predictLumaAvg4, [](Trial& t, PredictLumaAvg4Fn predict) {
     const Reference ref(t, {17, 32, 45, 64});
     int16_t* entry = t.Output<int16_t>("entry", 256 + 8, size_t(2 * t.Each(8)));
     t.Call([&] { predict(entry, ref.block, ref.stride); });
   }).Simd(ORV_CPU_SSE2);
  // The entry kernels: operands of every fill at every word alignment.
  f.Add("subtractPrediction", f.table.subtractPrediction, [](Trial& t, SubtractPredictionFn subtract) {
     const EntryOperands o(t);
     int16_t* entry = o.Words(t, "entry");
     const int16_t* prediction = o.Predicted(t, "prediction");
     t.Call([&] { subtract(entry, prediction); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  f.Add("subtractBidirPrediction", f.table.subtractBidirPrediction,
        [](Trial& t, SubtractBidirPredictionFn subtract) {
          const EntryOperands o(t);
          int16_t* rf = o.Words(t, "rf");
          int16_t* rb = o.Words(t, "rb");
          int16_t* ri = o.Words(t, "ri");
          const int16_t* p1 = o.Predicted(t, "p1");
          const int16_t* p2 = o.Predicted(t, "p2");
          t.Call([&] { subtract(rf, rb, ri, p1, p2); });
        })
      .Simd(ORV_CPU_SSE2)
      .Repeat(4);
  f.Add("addPrediction", f.table.addPrediction, [](Trial& t, AddPredictionFn add) {
     const EntryOperands o(t);
     int16_t* entry = o.Words(t, "entry");
     const int16_t* prediction = o.Predicted(t, "prediction");
     t.Call([&] { add(entry, prediction); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  f.Add("averageBidirBlocks", f.table.averageBidirBlocks, [](Trial& t, AverageBidirBlocksFn average) {
     const EntryOperands o(t);
     const int16_t* a = o.Predicted(t, "a");
     const int16_t* b = o.Predicted(t, "b");
     int16_t* dst = t.Output<int16_t>("dst", kEntryWords, size_t(2 * o.offset));
     t.Call([&] { average(a, b, dst); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  return f;
}

namespace {

constexpr int kCount = 3;  // macroblocks per call
constexpr int kLumaStride = 16 * kCount + 16, kChromaStride = 8 * kCount + 8;

// The planes stored macroblocks go to, at every alignment.
struct StoredPlanes {
  uint8_t *y, *cb, *cr;
  explicit StoredPlanes(Trial& t) {
    const size_t align = size_t(t.Each(16));
    y = t.Output<uint8_t>("y", kLumaStride * 16, align);
    cb = t.Output<uint8_t>("cb", kChromaStride * 8, align);
    cr = t.Output<uint8_t>("cr", kChromaStride * 8, align);
  }
};

}  // namespace

KernelFamily PixelKernelFamily() {
  Family<PixelKernels> f("videoenc pixels", InitPixelKernels);
  f.Active(ActivePixelKernels);
  f.Add("loadMacroblocks", f.table.loadMacroblocks, [](Trial& t, LoadMacroblocksFn load) {
     const Fill fill = t.Each(kSampleFills);
     const size_t align = size_t(t.Each(16));
     const uint8_t* y = t.Buffer<uint8_t>("y", kLumaStride * 16, fill, 0, 255, align);
     const uint8_t* cb = t.Buffer<uint8_t>("cb", kChromaStride * 8, fill, 0, 255, align);
     const uint8_t* cr = t.Buffer<uint8_t>("cr", kChromaStride * 8, fill, 0, 255, align);
     int16_t* dst = t.Output<int16_t>("dst", 384 * kCount, size_t(2 * t.Each(8)));
     t.Call([&] { load(dst, y, cb, cr, kLumaStride, kChromaStride, kCount); });
   }).Simd(ORV_CPU_SSE2).Repeat(5);
  // Words of any value, or drawn from the saturation edges.
  f.Add("storeMacroblocks", f.table.storeMacroblocks, [](Trial& t, StoreMacroblocksFn store) {
     int16_t* words = t.Buffer<int16_t>("words", 384 * kCount, Fill::kRandom, -32768, 32767, size_t(2 * t.Each(8)));
     if (t.Each(2)) {
       const int16_t edges[] = {-32768, -256, -1, 0, 1, 127, 128, 255, 256, 32767};
       for (int i = 0; i < 384 * kCount; ++i) words[i] = edges[t.Random(0, 9)];
     }
     const StoredPlanes out(t);
     t.Call([&] { store(words, out.y, out.cb, out.cr, kLumaStride, kChromaStride, kCount); });
   }).Simd(ORV_CPU_SSE2).Repeat(5);
  // Words and predictions of any value (sums that saturate at 16 bits and
  // beyond 0..255), or a residual within 255 on a prediction of 0..255.
  f.Add("storePredictedMacroblock", f.table.storePredictedMacroblock, [](Trial& t, StorePredictedMacroblockFn store) {
     const bool coded = t.Each(2);
     const Fill fill = t.Each(kSampleFills);
     const size_t words = size_t(2 * t.Each(8));
     const int16_t* src = coded ? t.Buffer<int16_t>("src", 384, fill, -255, 255, words)
                                : t.Buffer<int16_t>("src", 384, fill, -32768, 32767, words);
     const int16_t* prediction = coded ? t.Buffer<int16_t>("prediction", 384, Fill::kRandom, 0, 255, words)
                                       : t.Buffer<int16_t>("prediction", 384, Fill::kRandom, -32768, 32767, words);
     const StoredPlanes out(t);
     t.Call([&] { store(src, prediction, out.y, out.cb, out.cr, kLumaStride, kChromaStride); });
   }).Simd(ORV_CPU_SSE2).Repeat(3);
  return f;
}

namespace {

// An entry of flat extremes, or of residuals within 255, 510 or anything.
const int16_t* StatsEntry(Trial& t) {
  const int kind = t.Each(8);
  const int16_t flat[] = {0, -32768, 32767, -255, 255};
  if (kind < 5) return t.Buffer<int16_t>("entry", 384, Fill::kLow, flat[kind], flat[kind]);
  const int16_t range = kind == 5 ? 255 : kind == 6 ? 510 : 32767;
  return t.Buffer<int16_t>("entry", 384, Fill::kRandom, int16_t(-range), range, size_t(2 * t.Each(8)));
}

}  // namespace

// The samples of a macroblock in a picture (two strides, a few alignments,
// every fill) and two predictions: 0..255 as in the encoder, or any words
// so that differences wrap; the second one the first, or one of its own.
struct SampleOperands {
  int32_t lumaStride, chromaStride;
  const uint8_t *y, *cb, *cr;
  const int16_t *p1, *p2;
  // inRange: predictions of 0..255 only.
  explicit SampleOperands(Trial& t, bool inRange = false) {
    const bool wide = t.Each(2);
    lumaStride = wide ? 45 : 17;
    chromaStride = wide ? 23 : 9;
    const Fill fill = t.Each(kSampleFills);
    const size_t align = size_t(t.Each({0, 1, 7}));
    y = t.Buffer<uint8_t>("y", size_t(lumaStride) * 16, fill, 0, 255, align);
    cb = t.Buffer<uint8_t>("cb", size_t(chromaStride) * 8, fill, 0, 255, align);
    cr = t.Buffer<uint8_t>("cr", size_t(chromaStride) * 8, fill, 0, 255, align);
    const Fill predicted = t.Each({Fill::kRandom, Fill::kAlternate});
    const int offset = t.Each({0, 3});
    const bool samples = inRange || t.Each(2);
    p1 = Entry(t, "p1", predicted, offset, samples);
    p2 = t.Each(2) ? p1 : Entry(t, "p2", predicted, offset, samples);
  }
};

KernelFamily InterStatsKernelFamily() {
  Family<InterStatsKernels> f("videoenc inter stats", InitInterStatsKernels);
  f.Active(ActiveInterStatsKernels);
  f.Add("lumaEnergy", f.table.lumaEnergy, [](Trial& t, LumaEnergyFn energy) {
     const int16_t* e = StatsEntry(t);
     t.Call([&] { return energy(e); });
   }).Simd(ORV_CPU_SSE2).Repeat(25);
  f.Add("lumaSums", f.table.lumaSums, [](Trial& t, LumaSumsFn sums) {
     const int16_t* e = StatsEntry(t);
     int32_t* sum = t.Output<int32_t>("sum", 1);
     uint32_t* squares = t.Output<uint32_t>("sumSquares", 1);
     t.Call([&] { sums(e, sum, squares); });
   }).Simd(ORV_CPU_SSE2).Repeat(25);
  // Differences that saturate, and sums of squares that wrap.
  f.Add("fieldDctSums", f.table.fieldDctSums, [](Trial& t, FieldDctSumsFn sums) {
     const int16_t* prediction = StatsEntry(t);
     const int16_t* macroblock = StatsEntry(t);
     int32_t* out = t.Output<int32_t>("sums", 5);
     t.Call([&] { sums(prediction, macroblock, out); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  f.Add("residualFieldDctSums", f.table.residualFieldDctSums, [](Trial& t, ResidualFieldDctSumsFn sums) {
     const int16_t* residual = StatsEntry(t);
     int32_t* out = t.Output<int32_t>("sums", 5);
     t.Call([&] { sums(residual, out); });
   }).Simd(ORV_CPU_SSE2).Repeat(25);
  // Samples against predictions (0..255 as in the encoder, or any words, so
  // that differences wrap), at every word alignment.
  f.Add("residualEnergy", f.table.residualEnergy, [](Trial& t, ResidualEnergyFn residual) {
     const EntryOperands o(t);
     const int16_t* s = o.Predicted(t, "s");
     const int16_t* p = o.Predicted(t, "p");
     int16_t* r = t.Output<int16_t>("r", kEntryWords, size_t(2 * t.Each(8)));
     t.Call([&] { return residual(s, p, r); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  f.Add("bidirResiduals", f.table.bidirResiduals, [](Trial& t, BidirResidualsFn residuals) {
     const EntryOperands o(t);
     const int16_t* s = o.Predicted(t, "s");
     const int16_t* p1 = o.Predicted(t, "p1");
     const int16_t* p2 = o.Predicted(t, "p2");
     int16_t* rf = t.Output<int16_t>("rf", kEntryWords, size_t(2 * o.offset));
     int16_t* rb = t.Output<int16_t>("rb", kEntryWords, size_t(2 * t.Each(8)));
     int16_t* ri = t.Output<int16_t>("ri", kEntryWords, size_t(2 * o.offset));
     uint32_t* sums = t.Output<uint32_t>("sums", 5);
     t.Call([&] { residuals(s, p1, p2, rf, rb, ri, sums); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  // A macroblock's samples in a picture against predictions.
  f.Add("sampleEnergies", f.table.sampleEnergies, [](Trial& t, SampleEnergiesFn energies) {
     const SampleOperands o(t);
     uint32_t* sums = t.Output<uint32_t>("sums", 5);
     t.Call([&] { energies(o.y, o.lumaStride, o.p1, o.p2, sums); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  f.Add("sampleResidual", f.table.sampleResidual, [](Trial& t, SampleResidualFn residual) {
     const SampleOperands o(t);
     int16_t* r = t.Output<int16_t>("r", kEntryWords, size_t(2 * t.Each(2)));
     t.Call([&] { residual(o.y, o.cb, o.cr, o.lumaStride, o.chromaStride, o.p1, o.p2, r); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  f.Add("sampleResidualFieldSums", f.table.sampleResidualFieldSums, [](Trial& t, SampleResidualFieldSumsFn residual) {
     const SampleOperands o(t, true);
     int16_t* r = t.Output<int16_t>("r", kEntryWords, size_t(2 * t.Each(2)));
     int32_t* sums = t.Output<int32_t>("sums", 5);
     t.Call([&] { residual(o.y, o.cb, o.cr, o.lumaStride, o.chromaStride, o.p1, o.p2, r, sums); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  return f;
}

}  // namespace venc::test
