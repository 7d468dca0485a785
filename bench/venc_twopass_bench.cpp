// Two-pass variable bit rate at 352x288: Qz3Video2.dll, loaded and driven as
// the front end drives it (first pass with its statistics files, then the
// second pass), beside ffmpeg's own two-pass MPEG-2 encode of the same input
// at the same average rate. Each reports frames per second (both passes),
// the rate reached and the PSNR of its decoded stream against the source.
// bench-link: orv_testsupport
#include <string>
#include <vector>

#include "venc_bench.h"

namespace {

using namespace venc_bench;

constexpr Clip kClip{352, 288, 100, 25, "orvbench2pass"};
constexpr DWORD kBitRate = 3000000, kMaxBitRate = 6000000;

Inputs& Shared() { return SharedInputs(kClip); }

void Qz3Video2TwoPass(benchmark::State& state) {
  BenchLibrary(state, Shared, kBitRate,
               {{VPB_PICTURE_RATE, 3},
                {VPB_MAX_GROUP_INTERVAL, 15},
                {VPB_MAX_FRAME_INTERVAL, 2},
                {VPB_PROGRESSIVE, 1},
                {VPB_BITRATE_MODE, 3},
                {VPB_MAX_BITRATE, kMaxBitRate}},
               2);
}

void FfmpegTwoPass(benchmark::State& state) {
  try {
    const Inputs& in = Shared();
    const path m2v = in.dir / "ff.m2v";
    const std::string rate = std::to_string(kBitRate), max = std::to_string(kMaxBitRate);
    const std::string log = (in.dir / "ff2pass").string();
    auto pass = [&](const char* n, const path& out) {
      orv::test::Args args = FfmpegRawInput(in);
      args.insert(args.end(), {"-g", "15", "-bf", "2", "-b:v", rate, "-maxrate", max, "-bufsize", "1835008",
                               "-pass", n, "-passlogfile", log, "-f", "mpeg2video", out.string()});
      orv::test::Ffmpeg(args);
    };
    for (auto _ : state) {
      pass("1", in.dir / "ff_pass1.m2v");
      pass("2", m2v);
    }
    ReportStream(state, in, m2v, true);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

}  // namespace

BENCHMARK(Qz3Video2TwoPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(FfmpegTwoPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
