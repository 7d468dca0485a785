// MPEG-2 coding with P and B pictures at 720x480, 6 Mbit/s, GOP 15 with two
// B pictures: Qz3Video2.dll, loaded and driven as the front end drives it
// (motion estimation in its default mode, the pre-filter off so that the
// PSNR measures the coding alone), beside ffmpeg's own MPEG-2 encoder with
// -g 15 -bf 2 at its default settings and with -mbd rd -trellis 2, on the
// same moving input at the same bit rate. Each reports frames per second,
// the rate reached and the PSNR of its decoded stream against the source.
// bench-link: orv_testsupport
#include <string>
#include <vector>

#include "venc_bench.h"

namespace {

using namespace venc_bench;

constexpr Clip kClip{720, 480, 90, 30, "orvbench"};
constexpr DWORD kBitRate = 6000000;

Inputs& Shared() { return SharedInputs(kClip); }

void Qz3Video2Ipb(benchmark::State& state) {
  BenchLibrary(state, Shared, kBitRate,
               {{VPB_MAX_GROUP_INTERVAL, 15}, {VPB_MAX_FRAME_INTERVAL, 2}, {VPB_PROGRESSIVE, 1}, {VPB_PRE_FILTER, 0}});
}

// ffmpeg at the same rate and buffer, one thread, with extra options.
void FfmpegIpb(benchmark::State& state, const std::vector<std::string>& extra) {
  try {
    const Inputs& in = Shared();
    const path m2v = in.dir / "ff.m2v";
    const std::string rate = std::to_string(kBitRate);
    for (auto _ : state) {
      orv::test::Args args = FfmpegRawInput(in);
      args.insert(args.end(), {"-g", "15", "-bf", "2", "-b:v", rate, "-minrate", rate, "-maxrate", rate,
                               "-bufsize", "1835008"});
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(m2v.string());
      orv::test::Ffmpeg(args);
    }
    ReportStream(state, in, m2v);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

void FfmpegIpbDefault(benchmark::State& state) { FfmpegIpb(state, {}); }
void FfmpegIpbRdTrellis(benchmark::State& state) { FfmpegIpb(state, {"-mbd", "rd", "-trellis", "2"}); }

BENCHMARK(Qz3Video2Ipb)->UseRealTime()->Unit(benchmark::kMillisecond);
// The work happens in a child process (start-up included): wall-clock time.
BENCHMARK(FfmpegIpbDefault)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegIpbRdTrellis)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
