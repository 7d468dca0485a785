// Layer II encoding speed: 60 s of stereo 48 kHz at 224 kbit/s through
// Qz2Audio.dll, beside twolame and ffmpeg's mp2 encoder on the same input,
// each with the SNR of its decoded output (mpg123) against the source.
// bench-link: orv_testsupport audioenc_headers
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <span>

#include "audioenc/audioenc.h"
#include "peers.h"
#include "win32/win32.h"

namespace {

namespace peer = orv::test;
constexpr int kRate = 48000, kSeconds = 60;

// A music-like input: a few gliding partials over quiet noise.
struct Input {
  // Declared before wav, whose initializer uses it.
  peer::TempDir dir{"audiobench"};
  peer::fs::path wav = dir / "in.wav";
  peer::Pcm16 pcm;
  Input() {
    pcm.sampleRate = kRate;
    pcm.channels = 2;
    pcm.samples.resize(size_t(kRate) * kSeconds * 2);
    // The fixed seed gives the same noise on every run, so speed and SNR figures stay comparable.
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 300.0);
    const double partials[] = {220.0, 330.0, 440.0, 660.0, 1320.0, 2640.0, 5280.0};
    for (size_t i = 0; i < size_t(kRate) * kSeconds; ++i) {
      double t = double(i) / kRate, l = 0, r = 0;
      for (int k = 0; k < 7; ++k) {
        double f = partials[k] * (1.0 + 0.01 * std::sin(2 * M_PI * 0.3 * t + k));
        // Each partial swells between half and one and a half times its base level, from 1500 to
        // 4500 for k = 0. All seven together stay below 11700, well inside the 16-bit range even
        // with the noise added.
        double a = 3000.0 / (k + 1) * (1.0 + 0.5 * std::sin(2 * M_PI * 0.5 * t * (k + 1)));
        l += a * std::sin(2 * M_PI * f * t);
        // The phase offset grows with k, from 0 for the lowest partial to 1.8 radians for the
        // highest, so the channels are related but not equal.
        r += a * std::sin(2 * M_PI * f * t + 0.3 * k);
      }
      pcm.samples[2 * i] = int16_t(std::lround(std::clamp(l + noise(rng), -32768.0, 32767.0)));
      pcm.samples[2 * i + 1] = int16_t(std::lround(std::clamp(r + noise(rng), -32768.0, 32767.0)));
    }
    peer::WriteWav(wav, pcm);
  }
};

// Built on first use and then shared. The benchmarks first call this ahead of their timed loops,
// so making the input is not part of any figure.
Input& Shared() {
  static auto in = std::make_unique<Input>();
  return *in;
}

// SNR of a decoded stream over 5 s from the tenth second.
double SnrOf(const peer::fs::path& mp2) {
  // With -s, mpg123 writes raw samples to standard output, which is captured here as bytes and
  // copied into 16-bit values.
  auto r = peer::RunCommandOk({peer::RequirePeer("mpg123").string(), "-q", "-e", "s16", "-s", mp2.string()});
  std::vector<int16_t> dec(r.out.size() / 2);
  std::memcpy(dec.data(), r.out.data(), dec.size() * 2);
  const auto& src = Shared().pcm.samples;
  const size_t from = size_t(kRate) * 10 * 2, count = size_t(kRate) * 5 * 2;
  // The decoded window below ends 2400 values past from + count, so this check keeps it inside the
  // buffer. A shorter decode is reported as 0 dB.
  if (dec.size() < from + count + 4000) return 0.0;
  // The decoded window begins 2400 values (1200 stereo frames, 25 ms) before the source window and
  // ends as far after it, which leaves room for the codec's delay.
  return peer::PcmSnr(std::span(src).subspan(from, count), std::span(dec).subspan(from - 2400, count + 4800), 2, 2400)
      .snrDb;
}

void Qz2AudioEncode(benchmark::State& state) {
  HMODULE lib = LoadLibraryA("Qz2Audio.dll");
  if (!lib) {
    state.SkipWithError("Qz2Audio.dll did not load");
    return;
  }
  auto open = reinterpret_cast<PFN_MPAudioEncodeOpen>(reinterpret_cast<void*>(GetProcAddress(lib, "MPAudioEncodeOpen")));
  auto close = reinterpret_cast<PFN_MPAudioEncodeClose>(reinterpret_cast<void*>(GetProcAddress(lib, "MPAudioEncodeClose")));
  auto setParam = reinterpret_cast<PFN_MPAudioEncodeSetParam>(reinterpret_cast<void*>(GetProcAddress(lib, "MPAudioEncodeSetParam")));
  auto begin = reinterpret_cast<PFN_MPAudioEncodeBegin>(reinterpret_cast<void*>(GetProcAddress(lib, "MPAudioEncodeBegin")));
  auto encode = reinterpret_cast<PFN_MPAudioEncode>(reinterpret_cast<void*>(GetProcAddress(lib, "MPAudioEncode")));
  auto end = reinterpret_cast<PFN_MPAudioEncodeEnd>(reinterpret_cast<void*>(GetProcAddress(lib, "MPAudioEncodeEnd")));
  const auto& src = Shared().pcm.samples;
  // A Layer II frame holds 1152 samples per channel, 2304 for stereo. The 60 s input is 5760000
  // values, exactly 2500 frames, so no tail is dropped.
  const size_t frames = src.size() / 2304;
  std::vector<uint8_t> stream;
  for (auto _ : state) {
    // Emptied on each pass, so after the loop it holds one complete encode, the one whose SNR is
    // measured.
    stream.clear();
    HMPAUDIO h = open();
    MPAudioParam p{2, 1, 11, 1, 0, 0, 0, 0, 0, 0, 0, 0};  // 224 kbit/s stereo at 48 kHz
    setParam(h, &p);
    begin(h);
    uint8_t out[2048];
    for (size_t f = 0; f < frames; ++f) {
      // The input size is in bytes: 2304 values of two bytes make 4608. A frame at 224 kbit/s and
      // 48 kHz takes 672 bytes, so out has ample room.
      MPAudioFrameIO io{src.data() + f * 2304, 4608, out, sizeof out};
      encode(h, &io);
      stream.insert(stream.end(), out, out + io.outputBytes);
    }
    end(h);
    close(h);
  }
  auto mp2 = Shared().dir / "qz2audio.mp2";
  // Writing and decoding the result happen after the timed loop and do not count towards the
  // speed.
  peer::WriteFile(mp2, stream);
  state.counters["x_realtime"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["snr_db"] = SnrOf(mp2);
  FreeLibrary(lib);
}

// Each pass runs a whole process, so start-up and file access are in the time, unlike the
// in-process DLL encode. A missing peer throws PeerError and turns into a skipped benchmark.
void TwolameEncode(benchmark::State& state) {
  try {
    auto out = Shared().dir / "twolame.mp2";
    for (auto _ : state)
      peer::RunCommandOk({peer::RequirePeer("twolame").string(), "--quiet", "-b", "224", Shared().wav.string(), out.string()});
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["snr_db"] = SnrOf(out);
  } catch (const peer::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

void FfmpegMp2Encode(benchmark::State& state) {
  try {
    auto out = Shared().dir / "ffmpeg.mp2";
    for (auto _ : state)
      peer::Ffmpeg({"-threads", "1", "-i", Shared().wav.string(), "-c:a", "mp2", "-b:a", "224k", out.string()});
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["snr_db"] = SnrOf(out);
  } catch (const peer::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

// Real time matters for the two peers below: their work is done in child processes, whose CPU time
// the benchmark's own clock does not see. Using it here too keeps the three rates comparable.
BENCHMARK(Qz2AudioEncode)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TwolameEncode)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegMp2Encode)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
