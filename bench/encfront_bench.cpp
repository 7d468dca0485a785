// The front end's built-in picture conversion (DummyVideoPreEncode, which
// stands in for a video library without QzVideoPreEncode) on a 720 x 480
// 5-5-5 picture, beside ffmpeg's swscale converting the same picture from
// rgb555le to bgr24 in the same process.
// bench-link: encfront_shared orv_swscale
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

#include "libraries/default_routines.h"

namespace {

constexpr int kWidth = 720, kHeight = 480;
// The rows are 1440 and 2160 bytes. Both are multiples of four, so they also meet the row
// alignment of Windows bitmaps without padding; another width might need some.
constexpr int kSourceStride = kWidth * 2, kDestinationStride = kWidth * 3;

// A 5-5-5 picture with every component varying.
const std::vector<uint8_t>& Picture() {
  static const std::vector<uint8_t> picture = [] {
    std::vector<uint8_t> p(size_t(kSourceStride) * kHeight);
    uint32_t seed = 12345;
    for (size_t i = 0; i < p.size(); i += 2) {
      // The unsigned arithmetic wraps by definition, and the fixed seed gives both benchmarks the
      // same picture on every run.
      seed = seed * 1103515245u + 12345u;
      // Takes the upper bits because the low bits of such a generator repeat after short periods.
      // The mask leaves 15 bits, five per component, with the top bit clear.
      const uint16_t v = uint16_t((seed >> 16) & 0x7FFF);
      // Low byte first, which matches rgb555le whatever the byte order of the host.
      p[i] = uint8_t(v);
      p[i + 1] = uint8_t(v >> 8);
    }
    return p;
  }();
  return picture;
}

void FrontEndPreEncode555(benchmark::State& state) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = kWidth;
  header.biHeight = kHeight;
  header.biPlanes = 1;
  // biCompression stays zero, which is BI_RGB; under it, 16 bits per pixel means 5-5-5.
  header.biBitCount = 16;
  std::vector<uint8_t> out(size_t(kDestinationStride) * kHeight);
  VideoPreEncodeRecord record{&header, Picture().data(), out.data(), DWORD(out.size()), 0, 0};
  for (auto _ : state) {
    encfront::DummyVideoPreEncode(nullptr, &record);
    benchmark::DoNotOptimize(out.data());
    // Treats all memory as possibly read, so each pass really has to store its output.
    benchmark::ClobberMemory();
  }
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void SwscaleRgb555ToBgr24(benchmark::State& state) {
  // Equal source and destination sizes leave only the format conversion to be timed.
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB555LE, kWidth, kHeight,
                                   AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
  if (!sws) {
    state.SkipWithError("swscale has no rgb555le to bgr24 conversion");
    return;
  }
  std::vector<uint8_t> out(size_t(kDestinationStride) * kHeight);
  // A packed format uses one plane, so the other three entries are null with zero strides.
  const uint8_t* source[4] = {Picture().data(), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {kSourceStride, 0, 0, 0};
  uint8_t* destination[4] = {out.data(), nullptr, nullptr, nullptr};
  const int destinationStride[4] = {kDestinationStride, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, source, sourceStride, 0, kHeight, destination, destinationStride);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  sws_freeContext(sws);
}

BENCHMARK(FrontEndPreEncode555)->Unit(benchmark::kMicrosecond);
BENCHMARK(SwscaleRgb555ToBgr24)->Unit(benchmark::kMicrosecond);

}  // namespace
