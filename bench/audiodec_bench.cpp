// Layer II decoding speed: ten minutes of 48 kHz stereo at 192 kbit/s
// (ffmpeg's, made at start) through the audio decoder filter in a graph
// (push source, OrvKxAudio.ax registered in a temporary registry, a null
// sink), per-frame registry reads and all, beside mpg123 writing the same
// PCM to /dev/null. The filter's figure leaves out program start-up; the
// peer's includes it (a few milliseconds). side_by_side.py's audiodec job
// compares the user CPU of whole runs (kxaudiofeed beside mpg123 -s).
// bench-link: audiodec_feed
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "audiodec_feed.h"
#include "com/com.h"
#include "peers.h"

namespace {

constexpr int kSeconds = 600;
constexpr double kPcmBytesPerSecond = 48000.0 * 4;

orv::test::RunOptions Patient() {
  orv::test::RunOptions o;
  o.timeout = std::chrono::milliseconds(600000);
  return o;
}

struct Input {
  orv::test::TempDir dir{"audiodecbench"};
  orv::test::fs::path mp2 = dir / "music.mp2";
  std::vector<uint8_t> bytes;
  audiodecfeed::TemporaryRegistry registry;
  std::string error;
  Input() {
    // Two tones apart in the channels, gliding and swelling, over light noise.
    orv::test::Ffmpeg({"-f", "lavfi", "-i",
                       "aevalsrc=exprs=0.2*sin(2*PI*(220+2*sin(2*PI*0.3*t))*t)*(0.6+0.4*sin(2*PI*0.25*t))"
                       "+0.05*sin(2*PI*2640*t)+0.01*(random(0)*2-1)|"
                       "0.2*sin(2*PI*(330+3*sin(2*PI*0.4*t))*t)*(0.6+0.4*sin(2*PI*0.35*t))"
                       "+0.05*sin(2*PI*3520*t)+0.01*(random(1)*2-1):s=48000:c=stereo:d=" +
                           std::to_string(kSeconds),
                       "-c:a", "mp2", "-b:a", "192k", "-f", "mp2", mp2},
                      Patient());
    bytes = orv::test::ReadFile(mp2);
    CoInitialize(nullptr);
    error = registry.Ready() ? audiodecfeed::RegisterDecoder(orv::test::RequireBuiltProgram("kxaudiofeed").parent_path())
                             : "no temporary registry";
  }
};

Input& Shared() {
  static auto input = std::make_unique<Input>();
  return *input;
}

void OrvKxAudioGraph(benchmark::State& state) {
  Input& in = Shared();
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  audiodecfeed::Decoded decoded;
  for (auto _ : state) {
    const std::string error = audiodecfeed::Decode(in.bytes, &decoded);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(decoded.bytes) / kPcmBytesPerSecond * double(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["pcm_MB"] = double(decoded.bytes) / 1e6;
}

void Mpg123(benchmark::State& state) {
  Input& in = Shared();
  try {
    const std::string mpg123 = orv::test::RequirePeer("mpg123").string();
    for (auto _ : state)
      orv::test::RunCommandOk({mpg123, "-q", "-O", "/dev/null", in.mp2.string()}, Patient());
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
    return;
  }
  state.counters["x_realtime"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(OrvKxAudioGraph)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Mpg123)->UseRealTime()->Unit(benchmark::kMillisecond);
