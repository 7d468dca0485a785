// Video decoding speed: OrvKxVideo.dll (loaded with LoadLibrary, the whole
// stream in its ring, driven through its entry points) beside ffmpeg with
// one thread and mpeg2dec, all three on the same 720x480 IPB stream of
// 6 Mbit/s that ffmpeg makes at start. The library's figures leave out
// program start-up; the peers' include it (about the time of a few frames).
// bench-link: vdec_feed
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "feeder.h"
#include "peers.h"

namespace {

using orv::test::fs::path;

constexpr int kFrames = 250;  // ten seconds: the peers' start-up weighs little

struct Input {
  orv::test::TempDir dir{"vdecbench"};
  path y4m = dir / "src.y4m", m2v = dir / "ipb.m2v";
  std::vector<uint8_t> bytes;
  Input() {
    orv::test::MakeTestsrcY4m({.width = 720, .height = 480, .frames = kFrames}, y4m);
    // A little temporal noise on the pattern, so that the rate control
    // reaches the 6 Mbit/s asked for (the bare pattern stays near 4.7).
    orv::test::Ffmpeg({"-i", y4m, "-vf", "noise=alls=4:allf=t", "-c:v", "mpeg2video", "-b:v", "6M", "-maxrate", "6M",
                       "-bufsize", "1835008", "-g", "15", "-bf", "2", "-f", "mpeg2video", m2v});
    // ffmpeg ends the stream without a sequence end code.
    bytes = vdectools::WithSequenceEnd(orv::test::ReadFile(m2v));
  }
};

Input& Shared() {
  static auto input = std::make_unique<Input>();
  return *input;
}

// Decodes the whole stream from a ring that holds all of it; the number of
// frames shown.
int DecodeAll(const vdectools::VideoApi& api, const std::vector<uint8_t>& data, std::vector<uint8_t>& ring,
              int32_t outputMode, bool framePath) {
  ring.resize(data.size() + 20);
  std::copy(data.begin(), data.end(), ring.begin());
  VideoStreamContext ctx{};
  ctx.ringBase = ring.data();
  ctx.ringSize = int32_t(data.size()) + 16;
  ctx.writeOffset = int32_t(data.size());
  VideoSequenceInfo info{};
  if (api.open(&ctx, &info) != VIDEO_OK) throw std::runtime_error("VideoOpen failed");
  VideoFieldRequest request{};
  request.outputMode = outputMode;
  int32_t rc = framePath ? api.decodeStart(&ctx) : api.decodeStartField(&ctx, &request);
  int shown = 0;
  while (rc == VIDEO_OK) {
    ctx.showLuma = nullptr;
    rc = framePath ? api.decode(&ctx) : api.decodeField(&ctx, &request);
    if ((rc == VIDEO_OK || rc == VIDEO_SEQUENCE_END) && ctx.showLuma) ++shown;
  }
  api.close();
  if (rc != VIDEO_SEQUENCE_END) throw std::runtime_error("decoding answered " + std::to_string(rc));
  return shown;
}

// Library decode. Arguments: output mode, frame path (1) or field path (0),
// processor features (1 as detected, 0 none: the portable kernels).
void OrvKxVideoDecode(benchmark::State& state) {
  const int32_t mode = int32_t(state.range(0));
  const bool framePath = state.range(1) != 0, simd = state.range(2) != 0;
  if (simd) unsetenv("ORV_CPU_FEATURES");
  else setenv("ORV_CPU_FEATURES", "", 1);
  vdectools::VideoApi api;
  try {
    const Input& input = Shared();
    std::string error;
    if (!api.Load("OrvKxVideo.dll", &error)) throw std::runtime_error(error);
    std::vector<uint8_t> ring;
    for (auto _ : state) {
      const int shown = DecodeAll(api, input.bytes, ring, mode, framePath);
      if (shown != kFrames) throw std::runtime_error(std::to_string(shown) + " frames shown");
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["Mbit/s"] = double(input.bytes.size()) * 8 * 25 / kFrames / 1e6;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
  api.Unload();
  unsetenv("ORV_CPU_FEATURES");
}

void FfmpegDecodeOneThread(benchmark::State& state) {
  try {
    const Input& input = Shared();
    for (auto _ : state) orv::test::Ffmpeg({"-threads", "1", "-i", input.m2v, "-f", "null", "-"});
    state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

void Mpeg2decDecode(benchmark::State& state) {
  try {
    const Input& input = Shared();
    const std::string program = orv::test::RequirePeer("mpeg2dec").string();
    for (auto _ : state) orv::test::RunCommandOk({program, "-o", "null", input.m2v.string()});
    state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

BENCHMARK(OrvKxVideoDecode)
    ->ArgNames({"mode", "framepath", "simd"})
    ->Args({0, 0, 1})
    ->Args({5, 0, 1})
    ->Args({0, 1, 1})
    ->Args({0, 0, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The peers work in a child process: wall-clock time is what counts.
BENCHMARK(FfmpegDecodeOneThread)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Mpeg2decDecode)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
