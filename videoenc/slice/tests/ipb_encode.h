// Encodes planar 4:2:0 frames through Qz3Video2.dll, loaded and driven as
// the front end drives it, with the GOP, B-picture and motion parameters a
// test chooses; keeps the stream and every reconstruction the VideoCallBack
// was handed.
#pragma once

#include <cstdint>
#include <vector>

#include "peers.h"
#include "videoenc/tests/venc_api.h"

namespace venc::test {

// Fields whose initial value is -1 are written to the parameter block only when a test sets them
// to 0 or more; the others are written on every run, over whatever GetDefaultParam left there.
struct IpbParams {
  int frames = 0;          // 0: every frame of the source
  int gop = 15;
  int bCount = 2;
  int bitRate = 1500000;
  int mcMode = -1;         // -1: the default
  int searchArea = -1;
  int halfPel = -1;
  int sceneChange = -1;
  int intTransform = -1;
  int rateCode = 5;        // 30 pictures/s
  bool interlaced = false; // an interlaced sequence: field DCT decisions
  int fieldPrediction = 0; // 0 the frame family, 1 the field family
  int topFieldFirst = -1;  // -1: the default
  // A list shorter than the run is allowed: frame i past its end gets identity i + 1.
  std::vector<DWORD> identities;  // per frame; empty: 1, 2, 3, ...
};

// recon and callbackCounts grow together, one entry per callback; results and bytesPerCommand grow
// together, one entry per command with the flush last.
struct IpbResult {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> recon;  // tight yuv420p, one per callback (I and P pictures)
  std::vector<DWORD> callbackCounts;
  std::vector<DWORD> results;               // the result cell of every command
  std::vector<DWORD> bytesPerCommand;
};

namespace detail {
// The callback gets no pointer of the test's own, so it finds its geometry and destination in one
// static instance. Two encodes must therefore not run at the same time.
struct ReconSink {
  int width = 0, height = 0, cols = 0, rows = 0;
  IpbResult* result = nullptr;
};
inline ReconSink& Sink() {
  static ReconSink s;
  return s;
}
// Crops the encoder's padded planes to the visible picture, so that a test can compare the result
// directly with a decoded yuv420p frame. With no result set the picture is dropped.
inline DWORD WINAPI OnAnchor(HANDLE, DWORD count, BYTE* y) {
  ReconSink& s = Sink();
  if (!s.result) return 0;
  const size_t lumaStride = 16 * size_t(s.cols), chromaStride = 8 * size_t(s.cols);
  // The planes are padded in height as well: 144 lines are 9 macroblock rows, giving 160 luma
  // lines here and 80 lines for each chroma plane. The chroma pointers below depend on both sizes.
  const size_t lumaSize = lumaStride * ((16 * size_t(s.rows) + 31) / 32 * 32);
  const size_t chromaSize = chromaStride * ((8 * size_t(s.rows) + 15) / 16 * 16);
  const int cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
  std::vector<uint8_t> picture;
  for (int r = 0; r < s.height; ++r) picture.insert(picture.end(), y + r * lumaStride, y + r * lumaStride + s.width);
  for (const BYTE* plane : {y + lumaSize, y + lumaSize + chromaSize})
    for (int r = 0; r < ch; ++r) picture.insert(picture.end(), plane + r * chromaStride, plane + r * chromaStride + cw);
  s.result->recon.push_back(std::move(picture));
  s.result->callbackCounts.push_back(count);
  return 0;
}
}  // namespace detail

// The source's frames, padded into the encoder's IYUV layout (luma rows 16
// wide, planes 32 lines high).
inline std::vector<uint8_t> PadFrame(const orv::test::Yuv420Video& v, size_t i) {
  const int w = v.width, h = v.height;
  const size_t w16 = (w + 15) & ~15, h32 = (h + 31) & ~31;
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  // Samples outside the visible picture stay at 128 in all three planes. A 176x144 frame becomes
  // 176x160, or 42240 bytes.
  std::vector<uint8_t> out(w16 * h32 * 3 / 2, 128);
  auto f = v.Frame(i);
  for (int y = 0; y < h; ++y) std::copy_n(f.data() + size_t(y) * w, w, &out[y * w16]);
  const uint8_t* u = f.data() + size_t(w) * h;
  const uint8_t* vv = u + cw * ch;
  uint8_t* cb = out.data() + w16 * h32;
  uint8_t* cr = cb + w16 * h32 / 4;
  for (size_t y = 0; y < ch; ++y) {
    std::copy_n(u + y * cw, cw, cb + y * (w16 / 2));
    std::copy_n(vv + y * cw, cw, cr + y * (w16 / 2));
  }
  return out;
}

// api: the entry points to drive (by default those of the library loaded
// with LoadLibrary).
inline IpbResult EncodeIpb(const orv::test::Yuv420Video& source, const IpbParams& p, VencApi& api) {
  IpbResult result;
  if (!api.module) return result;
  // A count above the source's length is allowed, since the loop below starts over from the first
  // source frame.
  const int frames = p.frames ? p.frames : int(source.FrameCount());
  HANDLE handle = api.Open();
  EXPECT_NE(handle, nullptr);
  if (!handle) return result;
  BITMAPINFOHEADER in{}, out{};
  in.biSize = sizeof in;
  in.biWidth = source.width;
  in.biHeight = source.height;
  in.biPlanes = 1;
  in.biBitCount = 12;
  in.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
  // The size is that of the padded layout, while biWidth and biHeight keep the visible dimensions.
  in.biSizeImage = DWORD(PadFrame(source, 0).size());
  VideoParamBlock block{};
  VideoParamRecord record{&in, &out, &block};
  // The defaults must be fetched before the assignments below, which override single words of the
  // block.
  EXPECT_EQ(api.GetDefaultParam(handle, &record), VENC_OK);
  block.word[VPB_FRAMES] = DWORD(frames);
  block.word[VPB_BITRATE] = DWORD(p.bitRate);
  block.word[VPB_PICTURE_RATE] = DWORD(p.rateCode);
  block.word[VPB_MAX_GROUP_INTERVAL] = DWORD(p.gop);
  block.word[VPB_MAX_FRAME_INTERVAL] = DWORD(p.bCount);
  block.word[VPB_FIELD_PREDICTION] = DWORD(p.fieldPrediction);
  block.word[VPB_PROGRESSIVE] = p.interlaced ? 0 : 1;
  block.word[VPB_PRE_FILTER] = 0;
  if (p.mcMode >= 0) block.word[VPB_MC_MODE] = DWORD(p.mcMode);
  if (p.searchArea >= 0) block.word[VPB_MC_SEARCH_AREA] = DWORD(p.searchArea);
  if (p.halfPel >= 0) block.word[VPB_HALF_PEL] = DWORD(p.halfPel);
  if (p.sceneChange >= 0) block.word[VPB_SCENE_CHANGE] = DWORD(p.sceneChange);
  if (p.intTransform >= 0) block.word[VPB_INT_TRANSFORM] = DWORD(p.intTransform);
  if (p.topFieldFirst >= 0) block.word[VPB_TOP_FIELD_FIRST] = DWORD(p.topFieldFirst);
  const DWORD set = api.SetParam(handle, &record);
  EXPECT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;

  detail::ReconSink& sink = detail::Sink();
  // An interlaced sequence has an even number of macroblock rows: 144 lines give 10 rows instead
  // of 9.
  const int rows = p.interlaced ? (source.height + 31) / 32 * 2 : (source.height + 15) / 16;
  // Set before Begin so that the geometry is in place for the first callback.
  sink = detail::ReconSink{source.width, source.height, (source.width + 15) / 16, rows, &result};
  BITMAPINFOHEADER* formats[2] = {&in, &out};
  DWORD cell = 0;
  VideoBeginRecord begin{};
  begin.resultCell = &cell;
  begin.callBack = detail::OnAnchor;
  EXPECT_EQ(api.Begin(handle, formats, &begin), VENC_OK);
  std::vector<BYTE> buffer(4u << 20);
  auto run = [&](PFN_QzVideoEncode command, VideoEncodeRecord* r) {
    // A command that completes without writing its result shows up as this value, not as the
    // previous command's success.
    cell = 0xDEADBEEF;
    EXPECT_EQ(command(handle, r), VENC_OK);
    // The cell, the byte count and the shared buffer are read only after the completion event, and
    // the bytes are copied out before the next command reuses the buffer.
    EXPECT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
    result.results.push_back(cell);
    result.bytesPerCommand.push_back(r->bytesWritten);
    result.stream.insert(result.stream.end(), buffer.begin(), buffer.begin() + r->bytesWritten);
    return cell;
  };
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> pixels = PadFrame(source, size_t(i) % source.FrameCount());
    const DWORD id = size_t(i) < p.identities.size() ? p.identities[i] : DWORD(i + 1);
    VideoEncodeRecord r{&in, pixels.data(), buffer.data(), DWORD(buffer.size()), 0, 0, id, 0};
    // A failed frame ends the feeding, but the flush, End and Close still run.
    if (run(api.Encode, &r) != VENC_OK) break;
  }
  // The flush carries no pixels; it brings out the pictures still buffered, whose bytes belong to
  // the stream too.
  VideoEncodeRecord flush{&in, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
  run(api.Flush, &flush);
  const DWORD ended = api.End(handle, 1);
  EXPECT_TRUE(ended == VENC_OK || ended == VENC_WAITED) << ended;
  EXPECT_EQ(api.Close(handle), VENC_OK);
  // The sink is static and would otherwise keep a pointer to this call's local result.
  sink.result = nullptr;
  return result;
}

inline IpbResult EncodeIpb(const orv::test::Yuv420Video& source, const IpbParams& p) {
  return EncodeIpb(source, p, VencApi::Get());
}

}  // namespace venc::test
