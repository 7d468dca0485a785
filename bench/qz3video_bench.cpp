// The MPEG-1 video library beside ffmpeg's own MPEG-1 video encoder with the
// same settings: 300 frames of testsrc2 at 352x240 and 29.97 Hz as a 24-bit
// bottom-up bitmap (the form a Windows program hands in), constant 1.15
// Mbit/s, GOP 15 with two B pictures, no scene-change I pictures. Both take
// the RGB frames and end with the coded stream in memory or on disk; each
// reports frames per second and the PSNR of its decoded stream, and the
// library's run its time as a ratio to ffmpeg's.
// bench-link: orv_testsupport
#include <chrono>
#include <string>
#include <vector>

#include "venc_bench.h"

namespace {

using namespace venc_bench;

constexpr int kWidth = 352, kHeight = 240, kFrames = 300;
constexpr DWORD kBitRate = 1150000;
constexpr DWORD kVbvBits = 327680;  // 40 KiB, the MPEG-1 constrained buffer
constexpr DWORD kBPictures = 2, kGop = 15;

struct RgbInputs {
  Inputs yuv{Clip{kWidth, kHeight, kFrames, 30, "orvbench"}};  // the source for PSNR
  orv::test::fs::path rgbFile = yuv.dir / "src.bgr";
  std::vector<uint8_t> rgb;
  double ffmpegSeconds = 0;

  RgbInputs() {
    orv::test::MakeTestsrcRgb({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001,
                               .frames = kFrames},
                              orv::test::RgbLayout::kBgr24, orv::test::RowOrder::kBottomUp, rgbFile);
    rgb = orv::test::ReadFile(rgbFile);
  }
};

RgbInputs& Shared() {
  static auto inputs = std::make_unique<RgbInputs>();
  return *inputs;
}

double FfmpegMpeg1(const path& out) {
  const std::string rate = std::to_string(kBitRate);
  const auto start = std::chrono::steady_clock::now();
  orv::test::Ffmpeg({"-threads", "1", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                     std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", "30000/1001", "-i",
                     Shared().rgbFile.string(), "-vf", "vflip", "-c:v", "mpeg1video", "-b:v", rate, "-minrate", rate,
                     "-maxrate", rate, "-bufsize", std::to_string(kVbvBits), "-g", std::to_string(kGop), "-bf",
                     std::to_string(kBPictures), "-sc_threshold", "1000000000", "-flags", "+bitexact", "-f",
                     "mpeg1video", out.string()});
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One run of the library over the clip: the stream, or empty on a failure.
std::vector<uint8_t> Qz3VideoRun(Encoder& enc) {
  RgbInputs& in = Shared();
  std::vector<uint8_t> stream;
  HANDLE h = enc.Open();
  BITMAPINFOHEADER src{}, dst{};
  src.biSize = sizeof src;
  src.biWidth = kWidth;
  src.biHeight = kHeight;
  src.biPlanes = 1;
  src.biBitCount = 24;
  dst = src;
  VideoParamBlock block{};
  VideoParamRecord params{&src, &dst, &block};
  enc.GetDefaultParam(h, &params);
  block.word[VPB_FRAMES] = kFrames;
  block.word[VPB_BITRATE] = kBitRate;
  block.word[VPB_RATE_CONTROL] = 1;
  block.word[VPB_MAX_FRAME_INTERVAL] = kBPictures;
  block.word[VPB_MAX_GROUP_INTERVAL] = kGop;
  enc.SetParam(h, &params);
  BITMAPINFOHEADER* formats[2] = {&src, &dst};
  DWORD cell = 0;
  VideoBeginRecord begin{};
  begin.resultCell = &cell;
  if (enc.Begin(h, formats, &begin) != VENC_OK) {
    enc.Close(h);
    return {};
  }
  std::vector<BYTE> buffer(1u << 20);
  const size_t frameBytes = size_t(kWidth) * kHeight * 3;
  bool ok = true;
  for (int i = 0; ok && i <= kFrames; ++i) {
    VideoEncodeRecord r{&src, i < kFrames ? in.rgb.data() + frameBytes * i : nullptr, buffer.data(),
                        DWORD(buffer.size()), 0, 0, DWORD(i + 1), 0};
    (i < kFrames ? enc.Encode : enc.Flush)(h, &r);
    WaitForSingleObject(begin.completionEvent, INFINITE);
    ok = cell == VENC_OK;
    if (ok) stream.insert(stream.end(), buffer.begin(), buffer.begin() + r.bytesWritten);
  }
  if (enc.End(h, 1) != VENC_OK || !ok) stream.clear();
  enc.Close(h);
  return stream;
}

void FfmpegMpeg1Video(benchmark::State& state) {
  try {
    const path m1v = Shared().yuv.dir / "ff.m1v";
    for (auto _ : state) Shared().ffmpegSeconds = FfmpegMpeg1(m1v);
    ReportStream(state, Shared().yuv, m1v);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

void Qz3VideoMpeg1(benchmark::State& state) {
  try {
    RgbInputs& in = Shared();
    if (in.ffmpegSeconds == 0) in.ffmpegSeconds = FfmpegMpeg1(in.yuv.dir / "ff.m1v");
    Encoder enc;
    enc.library = "Qz3Video.dll";
    std::string missing;
    if (!enc.Load(&missing)) {
      state.SkipWithError(("cannot bind " + missing).c_str());
      return;
    }
    std::vector<uint8_t> stream;
    double seconds = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      stream = Qz3VideoRun(enc);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (stream.empty()) {
      state.SkipWithError("the library failed to code the clip");
      return;
    }
    const path m1v = in.yuv.dir / "qz.m1v";
    orv::test::WriteFile(m1v, stream);
    ReportStream(state, in.yuv, m1v);
    state.counters["ffmpeg_s"] = in.ffmpegSeconds;
    state.counters["ratio_to_ffmpeg"] = seconds / in.ffmpegSeconds;
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

// ffmpeg runs in a child process (start-up included); the library on its
// worker thread: wall-clock time for both.
BENCHMARK(FfmpegMpeg1Video)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Qz3VideoMpeg1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
