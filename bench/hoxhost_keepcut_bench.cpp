// Keepcut rendering's speed: hoxhost keepcut on a two-minute timeline of
// two ffmpeg-made sources (720 x 480 pattern at 29.97/s, MPEG-2 at 4 Mbit/s
// with Layer II audio, open GOPs of 15), each scene cut inside its source,
// beside hoxhost encode coding as many pictures of the same size and the
// tone (what re-encoding the timeline costs). The ratio of the two is
// reported as "share" on the Keepcut row.
// bench-link: orv_hoxhost
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "pattern_frames.h"
#include "peers.h"

namespace {

namespace t = orv::test;

constexpr int kWidth = 720, kHeight = 480;
constexpr int kSourceFrames = 1900;
// Two scenes of one minute each, both starting inside their sources.
constexpr int kFirstA = 40, kFirstB = 100, kSceneFrames = 1800;
constexpr int kTimelineFrames = 2 * kSceneFrames;

uint64_t SampleOf(uint64_t frame) { return frame * 44100 * 1001 / 30000; }

struct Inputs {
  t::TempDir dir{"hoxkeepcutbench"};
  t::fs::path timeline = dir / "timeline.txt";
  double encodeSeconds = 0;
  Inputs() {
    t::WritePatternY4m({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001, .frames = kSourceFrames},
                       dir / "p.y4m");
    for (const char* name : {"A.vob", "B.vob"})
      t::Ffmpeg({"-i", (dir / "p.y4m").string(), "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-t",
                 "63.4", "-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", "4000k", "-minrate", "4000k",
                 "-maxrate", "4000k", "-bufsize", "1835k", "-c:a", "mp2", "-b:a", "224k", "-ar", "44100", "-ac", "2",
                 "-f", "vob", (dir / name).string()});
    std::ofstream list(timeline);
    const std::string a = (dir / "A.vob").string(), b = (dir / "B.vob").string();
    list << "video " << a << " " << kFirstA << " " << kFirstA + kSceneFrames << "\n"
         << "video " << b << " " << kFirstB << " " << kFirstB + kSceneFrames << "\n"
         << "audio " << a << " " << SampleOf(kFirstA) << " " << SampleOf(kFirstA + kSceneFrames) << "\n"
         << "audio " << b << " " << SampleOf(kFirstB) << " " << SampleOf(kFirstB + kSceneFrames) << "\n";
  }
};

Inputs& SharedInputs() {
  static Inputs inputs;
  return inputs;
}

t::RunOptions Options(const Inputs& in) {
  t::RunOptions options;
  options.workDir = in.dir.path();
  options.timeout = std::chrono::milliseconds(1800000);
  options.env = {{"ORV_REGISTRY", (in.dir / "registry").string()}};
  return options;
}

void Run(benchmark::State& state, const std::vector<std::string>& args, double* seconds) {
  Inputs& in = SharedInputs();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const t::RunResult r = t::RunCommand(args, Options(in));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
    if (!r.ok()) {
      state.SkipWithError(r.Describe().c_str());
      return;
    }
  }
  if (state.iterations() > 0) *seconds = total / double(state.iterations());
  state.counters["fps"] =
      benchmark::Counter(double(kTimelineFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void HoxHostEncodeTimeline(benchmark::State& state) {
  Inputs& in = SharedInputs();
  Run(state,
      {t::RequireBuiltProgram("hoxhost").string(), "encode", "--quiet", "--frames", std::to_string(kTimelineFrames),
       (in.dir / "encode.m2p").string()},
      &in.encodeSeconds);
}

void HoxHostKeepcutTimeline(benchmark::State& state) {
  Inputs& in = SharedInputs();
  double seconds = 0;
  Run(state,
      {t::RequireBuiltProgram("hoxhost").string(), "keepcut", in.timeline.string(), (in.dir / "keepcut.m2p").string(),
       "--quiet"},
      &seconds);
  if (in.encodeSeconds > 0) state.counters["share"] = seconds / in.encodeSeconds;
}

BENCHMARK(HoxHostEncodeTimeline)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HoxHostKeepcutTimeline)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
