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
#include "slice/tests/ipb_encode.h"
#include "slice/tests/moving_source.h"
#include "state.h"
#include "transform/dct.h"
#include "transform/scan.h"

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

// The encoder loaded as the front end loads it; every command must succeed.
venc::test::IpbResult Encode(const Yuv420Video& source, const ReconCase& c) {
  venc::test::IpbParams p;
  p.gop = c.gop;
  p.bCount = c.bCount;
  p.bitRate = c.bitRate;
  p.mcMode = c.mcMode;
  p.halfPel = 1;
  p.intTransform = c.intTransform;
  p.interlaced = c.interlaced;
  p.topFieldFirst = c.interlaced ? 1 : 0;
  p.fieldPrediction = c.fieldPrediction;
  venc::test::IpbResult e = venc::test::EncodeIpb(source, p);
  for (size_t i = 0; i < e.results.size(); ++i) EXPECT_EQ(e.results[i], VENC_OK) << "command " << i;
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
  const venc::test::IpbResult e = Encode(source, c);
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
