// The real-time MPEG-2 video encoder RTQz3Video2U.dll coding whole pictures:
// `orvencode --rt` (the library loaded with LoadLibrary and fed YUY2 frames
// converted from the input on the program's thread, as a capture feeds it)
// on 150 frames of 720x480 testsrc2 at 29.97 Hz.
//   RealTimeLibrary/FfmpegSameGop: intra only (GOP 1) and with two one-way
//     B pictures (GOP 3) at 6 Mbit/s, beside ffmpeg's mpeg2video with the
//     same GOP on the same Y4M (one thread); frames per second and PSNR.
//   RealTimeBesideOthers: the library at its defaults (GOP 3, two B
//     pictures, 6.8 Mbit/s), every program held to one processor core,
//     with its ratio to the offline encoder Qz3Video2.dll at its defaults
//     (`orvencode --direct`) and to ffmpeg's mpeg2video at -g 3 -bf 2 on
//     the same input. A capture needs 29.97 frames per second; the aim is
//     twice that, and twice the offline encoder's rate.
// Every run is a child process (start-up and reading the input included).
#include <benchmark/benchmark.h>

#include <sched.h>

#include <chrono>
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

// Seconds of one run of a program, held to the processor this one runs on.
double TimedOnOneCore(const std::vector<std::string>& argv) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  cpu_set_t before;
  sched_getaffinity(0, sizeof before, &before);
  sched_setaffinity(0, sizeof one, &one);  // the child inherits it
  const auto start = std::chrono::steady_clock::now();
  orv::test::RunCommandOk(argv);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sched_setaffinity(0, sizeof before, &before);
  return seconds;
}

void RealTimeBesideOthers(benchmark::State& state) {
  try {
    const path program = orv::test::RequireBuiltProgram("orvencode");
    const std::string frames = std::to_string(kFrames), y4m = Shared().y4m.string();
    const path rt = Shared().dir / "rt_defaults.m2v";
    const double offline = TimedOnOneCore({program.string(), "--direct", "-i", y4m, "-n", frames,
                                           (Shared().dir / "offline.m2v").string()});
    const double ffmpeg = TimedOnOneCore({orv::test::RequirePeer("ffmpeg").string(), "-hide_banner", "-nostdin", "-y",
                                          "-loglevel", "error", "-threads", "1", "-i", y4m, "-c:v", "mpeg2video",
                                          "-b:v", "6800000", "-g", "3", "-bf", "2",
                                          (Shared().dir / "ff_defaults.m2v").string()});
    double own = 0;
    for (auto _ : state) {
      const double seconds = TimedOnOneCore({program.string(), "--rt", "-i", y4m, "-n", frames, rt.string()});
      state.SetIterationTime(seconds);
      own += seconds;
    }
    own /= double(state.iterations());
    state.counters["fps"] = double(kFrames) / own;
    state.counters["vs_offline"] = offline / own;
    state.counters["vs_ffmpeg"] = ffmpeg / own;
    state.counters["offline_fps"] = double(kFrames) / offline;
    state.counters["ffmpeg_fps"] = double(kFrames) / ffmpeg;
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

// Both run as child processes (start-up and reading the input included).
BENCHMARK(RealTimeLibrary)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(FfmpegSameGop)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(RealTimeBesideOthers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
