// The program stream multiplexer on a 10-minute pair of streams (MPEG-2
// video at 8 Mbit/s, Layer II audio at 224 kbit/s) beside `ffmpeg -f vob
// -c copy` on the same streams. Both read the streams from files and write
// the multiplexed file; the library is fed as the front end feeds it (a
// picture's worth of video, then audio to the same time).
// bench-link: qzsystem_testkit
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "mux_driver.h"
#include "peers.h"

namespace {

using orv::test::fs::path;

constexpr int kSeconds = 600;
constexpr int kPieceSeconds = 20;  // coded once, repeated to the length

struct Inputs {
  orv::test::TempDir dir{"orvbench"};
  path video = dir / "long.m2v", audio = dir / "long.mp2";
  double ffmpegSeconds = 0;  // one run of ffmpeg, for the ratio

  Inputs() {
    const path piece = dir / "piece.m2v", pieceAudio = dir / "piece.mp2";
    orv::test::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001", "-t",
                       std::to_string(kPieceSeconds), "-c:v", "mpeg2video", "-b:v", "8M", "-maxrate", "8M",
                       "-minrate", "8M", "-bufsize", "1835008", "-g", "15", "-bf", "2", "-f", "mpeg2video", piece});
    orv::test::Ffmpeg({"-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", std::to_string(kPieceSeconds), "-ac",
                       "2", "-c:a", "mp2", "-b:a", "224k", "-f", "mp2", pieceAudio});
    // The video pieces join without their sequence end codes but the last.
    auto v = orv::test::ReadFile(piece), a = orv::test::ReadFile(pieceAudio);
    v.resize(v.size() - 4);
    std::vector<uint8_t> longVideo, longAudio;
    for (int k = 0; k < kSeconds / kPieceSeconds; ++k) {
      longVideo.insert(longVideo.end(), v.begin(), v.end());
      longAudio.insert(longAudio.end(), a.begin(), a.end());
    }
    longVideo.insert(longVideo.end(), {0x00, 0x00, 0x01, 0xB7});
    orv::test::WriteFile(video, longVideo);
    orv::test::WriteFile(audio, longAudio);
  }
};

Inputs& Shared() {
  static auto inputs = std::make_unique<Inputs>();
  return *inputs;
}

std::vector<uint8_t> Read(const path& file) {
  std::vector<uint8_t> bytes(orv::test::fs::file_size(file));
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) throw std::runtime_error("cannot read");
  std::fclose(f);
  return bytes;
}

double FfmpegVobCopy() {
  const auto start = std::chrono::steady_clock::now();
  orv::test::Ffmpeg({"-i", Shared().video, "-i", Shared().audio, "-map", "0", "-map", "1", "-c", "copy", "-f",
                     "vob", Shared().dir / "ffmpeg.vob"});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void FfmpegVob(benchmark::State& state) {
  try {
    for (auto _ : state) Shared().ffmpegSeconds = FfmpegVobCopy();
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

void QzSystem2Vob(benchmark::State& state) {
  try {
    if (Shared().ffmpegSeconds == 0) Shared().ffmpegSeconds = FfmpegVobCopy();
    muxtest::MuxLibrary lib("QzSystem2.dll");
    muxtest::MuxSettings s;
    s.set = SystemParamSet{9388032, 2048, 0, 0, 0, 9388032, {}};
    s.videoFormat = SystemVideoFormat{720, 480, 4, 8000000};
    s.audioFormat = SystemAudioFormat{2, 1, 224000, 0};
    s.beginWord = 500;
    const DWORD capacity = 2 * (9388032 / 8);
    const size_t videoStep = 8000000 / 8 * 1001 / 30000;  // a picture's worth
    double seconds = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const auto video = Read(Shared().video);
      const auto audio = Read(Shared().audio);
      std::FILE* out = std::fopen((Shared().dir / "ours.vob").c_str(), "wb");
      {
        muxtest::MuxSession session(lib, s);
        size_t v = 0, a = 0;
        while (v < video.size() || a < audio.size()) {
          const size_t n = std::min(videoStep, video.size() - v);
          if (n) session.Encode(0, std::span(video).subspan(v, n), capacity);
          v += n;
          const size_t until = v >= video.size() ? audio.size() : size_t(double(v) / video.size() * audio.size());
          if (until > a) session.Encode(1, std::span(audio).subspan(a, until - a), capacity);
          a = std::max(a, until);
          std::fwrite(session.output.data(), 1, session.output.size(), out);
          session.output.clear();
        }
        session.Flush(capacity);
        std::fwrite(session.output.data(), 1, session.output.size(), out);
      }
      std::fclose(out);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ffmpeg_s"] = Shared().ffmpegSeconds;
    state.counters["ratio_to_ffmpeg"] = seconds / Shared().ffmpegSeconds;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// Both read and write whole files: wall-clock time is what counts.
BENCHMARK(FfmpegVob)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(QzSystem2Vob)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
