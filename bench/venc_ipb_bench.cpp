// MPEG-2 coding with P and B pictures at 720x480, 6 Mbit/s, GOP 15 with two
// B pictures: Qz3Video2.dll, loaded and driven as the front end drives it
// (motion estimation in its default mode, the pre-filter off so that the
// PSNR measures the coding alone), beside ffmpeg's own MPEG-2 encoder with
// -g 15 -bf 2 at its default settings and with -mbd rd -trellis 2, on the
// same moving input at the same bit rate. Each reports frames per second,
// the rate reached and the PSNR of its decoded stream against the source.
// bench-link: orv_testsupport
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../videoenc/videoenc.h"
#include "peers.h"
#include "win32/win32.h"

namespace {

using orv::test::fs::path;

constexpr int kWidth = 720, kHeight = 480, kFrames = 90;
constexpr DWORD kBitRate = 6000000;

struct Inputs {
  orv::test::TempDir dir{"orvbench"};
  path yuv;
  std::vector<uint8_t> frames;

  Inputs() {
    yuv = dir / "src.yuv";
    orv::test::MakeTestsrcYuv({.width = kWidth, .height = kHeight, .rateNum = 30, .rateDen = 1,
                               .frames = kFrames},
                              yuv);
    frames = orv::test::ReadFile(yuv);
  }
};

Inputs& Shared() {
  static auto inputs = std::make_unique<Inputs>();
  return *inputs;
}

double PsnrOf(const path& m2v) {
  const path decoded = Shared().dir / "decoded.yuv";
  orv::test::DecodeToYuv(m2v, decoded);
  return orv::test::CompareYuv420Files(decoded, Shared().yuv, kWidth, kHeight).mean.all.psnr;
}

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

  // One whole sequence of the input; returns the stream.
  std::vector<uint8_t> Run() {
    std::vector<uint8_t> stream;
    HANDLE h = Open();
    BITMAPINFOHEADER in{}, out{};
    in.biSize = sizeof in;
    in.biWidth = kWidth;
    in.biHeight = kHeight;
    in.biPlanes = 1;
    in.biBitCount = 12;
    in.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
    VideoParamBlock block{};
    VideoParamRecord params{&in, &out, &block};
    GetDefaultParam(h, &params);
    block.word[VPB_FRAMES] = kFrames;
    block.word[VPB_BITRATE] = kBitRate;
    block.word[VPB_MAX_GROUP_INTERVAL] = 15;
    block.word[VPB_MAX_FRAME_INTERVAL] = 2;
    block.word[VPB_PROGRESSIVE] = 1;
    block.word[VPB_PRE_FILTER] = 0;
    SetParam(h, &params);
    BITMAPINFOHEADER* formats[2] = {&in, &out};
    DWORD cell = 0;
    VideoBeginRecord begin{};
    begin.resultCell = &cell;
    if (Begin(h, formats, &begin) != VENC_OK) {
      Close(h);
      return stream;
    }
    std::vector<BYTE> buffer(4u << 20);
    const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
    for (int i = 0; i <= kFrames; ++i) {
      VideoEncodeRecord r{&in, i < kFrames ? Shared().frames.data() + frameBytes * i : nullptr, buffer.data(),
                          DWORD(buffer.size()), 0, 0, DWORD(i + 1), 0};
      (i < kFrames ? Encode : Flush)(h, &r);
      WaitForSingleObject(begin.completionEvent, INFINITE);
      if (cell != VENC_OK) break;
      stream.insert(stream.end(), buffer.begin(), buffer.begin() + r.bytesWritten);
    }
    End(h, 1);
    Close(h);
    return stream;
  }
};

void Qz3Video2Ipb(benchmark::State& state) {
  try {
    Shared();
    Encoder enc;
    if (!enc.Load()) {
      state.SkipWithError("Qz3Video2.dll does not load");
      return;
    }
    std::vector<uint8_t> stream;
    for (auto _ : state) stream = enc.Run();
    state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
    const path m2v = Shared().dir / "qz.m2v";
    orv::test::WriteFile(m2v, stream);
    state.counters["psnr"] = PsnrOf(m2v);
    state.counters["kbit/s"] = stream.size() * 8.0 * 30 / kFrames / 1000;
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

// ffmpeg at the same rate and buffer, one thread, with extra options.
void FfmpegIpb(benchmark::State& state, const std::vector<std::string>& extra) {
  try {
    const Inputs& in = Shared();
    const path m2v = in.dir / "ff.m2v";
    const std::string rate = std::to_string(kBitRate);
    for (auto _ : state) {
      orv::test::Args args{"-threads", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "720x480", "-r", "30",
                           "-i", in.yuv, "-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", rate, "-minrate", rate,
                           "-maxrate", rate, "-bufsize", "1835008"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(m2v.string());
      orv::test::Ffmpeg(args);
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["psnr"] = PsnrOf(m2v);
    state.counters["kbit/s"] = orv::test::ReadFile(m2v).size() * 8.0 * 30 / kFrames / 1000;
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

void FfmpegIpbDefault(benchmark::State& state) { FfmpegIpb(state, {}); }
void FfmpegIpbRdTrellis(benchmark::State& state) { FfmpegIpb(state, {"-mbd", "rd", "-trellis", "2"}); }

BENCHMARK(Qz3Video2Ipb)->UseRealTime()->Unit(benchmark::kMillisecond);
// The work happens in a child process (start-up included): wall-clock time.
BENCHMARK(FfmpegIpbDefault)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FfmpegIpbRdTrellis)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
