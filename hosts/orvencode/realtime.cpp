// orvencode --rt: captures in real time through RTQz3Video2U.dll. Frames
// (the pattern or a Y4M file) are packed into the chosen FourCC as a
// capture card delivers them, converted on this thread by
// QzVideoPreEncode into pictures of the program's own, and posted with
// QzVideoEncode; the program keeps B + 3 pictures, so a picture stays
// untouched until its segment and the next are coded.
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

}  // namespace

int RunRealtime(Options& o) {
  if (o.bitRate == 0) o.bitRate = 6800000;
  if (o.gop == 0) o.gop = 3;
  // The pictures come as IYUV and are packed here.
  o.format = PixelFormat::kIyuv;
  o.formatGiven = true;
  std::unique_ptr<FrameSource> source(OpenFrames(&o));
  if (!source) return 1;
  const int width = source->Width(), height = source->Height();
  int rateCode = o.rateCode ? o.rateCode : RateCodeFor(source->RateNum(), source->RateDen());
  if (rateCode < 1 || rateCode > 8) rateCode = 4;

  RtEncoder e;
  if (!e.Load()) return 1;
  HANDLE handle = e.Open();
  if (!handle) {
    std::fprintf(stderr, "orvencode: QzVideoEncodeOpen failed\n");
    FreeLibrary(e.lib);
    return 1;
  }
  const DWORD fourcc = FourCcOf(o.fourcc);
  BITMAPINFOHEADER in{}, out{};
  in.biSize = 40;
  in.biWidth = width;
  in.biHeight = height;
  in.biPlanes = 1;
  in.biBitCount = fourcc == RTV_FOURCC_Y41P ? 12 : 16;
  in.biCompression = fourcc;
  RtVideoParamBlock block{};
  RtVideoParamRecord params{&in, &out, &block};
  int status = 1;
  DWORD r = e.GetDefaultParam(handle, &params);
  if (o.codedWidth > 0) {
    out.biWidth = o.codedWidth;
    out.biHeight = o.codedHeight;
    // The halving converter serves 640x480 captures with the pre-filter on.
    if (width == 640 && height == 480 && o.codedWidth == 320) {
      in.biBitCount = 24;
      if (o.preFilter < 4) o.preFilter = 4;
    }
  }
  const int codedWidth = out.biWidth, codedHeight = out.biHeight;
  if (r == VENC_OK) {
    block.word[VPB_FRAMES] = static_cast<DWORD>(o.frames);
    block.word[VPB_BITRATE] = o.bitRate;
    block.word[VPB_PICTURE_RATE] = static_cast<DWORD>(rateCode);
    block.word[VPB_MAX_GROUP_INTERVAL] = static_cast<DWORD>(o.gop);
    block.word[VPB_MAX_FRAME_INTERVAL] = o.gop == 1 ? 0 : static_cast<DWORD>(o.gop - 1);
    if (o.preFilter >= 0) block.word[VPB_PRE_FILTER] = static_cast<DWORD>(o.preFilter);
    block.word[RTVPB_KERNEL_OPTION] = o.kernelOption ? 1 : 0;
    r = e.SetParam(handle, &params);
  }
  FILE* output = nullptr;
  if (r != VENC_OK && r != VENC_LOW_BITRATE) {
    std::fprintf(stderr, "orvencode: parameters refused: %lu\n", static_cast<unsigned long>(r));
  } else if (!(output = std::fopen(o.output.c_str(), "wb"))) {
    std::fprintf(stderr, "orvencode: cannot write %s\n", o.output.c_str());
  }
  size_t totalBytes = 0;
  int coded = 0;
  const auto start = std::chrono::steady_clock::now();
  if (output) {
    BITMAPINFOHEADER* formats[2] = {&in, &out};
    DWORD cell = 0;
    VideoBeginRecord begin{};
    begin.resultCell = &cell;
    if (!o.recon.empty()) {
      g_recon.file = std::fopen(o.recon.c_str(), "wb");
      if (!g_recon.file) std::fprintf(stderr, "orvencode: cannot write %s\n", o.recon.c_str());
      g_recon.lineBytes = size_t(codedWidth);
      g_recon.lines = size_t(codedHeight);
      begin.callBack = KeepReconstruction;
    }
    r = e.Begin(handle, formats, &begin);
    if (r != VENC_OK) std::fprintf(stderr, "orvencode: Begin: %lu\n", static_cast<unsigned long>(r));
    bool ok = r == VENC_OK;
    const size_t w16 = (codedWidth + 15) & ~15, h32 = (codedHeight + 31) & ~31;
    const int kept = o.gop == 1 ? 3 : o.gop + 2;  // B + 3 pictures
    std::vector<std::vector<uint8_t>> pictures(kept, std::vector<uint8_t>(w16 * h32 * 2 + 64));
    std::vector<BYTE> buffer(o.capacity > 0 ? size_t(o.capacity) : size_t(8) << 20);
    std::vector<uint8_t> frame, packed;
    auto run = [&](PFN_QzVideoEncode command, VideoEncodeRecord* record, const char* what) {
      const DWORD posted = command(handle, record);
      if (posted != VENC_OK) {
        std::fprintf(stderr, "orvencode: %s: %lu\n", what, static_cast<unsigned long>(posted));
        return false;
      }
      WaitForSingleObject(begin.completionEvent, INFINITE);
      std::fwrite(buffer.data(), 1, record->bytesWritten, output);
      totalBytes += record->bytesWritten;
      if (cell != VENC_OK) {
        std::fprintf(stderr, "orvencode: %s: result %lu\n", what, static_cast<unsigned long>(cell));
        return false;
      }
      return true;
    };
    for (int i = 0; ok && i < o.frames; ++i) {
      if (!source->Next(&frame)) break;
      Pack(frame, width, height, fourcc, &packed);
      uint8_t* picture = pictures[size_t(i) % pictures.size()].data();
      VideoPreEncodeRecord pre{&in, packed.data(), picture, DWORD(pictures[0].size()), 0, 0};
      if (e.PreEncode(handle, &pre) != VENC_OK) {
        std::fprintf(stderr, "orvencode: PreEncode failed\n");
        ok = false;
        break;
      }
      VideoEncodeRecord record{nullptr, picture, buffer.data(), static_cast<DWORD>(buffer.size()),
                               0, 0, static_cast<DWORD>(i + 1), 0};
      ok = run(e.Encode, &record, "Encode");
      if (ok) ++coded;
    }
    if (ok) {
      VideoEncodeRecord record{nullptr, nullptr, buffer.data(), static_cast<DWORD>(buffer.size()), 0, 0, 0, 0};
      ok = run(e.Flush, &record, "Flush");
    }
    if (r == VENC_OK) e.End(handle, 1);
    std::fclose(output);
    if (g_recon.file) std::fclose(g_recon.file);
    status = ok && (o.recon.empty() || g_recon.file) ? 0 : 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  e.Close(handle);
  FreeLibrary(e.lib);
  if (status == 0)
    std::printf("%s: %d frames %dx%d -> %dx%d (%s), %zu bytes, %.2f s (%.1f frames/s)\n", o.output.c_str(), coded,
                width, height, codedWidth, codedHeight, o.fourcc.c_str(), totalBytes, seconds,
                seconds > 0 ? coded / seconds : 0.0);
  return status;
}

}  // namespace orvencode
