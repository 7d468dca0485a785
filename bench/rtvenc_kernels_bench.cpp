// The real-time video encoder's kernels (every member, portable and SSE2,
// is timed in kernels_bench with the other tables): each family per
// 720-group macroblock; the forward DCT and quantisers of a
// whole 720x480 picture, intra and residual, beside the offline encoder's
// SSE2 forward transform and quantiser on the same picture; and the
// 720x480 YUY2 conversion beside swscale's yuyv422 to nv12 of the same
// frame.
// bench-link: rtvenc_kernel_cases venc_bitstream venc_transform orv_swscale
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitstream/macroblock.h"
#include "bitstream/quantise.h"
#include "realtime/kernels/convert.h"
#include "realtime/kernels/kernels.h"
#include "realtime/kernels/quantise.h"
#include "realtime/kernels/tests/kernel_cases.h"  // the members' names
#include "transform/dct.h"
#include "transform/scan.h"
#include "win32/system.h"

namespace {

using namespace rtvenc;

constexpr int kWidth = 720, kHeight = 480, kMbAcross = kWidth / 16, kMbDown = kHeight / 16;

// ---- A picture ------------------------------------------------------------------------

// A 4:2:0 input picture of the real-time layout (luma, then interleaved
// Cb,Cr lines of the picture width): gradients, edges and light noise.
struct InputPicture {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3 / 2);
  InputPicture() {
    std::mt19937 random(12);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const double v = 128 + 60 * std::sin(x * 0.05) * std::cos(y * 0.03) + ((x / 48 + y / 40) % 2 ? 30 : -30);
        bytes[size_t(y) * kWidth + x] = uint8_t(std::clamp(int(v) + int(random() % 9) - 4, 0, 255));
      }
    for (size_t i = size_t(kWidth) * kHeight; i < bytes.size(); ++i) bytes[i] = uint8_t(128 + int(random() % 17) - 8);
  }
  const uint8_t* Luma() const { return bytes.data(); }
  const uint8_t* Chroma() const { return bytes.data() + size_t(kWidth) * kHeight; }
};
const InputPicture& Picture() {
  static const InputPicture p;
  return p;
}

// The intra row of quantiser_scale_code 8 (scale 8) over the default
// intra matrix, alternate scan, as the set-up builds it.
QuantiserTableRow IntraRow() {
  QuantiserTableRow r;
  const int q = 8;
  for (int i = 0; i < 64; ++i) {
    const int w = venc::kDefaultIntraMatrix[venc::kAlternateScan[i]], d = q * w;
    r.reciprocal[i] = int16_t((d / 2 + 65536) / d);
    r.rounding[i] = int16_t((q + 1) * w);
    r.product[i] = int16_t(d);
  }
  return r;
}

// The six blocks of the intra macroblock at (x, y) into its slot: the top
// field left and right, the bottom field left and right, Cb, Cr.
void TransformMacroblock(const FdctKernels& k, const InputPicture& p, int x, int y, int16_t* slot) {
  const uint8_t* l = p.Luma() + y * kWidth + x;
  k.fieldY[kGroup720](l, slot);
  k.fieldY[kGroup720](l + 8, slot + 64);
  k.fieldY[kGroup720](l + kWidth, slot + 128);
  k.fieldY[kGroup720](l + kWidth + 8, slot + 192);
  k.cb[kGroup720](p.Chroma() + y / 2 * kWidth + x, slot + 256);
  k.cr[kGroup720](p.Chroma() + y / 2 * kWidth + x, slot + 320);
}

// The residual of the macroblock at (x, y) against the picture itself
// moved by 3 lines and 5 columns (its chroma planes stand in for the
// reference's), through the Y, Cb and Cr kernels of one kind.
void FetchMacroblock(const FetchDiffFn (&kernels)[kPlaneCount], const InputPicture& p, int x, int y, int16_t* set) {
  const uint8_t* ref = p.Luma() + (y + 3) * kWidth + x + 5;
  kernels[kPlaneY](p.Luma() + y * kWidth + x, ref, set);
  kernels[kPlaneCb](p.Chroma() + y / 2 * kWidth + x, ref, set + 256);
  kernels[kPlaneCr](p.Chroma() + y / 2 * kWidth + x, ref + 1, set + 320);
}

uint32_t Features(const benchmark::State& state) { return state.range(0) ? OrvCpuFeatures() : 0; }
void Label(benchmark::State& state) { state.SetLabel(state.range(0) ? "sse2" : "portable"); }

// ---- Per macroblock -----------------------------------------------------------------

void BM_MacroblockFetch(benchmark::State& state) {
  FetchKernels k;
  InitFetchKernels(&k, Features(state));
  const InputPicture& p = Picture();
  alignas(16) int16_t blocks[384];
  int mb = 0;
  for (auto _ : state) {
    FetchMacroblock(k.diffShift[kGroup720], p, mb % kMbAcross * 16, mb / kMbAcross % (kMbDown - 1) * 16, blocks);
    benchmark::DoNotOptimize(blocks);
    ++mb;
  }
  Label(state);
}

void BM_MacroblockFdct(benchmark::State& state) {
  FdctKernels k;
  InitFdctKernels(&k, Features(state));
  const InputPicture& p = Picture();
  alignas(16) int16_t slot[384];
  int mb = 0;
  for (auto _ : state) {
    TransformMacroblock(k, p, mb % kMbAcross * 16, mb / kMbAcross % kMbDown * 16, slot);
    benchmark::DoNotOptimize(slot);
    ++mb;
  }
  Label(state);
}

void BM_MacroblockIdct(benchmark::State& state) {
  IdctKernels k;
  InitIdctKernels(&k, Features(state));
  std::vector<uint8_t> luma(size_t(kWidth) * 16), cb(size_t(kWidth / 2) * 8), cr = cb;
  alignas(16) int16_t coefficients[384];
  std::mt19937 random(3);
  for (int16_t& c : coefficients) c = int16_t(random() % 3 ? 0 : int(random() % 200) - 100);
  const IdctClass c = IdctClass(state.range(1));
  int mb = 0;
  for (auto _ : state) {
    uint8_t* y = luma.data() + mb % kMbAcross * 16;
    k.store[kGroup720][c][kIdctLuma](coefficients, y);
    k.store[kGroup720][c][kIdctLuma](coefficients + 64, y + 8);
    k.store[kGroup720][c][kIdctLuma](coefficients + 128, y + kWidth);
    k.store[kGroup720][c][kIdctLuma](coefficients + 192, y + kWidth + 8);
    k.store[kGroup720][c][kIdctChroma](coefficients + 256, cb.data() + mb % kMbAcross * 8);
    k.store[kGroup720][c][kIdctChroma](coefficients + 320, cr.data() + mb % kMbAcross * 8);
    benchmark::ClobberMemory();
    ++mb;
  }
  state.SetLabel(std::string(state.range(0) ? "sse2 " : "portable ") + rtvenctest::kIdctClassNames[c]);
}

// ---- The forward DCT and quantiser of a 720x480 picture --------------------------------

// The real-time road: each macroblock's six blocks straight from the
// picture (argument 1: 0 the transform alone), then quantised, coded and
// dequantised.
void BM_Picture720FdctQuantise(benchmark::State& state) {
  const bool quantise = state.range(1) != 0;
  FdctKernels f;
  QuantiserKernels q;
  InitFdctKernels(&f, Features(state));
  InitQuantiserKernels(&q, Features(state));
  const InputPicture& p = Picture();
  const QuantiserTableRow row = IntraRow();
  std::vector<uint8_t> stream(4 << 20);
  alignas(16) int16_t slot[384], recon[384];
  uint32_t bytes = 0;
  for (auto _ : state) {
    venc::BitWriter w;
    venc::SetBitWriterOutput(w, stream.data(), stream.size());
    MacroblockCoding coding;
    coding.writer = &w;
    for (int y = 0; y < kHeight; y += 16)
      for (int x = 0; x < kWidth; x += 16) {
        TransformMacroblock(f, p, x, y, slot);
        if (quantise) q.quantiseCodeIntraMb(slot, recon, &row, coding);
        else benchmark::DoNotOptimize(slot);
      }
    bytes = w.byteCount;
  }
  if (quantise) state.counters["coded bytes"] = bytes;
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(state.range(0) ? "sse2" : "portable") +
                 (quantise ? ", QuantiseCodeIntraMb (quantised, coded, dequantised)" : ", transform only"));
}

// The offline encoder's SSE2 forward transform (field DCT, alternate scan)
// alone (argument 0), then with its quantiser and dequantisation (1), and
// with its coefficient writer coding the levels too (2: the work that the
// real-time intra quantisers do), on the same picture, from sample blocks
// made beforehand (its own fetch is not timed).
void BM_Picture720OfflineFdctQuantise(benchmark::State& state) {
  const int stages = int(state.range(0));  // 0 transform, 1 and quantiser, 2 and coefficient writer
  venc::TransformKernels t;
  venc::QuantiserKernels q;
  venc::InitTransformKernels(&t, OrvCpuFeatures());
  venc::InitQuantiserKernels(&q, OrvCpuFeatures());
  const InputPicture& p = Picture();
  const int macroblocks = kMbAcross * kMbDown;
  std::vector<int16_t> samples(size_t(macroblocks) * 384);
  for (int mb = 0; mb < macroblocks; ++mb) {
    const int x0 = mb % kMbAcross * 16, y0 = mb / kMbAcross * 16;
    int16_t* s = samples.data() + size_t(mb) * 384;
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) s[(r / 8 * 2 + c / 8) * 64 + r % 8 * 8 + c % 8] = p.Luma()[(y0 + r) * kWidth + x0 + c];
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        s[256 + r * 8 + c] = p.Chroma()[(y0 / 2 + r) * kWidth + x0 + 2 * c];
        s[320 + r * 8 + c] = p.Chroma()[(y0 / 2 + r) * kWidth + x0 + 2 * c + 1];
      }
  }
  const int32_t fieldDct[2] = {0, 1};
  uint16_t reciprocal[64], matrix[64];
  for (int i = 0; i < 64; ++i) {
    matrix[i] = venc::kDefaultIntraMatrix[venc::kAlternateScan[i]];
    reciprocal[i] = uint16_t((65536 + 8 * matrix[i] / 2) / (8 * matrix[i]));
  }
  alignas(16) int16_t coefficients[384], dequantised[384];
  venc::MacroblockBlocks levels;
  std::vector<uint8_t> stream(4 << 20);
  uint32_t bytes = 0;
  for (auto _ : state) {
    venc::BitWriter w;
    venc::SetBitWriterOutput(w, stream.data(), stream.size());
    venc::MacroblockContext ctx;
    ctx.writer = &w;
    venc::MacroblockState mb;
    for (int m = 0; m < macroblocks; ++m) {
      venc::TransformMacroblockWith(t, true, false, 1, samples.data() + size_t(m) * 384, coefficients, 6, fieldDct);
      benchmark::DoNotOptimize(coefficients);
      for (int b = 0; b < 6 && stages > 0; ++b) {
        q.quantiseIntra(coefficients + 64 * b, levels.block[b], reciprocal, matrix, 8);
        q.dequantiseIntra(levels.block[b], dequantised + 64 * b, matrix, 8);
      }
      if (stages > 1) venc::WriteMacroblockBlocksI(ctx, mb, levels);
    }
    benchmark::DoNotOptimize(dequantised);
    bytes = w.byteCount;
  }
  if (stages > 1) state.counters["coded bytes"] = bytes;
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  const char* const labels[] = {"offline sse2, transform only", "offline sse2, quantised and dequantised",
                                "offline sse2, quantised, dequantised and coded by its writer"};
  state.SetLabel(labels[stages]);
}

// The forward transform and quantiser of the residuals of a 720x480 B
// picture (the picture against itself moved by 3 lines and 5 columns),
// from block sets fetched beforehand: the real-time residual transforms
// and QuantiseInterMb (argument 0: portable, 1: SSE2), and (argument 2)
// the offline encoder's SSE2 transform and non-intra quantiser. Neither
// side codes here, and neither fetch is timed.
void BM_Picture720ResidualFdctQuantise(benchmark::State& state) {
  const InputPicture& p = Picture();
  const int macroblocks = kMbAcross * (kMbDown - 1);
  FetchKernels fetch;
  InitFetchKernels(&fetch, 0);
  std::vector<int16_t> sets(size_t(macroblocks) * 384);
  for (int mb = 0; mb < macroblocks; ++mb) {
    FetchMacroblock(fetch.diff[kGroup720], p, mb % kMbAcross * 16, mb / kMbAcross * 16, sets.data() + size_t(mb) * 384);
  }
  alignas(16) int16_t slot[384], levels[384];
  if (state.range(0) < 2) {
    FdctKernels f;
    QuantiserKernels q;
    InitFdctKernels(&f, Features(state));
    InitQuantiserKernels(&q, Features(state));
    QuantiserTableRow row;
    for (int i = 0; i < 64; ++i) {
      const int d = 8 * 16;
      row.reciprocal[i] = int16_t((d / 2 + 65536) / d), row.rounding[i] = 16, row.product[i] = int16_t(d);
    }
    for (auto _ : state)
      for (int mb = 0; mb < macroblocks; ++mb) {
        const int16_t* s = sets.data() + size_t(mb) * 384;
        f.residualY(s, slot);
        f.residualY(s + 64, slot + 64);
        f.residualY(s + 8, slot + 128);
        f.residualY(s + 72, slot + 192);
        f.residualC(s + 256, slot + 256);
        f.residualC(s + 320, slot + 320);
        MacroblockCoding coding;
        q.quantiseInterMb(slot, levels, &row, coding);
        benchmark::DoNotOptimize(coding.codedBlockPattern);
      }
    state.SetLabel(state.range(0) ? "sse2" : "portable");
  } else {
    venc::TransformKernels t;
    venc::QuantiserKernels q;
    venc::InitTransformKernels(&t, OrvCpuFeatures());
    venc::InitQuantiserKernels(&q, OrvCpuFeatures());
    const int32_t fieldDct[2] = {0, 1};
    uint16_t reciprocal[64], matrix[64];
    for (int i = 0; i < 64; ++i) matrix[i] = 16, reciprocal[i] = uint16_t((65536 + 64) / 128);
    for (auto _ : state)
      for (int mb = 0; mb < macroblocks; ++mb) {
        venc::TransformMacroblockWith(t, true, false, 1, sets.data() + size_t(mb) * 384, slot, 6, fieldDct);
        for (int b = 0; b < 6; ++b) q.quantiseNonIntra(slot + 64 * b, levels + 64 * b, reciprocal, matrix, 8);
        benchmark::DoNotOptimize(levels);
      }
    state.SetLabel("offline sse2");
  }
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// ---- The 720x480 YUY2 conversion ---------------------------------------------------------

std::vector<uint8_t> Yuy2Frame() {
  std::vector<uint8_t> f(size_t(kWidth) * kHeight * 2);
  const InputPicture& p = Picture();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; x += 2) {
      uint8_t* o = f.data() + (size_t(y) * kWidth + x) * 2;
      o[0] = p.Luma()[y * kWidth + x], o[2] = p.Luma()[y * kWidth + x + 1];
      o[1] = p.Chroma()[y / 2 * kWidth + x], o[3] = p.Chroma()[y / 2 * kWidth + x + 1];
    }
  return f;
}

void BM_Convert720x480Yuy2(benchmark::State& state) {
  ConvertKernels k;
  InitConvertKernels(&k, Features(state));
  const LumaSmoothing s = LumaSmoothing(state.range(1));
  const std::vector<uint8_t> frame = Yuy2Frame();
  std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 3 / 2);
  const PictureGeometry g = GeometryFor(kWidth, kHeight, kWidth, kHeight);
  for (auto _ : state) {
    k.member[kFormatYuy2][kWalkSameSize][s](frame.data(), picture.data(), g);
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(state.range(0) ? "sse2 " : "portable ") + rtvenctest::ConverterName(kFormatYuy2, kWalkSameSize, s));
}

void BM_Convert720x480SwscaleYuyv422ToNv12(benchmark::State& state) {
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUYV422, kWidth, kHeight, AV_PIX_FMT_NV12, SWS_POINT,
                                   nullptr, nullptr, nullptr);
  if (!sws) {
    state.SkipWithError("swscale has no yuyv422 to nv12 conversion");
    return;
  }
  const std::vector<uint8_t> frame = Yuy2Frame();
  std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 3 / 2);
  const uint8_t* src[4] = {frame.data(), nullptr, nullptr, nullptr};
  const int srcStride[4] = {2 * kWidth, 0, 0, 0};
  uint8_t* dst[4] = {picture.data(), picture.data() + size_t(kWidth) * kHeight, nullptr, nullptr};
  const int dstStride[4] = {kWidth, kWidth, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
    benchmark::ClobberMemory();
  }
  sws_freeContext(sws);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel("swscale, one thread");
}

BENCHMARK(BM_MacroblockFetch)->Arg(0)->Arg(1);
BENCHMARK(BM_MacroblockFdct)->Arg(0)->Arg(1);
BENCHMARK(BM_MacroblockIdct)->ArgsProduct({{0, 1}, {kIdctFull, kIdctFour, kIdctSingle}});
BENCHMARK(BM_Picture720FdctQuantise)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Picture720OfflineFdctQuantise)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Picture720ResidualFdctQuantise)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert720x480Yuy2)->ArgsProduct({{0, 1}, {kSmoothNone, kSmoothFilter4}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Convert720x480SwscaleYuyv422ToNv12)->Unit(benchmark::kMicrosecond);

}  // namespace
