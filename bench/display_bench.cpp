// The display conversions on one 720 x 480 picture of testsrc2, SSE2
// members, beside libswscale converting the same yuv420p picture in the same
// process (chroma from the nearest sample, as the display conversions take
// it): YUY2 frame and median field conversion beside yuyv422, UYVY frame
// conversion beside uyvy422, RGB32 beside bgr0, the half-size reduction
// beside a point-sampled scale to 360 x 240 yuyv422, the letterbox draw
// (720 x 320 of bars and picture) beside a fast-bilinear scale to 720 x 360
// yuyv422, and the YV12 copy beside a plain copy of the three planes.
// bench-link: disp_convert PkgConfig::DISP_SWSCALE
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

#include "display/convert/convert.h"
#include "peers.h"
#include "win32/system.h"

namespace {

constexpr int kWidth = 720, kHeight = 480;

// One 4:2:0 picture held both as separate planes and with interleaved chroma. The file is 345600
// bytes of luma, then 86400 each of U and V; interleaved has U first in each pair.
struct Picture {
  std::vector<uint8_t> y, u, v, interleaved;
  Picture() {
    // The folder is needed only inside this constructor, since the picture is read into memory
    // before it goes away.
    orv::test::TempDir dir("orvdispbench");
    orv::test::MakeTestsrcYuv({.width = kWidth, .height = kHeight, .frames = 1}, dir / "src.yuv");
    const std::vector<uint8_t> b = orv::test::ReadFile(dir / "src.yuv");
    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4;
    y.assign(b.begin(), b.begin() + luma);
    u.assign(b.begin() + luma, b.begin() + luma + chroma);
    v.assign(b.begin() + luma + chroma, b.begin() + luma + 2 * chroma);
    interleaved.resize(2 * chroma);
    for (size_t i = 0; i < chroma; ++i) interleaved[2 * i] = u[i], interleaved[2 * i + 1] = v[i];
  }
};

const Picture& Source() {
  // Made on first use and never freed, so references to it stay valid until the process ends.
  static const Picture* p = new Picture;
  return *p;
}

// Called after the timed loop, when the iteration count is final. These benchmarks do not ask for
// real time, so the rate is taken over CPU time.
void Frames(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Times one conversion of the picture (packed or planar source).
void TimeConversion(benchmark::State& state, disp::ConvertFn convert, bool planar, size_t outBytes, int32_t pitch) {
  const Picture& p = Source();
  // Starts as a copy of the interleaved chroma; for a planar source it is replaced by the U plane
  // with the V plane directly behind it.
  std::vector<uint8_t> chroma(p.interleaved);
  if (planar) {
    chroma = p.u;
    chroma.insert(chroma.end(), p.v.begin(), p.v.end());
  }
  // DvPlanes takes non-const pointers, hence the cast. The luma is the shared picture itself, so a
  // conversion that wrote to its source would spoil the input of later benchmarks.
  const DvPlanes planes{const_cast<uint8_t*>(p.y.data()), chroma.data()};
  const disp::Source source =
      planar ? disp::PlanarSource(planes, kWidth, kHeight) : disp::PackedSource(planes, kWidth);
  std::vector<uint8_t> out(outBytes);
  for (auto _ : state) {
    convert(source, kWidth, kHeight, out.data(), pitch);
    // Makes the output count as used, so the optimizer cannot drop the work.
    benchmark::DoNotOptimize(out.data());
  }
  Frames(state);
}

constexpr size_t kPackedBytes = size_t(kWidth) * kHeight * 2;

// The conversion is named by a pointer to member because the table is a local filled only when the
// benchmark runs; registration merely records which entry to take.
void BM_Yuy2(benchmark::State& state, disp::ConvertFn disp::Yuy2Conversions::*member) {
  disp::Yuy2Conversions k;
  disp::InitYuy2Conversions(&k, disp::kCpuIntegerSse, ORV_CPU_SSE2);
  TimeConversion(state, k.*member, false, kPackedBytes, kWidth * 2);
}
BENCHMARK_CAPTURE(BM_Yuy2, Frame, &disp::Yuy2Conversions::frame);
BENCHMARK_CAPTURE(BM_Yuy2, MedianField, &disp::Yuy2Conversions::medianField);
BENCHMARK_CAPTURE(BM_Yuy2, ReduceHalf, &disp::Yuy2Conversions::reduceHalf);
BENCHMARK_CAPTURE(BM_Yuy2, LetterboxWithBars, &disp::Yuy2Conversions::blackSkip);

void BM_UyvyFrame(benchmark::State& state) {
  disp::UyvyConversions k;
  disp::InitUyvyConversions(&k, ORV_CPU_SSE2);
  TimeConversion(state, k.frame, false, kPackedBytes, kWidth * 2);
}
BENCHMARK(BM_UyvyFrame);

void BM_Yv12Copy(benchmark::State& state) {
  disp::PlanarConversions k;
  disp::InitPlanarConversions(&k, ORV_CPU_SSE2);
  // A 4:2:0 picture takes 3/2 bytes per pixel, 518400 here, and the pitch is that of the luma
  // rows.
  TimeConversion(state, k.frameCopy, true, size_t(kWidth) * kHeight * 3 / 2, kWidth);
}
BENCHMARK(BM_Yv12Copy);

void BM_MemcpyThreePlanes(benchmark::State& state) {
  const Picture& p = Source();
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3 / 2);
  for (auto _ : state) {
    std::memcpy(out.data(), p.y.data(), p.y.size());
    // V goes before U, the plane order of YV12.
    std::memcpy(out.data() + p.y.size(), p.v.data(), p.v.size());
    std::memcpy(out.data() + p.y.size() + p.v.size(), p.u.data(), p.u.size());
    benchmark::DoNotOptimize(out.data());
  }
  Frames(state);
}
BENCHMARK(BM_MemcpyThreePlanes);

void BM_Rgb32(benchmark::State& state) {
  const Picture& p = Source();
  disp::RgbRowKernels k;
  disp::InitRgbRowKernels(&k, ORV_CPU_SSE2);
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  const DvPlanes planes{const_cast<uint8_t*>(p.y.data()), const_cast<uint8_t*>(p.interleaved.data())};
  for (auto _ : state) {
    // Four bytes per pixel give a pitch of 2880 and an output of 1382400 bytes.
    disp::DrawRgb(k, planes, out.data(), kWidth, kHeight, kWidth * 4, 0, RGB_OUTPUT_32);
    benchmark::DoNotOptimize(out.data());
  }
  Frames(state);
}
BENCHMARK(BM_Rgb32);

void BM_Swscale(benchmark::State& state, AVPixelFormat format, int bytesPerPixel, int outWidth, int outHeight,
                int flags) {
  const Picture& p = Source();
  // The context is made once, outside the timed loop, so the setup of swscale's tables and filters
  // is not measured.
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, outWidth, outHeight, format, flags,
                                   nullptr, nullptr, nullptr);
  if (!sws) {
    state.SkipWithError("swscale refused the conversion");
    return;
  }
  std::vector<uint8_t> out(size_t(outWidth) * outHeight * bytesPerPixel);
  const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
  // Chroma rows are half as long as luma rows, 360 bytes against 720.
  const int srcStride[3] = {kWidth, kWidth / 2, kWidth / 2};
  // The output formats used here are packed, so there is a single destination plane.
  uint8_t* dst[1] = {out.data()};
  const int dstStride[1] = {outWidth * bytesPerPixel};
  for (auto _ : state) {
    // The whole picture is passed as one slice, from row 0 for kHeight rows; the height counts
    // source rows even when the output is smaller.
    sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(sws);
  Frames(state);
}
BENCHMARK_CAPTURE(BM_Swscale, Yuyv422, AV_PIX_FMT_YUYV422, 2, kWidth, kHeight, SWS_POINT);
BENCHMARK_CAPTURE(BM_Swscale, Uyvy422, AV_PIX_FMT_UYVY422, 2, kWidth, kHeight, SWS_POINT);
BENCHMARK_CAPTURE(BM_Swscale, Bgr0, AV_PIX_FMT_BGR0, 4, kWidth, kHeight, SWS_POINT);
// Half of each dimension gives 360 x 240, a quarter of the pixels of the full-size runs, so its
// rate should be compared only with the half-size reduction.
BENCHMARK_CAPTURE(BM_Swscale, Yuyv422Half, AV_PIX_FMT_YUYV422, 2, kWidth / 2, kHeight / 2, SWS_POINT);
// Three quarters of 480 rows is 360; the width stays at 720, so the scaling is vertical only.
BENCHMARK_CAPTURE(BM_Swscale, Yuyv422To720x360, AV_PIX_FMT_YUYV422, 2, kWidth, kHeight * 3 / 4, SWS_FAST_BILINEAR);

}  // namespace
