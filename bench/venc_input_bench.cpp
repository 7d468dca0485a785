// Frames per second of the input conversion at 720 x 480, portable and SSE2
// kernels side by side, for every route of a caller frame; and the
// pre-filter's two roads at 720 x 480 with the kernels in effect
// (ORV_CPU_FEATURES narrows them): the smoothing of IYUV frames on their way
// into the frame store with the unfiltered copy set aside, and the temporal
// filter.
// bench-link: venc_input
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "input/convert.h"
#include "input/prefilter.h"

using namespace venc::input;
using venc::RgbYuvCoefficients;

namespace {

constexpr int kW = 720, kH = 480;

struct Frame {
  std::vector<uint8_t> header;  // header and 256-entry colour table
  std::vector<uint8_t> pixels;
  const BITMAPINFOHEADER* info() const {
    return reinterpret_cast<const BITMAPINFOHEADER*>(header.data());
  }
};

Frame MakeFrame(int bits) {
  Frame f;
  f.header.resize(sizeof(BITMAPINFOHEADER) + 1024);
  std::mt19937 rng(bits);
  for (auto& b : f.header) b = uint8_t(rng());
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = kW;
  h.biHeight = kH;
  h.biPlanes = 1;
  h.biBitCount = WORD(bits);
  h.biSizeImage = bits == 12 ? DWORD(PictureBytes(kW, kH)) : 0;
  std::memcpy(f.header.data(), &h, sizeof h);
  const size_t bytes = bits == 12 ? PictureBytes(kW, kH) : size_t(kW) * 4 * kH;
  f.pixels.resize(bytes);
  for (auto& b : f.pixels) b = uint8_t(rng());
  return f;
}

// range(0): bit count; range(1): 1 for SSE2 kernels; range(2): 1 smoothed.
void BM_ConvertFrame(benchmark::State& state) {
  const int bits = int(state.range(0));
  InputKernels kernels;
  InitInputKernels(&kernels, state.range(1) ? DWORD(ORV_CPU_SSE2) : DWORD(0));
  const Frame frame = MakeFrame(bits);
  std::vector<uint8_t> rgb(size_t(kW) * kH * 3 + 8), resize(rgb.size()), scratch(kW * 2);
  std::vector<uint8_t> out(PictureBytes(kW, kH));
  ConversionSetup s = {};
  s.weights = MakeRgbYuvCoefficients(0, 100);
  s.kernels = &kernels;
  s.rgbWork = rgb.data();
  s.resizeWork = resize.data();
  s.rowScratch = scratch.data();
  s.smoothing = 3;
  s.outputWidth = kW;
  s.outputHeight = kH;
  const ConvertInputFn convert = state.range(2) ? ConvertInputFrameFiltered : ConvertInputFrame;
  for (auto _ : state) {
    convert(s, frame.pixels.data(), frame.info(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel(state.range(1) ? "sse2" : "portable");
}

BENCHMARK(BM_ConvertFrame)
    ->ArgNames({"bits", "simd", "smoothed"})
    ->ArgsProduct({{8, 12, 16, 24, 32}, {0, 1}, {0}})
    ->ArgsProduct({{24, 32}, {0, 1}, {1}})
    ->Unit(benchmark::kMicrosecond);

// Sources and pictures rotate over more pictures than the caches hold, as
// in a run where each picture comes from another thread and goes to a
// frame store entry last used pictures ago.
constexpr int kRotation = 12;

struct PreFilterPictures {
  size_t bytes = PictureBytes(kW, kH);
  std::vector<uint8_t> sources, pictures, reference, changeMap;
  PreFilterPictures()
      : sources(bytes * kRotation), pictures(bytes * kRotation), reference(bytes), changeMap(size_t(kW) * kH) {
    std::mt19937 rng(7);
    for (auto& b : sources) b = uint8_t(rng());
    // Each next source near the one before, as consecutive pictures are.
    for (size_t i = bytes; i < sources.size(); ++i) sources[i] = uint8_t(sources[i - bytes] + int(rng() % 9) - 4);
    reference.assign(sources.begin(), sources.begin() + bytes);
  }
};

void BM_PreFilterSmoothingFrom(benchmark::State& state) {
  PreFilterPictures p;
  int at = 0;
  for (auto _ : state) {
    const size_t offset = size_t(at) * p.bytes;
    SmoothPictureHorizontalFrom(p.reference.data(), p.sources.data() + offset, p.pictures.data() + offset, kW, kH, 3,
                                p.bytes);
    benchmark::ClobberMemory();
    at = (at + 1) % kRotation;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PreFilterTemporal(benchmark::State& state) {
  PreFilterPictures p;
  int at = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const size_t offset = size_t(at) * p.bytes;
    std::memcpy(p.pictures.data() + offset, p.sources.data() + offset, p.bytes);
    state.ResumeTiming();
    TemporalNoiseFilter(p.reference.data(), p.pictures.data() + offset, p.changeMap.data(), kW, kH, {4, 8});
    benchmark::ClobberMemory();
    at = (at + 1) % kRotation;
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PreFilterSmoothingFrom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreFilterTemporal)->Unit(benchmark::kMicrosecond);

}  // namespace
