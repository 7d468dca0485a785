// Walking a program stream as a Keepcut copy does: blocks of 128 KiB read
// from a divided-file set, every item parsed, the video payloads through
// the start-code scanner and the audio payloads through the frame scanner;
// beside `ffmpeg -i src -map 0 -c copy -f null -` on the same file, a
// 200 MB DVD-style stream (720x480, 15 Mbit/s, GOP 15 with two
// B-pictures, Layer II audio) that ffmpeg makes at start.
// bench-link: hostplugin_core
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/divided_set.h"
#include "hostplugin/src/ps_parse.h"
#include "peers.h"

namespace {

using orv::test::fs::path;

constexpr DWORD kBlockBytes = 128 * 1024;
constexpr uint64_t kTargetBytes = 200ull * 1000 * 1000;

struct Input {
  orv::test::TempDir dir{"kcwalk"};
  path video = dir / "v.m2v", audio = dir / "a.mp2", file = dir / "walk.vob";
  uint64_t bytes = 0;
  Input() {
    orv::test::RunOptions options;
    options.timeout = std::chrono::minutes(20);
    // 20 s of pictures and audio, repeated into one stream of about 200 MB.
    orv::test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001:duration=20", "-vf",
                       "noise=alls=8:allf=t", "-c:v", "mpeg2video", "-b:v", "15M", "-minrate", "15M", "-maxrate",
                       "15M", "-bufsize", "1835k", "-g", "15", "-bf", "2", "-f", "mpeg2video", video},
                      options);
    orv::test::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-ac", "2", "-c:a",
                       "mp2", "-b:a", "224k", audio},
                      options);
    orv::test::Ffmpeg({"-stream_loop", "4", "-i", video, "-stream_loop", "4", "-i", audio, "-map", "0", "-map", "1",
                       "-c", "copy", "-f", "vob", file},
                      options);
    bytes = std::filesystem::file_size(file);
    if (bytes < kTargetBytes * 9 / 10) throw std::runtime_error("the walk's input came out too small");
  }
};

Input& Shared() {
  static auto input = std::make_unique<Input>();
  return *input;
}

void KeepcutWalk(benchmark::State& state) {
  const Input& input = Shared();
  std::vector<BYTE> buffer(kBlockBytes);
  hox::VideoScanner vs{};
  hox::AudioScanner as{};
  hox::StreamParser parser{};
  parser.videoScanner = &vs;
  parser.audioScanner = &as;
  uint64_t pictures = 0;
  for (auto _ : state) {
    DWORD error = 0;
    orv::DividedSet* set = orv::OpenDividedSet(input.file.c_str(), orv::kNoSizeLimit, &error);
    if (set == orv::DividedSetFailed()) {
      state.SkipWithError("the input cannot be opened");
      return;
    }
    hox::ScanVideoStartCodes(vs, nullptr, 0, hox::SCAN_RESET);
    hox::ScanAudioFrames(as, nullptr, 0, hox::SCAN_RESET);
    pictures = 0;
    uint64_t position = 0;
    for (;;) {
      DWORD got = 0;
      orv::DividedSetSeek(set, int64_t(position), orv::kSetFromStart);
      if (!orv::DividedSetRead(set, buffer.data(), kBlockBytes, &got) || got == 0) break;
      DWORD offset = 0;
      while (offset < got) {
        DWORD code = 0, length = 0;
        if (hox::ParseNextStreamItem(parser, buffer.data() + offset, got - offset, &code, &length) != hox::PARSE_OK)
          break;
        if (code >= 0xE0 && code <= 0xEF) pictures += vs.table.pictures;
        offset += length;
      }
      if (offset == 0) break;
      position += offset;
    }
    orv::CloseDividedSet(set);
  }
  state.counters["pictures"] = double(pictures);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.bytes));
}

void FfmpegCopy(benchmark::State& state) {
  const Input& input = Shared();
  for (auto _ : state) orv::test::Ffmpeg({"-i", input.file, "-map", "0", "-c", "copy", "-f", "null", "-"});
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.bytes));
}

BENCHMARK(KeepcutWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FfmpegCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
