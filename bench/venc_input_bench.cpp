// Frames per second of the input conversion at 720 x 480, portable and SSE2
// kernels side by side, for every route of a caller frame.
// bench-link: venc_input
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "input/convert.h"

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

}  // namespace
