// orvencode --rt: captures in real time through RTQz3Video2U.dll. Frames
// (the pattern or a Y4M file) are packed into the chosen FourCC as a
// capture card delivers them, converted on this thread by
// QzVideoPreEncode into pictures of the program's own, and posted with
// QzVideoEncode; the program keeps B + 3 pictures, so a picture stays
// untouched until its segment and the next are coded. RunRealtime takes
// its steps in turn: open (the frames, the library, an instance), the
// parameters and the output file, begin, feed (every frame, the flush) and
// report (End, Close, the summary).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hosts/orvencode/options.h"
#include "hosts/orvencode/video_library.h"
#include "videoenc/rtvideoenc.h"
#include "win32/win32.h"

namespace orvencode {
namespace {

struct RtEncoder : VideoLibrary<PFN_RtVideoEncodeParam> {
  PFN_QzVideoPreEncode PreEncode = nullptr;
  bool Load() {
    return VideoLibrary::Load("RTQz3Video2U.dll",
                              [this](VideoLibrary&) { return Bind("QzVideoPreEncode", &PreEncode); });
  }
};

DWORD FourCcOf(const std::string& name) {
  if (name == "UYVY") return RTV_FOURCC_UYVY;
  if (name == "Y41P") return RTV_FOURCC_Y41P;
  return RTV_FOURCC_YUY2;
}

// Packs an IYUV frame in the encoder's picture layout (planes of 16-aligned
// rows, 32-aligned height) into a packed 4:2:2 frame, each chroma row
// serving two lines.
void Pack(const std::vector<uint8_t>& iyuv, int width, int height, DWORD fourcc, std::vector<uint8_t>* out) {
  const size_t w16 = (width + 15) & ~15, h32 = (height + 31) & ~31;
  const uint8_t* yp = iyuv.data();
  const uint8_t* up = yp + w16 * h32;
  const uint8_t* vp = up + w16 * h32 / 4;
  const size_t line = fourcc == RTV_FOURCC_Y41P ? size_t(width) * 3 / 2 : size_t(width) * 2;
  out->assign(line * height, 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* ys = yp + y * w16;
    const uint8_t* us = up + (y / 2) * (w16 / 2);
    const uint8_t* vs = vp + (y / 2) * (w16 / 2);
    uint8_t* d = out->data() + y * line;
    if (fourcc == RTV_FOURCC_Y41P) {
      for (int x = 0; x + 8 <= width; x += 8, d += 12) {
        const uint8_t packed[12] = {us[x / 2], ys[x], vs[x / 2], ys[x + 1], us[x / 2 + 2], ys[x + 2],
                                    vs[x / 2 + 2], ys[x + 3], ys[x + 4], ys[x + 5], ys[x + 6], ys[x + 7]};
        std::memcpy(d, packed, 12);
      }
    } else {
      const bool yuy2 = fourcc == RTV_FOURCC_YUY2;
      for (int x = 0; x + 2 <= width; x += 2, d += 4) {
        const uint8_t packed[4] = {yuy2 ? ys[x] : us[x / 2], yuy2 ? us[x / 2] : ys[x],
                                   yuy2 ? ys[x + 1] : vs[x / 2], yuy2 ? vs[x / 2] : ys[x + 1]};
        std::memcpy(d, packed, 4);
      }
    }
  }
}

// --recon: the library hands over the luma plane of every picture it
// reconstructs; the planes go to the file one after the other.
struct ReconSink {
  FILE* file = nullptr;
  size_t lineBytes = 0, lines = 0;
};
ReconSink g_recon;

DWORD WINAPI KeepReconstruction(HANDLE, DWORD, BYTE* luma) {
  if (g_recon.file && luma) std::fwrite(luma, g_recon.lineBytes, g_recon.lines, g_recon.file);
  return 0;
}

// One real-time run, from its frames to the summary line.
struct RealtimeRun {
  explicit RealtimeRun(Options& options) : o(options) {}

  Options& o;
  std::unique_ptr<FrameSource> source;
  int width = 0, height = 0, rateCode = 0;
  RtEncoder e;
  HANDLE handle = nullptr;
  DWORD fourcc = RTV_FOURCC_YUY2;
  BITMAPINFOHEADER in{}, out{};
  RtVideoParamBlock block{};
  int codedWidth = 0, codedHeight = 0;
  FILE* output = nullptr;
  DWORD cell = 0;  // the library's result of each command
  VideoBeginRecord begin{};
  size_t totalBytes = 0;
  int coded = 0;
  std::chrono::steady_clock::time_point start;
};

// The frames, the library and an instance of it; false with a message and
// nothing left open.
bool OpenRealtime(RealtimeRun& run) {
  Options& o = run.o;
  if (o.bitRate == 0) o.bitRate = 6800000;
  if (o.gop == 0) o.gop = 3;
  // The pictures come as IYUV and are packed here.
  o.format = PixelFormat::kIyuv;
  o.formatGiven = true;
  run.source = OpenFrames(&o);
  if (!run.source) return false;
  run.width = run.source->Width();
  run.height = run.source->Height();
  run.rateCode = o.rateCode ? o.rateCode : RateCodeFor(run.source->RateNum(), run.source->RateDen());
  if (run.rateCode < 1 || run.rateCode > 8) run.rateCode = 4;

  if (!run.e.Load()) return false;
  run.handle = run.e.Open();
  if (!run.handle) {
    std::fprintf(stderr, "orvencode: QzVideoEncodeOpen failed\n");
    FreeLibrary(run.e.lib);
    return false;
  }
  return true;
}

// The formats and the parameter block, then the output file: false with a
// message when the library refuses the parameters or the file cannot be
// made.
bool Configure(RealtimeRun& run) {
  Options& o = run.o;
  run.fourcc = FourCcOf(o.fourcc);
  BITMAPINFOHEADER& in = run.in;
  in.biSize = 40;
  in.biWidth = run.width;
  in.biHeight = run.height;
  in.biPlanes = 1;
  in.biBitCount = run.fourcc == RTV_FOURCC_Y41P ? 12 : 16;
  in.biCompression = run.fourcc;
  RtVideoParamRecord params{&run.in, &run.out, &run.block};
  DWORD r = run.e.GetDefaultParam(run.handle, &params);
  if (o.codedWidth > 0) {
    run.out.biWidth = o.codedWidth;
    run.out.biHeight = o.codedHeight;
    // The halving converter serves 640x480 captures with the pre-filter on.
    if (run.width == 640 && run.height == 480 && o.codedWidth == 320) {
      in.biBitCount = 24;
      if (o.preFilter < 4) o.preFilter = 4;
    }
  }
  run.codedWidth = run.out.biWidth;
  run.codedHeight = run.out.biHeight;
  if (r == VENC_OK) {
    RtVideoParamBlock& block = run.block;
    block.word[VPB_FRAMES] = static_cast<DWORD>(o.frames);
    block.word[VPB_BITRATE] = o.bitRate;
    block.word[VPB_PICTURE_RATE] = static_cast<DWORD>(run.rateCode);
    block.word[VPB_MAX_GROUP_INTERVAL] = static_cast<DWORD>(o.gop);
    block.word[VPB_MAX_FRAME_INTERVAL] = o.gop == 1 ? 0 : static_cast<DWORD>(o.gop - 1);
    if (o.preFilter >= 0) block.word[VPB_PRE_FILTER] = static_cast<DWORD>(o.preFilter);
    block.word[RTVPB_KERNEL_OPTION] = o.kernelOption ? 1 : 0;
    r = run.e.SetParam(run.handle, &params);
  }
  if (r != VENC_OK && r != VENC_LOW_BITRATE) {
    std::fprintf(stderr, "orvencode: parameters refused: %lu\n", static_cast<unsigned long>(r));
  } else if (!(run.output = std::fopen(o.output.c_str(), "wb"))) {
    std::fprintf(stderr, "orvencode: cannot write %s\n", o.output.c_str());
  }
  return run.output != nullptr;
}

// QzVideoEncodeBegin, with the reconstructions' file for --recon; false
// with a message when the library refuses to begin.
bool BeginCoding(RealtimeRun& run) {
  BITMAPINFOHEADER* formats[2] = {&run.in, &run.out};
  run.begin.resultCell = &run.cell;
  if (!run.o.recon.empty()) {
    g_recon.file = std::fopen(run.o.recon.c_str(), "wb");
    if (!g_recon.file) std::fprintf(stderr, "orvencode: cannot write %s\n", run.o.recon.c_str());
    g_recon.lineBytes = size_t(run.codedWidth);
    g_recon.lines = size_t(run.codedHeight);
    run.begin.callBack = KeepReconstruction;
  }
  const DWORD r = run.e.Begin(run.handle, formats, &run.begin);
  if (r != VENC_OK) std::fprintf(stderr, "orvencode: Begin: %lu\n", static_cast<unsigned long>(r));
  return r == VENC_OK;
}

// Every frame packed, converted and coded, then the flush, each command's
// output written to the file; false with a message when one fails.
bool Feed(RealtimeRun& run) {
  const Options& o = run.o;
  const size_t w16 = (run.codedWidth + 15) & ~15, h32 = (run.codedHeight + 31) & ~31;
  const int kept = o.gop == 1 ? 3 : o.gop + 2;  // B + 3 pictures
  std::vector<std::vector<uint8_t>> pictures(kept, std::vector<uint8_t>(w16 * h32 * 2 + 64));
  std::vector<BYTE> buffer(o.capacity > 0 ? size_t(o.capacity) : size_t(8) << 20);
  std::vector<uint8_t> frame, packed;
  auto issue = [&](PFN_QzVideoEncode command, VideoEncodeRecord* record, const char* what) {
    const DWORD posted = command(run.handle, record);
    if (posted != VENC_OK) {
      std::fprintf(stderr, "orvencode: %s: %lu\n", what, static_cast<unsigned long>(posted));
      return false;
    }
    WaitForSingleObject(run.begin.completionEvent, INFINITE);
    std::fwrite(buffer.data(), 1, record->bytesWritten, run.output);
    run.totalBytes += record->bytesWritten;
    if (run.cell != VENC_OK) {
      std::fprintf(stderr, "orvencode: %s: result %lu\n", what, static_cast<unsigned long>(run.cell));
      return false;
    }
    return true;
  };
  for (int i = 0; i < o.frames; ++i) {
    if (!run.source->Next(&frame)) break;
    Pack(frame, run.width, run.height, run.fourcc, &packed);
    uint8_t* picture = pictures[size_t(i) % pictures.size()].data();
    VideoPreEncodeRecord pre{&run.in, packed.data(), picture, DWORD(pictures[0].size()), 0, 0};
    if (run.e.PreEncode(run.handle, &pre) != VENC_OK) {
      std::fprintf(stderr, "orvencode: PreEncode failed\n");
      return false;
    }
    VideoEncodeRecord record{nullptr, picture, buffer.data(), static_cast<DWORD>(buffer.size()),
                             0, 0, static_cast<DWORD>(i + 1), 0};
    if (!issue(run.e.Encode, &record, "Encode")) return false;
    ++run.coded;
  }
  VideoEncodeRecord record{nullptr, nullptr, buffer.data(), static_cast<DWORD>(buffer.size()), 0, 0, 0, 0};
  return issue(run.e.Flush, &record, "Flush");
}

// The instance closed and the library unloaded, then the summary line when
// the run succeeded: the program's exit status.
int Report(RealtimeRun& run, int status) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
  run.e.Close(run.handle);
  FreeLibrary(run.e.lib);
  if (status == 0)
    std::printf("%s: %d frames %dx%d -> %dx%d (%s), %zu bytes, %.2f s (%.1f frames/s)\n", run.o.output.c_str(),
                run.coded, run.width, run.height, run.codedWidth, run.codedHeight, run.o.fourcc.c_str(),
                run.totalBytes, seconds, seconds > 0 ? run.coded / seconds : 0.0);
  return status;
}

}  // namespace

int RunRealtime(Options& o) {
  RealtimeRun run(o);
  if (!OpenRealtime(run)) return 1;
  int status = 1;
  const bool configured = Configure(run);
  run.start = std::chrono::steady_clock::now();
  if (configured) {
    const bool begun = BeginCoding(run);
    const bool ok = begun && Feed(run);
    if (begun) run.e.End(run.handle, 1);
    std::fclose(run.output);
    if (g_recon.file) std::fclose(g_recon.file);
    status = ok && (o.recon.empty() || g_recon.file) ? 0 : 1;
  }
  return Report(run, status);
}

}  // namespace orvencode
