// Intra-only MPEG-2 coding at 720x480: Qz3Video2.dll, loaded and driven as
// the front end drives it, beside ffmpeg's own MPEG-2 encoder with -g 1 on
// the same input at the same bit rate. Each reports frames per second and
// the PSNR of its decoded stream against the source.
// bench-link: orv_testsupport
#include <string>
#include <vector>

#include "venc_bench.h"

namespace {

using namespace venc_bench;

constexpr Clip kClip{720, 480, 60, 30, "orvbench"};
constexpr DWORD kBitRate = 8000000;

Inputs& Shared() { return SharedInputs(kClip); }

void Qz3Video2Intra(benchmark::State& state) {
  BenchLibrary(state, Shared, kBitRate,
               {{VPB_MAX_GROUP_INTERVAL, 1}, {VPB_MAX_FRAME_INTERVAL, 0}, {VPB_PROGRESSIVE, 1}});
}

void FfmpegIntra(benchmark::State& state) {
  try {
    const Inputs& in = Shared();
    const path m2v = in.dir / "ff.m2v";
    const std::string rate = std::to_string(kBitRate);
    for (auto _ : state) {
      orv::test::Args args = FfmpegRawInput(in);
      args.insert(args.end(), {"-g", "1", "-b:v", rate, "-minrate", rate, "-maxrate", rate, "-bufsize", "1835008",
                               m2v.string()});
      orv::test::Ffmpeg(args);
    }
    ReportStream(state, in, m2v);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK(Qz3Video2Intra)->UseRealTime()->Unit(benchmark::kMillisecond);
// The work happens in a child process (start-up included): wall-clock time.
BENCHMARK(FfmpegIntra)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
