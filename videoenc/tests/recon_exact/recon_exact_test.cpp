// The encoder's reconstruction of every I and P picture (handed to its
// VideoCallBack) against the system's own decoder with the decoder's inverse
// transforms replaced by the encoder's. The encoder's transforms are fixed
// to the bit and not the decoders' ones, so its pictures drift from any
// other decoder's along a GOP; with the same transform on both sides every
// other step (dequantisation, mismatch control, prediction, field DCT
// placement, saturation) must agree to the sample, picture after picture.
//
// Qz3Video2.dll is loaded and driven as the front end drives it. The decoder
// runs from its linked objects: once it is open, every full-size transform
// slot (fast, precise, their sparse forms and the DC form) is an adapter
// that turns the decoder's coefficient block (transposed order, times 16)
// into the encoder's (scan order, plain values), applies the mismatch
// control this decoder leaves out, and runs the encoder's frame-block
// kernel. A field-DCT block is an ordinary block here: the decoder places
// its lines, and the encoder's field kernels differ from its frame kernel
// only by where they put the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "feeder.h"
#include "peers.h"
#include "slice/tests/moving_source.h"
#include "state.h"
#include "transform/dct.h"
#include "transform/scan.h"
#include "videoenc/tests/venc_api.h"

namespace {

using namespace orv::test;

// ---- the decoder with the encoder's inverse transform ---------------------

struct AdapterState {
  bool integer = false;  // the encoder's integer transform, else its default one
  long blocks = 0;       // blocks transformed
  long unscaled = 0;     // coefficients that were not a multiple of 16
  long toggled = 0;      // blocks whose mismatch control changed coefficient 63
  long fieldDct = 0;     // blocks of field-DCT macroblocks
  long fieldMotion = 0;  // blocks of field-predicted macroblocks
};
AdapterState g_adapter;

void EncoderInverseTransform(int16_t* block) {
  alignas(16) int16_t coefficients[64];
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    const int raster = venc::kZigzagScan[i];  // 8 v + u
    const int16_t c = block[8 * (raster & 7) + (raster >> 3)];  // the decoder keeps 8 u + v
    g_adapter.unscaled += (c & 15) != 0;
    coefficients[i] = int16_t(c >> 4);
    sum += uint16_t(coefficients[i]);
  }
  // Mismatch control of a standard decoder: an even sum flips bit 0 of
  // coefficient (7, 7), the last in either scan.
  if ((sum & 1) == 0) {
    coefficients[63] = int16_t(coefficients[63] ^ 1);
    ++g_adapter.toggled;
  }
  alignas(16) int16_t samples[64];
  venc::TransformMacroblockWith(venc::ActiveTransformKernels(), false, g_adapter.integer, 0, coefficients, samples,
                                1, nullptr);
  std::memcpy(block, samples, sizeof samples);
  ++g_adapter.blocks;
  // The macroblock being parsed is the decoder's record.
  const vdec::MacroblockRecord& mb = vdec::g.mb;
  g_adapter.fieldDct += mb.dctType == 1;
  g_adapter.fieldMotion += mb.direction != 0 && mb.motionType == 1;
}

int32_t WINAPI OpenWithEncoderTransform(VideoStreamContext* ctx, VideoSequenceInfo* info) {
  const int32_t rc = VideoOpen(ctx, info);
  // The open fills the kernel table; the slots of each picture come from it.
  vdec::IdctKernels& k = vdec::g.idct;
  k.fast = k.fastLow = k.precise = k.preciseLow = k.dc = EncoderInverseTransform;
  // On a processor with SSE, output modes 0 and 5 take the SSE block
  // routines, whose diagonal half-sample case averages pairwise (up to one
  // above the standard's four-point value); without the flag output mode 5
  // takes the exact block routines of the standard's arithmetic.
  vdec::g.sseFlag = false;
  return rc;
}

vdectools::VideoApi LinkedDecoder() {
  vdectools::VideoApi api;
  api.open = OpenWithEncoderTransform;
  api.close = VideoClose;
  api.getFormat = VideoGetFormat;
  api.decode = VideoDecode;
  api.searchStartCode = VideoSearchStartCode;
  api.decodeStart = VideoDecodeStart;
  api.decodePanScan = VideoDecodePanScan;
  api.decodeField = VideoDecodeField;
  api.decodeStartField = VideoDecodeStartField;
  api.getSequenceHeaderInfo = VideoGetSequenceHeaderInfo;
  api.setMcasFunc = VideoSetMCASFunc;
  api.setDiscontinuty = VideoSetDiscontinuty;
  api.getPictureInfo = VideoGetPictureInfo;
  return api;
}

// ---- sources ----------------------------------------------------------------

// The moving texture, 3 half samples right and 1 down a frame.
Yuv420Video Progressive(int w, int h, int frames) { return venc::test::MovingSource(w, h, frames, 3, 1, false); }

// Interlaced: the texture at twice the frame rate, woven with the top field
// first in time, so that the fields of a frame differ by a field's motion.
Yuv420Video Interlaced(int w, int h, int frames) {
  const Yuv420Video fields = venc::test::MovingSource(w, h, 2 * frames, 3, 1, false);
  Yuv420Video v = fields;
  v.interlace = 't';
  v.data.clear();
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int k = 0; k < frames; ++k) {
    auto top = fields.Frame(2 * size_t(k)), bottom = fields.Frame(2 * size_t(k) + 1);
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = (y & 1 ? bottom : top).data() + size_t(y) * w;
      v.data.insert(v.data.end(), row, row + w);
    }
    for (int plane = 0; plane < 2; ++plane)
      for (int y = 0; y < ch; ++y) {
        const uint8_t* row = (y & 1 ? bottom : top).data() + size_t(w) * h + size_t(plane) * cw * ch + size_t(y) * cw;
        v.data.insert(v.data.end(), row, row + cw);
      }
  }
  return v;
}

// ---- the encoder ------------------------------------------------------------

struct ReconCase {
  const char* name;
  int width, height;
  int gop, bCount;
  bool interlaced;       // progressive_sequence 0: field DCT decisions
  int fieldPrediction;   // 0 the frame family, 1 the field family
  int intTransform;      // 0 the default transform, 1 the integer one
  int mcMode;
  int bitRate;
};

void PrintTo(const ReconCase& c, std::ostream* os) { *os << c.name; }

struct Encoded {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> recon;  // I and P pictures in coding order, tight yuv420p
};

struct Sink {
  int width = 0, height = 0, cols = 0, rows = 0;
  Encoded* out = nullptr;
};
Sink g_sink;

// The reconstruction: luma lines 16 x columns wide in a plane of whole
// macroblock rows rounded up to 32 lines, then Cb and Cr alike at half size.
DWORD WINAPI OnAnchor(HANDLE, DWORD, BYTE* y) {
  const Sink& s = g_sink;
  if (!s.out) return 0;
  const size_t lumaStride = 16 * size_t(s.cols), chromaStride = 8 * size_t(s.cols);
  const size_t lumaSize = lumaStride * ((16 * size_t(s.rows) + 31) / 32 * 32);
  const size_t chromaSize = chromaStride * ((8 * size_t(s.rows) + 15) / 16 * 16);
  const int cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
  std::vector<uint8_t> picture;
  for (int r = 0; r < s.height; ++r) picture.insert(picture.end(), y + r * lumaStride, y + r * lumaStride + s.width);
  for (const BYTE* plane : {y + lumaSize, y + lumaSize + chromaSize})
    for (int r = 0; r < ch; ++r) picture.insert(picture.end(), plane + r * chromaStride, plane + r * chromaStride + cw);
  s.out->recon.push_back(std::move(picture));
  return 0;
}

// A source frame in the encoder's IYUV layout: luma lines padded to whole
// macroblocks, planes 32 lines high.
std::vector<uint8_t> PadFrame(const Yuv420Video& v, size_t i) {
  const int w = v.width, h = v.height;
  const size_t w16 = (w + 15) & ~15, h32 = (h + 31) & ~31;
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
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

Encoded Encode(const Yuv420Video& source, const ReconCase& c) {
  VencApi& api = VencApi::Get();
  Encoded e;
  if (!api.module) return e;
  const int frames = int(source.FrameCount());
  HANDLE h = api.Open();
  EXPECT_NE(h, nullptr);
  if (!h) return e;
  BITMAPINFOHEADER in{}, out{};
  in.biSize = sizeof in;
  in.biWidth = source.width;
  in.biHeight = source.height;
  in.biPlanes = 1;
  in.biBitCount = 12;
  in.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
  in.biSizeImage = DWORD(PadFrame(source, 0).size());
  VideoParamBlock block{};
  VideoParamRecord record{&in, &out, &block};
  EXPECT_EQ(api.GetDefaultParam(h, &record), VENC_OK);
  block.word[VPB_FRAMES] = DWORD(frames);
  block.word[VPB_BITRATE] = DWORD(c.bitRate);
  block.word[VPB_PICTURE_RATE] = 5;  // 30 pictures/s
  block.word[VPB_MAX_GROUP_INTERVAL] = DWORD(c.gop);
  block.word[VPB_MAX_FRAME_INTERVAL] = DWORD(c.bCount);
  block.word[VPB_MC_MODE] = DWORD(c.mcMode);
  block.word[VPB_HALF_PEL] = 1;
  block.word[VPB_INT_TRANSFORM] = DWORD(c.intTransform);
  block.word[VPB_PRE_FILTER] = 0;
  block.word[VPB_PROGRESSIVE] = c.interlaced ? 0 : 1;
  block.word[VPB_TOP_FIELD_FIRST] = c.interlaced ? 1 : 0;
  block.word[VPB_FIELD_PREDICTION] = DWORD(c.fieldPrediction);
  const DWORD set = api.SetParam(h, &record);
  EXPECT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;

  const int rows = c.interlaced ? (source.height + 31) / 32 * 2 : (source.height + 15) / 16;
  g_sink = Sink{source.width, source.height, (source.width + 15) / 16, rows, &e};
  BITMAPINFOHEADER* formats[2] = {&in, &out};
  DWORD cell = 0;
  VideoBeginRecord begin{};
  begin.resultCell = &cell;
  begin.callBack = OnAnchor;
  EXPECT_EQ(api.Begin(h, formats, &begin), VENC_OK);
  std::vector<BYTE> buffer(4u << 20);
  auto run = [&](PFN_QzVideoEncode command, VideoEncodeRecord* r) {
    cell = 0xDEADBEEF;
    EXPECT_EQ(command(h, r), VENC_OK);
    EXPECT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(cell, VENC_OK);
    e.stream.insert(e.stream.end(), buffer.begin(), buffer.begin() + r->bytesWritten);
  };
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> pixels = PadFrame(source, size_t(i));
    VideoEncodeRecord r{&in, pixels.data(), buffer.data(), DWORD(buffer.size()), 0, 0, DWORD(i + 1), 0};
    run(api.Encode, &r);
  }
  VideoEncodeRecord flush{&in, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
  run(api.Flush, &flush);
  const DWORD ended = api.End(h, 1);
  EXPECT_TRUE(ended == VENC_OK || ended == VENC_WAITED) << ended;
  EXPECT_EQ(api.Close(h), VENC_OK);
  g_sink.out = nullptr;
  return e;
}

// ---- comparison -------------------------------------------------------------

// Picture types in display order from the picture headers: a GOP's pictures
// follow every picture of the GOPs before it, in the order of their
// temporal_reference. '?' where no picture lands.
std::string DisplayTypes(const std::vector<uint8_t>& stream) {
  std::string types;
  size_t gopBase = 0, coded = 0;
  for (size_t i = 0; i + 5 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    if (stream[i + 3] == 0xB8) gopBase = coded;
    if (stream[i + 3] != 0x00) continue;
    const size_t at = gopBase + ((size_t(stream[i + 4]) << 2) | (stream[i + 5] >> 6));
    const int type = (stream[i + 5] >> 3) & 7;
    if (types.size() <= at) types.resize(at + 1, '?');
    types[at] = type >= 1 && type <= 3 ? "IPB"[type - 1] : '?';
    ++coded;
  }
  return types;
}

// Empty when the pictures are equal; else where they first differ (plane,
// sample, macroblock) and how much and how often they differ.
std::string FirstDifference(const std::vector<uint8_t>& decoded, const std::vector<uint8_t>& recon, int w, int h) {
  if (decoded.size() != recon.size())
    return "sizes " + std::to_string(decoded.size()) + " and " + std::to_string(recon.size());
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const struct {
    const char* name;
    size_t offset;
    int width, height, mbSize;
  } planes[3] = {{"Y", 0, w, h, 16},
                 {"Cb", size_t(w) * h, cw, ch, 8},
                 {"Cr", size_t(w) * h + size_t(cw) * ch, cw, ch, 8}};
  std::ostringstream first;
  long differing = 0;
  int largest = 0;
  for (const auto& p : planes)
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        const size_t i = p.offset + size_t(y) * p.width + x;
        const int d = std::abs(int(decoded[i]) - int(recon[i]));
        if (d == 0) continue;
        if (differing++ == 0)
          first << p.name << " (" << x << ", " << y << ") in macroblock (" << x / p.mbSize << ", "
                << y / p.mbSize << "): decoder " << int(decoded[i]) << ", encoder " << int(recon[i]);
        largest = std::max(largest, d);
      }
  if (differing == 0) return {};
  first << "; " << differing << " samples differ, by at most " << largest;
  return first.str();
}

class ReconExact : public ::testing::TestWithParam<ReconCase> {};

TEST_P(ReconExact, DecoderWithTheEncodersTransformRebuildsEveryAnchorExactly) {
  const ReconCase& c = GetParam();
  const int frames = 2 * c.gop;  // two whole GOPs
  const Yuv420Video source =
      c.interlaced ? Interlaced(c.width, c.height, frames) : Progressive(c.width, c.height, frames);
  const Encoded e = Encode(source, c);
  ASSERT_FALSE(e.stream.empty());

  const std::string types = DisplayTypes(e.stream);
  ASSERT_EQ(types.size(), size_t(frames)) << types;
  ASSERT_EQ(types.find('?'), std::string::npos) << types;
  const size_t bPictures = size_t(std::count(types.begin(), types.end(), 'B'));
  EXPECT_EQ(bPictures > 0, c.bCount > 0) << types;
  EXPECT_EQ(std::count(types.begin(), types.end(), 'I'), 2) << types;
  ASSERT_EQ(e.recon.size(), types.size() - bPictures) << types;

  // ffmpeg's decode, for the B pictures.
  TempDir dir;
  const fs::path file = dir / "stream.m2v";
  WriteFile(file, e.stream);
  DecodeToYuv(file, dir / "peer.yuv");
  const std::vector<uint8_t> peer = ReadFile(dir / "peer.yuv");
  const size_t frameBytes = source.FrameBytes();
  ASSERT_EQ(peer.size(), frameBytes * size_t(frames));
  const std::vector<uint8_t> data = vdectools::WithSequenceEnd(e.stream);
  const vdectools::VideoApi api = LinkedDecoder();
  // Output mode 5: the exact prediction (see OpenWithEncoderTransform).
  g_adapter = AdapterState{};
  g_adapter.integer = c.intTransform != 0;
  vdectools::FeedOptions options;
  options.outputMode = 5;
  const vdectools::FeedResult d = vdectools::FeedStream(api, data, options);
  ASSERT_EQ(d.error, "");
  ASSERT_EQ(d.frames.size(), size_t(frames));
  EXPECT_GT(g_adapter.blocks, 0);
  EXPECT_EQ(g_adapter.unscaled, 0);
  EXPECT_GT(g_adapter.toggled, 0);
  // Interlaced sources take field DCT; the field family field prediction.
  EXPECT_EQ(g_adapter.fieldDct > 0, c.interlaced);
  if (c.fieldPrediction) {
    EXPECT_GT(g_adapter.fieldMotion, 0);
  }
  size_t anchor = 0;
  for (int k = 0; k < frames; ++k) {
    if (types[size_t(k)] == 'B') {
      // Not an encoder's reference: it decodes, to ffmpeg's picture within
      // the drift of the transforms (about 50 dB, at most 5 levels apart).
      const YuvComparison vsPeer =
          CompareYuv420(d.frames[size_t(k)], std::span(peer).subspan(size_t(k) * frameBytes, frameBytes), c.width,
                        c.height);
      EXPECT_GT(vsPeer.mean.all.psnr, 45.0) << "B picture " << k;
      continue;
    }
    const std::string diff = FirstDifference(d.frames[size_t(k)], e.recon[anchor], c.width, c.height);
    EXPECT_EQ(diff, "") << types[size_t(k)] << " picture " << k << " (anchor " << anchor << " of the encoder)";
    ++anchor;
  }
}

// GOP 15 with two B pictures and GOP 12 of I and P pictures; progressive,
// interlaced with field DCT in the frame family, and the field family; the
// default and the integer transform; MCMode 1 and 2, half-sample vectors on.
const ReconCase kCases[] = {
    {"cif_ipb_default_mc1", 352, 288, 15, 2, false, 0, 0, 1, 2000000},
    {"qcif_ipb_integer_mc2", 176, 144, 15, 2, false, 0, 1, 2, 1500000},
    {"qcif_ip_default_mc2", 176, 144, 12, 0, false, 0, 0, 2, 1500000},
    {"cif_ip_integer_mc1", 352, 288, 12, 0, false, 0, 1, 1, 2000000},
    {"cif_interlaced_frame_family_default_mc1", 352, 288, 15, 2, true, 0, 0, 1, 2000000},
    {"qcif_interlaced_frame_family_integer_ip_mc2", 176, 144, 12, 0, true, 0, 1, 2, 1500000},
    {"cif_field_family_default_mc2", 352, 288, 15, 2, true, 1, 0, 2, 2000000},
    {"qcif_field_family_integer_ip_mc1", 176, 144, 12, 0, true, 1, 1, 1, 1500000},
};

INSTANTIATE_TEST_SUITE_P(Streams, ReconExact, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
