// orvencode --direct: encodes frames to an MPEG-2 video file (.m2v)
// through Qz3Video2.dll alone, loaded and driven the way the encoder front
// end drives it: Open, GetDefaultParam, SetParam, Begin, Encode per frame
// (waiting for its completion event, the next frame read meanwhile), Flush,
// End, Close.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hosts/orvencode/options.h"
#include "hosts/orvencode/video_library.h"
#include "videoenc/videoenc.h"
#include "win32/win32.h"

namespace orvencode {
namespace {

// Reconstructed pictures handed to the callback, written as yuv420p.
struct Recon {
  FILE* file = nullptr;
  int width = 0, height = 0;
  int lumaStride = 0;      // 16 x macroblock columns
  size_t lumaSize = 0;     // luma plane bytes in the encoder's picture
  size_t chromaSize = 0;
  int chromaStride = 0;
  int pictures = 0;
} g_recon;

DWORD WINAPI OnPicture(HANDLE, DWORD, BYTE* y) {
  if (!g_recon.file) return 0;
  const Recon& r = g_recon;
  for (int row = 0; row < r.height; ++row) std::fwrite(y + static_cast<size_t>(row) * r.lumaStride, 1, r.width, r.file);
  const BYTE* cb = y + r.lumaSize;
  const BYTE* cr = cb + r.chromaSize;
  const int cw = (r.width + 1) / 2, ch = (r.height + 1) / 2;
  for (const BYTE* plane : {cb, cr})
    for (int row = 0; row < ch; ++row) std::fwrite(plane + static_cast<size_t>(row) * r.chromaStride, 1, cw, r.file);
  ++g_recon.pictures;
  return 0;
}

const char* ResultText(DWORD r) {
  switch (r) {
    case VENC_BAD_PARAM: return "a parameter or the frame was refused";
    case VENC_VBV_UNDERFLOW: return "the decoder buffer ran empty: the bit rate is too low for this picture size";
    case VENC_OUTPUT_FULL: return "the output buffer is too small";
    case VENC_ALL_CODED: return "every frame of the sequence is already coded";
    default: return "failed";
  }
}


// The frames to encode: their source, size and picture rate code.
struct Input {
  std::unique_ptr<FrameSource> source;
  int width = 0, height = 0;
  int rateCode = 5;
};

// Opens the source the options name; 0, or the program's exit status.
int OpenInput(Options& o, Input* in) {
  in->source = OpenFrames(&o);
  if (!in->source) return 1;
  FrameSource& source = *in->source;
  in->width = source.Width();
  in->height = source.Height();
  in->rateCode = o.rateCode ? o.rateCode : RateCodeFor(source.RateNum(), source.RateDen());
  if (in->rateCode < 1 || in->rateCode > 8) in->rateCode = 5;
  return 0;
}

// The library, loaded by file name, and the entry points the program binds.
struct Encoder : VideoLibrary<PFN_QzVideoEncodeParam> {
  bool Load() {
    return VideoLibrary::Load("Qz3Video2.dll", [](VideoLibrary&) { return true; });
  }
};

// The library's defaults for the input format, with the words the options
// set; SetParam's result (0, or 11 for a low bit rate, both accepted).
DWORD SetParameters(const Encoder& e, HANDLE handle, const Options& o, const Input& input,
                    BITMAPINFOHEADER* in, BITMAPINFOHEADER* out) {
  VideoParamBlock block{};
  VideoParamRecord params{in, out, &block};
  DWORD r = e.GetDefaultParam(handle, &params);
  if (r != VENC_OK) {
    std::fprintf(stderr, "orvencode: GetDefaultParam: %lu\n", static_cast<unsigned long>(r));
    return r;
  }
  block.word[VPB_FRAMES] = static_cast<DWORD>(o.frames);
  block.word[VPB_BITRATE] = o.bitRate;
  block.word[VPB_PICTURE_RATE] = static_cast<DWORD>(input.rateCode);
  block.word[VPB_MAX_GROUP_INTERVAL] = static_cast<DWORD>(o.gop);
  block.word[VPB_MAX_FRAME_INTERVAL] = o.gop == 1 ? 0 : (o.gop > 2 ? 2 : 0);
  block.word[VPB_FIELD_PREDICTION] = static_cast<DWORD>(o.fieldPrediction);
  block.word[VPB_PROGRESSIVE] = o.interlaced ? 0 : 1;
  if (o.yuvMode >= 0) block.word[VPB_YUV_MODE] = static_cast<DWORD>(o.yuvMode);
  if (o.preFilter >= 0) block.word[VPB_PRE_FILTER] = static_cast<DWORD>(o.preFilter);
  r = e.SetParam(handle, &params);
  if (r != VENC_OK && r != VENC_LOW_BITRATE)
    std::fprintf(stderr, "orvencode: SetParam: %lu\n", static_cast<unsigned long>(r));
  return r;
}

// The reconstruction file and the encoder's picture layout it is read from.
void OpenRecon(const Options& o, int width, int height) {
  g_recon.file = std::fopen(o.recon.c_str(), "wb");
  const int cols = (width + 15) / 16;
  const int rows = o.interlaced ? (height + 31) / 32 * 2 : (height + 15) / 16;
  g_recon.width = width;
  g_recon.height = height;
  g_recon.lumaStride = 16 * cols;
  g_recon.chromaStride = 8 * cols;
  g_recon.lumaSize = static_cast<size_t>(16 * cols) * ((16 * rows + 31) / 32 * 32);
  g_recon.chromaSize = static_cast<size_t>(8 * cols) * ((8 * rows + 15) / 16 * 16);
}

struct Totals {
  size_t bytes = 0;
  int coded = 0;
};

// Begin, every frame, Flush and End, each command waited for and its bytes
// written to `output`; 0 when all of them succeeded, else 1.
int EncodeFrames(const Encoder& e, HANDLE handle, const Options& o, Input& input, BITMAPINFOHEADER* in,
                 BITMAPINFOHEADER* out, FILE* output, Totals* totals) {
  BITMAPINFOHEADER* formats[2] = {in, out};
  DWORD cell = 0;
  VideoBeginRecord begin{};
  begin.resultCell = &cell;
  begin.callBack = OnPicture;
  const DWORD r = e.Begin(handle, formats, &begin);
  if (r != VENC_OK) {
    std::fprintf(stderr, "orvencode: Begin: %lu\n", static_cast<unsigned long>(r));
    return 1;
  }
  // Room for a few pictures at the most the VBV allows.
  std::vector<BYTE> buffer(4u << 20);
  bool ok = true;
  // A command posted, then its completion waited for and its bytes written.
  auto post = [&](PFN_QzVideoEncode command, VideoEncodeRecord* record, const char* what) {
    const DWORD posted = command(handle, record);
    if (posted != VENC_OK) std::fprintf(stderr, "orvencode: %s: %lu\n", what, static_cast<unsigned long>(posted));
    return posted == VENC_OK;
  };
  auto finish = [&](const VideoEncodeRecord& record, const char* what) {
    WaitForSingleObject(begin.completionEvent, INFINITE);
    if (cell != VENC_OK) {
      std::fprintf(stderr, "orvencode: %s: result %lu (%s)\n", what, static_cast<unsigned long>(cell),
                   ResultText(cell));
      return false;
    }
    std::fwrite(buffer.data(), 1, record.bytesWritten, output);
    totals->bytes += record.bytesWritten;
    return true;
  };
  // Two frames in turn: the next one is read and converted while the
  // library's worker codes the one posted.
  std::vector<uint8_t> pixels[2];
  bool more = o.frames > 0 && input.source->Next(&pixels[0]);
  for (int i = 0; ok && more && i < o.frames; ++i) {
    std::vector<uint8_t>& current = pixels[i & 1];
    VideoEncodeRecord record{in, current.data(), buffer.data(), static_cast<DWORD>(buffer.size()),
                             0, 0, static_cast<DWORD>(i + 1), 0};
    ok = post(e.Encode, &record, "Encode");
    if (!ok) break;
    more = i + 1 < o.frames && input.source->Next(&pixels[(i + 1) & 1]);
    ok = finish(record, "Encode");
    if (ok) ++totals->coded;
  }
  if (ok) {
    VideoEncodeRecord record{in, nullptr, buffer.data(), static_cast<DWORD>(buffer.size()), 0, 0, 0, 0};
    ok = post(e.Flush, &record, "Flush") && finish(record, "Flush");
  }
  const DWORD ended = e.End(handle, 1);
  if (ended != VENC_OK && ended != VENC_WAITED) {
    std::fprintf(stderr, "orvencode: End: %lu\n", static_cast<unsigned long>(ended));
    ok = false;
  }
  return ok ? 0 : 1;
}

void Report(const Options& o, const Input& input, const Totals& totals, double seconds) {
  const double duration = totals.coded / PicturesPerSecond(input.rateCode);
  std::printf("%s: %d frames %dx%d (%s), %zu bytes, %.0f bit/s, %.2f s (%.1f frames/s)\n",
              o.output.c_str(), totals.coded, input.width, input.height,
              PixelFormatName(input.source->Format()), totals.bytes,
              duration > 0 ? totals.bytes * 8.0 / duration : 0.0, seconds,
              seconds > 0 ? totals.coded / seconds : 0.0);
}

}  // namespace

int RunDirect(Options& o) {
  // Today's defaults of the direct road.
  if (o.bitRate == 0) o.bitRate = 8000000;
  if (o.gop == 0) o.gop = 15;
  if (o.fieldPrediction < 0) o.fieldPrediction = 0;
  Input input;
  if (const int status = OpenInput(o, &input)) return status;

  Encoder e;
  if (!e.Load()) return 1;
  HANDLE handle = e.Open();
  if (!handle) {
    std::fprintf(stderr, "orvencode: QzVideoEncodeOpen failed\n");
    FreeLibrary(e.lib);
    return 1;
  }
  BITMAPINFOHEADER in = FrameFormat(input.source->Format(), input.width, input.height), out{};
  const DWORD r = SetParameters(e, handle, o, input, &in, &out);

  FILE* output = nullptr;
  if (r == VENC_OK || r == VENC_LOW_BITRATE) {
    output = std::fopen(o.output.c_str(), "wb");
    if (!output) std::fprintf(stderr, "orvencode: cannot write %s\n", o.output.c_str());
  }
  if (output && !o.recon.empty()) OpenRecon(o, input.width, input.height);

  int status = 1;
  Totals totals;
  const auto start = std::chrono::steady_clock::now();
  if (output) status = EncodeFrames(e, handle, o, input, &in, &out, output, &totals);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (output) std::fclose(output);
  if (g_recon.file) std::fclose(g_recon.file);
  e.Close(handle);
  FreeLibrary(e.lib);

  if (status == 0) Report(o, input, totals, seconds);
  return status;
}

}  // namespace orvencode
