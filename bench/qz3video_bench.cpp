// The MPEG-1 video library beside ffmpeg's own MPEG-1 video encoder with the
// same settings: 300 frames of testsrc2 at 352x240 and 29.97 Hz as a 24-bit
// bottom-up bitmap (the form a Windows program hands in), constant 1.15
// Mbit/s, GOP 15 with two B pictures, no scene-change I pictures. Both take
// the RGB frames and end with the coded stream in memory or on disk; each
// reports frames per second and the PSNR of its decoded stream, and the
// library's run its time as a ratio to ffmpeg's.
//
// Beside them the real-time MPEG-1 library, RTQz3VideoU.dll, codes the same
// frames captured as YUY2 through its real-time entry points (each frame
// converted by QzVideoPreEncode, then posted with QzVideoEncode), side by
// side with Qz3Video.dll coding them as RGB24: the two runs alternate for
// a few rounds and the median of the rounds' time ratios is reported
// (real-time over offline; the target is at most 1.15).
// bench-link: orv_testsupport
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../videoenc/rtvideoenc.h"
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

  orv::test::fs::path yuy2File = yuv.dir / "src.yuy2";
  std::vector<uint8_t> yuy2;

  RgbInputs() {
    const orv::test::VideoSource source{.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001,
                                        .frames = kFrames};
    orv::test::MakeTestsrcRgb(source, orv::test::RgbLayout::kBgr24, orv::test::RowOrder::kBottomUp, rgbFile);
    rgb = orv::test::ReadFile(rgbFile);
    orv::test::MakeTestsrcYuy2(source, yuy2File);
    yuy2 = orv::test::ReadFile(yuy2File);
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

// The real-time library's entry points, bound by name.
struct RtEncoder : Encoder {
  PFN_QzVideoPreEncode PreEncode = nullptr;

  bool LoadRt(std::string* missing) {
    library = "RTQz3VideoU.dll";
    if (!Load(missing)) return false;
    PreEncode = reinterpret_cast<PFN_QzVideoPreEncode>(
        reinterpret_cast<void*>(GetProcAddress(module, "QzVideoPreEncode")));
    if (!PreEncode && missing) *missing = "QzVideoPreEncode";
    return PreEncode != nullptr;
  }
};

// One run of the real-time library over the clip as YUY2 frames, each
// converted into one of four picture buffers (the front end keeps a
// picture until the pictures after it are coded): the stream, or empty on
// a failure.
std::vector<uint8_t> RtQz3VideoURun(RtEncoder& enc) {
  RgbInputs& in = Shared();
  std::vector<uint8_t> stream;
  HANDLE h = enc.Open();
  BITMAPINFOHEADER src{}, dst{};
  src.biSize = sizeof src;
  src.biWidth = kWidth;
  src.biHeight = kHeight;
  src.biPlanes = 1;
  src.biBitCount = 16;
  src.biCompression = RTV_FOURCC_YUY2;
  dst = src;
  RtVideoParamBlock block{};
  VideoParamRecord params{&src, &dst, reinterpret_cast<VideoParamBlock*>(&block)};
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
  const size_t pictureBytes = size_t(kWidth + 15) / 16 * 16 * ((kHeight + 31) / 32 * 32) * 3 / 2;
  std::vector<uint8_t> pictures[4];
  for (auto& p : pictures) p.assign(pictureBytes, 0);
  std::vector<BYTE> buffer(1u << 20);
  const size_t frameBytes = size_t(kWidth) * kHeight * 2;
  bool ok = true;
  for (int i = 0; ok && i <= kFrames; ++i) {
    std::vector<uint8_t>& picture = pictures[i % 4];
    if (i < kFrames) {
      VideoPreEncodeRecord pre{&src, in.yuy2.data() + frameBytes * i, picture.data(), DWORD(pictureBytes), 0, 0};
      ok = enc.PreEncode(h, &pre) == VENC_OK;
    }
    VideoEncodeRecord r{nullptr, picture.data(), buffer.data(), DWORD(buffer.size()), 0, 0, DWORD(i + 1), 0};
    ok = ok && (i < kFrames ? enc.Encode : enc.Flush)(h, &r) == VENC_OK;
    ok = ok && WaitForSingleObject(begin.completionEvent, INFINITE) == WAIT_OBJECT_0 && cell == VENC_OK;
    if (ok) stream.insert(stream.end(), buffer.begin(), buffer.begin() + r.bytesWritten);
  }
  if (enc.End(h, 1) != VENC_OK || !ok) stream.clear();
  enc.Close(h);
  return stream;
}

template <typename Run>
double Seconds(Run&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

// RTQz3VideoU.dll coding YUY2 frames beside Qz3Video.dll coding the same
// frames as RGB24: each iteration runs both, one after the other, in the
// same process; the counters are the median times and the median ratio.
void RtQz3VideoUBesideQz3Video(benchmark::State& state) {
  try {
    RgbInputs& in = Shared();
    Encoder offline;
    offline.library = "Qz3Video.dll";
    RtEncoder rt;
    std::string missing;
    if (!offline.Load(&missing) || !rt.LoadRt(&missing)) {
      state.SkipWithError(("cannot bind " + missing).c_str());
      return;
    }
    std::vector<double> rtSeconds, offlineSeconds, ratios;
    std::vector<uint8_t> rtStream, offlineStream;
    for (auto _ : state) {
      offlineSeconds.push_back(Seconds([&] { offlineStream = Qz3VideoRun(offline); }));
      rtSeconds.push_back(Seconds([&] { rtStream = RtQz3VideoURun(rt); }));
      ratios.push_back(rtSeconds.back() / offlineSeconds.back());
    }
    if (rtStream.empty() || offlineStream.empty()) {
      state.SkipWithError("a library failed to code the clip");
      return;
    }
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const path m1v = in.yuv.dir / "rt.m1v";
    orv::test::WriteFile(m1v, rtStream);
    ReportStream(state, in.yuv, m1v);
    state.counters["fps"] =
        benchmark::Counter(double(kFrames) / median(rtSeconds), benchmark::Counter::kDefaults);
    state.counters["rt_s"] = median(rtSeconds);
    state.counters["offline_rgb_s"] = median(offlineSeconds);
    state.counters["ratio_rt_to_offline"] = median(ratios);
  } catch (const orv::test::PeerError& e) {
    state.SkipWithError(e.what());
  }
}

// ffmpeg runs in a child process (start-up included); the library on its
// worker thread: wall-clock time for both.
BENCHMARK(FfmpegMpeg1Video)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Qz3VideoMpeg1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RtQz3VideoUBesideQz3Video)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
