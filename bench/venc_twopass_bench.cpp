// Two-pass variable bit rate at 352x288: Qz3Video2.dll, loaded and driven as
// the front end drives it (first pass with its statistics files, then the
// second pass), beside ffmpeg's own two-pass MPEG-2 encode of the same input
// at the same average rate. Each reports frames per second (both passes),
// the rate reached and the PSNR of its decoded stream against the source.
// bench-link: orv_testsupport
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../videoenc/videoenc.h"
#include "peers.h"
#include "win32/win32.h"

namespace {

using orv::test::fs::path;

constexpr int kWidth = 352, kHeight = 288, kFrames = 100, kRate = 25;
constexpr DWORD kBitRate = 3000000, kMaxBitRate = 6000000;

struct Inputs {
  orv::test::TempDir dir{"orvbench2pass"};
  path yuv;
  std::vector<uint8_t> frames;

  Inputs() {
    yuv = dir / "src.yuv";
    orv::test::MakeTestsrcYuv({.width = kWidth, .height = kHeight, .rateNum = kRate, .rateDen = 1,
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

  // One pass over the input on an open handle; the stream of the pass.
  bool Pass(HANDLE h, BITMAPINFOHEADER* in, BITMAPINFOHEADER* out, DWORD pass, const std::string& stats,
            std::vector<uint8_t>* stream) {
    BITMAPINFOHEADER* formats[2] = {in, out};
    DWORD cell = 0;
    VideoBeginRecord begin{};
    begin.resultCell = &cell;
    begin.pass = pass;
    begin.statsName = stats.c_str();
    if (Begin(h, formats, &begin) != VENC_OK) return false;
    std::vector<BYTE> buffer(4u << 20);
    const size_t frameBytes = size_t(kWidth) * kHeight * 3 / 2;
    bool ok = true;
    for (int i = 0; ok && i <= kFrames; ++i) {
      VideoEncodeRecord r{in, i < kFrames ? Shared().frames.data() + frameBytes * i : nullptr, buffer.data(),
                          DWORD(buffer.size()), 0, 0, DWORD(i + 1), 0};
      (i < kFrames ? Encode : Flush)(h, &r);
      WaitForSingleObject(begin.completionEvent, INFINITE);
      ok = cell == VENC_OK;
      stream->insert(stream->end(), buffer.begin(), buffer.begin() + r.bytesWritten);
    }
    return End(h, 1) == VENC_OK && ok;
  }

  // Both passes; the second pass's stream (empty on failure).
  std::vector<uint8_t> Run() {
    std::vector<uint8_t> first, second;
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
    block.word[VPB_PICTURE_RATE] = 3;
    block.word[VPB_MAX_GROUP_INTERVAL] = 15;
    block.word[VPB_MAX_FRAME_INTERVAL] = 2;
    block.word[VPB_PROGRESSIVE] = 1;
    block.word[VPB_BITRATE_MODE] = 3;
    block.word[VPB_MAX_BITRATE] = kMaxBitRate;
    SetParam(h, &params);
    const std::string stats = (Shared().dir / "qz.stat").string();
    if (!Pass(h, &in, &out, 1, stats, &first) || !Pass(h, &in, &out, 2, stats, &second)) second.clear();
    Close(h);
    return second;
  }
};

void Qz3Video2TwoPass(benchmark::State& state) {
  try {
    Shared();
    Encoder enc;
    if (!enc.Load()) {
      state.SkipWithError("Qz3Video2.dll does not load");
      return;
    }
    std::vector<uint8_t> stream;
    for (auto _ : state) stream = enc.Run();
    if (stream.empty()) {
      state.SkipWithError("a pass failed");
      return;
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
    const path m2v = Shared().dir / "qz.m2v";
    orv::test::WriteFile(m2v, stream);
    state.counters["psnr"] = PsnrOf(m2v);
    state.counters["kbit/s"] = stream.size() * 8.0 * kRate / kFrames / 1000;
    state.counters["bytes"] = static_cast<double>(stream.size());
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

void FfmpegTwoPass(benchmark::State& state) {
  try {
    const Inputs& in = Shared();
    const path m2v = in.dir / "ff.m2v";
    const std::string rate = std::to_string(kBitRate), max = std::to_string(kMaxBitRate);
    const std::string log = (in.dir / "ff2pass").string();
    auto pass = [&](const char* n, const path& out) {
      orv::test::Ffmpeg({"-threads", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                         std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", std::to_string(kRate),
                         "-i", in.yuv, "-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-b:v", rate, "-maxrate",
                         max, "-bufsize", "1835008", "-pass", n, "-passlogfile", log, "-f", "mpeg2video", out});
    };
    for (auto _ : state) {
      pass("1", in.dir / "ff_pass1.m2v");
      pass("2", m2v);
    }
    state.counters["fps"] = benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["psnr"] = PsnrOf(m2v);
    const double bytes = static_cast<double>(orv::test::ReadFile(m2v).size());
    state.counters["kbit/s"] = bytes * 8.0 * kRate / kFrames / 1000;
    state.counters["bytes"] = bytes;
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

}  // namespace

BENCHMARK(Qz3Video2TwoPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(FfmpegTwoPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
