// Reference figures: ffmpeg's own MPEG-2 video encode and decode of a
// generated input, timed from outside through the command runner (process
// start-up included). The encoders' benchmarks put their frames per second
// beside these on the same input sizes.
// bench-link: orv_testsupport
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>

#include "peers.h"

namespace {

using orv::test::fs::path;

constexpr int kFrames = 50;

// One generated input (and its ffmpeg encode) per picture size, made on
// first use and kept for the whole run.
struct Inputs {
  orv::test::TempDir dir{"orvbench"};
  std::map<std::pair<int, int>, std::pair<path, path>> bySize;  // -> (y4m, m2v)

  const std::pair<path, path>& For(int width, int height) {
    auto key = std::make_pair(width, height);
    auto it = bySize.find(key);
    if (it != bySize.end()) return it->second;
    std::string tag = std::to_string(width) + "x" + std::to_string(height);
    path y4m = dir / (tag + ".y4m"), m2v = dir / (tag + ".m2v");
    orv::test::MakeTestsrcY4m({.width = width, .height = height, .frames = kFrames}, y4m);
    orv::test::Ffmpeg({"-i", y4m, "-c:v", "mpeg2video", "-b:v", "6M", "-g", "15", "-bf", "2", m2v});
    return bySize.emplace(key, std::make_pair(y4m, m2v)).first->second;
  }
};

Inputs& Shared() {
  static auto inputs = std::make_unique<Inputs>();
  return *inputs;
}

void FfmpegMpeg2Encode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  try {
    const auto& [y4m, m2v] = Shared().For(width, height);
    path out = Shared().dir / "encode-out.m2v";
    for (auto _ : state) {
      orv::test::Ffmpeg({"-threads", "1", "-i", y4m, "-c:v", "mpeg2video", "-b:v", "6M", "-g", "15",
                         "-bf", "2", out});
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(),
                                               benchmark::Counter::kIsRate);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

void FfmpegMpeg2Decode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  try {
    const auto& [y4m, m2v] = Shared().For(width, height);
    path out = Shared().dir / "decode-out.yuv";
    for (auto _ : state) {
      orv::test::Ffmpeg({"-threads", "1", "-i", m2v, "-f", "rawvideo", "-pix_fmt", "yuv420p", out});
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(),
                                               benchmark::Counter::kIsRate);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

// The work happens in a child process: wall-clock time is what counts.
BENCHMARK(FfmpegMpeg2Encode)->Args({352, 288})->Args({720, 480})->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegMpeg2Decode)->Args({352, 288})->Args({720, 480})->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
