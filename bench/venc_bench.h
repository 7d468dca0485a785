// What the encoder benchmarks share: the input clip (testsrc2 as raw IYUV
// frames, made once per program), Qz3Video2.dll loaded with LoadLibrary and
// driven through its entry points as the front end drives it, ffmpeg's raw
// input options for the same clip, and the counters each side reports
// (frames per second, PSNR of the decoded stream against the source, rate).
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../videoenc/videoenc.h"
#include "peers.h"
#include "win32/win32.h"

namespace venc_bench {

using orv::test::fs::path;

struct Clip {
  int width, height, frames, rate;  // rate: pictures per second
  const char* dirPrefix;            // of the temporary folder
};

// The clip as one raw IYUV file and its bytes.
struct Inputs {
  Clip clip;
  orv::test::TempDir dir;
  path yuv;
  std::vector<uint8_t> frames;

  explicit Inputs(const Clip& c) : clip(c), dir(c.dirPrefix) {
    yuv = dir / "src.yuv";
    orv::test::MakeTestsrcYuv({.width = clip.width, .height = clip.height, .rateNum = clip.rate, .rateDen = 1,
                               .frames = clip.frames},
                              yuv);
    frames = orv::test::ReadFile(yuv);
  }

  size_t FrameBytes() const { return size_t(clip.width) * clip.height * 3 / 2; }
};

// The program's one input, made on first use.
inline Inputs& SharedInputs(const Clip& clip) {
  static auto inputs = std::make_unique<Inputs>(clip);
  return *inputs;
}

// PSNR of a stream, decoded by ffmpeg, against the source.
inline double PsnrOf(const Inputs& in, const path& m2v) {
  const path decoded = in.dir / "decoded.yuv";
  orv::test::DecodeToYuv(m2v, decoded);
  return orv::test::CompareYuv420Files(decoded, in.yuv, in.clip.width, in.clip.height).mean.all.psnr;
}

// Frames per second over the timed iterations, the PSNR and the rate of
// the stream in m2v (and its size in bytes when asked).
inline void ReportStream(benchmark::State& state, const Inputs& in, const path& m2v, bool withBytes = false) {
  const Clip& c = in.clip;
  state.counters["fps"] = benchmark::Counter(double(c.frames) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["psnr"] = PsnrOf(in, m2v);
  const double bytes = static_cast<double>(orv::test::ReadFile(m2v).size());
  state.counters["kbit/s"] = bytes * 8.0 * c.rate / c.frames / 1000;
  if (withBytes) state.counters["bytes"] = bytes;
}

// ffmpeg's options for reading the clip, one thread, up to the MPEG-2 codec.
inline orv::test::Args FfmpegRawInput(const Inputs& in) {
  return {"-threads", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
          std::to_string(in.clip.width) + "x" + std::to_string(in.clip.height), "-r", std::to_string(in.clip.rate),
          "-i", in.yuv.string(), "-c:v", "mpeg2video"};
}

// One word of the parameter block set after the defaults.
using ParamWord = std::pair<int, DWORD>;

// Qz3Video2.dll through its exported names.
struct Encoder {
  HMODULE module = nullptr;
  PFN_QzVideoEncodeOpen Open = nullptr;
  PFN_QzVideoEncodeClose Close = nullptr;
  PFN_QzVideoEncodeParam GetDefaultParam = nullptr, SetParam = nullptr;
  PFN_QzVideoEncodeBegin Begin = nullptr;
  PFN_QzVideoEncode Encode = nullptr, Flush = nullptr;
  PFN_QzVideoEncodeEnd End = nullptr;

  template <typename T>
  bool Bind(const char* name, T* slot) {
    *slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *slot != nullptr;
  }
  bool Load() {
    module = LoadLibraryA("Qz3Video2.dll");
    return module && Bind("QzVideoEncodeOpen", &Open) && Bind("QzVideoEncodeClose", &Close) &&
           Bind("QzVideoEncodeGetDefaultParam", &GetDefaultParam) &&
           Bind("QzVideoEncodeSetParam", &SetParam) && Bind("QzVideoEncodeBegin", &Begin) &&
           Bind("QzVideoEncode", &Encode) && Bind("QzVideoEncodeFlush", &Flush) &&
           Bind("QzVideoEncodeEnd", &End);
  }

  // One pass over the input on an open handle (pass 0: a single pass, no
  // statistics files); the stream up to the first failed command. False
  // when Begin, a command or End fails.
  bool Pass(Inputs& input, HANDLE h, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, DWORD pass,
            const char* stats, std::vector<uint8_t>* stream) {
    BITMAPINFOHEADER* formats[2] = {in, out};
    DWORD cell = 0;
    VideoBeginRecord begin{};
    begin.resultCell = &cell;
    begin.pass = pass;
    begin.statsName = stats;
    if (Begin(h, formats, &begin) != VENC_OK) return false;
    std::vector<BYTE> buffer(4u << 20);
    const int frames = input.clip.frames;
    bool ok = true;
    for (int i = 0; ok && i <= frames; ++i) {
      VideoEncodeRecord r{in, i < frames ? input.frames.data() + input.FrameBytes() * i : nullptr, buffer.data(),
                          DWORD(buffer.size()), 0, 0, DWORD(i + 1), 0};
      (i < frames ? Encode : Flush)(h, &r);
      WaitForSingleObject(begin.completionEvent, INFINITE);
      ok = cell == VENC_OK;
      if (ok) stream->insert(stream->end(), buffer.begin(), buffer.begin() + r.bytesWritten);
    }
    return End(h, 1) == VENC_OK && ok;
  }

  // Opens a handle for the clip's IYUV frames with the default parameters,
  // the clip's frame count and bit rate, then words, then runs passes: one
  // (the stream as far as it got) or two on the same handle, first with its
  // statistics files named after stats (the second pass's stream, empty
  // when a pass failed).
  std::vector<uint8_t> Run(Inputs& input, DWORD bitRate, std::initializer_list<ParamWord> words,
                           int passes = 1, const std::string& stats = {}) {
    std::vector<uint8_t> first, second;
    HANDLE h = Open();
    BITMAPINFOHEADER in{}, out{};
    in.biSize = sizeof in;
    in.biWidth = input.clip.width;
    in.biHeight = input.clip.height;
    in.biPlanes = 1;
    in.biBitCount = 12;
    in.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
    VideoParamBlock block{};
    VideoParamRecord params{&in, &out, &block};
    GetDefaultParam(h, &params);
    block.word[VPB_FRAMES] = DWORD(input.clip.frames);
    block.word[VPB_BITRATE] = bitRate;
    for (const auto& [word, value] : words) block.word[word] = value;
    SetParam(h, &params);
    if (passes == 1) {
      Pass(input, h, &in, &out, 0, nullptr, &second);
    } else if (!Pass(input, h, &in, &out, 1, stats.c_str(), &first) ||
               !Pass(input, h, &in, &out, 2, stats.c_str(), &second)) {
      second.clear();
    }
    Close(h);
    return second;
  }
};

// The library's benchmark: the clip (made inside, where a missing peer is
// caught) coded with the words given on every iteration (two passes: statistics files in the clip's folder; a failed
// pass skips the benchmark), then the stream's counters, the size in bytes
// too for two passes.
inline void BenchLibrary(benchmark::State& state, Inputs& (*inputs)(), DWORD bitRate,
                         std::initializer_list<ParamWord> words, int passes = 1) {
  try {
    Inputs& input = inputs();
    Encoder enc;
    if (!enc.Load()) {
      state.SkipWithError("Qz3Video2.dll does not load");
      return;
    }
    const std::string stats = passes == 2 ? (input.dir / "qz.stat").string() : std::string();
    std::vector<uint8_t> stream;
    for (auto _ : state) stream = enc.Run(input, bitRate, words, passes, stats);
    if (passes == 2 && stream.empty()) {
      state.SkipWithError("a pass failed");
      return;
    }
    const path m2v = input.dir / "qz.m2v";
    orv::test::WriteFile(m2v, stream);
    ReportStream(state, input, m2v, passes == 2);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

}  // namespace venc_bench
