// Reading every frame of a file in order through the plug-in: the host's
// HOXDRIVER_ReadVideo (hoxwin32.dll, through HoxMPEG.dll to KxDecode.dll)
// beside KxDecode's mdReadVideo called directly on the same file, and
// beside `ffmpeg -threads 1 ... -f rawvideo -pix_fmt bgra` decoding it to
// the same 32-bit pixels. The file is a 2-minute 720x480 program stream at
// 29.97 Hz (6 Mbit/s, GOP 15, two B-pictures) that ffmpeg makes at start.
// - MdReadVideo, PluginReadVideo, FfmpegBgra: one whole pass each, frames
//   per second.
// - PluginOverMd: the two readers' passes taken in turn in one iteration
//   (md, plugin, md, plugin), so that both see the same load;
//   `plugin_over_md` is the plug-in's time over mdReadVideo's (the bridge
//   copies nothing while the frames are there: about 1.0).
// Every library is loaded from bin/ with LoadLibrary, as the host does.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "hostplugin/hostapi.h"
#include "mdaccess/mdaccess.h"
#include "peers.h"
#include "win32/win32.h"

namespace {

constexpr int kSeconds = 120;
constexpr int kFrames = int(int64_t(kSeconds) * 30000 / 1001);

template <typename Fn>
void Bind(HMODULE module, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Input {
  orv::test::TempDir dir{"hoxreaderbench"};
  orv::test::fs::path file = dir / "program.vob";
  HMODULE plugin = nullptr, access = nullptr;
  decltype(&HOXDRIVER_ReadVideoBegin) begin = nullptr;
  decltype(&HOXDRIVER_ReadVideo) read = nullptr;
  decltype(&HOXDRIVER_ReadVideoEnd) end = nullptr;
  PFN_mdReadVideoBegin mdBegin = nullptr;
  PFN_mdReadVideo mdRead = nullptr;
  PFN_mdReadVideoEnd mdEnd = nullptr;
  std::string error;

  Input() {
    orv::test::RunOptions options;
    options.timeout = std::chrono::minutes(10);
    orv::test::Ffmpeg({"-f", "lavfi", "-i",
                       "testsrc2=size=720x480:rate=30000/1001:duration=" + std::to_string(kSeconds), "-vf",
                       "noise=alls=4:allf=t", "-c:v", "mpeg2video", "-b:v", "6M", "-maxrate", "8M", "-bufsize",
                       "1835k", "-g", "15", "-bf", "2", "-f", "vob", file},
                      options);
    // The plug-in loads the playback module and the file access; the
    // direct calls go to that same KxDecode.dll.
    plugin = LoadLibraryA("hoxwin32.dll");
    access = LoadLibraryA("KxDecode.dll");
    if (!plugin || !access) {
      error = "hoxwin32.dll or KxDecode.dll does not load";
      return;
    }
    Bind(plugin, "HOXDRIVER_ReadVideoBegin", &begin);
    Bind(plugin, "HOXDRIVER_ReadVideo", &read);
    Bind(plugin, "HOXDRIVER_ReadVideoEnd", &end);
    Bind(access, "mdReadVideoBegin", &mdBegin);
    Bind(access, "mdReadVideo", &mdRead);
    Bind(access, "mdReadVideoEnd", &mdEnd);
    if (!begin || !read || !end || !mdBegin || !mdRead || !mdEnd) error = "an entry point is missing";
  }
};

Input& Shared() {
  static auto input = std::make_unique<Input>();
  return *input;
}

// Frames 0 to kFrames - 1 through mdReadVideo; seconds, or -1 on a failure.
double MdPass(const Input& in) {
  const int32_t slot = in.mdBegin(in.file.c_str(), nullptr, 0);
  if (slot < 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (int f = 0; ok && f < kFrames; ++f) {
    void* picture = nullptr;
    ok = in.mdRead(slot, f, &picture, 0) != MD_READ_FAILED;
    benchmark::DoNotOptimize(picture);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  in.mdEnd(slot);
  return ok ? seconds : -1;
}

// The same through the plug-in's reader.
double PluginPass(const Input& in) {
  HoxVideoReader* reader = in.begin(in.file.c_str(), nullptr, 0);
  if (!reader) return -1;
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (int f = 0; ok && f < kFrames; ++f) {
    void* picture = nullptr;
    ok = in.read(reader, DWORD(f), &picture, 0) == 1;
    benchmark::DoNotOptimize(picture);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  in.end(reader);
  return ok ? seconds : -1;
}

void Report(benchmark::State& state, double frames) {
  state.counters["fps"] = benchmark::Counter(frames * double(state.iterations()), benchmark::Counter::kIsRate);
}

template <double (*Pass)(const Input&)>
void ReadEveryFrame(benchmark::State& state) {
  const Input& in = Shared();
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  for (auto _ : state) {
    const double seconds = Pass(in);
    if (seconds < 0) {
      state.SkipWithError("a frame could not be read");
      return;
    }
    state.SetIterationTime(seconds);
  }
  Report(state, kFrames);
}

void MdReadVideo(benchmark::State& state) { ReadEveryFrame<MdPass>(state); }
void PluginReadVideo(benchmark::State& state) { ReadEveryFrame<PluginPass>(state); }

void PluginOverMd(benchmark::State& state) {
  const Input& in = Shared();
  if (!in.error.empty()) {
    state.SkipWithError(in.error.c_str());
    return;
  }
  double md = 0, plugin = 0;
  for (auto _ : state) {
    for (int round = 0; round < 2; ++round) {
      const double a = MdPass(in), b = PluginPass(in);
      if (a < 0 || b < 0) {
        state.SkipWithError("a frame could not be read");
        return;
      }
      md += a;
      plugin += b;
    }
  }
  state.counters["md_s"] = md / double(state.iterations());
  state.counters["plugin_s"] = plugin / double(state.iterations());
  state.counters["plugin_over_md"] = plugin / md;
}

void FfmpegBgra(benchmark::State& state) {
  const Input& in = Shared();
  try {
    for (auto _ : state)
      orv::test::Ffmpeg({"-threads", "1", "-i", in.file, "-f", "rawvideo", "-pix_fmt", "bgra", "/dev/null"});
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
    return;
  }
  Report(state, kFrames);
}

BENCHMARK(MdReadVideo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PluginReadVideo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PluginOverMd)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(FfmpegBgra)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
