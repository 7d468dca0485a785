// The real-time MPEG-2 video encoder RTQz3Video2U.dll coding whole pictures:
// `orvencode --rt` (the library loaded with LoadLibrary and fed YUY2 frames
// converted from the input, as a capture feeds it) on 150 frames of
// 720x480 testsrc2 at 6 Mbit/s, intra only (GOP 1) and with two one-way B
// pictures (GOP 3), beside ffmpeg's mpeg2video with the same GOP on the same
// Y4M (one thread). A capture at 29.97 frames per second needs the
// library's run to reach at least that rate; each run reports frames per
// second and the PSNR of its stream against the source.
// bench-link: orv_testsupport
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "peers.h"

namespace {

using orv::test::fs::path;

constexpr int kWidth = 720, kHeight = 480, kFrames = 150;
constexpr const char* kBitRate = "6000000";

struct Inputs {
  orv::test::TempDir dir{"orvbench"};
  path y4m = dir / "src.y4m", yuv = dir / "src.yuv";
  Inputs() {
    orv::test::MakeTestsrcY4m({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001,
                               .frames = kFrames},
                              y4m);
    orv::test::MakeTestsrcYuv({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001,
                               .frames = kFrames},
                              yuv);
  }
};

Inputs& Shared() {
  static auto inputs = std::make_unique<Inputs>();
  return *inputs;
}

void Report(benchmark::State& state, const path& m2v) {
  state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  const path decoded = Shared().dir / "decoded.yuv";
  orv::test::DecodeToYuv(m2v, decoded);
  state.counters["psnr"] =
      orv::test::CompareYuv420Files(decoded, Shared().yuv, kWidth, kHeight).mean.all.psnr;
}

// state.range(0): the GOP length.
void RealTimeLibrary(benchmark::State& state) {
  try {
    const path m2v = Shared().dir / "rt.m2v";
    const std::string gop = std::to_string(state.range(0));
    const path program = orv::test::RequireBuiltProgram("orvencode");
    for (auto _ : state)
      orv::test::RunCommandOk({program.string(), "--rt", "-i", Shared().y4m.string(), "-n", std::to_string(kFrames),
                               "-b", kBitRate, "-g", gop, m2v.string()});
    Report(state, m2v);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

void FfmpegSameGop(benchmark::State& state) {
  try {
    const path m2v = Shared().dir / "ff.m2v";
    const int gop = int(state.range(0));
    for (auto _ : state)
      orv::test::Ffmpeg({"-threads", "1", "-i", Shared().y4m, "-c:v", "mpeg2video", "-b:v", kBitRate, "-g",
                         std::to_string(gop), "-bf", gop > 1 ? "2" : "0", m2v});
    Report(state, m2v);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

// Both run as child processes (start-up and reading the input included).
BENCHMARK(RealTimeLibrary)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(FfmpegSameGop)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
