// The main job's speed: hoxhost encode (the host program, the plug-in's
// write job and the front end) on 300 pictures of 720 x 480 testsrc2 with a
// stereo tone, beside the same pictures (converted to the same 24-bit DIBs)
// and PCM fed by this program straight to EncFront.dll with the plug-in's
// parameters, and beside ffmpeg -target ntsc-dvd on the same input. Each
// reports the PSNR of its output against the input ("psnr").
// bench-link: orv_hoxhost
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "encfront_bench.h"
#include "hosts/hoxhost/host.h"
#include "hosts/pattern/media.h"
#include "peers.h"

namespace {

namespace t = orv::test;
using encfront_bench::FrontEnd;

constexpr int kWidth = 720, kHeight = 480, kPictures = 300;
// Pictures per 1000 seconds, paired with the scale of 1000 in the type block: 29.97 a second, a
// hair under the source file's 30000/1001.
constexpr DWORD kFrameRate = 29970;

struct Inputs {
  t::TempDir dir{"hoxencodebench"};
  // These initialisers use dir, so it has to be declared before them.
  t::fs::path y4m = dir / "src.y4m", wav = dir / "tone.wav";
  Inputs() {
    t::MakeTestsrcY4m({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001, .frames = kPictures},
                      y4m);
    // 10.01 s is the length of 300 pictures at 30000/1001 a second, so the tone ends with the
    // video.
    t::Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-t", "10.01", "-ac", "2", "-c:a",
               "pcm_s16le", wav.string()});
  }
};

Inputs& SharedInputs() {
  static Inputs inputs;
  return inputs;
}

// Has ffmpeg decode both files and compare them with its psnr filter, whose summary goes to the
// error stream. The result is in decibels, or 0 when no summary is found.
double Psnr(const t::fs::path& coded, const t::fs::path& source) {
  const t::RunResult r = t::RunCommandOk({t::RequirePeer("ffmpeg").string(), "-hide_banner", "-nostdin", "-i",
                                          coded.string(), "-i", source.string(), "-lavfi", "[0:v][1:v]psnr", "-f",
                                          "null", "-"});
  const size_t at = r.err.find("average:");
  // Skips the 8 characters of "average:" to reach the number; strtod also reads the "inf" that
  // identical pictures give.
  return at == std::string::npos ? 0.0 : std::strtod(r.err.c_str() + at + 8, nullptr);
}

void HoxHostEncode(benchmark::State& state) {
  Inputs& in = SharedInputs();
  const t::fs::path out = in.dir / "hoxhost.m2p";
  t::RunOptions options;
  options.timeout = std::chrono::milliseconds(600000);
  // The child's registry is put in this benchmark's temporary folder, which the iterations share.
  options.env = {{"ORV_REGISTRY", (in.dir / "registry").string()}};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const t::RunResult r = t::RunCommand(
        {t::RequireBuiltProgram("hoxhost").string(), "encode", "--quiet", "-i", in.y4m.string(), "-a", in.wav.string(),
         out.string()},
        options);
    // Only the child process is timed, start-up included; the PSNR run after the loop is not part
    // of the figure.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!r.ok()) {
      state.SkipWithError(r.Describe().c_str());
      return;
    }
  }
  state.counters["fps"] = benchmark::Counter(double(kPictures) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["psnr"] = Psnr(out, in.y4m);
}

DWORD WINAPI Ignore(HANDLE, DWORD, ULONG_PTR, DWORD) { return 0; }

// The plug-in's session for this input, fed from here: the pictures as the
// host converts them, the PCM in the front end's whole chunks.
void DirectFrontEnd(benchmark::State& state) {
  Inputs& in = SharedInputs();
  // The media files are opened once, before the loop, but pictures are converted and PCM is
  // fetched inside it, so that work is in the measured time.
  hoxhost::Media media;
  std::string error;
  if (!media.OpenVideo(in.y4m.string(), &error) || !media.OpenAudio(in.wav.string(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  FrontEnd fe;
  const auto [open, close, configure, standard, getParam, setParam, begin, end, video, audio, videoFlush,
              audioFlush] = encfront_bench::FileEncodeEntries(fe);
  if (!open) {
    state.SkipWithError("EncFront.dll does not load");
    return;
  }
  const t::fs::path out = in.dir / "direct.m2p";
  HANDLE h = open();
  DWORD status = ENC_OK;
  for (auto _ : state) {
    struct {
      BITMAPINFOHEADER header;
      RGBQUAD colours[256];
    } format{};
    // A positive height means bottom-up rows, and an image size of 0 is allowed for uncompressed
    // BI_RGB.
    format.header = {sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    PCMWAVEFORMAT wave = media.AudioFormat();
    EncodeTypeBlock type{1000, kFrameRate, kPictures, ENCODE_TYPE_VIDEO | ENCODE_TYPE_AUDIO | ENCODE_TYPE_SYSTEM};
    EncodeParamSet set{};
    set.videoFormat = reinterpret_cast<BITMAPINFO*>(&format);
    set.audioFormat = &wave;
    set.typeBlock = &type;
    set.handOffTimeout = INFINITE;
    std::snprintf(set.outputName, sizeof set.outputName, "%s", out.c_str());
    configure(nullptr, h, &set, 4);
    standard(h, 1);
    // The record is filled from standard 1 and then partly overwritten, so fields not named below
    // keep the standard's values when it is set again.
    EncodeParamRecord r{};
    getParam(h, &r);
    // What the plug-in's current options give for this host.
    r.version = 2, r.streamMode = 7, r.video.bitRate = 4000000, r.video.pictureRate = 4, r.video.mcMode = 1;
    r.video.searchRange = 31, r.video.preFilter = 4, r.video.fieldPrediction = 0, r.video.bitRateMode = 0;
    r.video.sceneChange = 0, r.video.yuvMode = 0, r.video.topFieldFirst = 0, r.video.progressiveSequence = 1;
    r.audioBitRateIndex = 11, r.channels = 2, r.frequency = 0, r.systemRate = 0x7fffffff, r.packSize = 2048;
    setParam(h, &r);
    EncodeCallBackInfo info{&Ignore, nullptr, nullptr};
    // Without a session there is nothing to flush or end, so a failed Begin goes straight to the
    // close after the loop.
    if ((status = begin(h, &set, 1, &info)) != ENC_OK) break;
    // This code does not set the slot size: it starts at zero and is filled in by the calls made
    // with the set, so it can only be read after them. The audio position advances by it.
    const DWORD chunkBytes = set.audioSlotSize, align = wave.wf.nBlockAlign;
    // Counted in sample frames, not bytes: 300 / 29.97 x 44100 is 441,441 after the cut.
    const DWORD total = DWORD(double(kPictures) / (kFrameRate / 1000.0) * wave.wf.nSamplesPerSec);
    std::vector<uint8_t> dib, pcm;
    DWORD v = 0, a = 0;
    // A stream refused as being ahead sits out one pass. If video is refused in pass 1, audio is
    // still offered in that pass; pass 2 skips video and clears the flag, and pass 3 offers the
    // same picture again.
    bool videoAhead = false, audioAhead = false;
    while (status == ENC_OK && (v < kPictures || a < total)) {
      if (v < kPictures && !videoAhead) {
        // Converted anew on each offer, so a refused picture costs a second conversion.
        media.Picture(v, &dib);
        EncodeFeedData d{};
        d.word1 = ULONG_PTR(&format);
        // The buffer begins with its own header, so the pixels start 40 bytes in; the format goes
        // separately in word1.
        d.word2 = ULONG_PTR(dib.data() + sizeof(BITMAPINFOHEADER));
        const DWORD res = video(h, &d);
        if (res == ENC_OK) ++v;
        else if (res == ENC_FEED_OTHER_FIRST) videoAhead = true;
        else status = res;
      } else {
        videoAhead = false;
      }
      if (a < total && !audioAhead) {
        // Whole chunks are asked for even at the end, so the position can finish beyond the total;
        // the loops therefore test for less than, not for equality.
        media.Audio(a, chunkBytes / align, &pcm);
        EncodeFeedData d{};
        d.word1 = ULONG_PTR(&wave);
        d.word2 = ULONG_PTR(pcm.data());
        d.word3 = chunkBytes;
        const DWORD res = audio(h, &d);
        if (res == ENC_OK) a += chunkBytes / align;
        else if (res == ENC_FEED_OTHER_FIRST) audioAhead = true;
        else status = res;
      } else {
        audioAhead = false;
      }
    }
    // Video is flushed before audio, and both before End, also when the feeding stopped on an
    // error.
    for (auto flush : {videoFlush, audioFlush}) {
      EncodeFeedData d{};
      flush(h, &d);
    }
    if (const DWORD e = end(h, 0); status == ENC_OK) status = e;
  }
  close(h);
  if (status != ENC_OK) {
    state.SkipWithError("the session failed");
    return;
  }
  state.counters["fps"] = benchmark::Counter(double(kPictures) * state.iterations(), benchmark::Counter::kIsRate);
  // Measured after End and close, when the session has finished with the output file.
  state.counters["psnr"] = Psnr(out, in.y4m);
}

void FfmpegNtscDvd(benchmark::State& state) {
  Inputs& in = SharedInputs();
  const t::fs::path out = in.dir / "ffmpeg.mpg";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    t::Ffmpeg({"-i", in.y4m.string(), "-i", in.wav.string(), "-target", "ntsc-dvd", out.string()});
    // As in HoxHostEncode, the time covers the whole process, start-up and file reading included.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["fps"] = benchmark::Counter(double(kPictures) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["psnr"] = Psnr(out, in.y4m);
}

// Side by side: the whole job through the plug-in must stay within 1.15
// times the direct feed.
BENCHMARK(HoxHostEncode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// Wall-clock time of the loop body from Configure to End; opening and closing the front end lie
// outside it.
BENCHMARK(DirectFrontEnd)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FfmpegNtscDvd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
