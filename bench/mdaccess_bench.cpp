// Reading frames of an MPEG file: KxDecode's video reader beside ffmpeg on
// the same 10-minute 720x480 program stream (-f vob, GOP 15, two B-pictures)
// that ffmpeg makes at start.
// - A random frame: mdReadVideo of a frame far from the one before (it
//   positions anew), with the pictures the decoder parsed for it (the sum
//   of the context's parsedTotal: at most two GOPs and 3 pictures), beside
//   `ffmpeg -ss t -i file -frames:v 1 -f null -` for the same frame
//   (ffmpeg's start-up included).
// - Sequential frames: mdReadVideo of frames 0, 1, 2, ... into 32-bit
//   pictures, beside `ffmpeg -threads 1 -i file -pix_fmt bgra -f null -`
//   over as many frames.
// The reader runs in this program (its code linked in), so that the
// library copies it makes lie beside this program, in bin/.
// bench-link: mdaccess_objects mdaccess_audio_objects
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/slots.h"
#include "peers.h"

namespace {

using orv::test::fs::path;

constexpr int kSeconds = 600;
constexpr int kRate = 30000, kRateDen = 1001;
constexpr int kFrames = int(int64_t(kSeconds) * kRate / kRateDen);
constexpr int kSequentialFrames = 300;

struct Input {
  orv::test::TempDir dir{"mdbench"};
  path file = dir / "long.vob";
  Input() {
    orv::test::RunOptions options;
    options.timeout = std::chrono::minutes(20);
    orv::test::Ffmpeg({"-f", "lavfi", "-i",
                       "testsrc2=size=720x480:rate=30000/1001:duration=" + std::to_string(kSeconds), "-vf",
                       "noise=alls=4:allf=t", "-c:v", "mpeg2video", "-b:v", "6M", "-maxrate", "8M", "-bufsize",
                       "1835k", "-g", "15", "-bf", "2", "-f", "vob", file},
                      options);
  }
};

Input& Shared() {
  static auto input = std::make_unique<Input>();
  return *input;
}

// Frames spread over the whole file, in a fixed random order.
std::vector<int> RandomFrames(int count) {
  std::mt19937 random(600);
  std::vector<int> frames;
  for (int i = 0; i < count; ++i) frames.push_back(int(random() % (kFrames - 100)));
  return frames;
}

void MdReadVideoRandom(benchmark::State& state) {
  const Input& input = Shared();
  const int32_t slot = mdReadVideoBegin(input.file.c_str(), nullptr, 0);
  if (slot < 0) {
    state.SkipWithError("mdReadVideoBegin failed");
    return;
  }
  const std::vector<int> frames = RandomFrames(64);
  size_t i = 0;
  uint32_t most = 0;
  double parsed = 0;
  int64_t reads = 0;
  for (auto _ : state) {
    void* picture = nullptr;
    if (mdReadVideo(slot, frames[i++ % frames.size()], &picture, 0) != MD_READ_DONE) {
      state.SkipWithError("mdReadVideo failed");
      break;
    }
    const uint32_t n = md::VideoSlotInUse(slot)->picturesParsed;
    most = std::max(most, n);
    parsed += n;
    ++reads;
  }
  mdReadVideoEnd(slot);
  state.counters["parsed_max"] = most;
  state.counters["parsed_mean"] = reads ? parsed / double(reads) : 0;
}

void FfmpegSeekOneFrame(benchmark::State& state) {
  const Input& input = Shared();
  const std::vector<int> frames = RandomFrames(64);
  size_t i = 0;
  for (auto _ : state) {
    const double t = double(frames[i++ % frames.size()]) * kRateDen / kRate;
    orv::test::Ffmpeg({"-ss", std::to_string(t), "-i", input.file, "-frames:v", "1", "-f", "null", "-"});
  }
}

void MdReadVideoSequential(benchmark::State& state) {
  const Input& input = Shared();
  for (auto _ : state) {
    const int32_t slot = mdReadVideoBegin(input.file.c_str(), nullptr, 0);
    if (slot < 0) {
      state.SkipWithError("mdReadVideoBegin failed");
      return;
    }
    for (int frame = 0; frame < kSequentialFrames; ++frame) {
      void* picture = nullptr;
      if (mdReadVideo(slot, frame, &picture, 0) != MD_READ_DONE) {
        state.SkipWithError("mdReadVideo failed");
        break;
      }
    }
    mdReadVideoEnd(slot);
  }
  state.counters["fps"] = benchmark::Counter(double(kSequentialFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void FfmpegSequential(benchmark::State& state) {
  const Input& input = Shared();
  for (auto _ : state)
    orv::test::Ffmpeg({"-threads", "1", "-i", input.file, "-frames:v", std::to_string(kSequentialFrames), "-pix_fmt",
                       "bgra", "-f", "null", "-"});
  state.counters["fps"] = benchmark::Counter(double(kSequentialFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// Real time throughout: the peers' work is done in a child process.
BENCHMARK(MdReadVideoRandom)->Unit(benchmark::kMillisecond)->Iterations(64)->UseRealTime();
BENCHMARK(FfmpegSeekOneFrame)->Unit(benchmark::kMillisecond)->Iterations(16)->UseRealTime();
BENCHMARK(MdReadVideoSequential)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(FfmpegSequential)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
