// A stream assembled from the writers (sequence, GOP and picture headers, an
// I picture of intra macroblocks, a P picture of skipped, not-coded, coded
// and intra macroblocks, a skipped B picture) read back by ffmpeg: its
// header fields through the trace_headers filter, its samples through a
// decode with -xerror, compared with the test's own dequantise-and-IDCT
// reconstruction within +-1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "peers.h"

#include "bitstream/bitwriter.h"
#include "bitstream/headers.h"
#include "bitstream/macroblock.h"
#include "bitstream/quantise.h"
#include "bitstream/vlc_tables.h"
#include "transform/dct.h"
#include "transform/scan.h"

using namespace venc;

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> plane[3];
  Picture() = default;
  Picture(int width, int height) : w(width), h(height) {
    plane[0].assign(w * h, 0);
    plane[1].assign(w * h / 4, 0);
    plane[2].assign(w * h / 4, 0);
  }
  int Width(int p) const { return p ? w / 2 : w; }
  int Height(int p) const { return p ? h / 2 : h; }
  uint8_t& At(int p, int x, int y) { return plane[p][y * Width(p) + x]; }
  uint8_t Get(int p, int x, int y) const {
    x = std::clamp(x, 0, Width(p) - 1);
    y = std::clamp(y, 0, Height(p) - 1);
    return plane[p][y * Width(p) + x];
  }
};

// Block b of a macroblock: plane, x and y of its top-left sample.
void BlockOrigin(int mbx, int mby, int b, int& p, int& x, int& y) {
  if (b < 4) {
    p = 0;
    x = mbx * 16 + (b & 1) * 8;
    y = mby * 16 + (b >> 1) * 8;
  } else {
    p = b - 3;
    x = mbx * 8;
    y = mby * 8;
  }
}

// Prediction of a macroblock from ref with a half-sample frame vector.
MacroblockBlocks Predict(const Picture& ref, int mbx, int mby, int vx, int vy) {
  MacroblockBlocks m{};
  for (int b = 0; b < 6; ++b) {
    int p, x0, y0;
    BlockOrigin(mbx, mby, b, p, x0, y0);
    int mx = p ? vx / 2 : vx, my = p ? vy / 2 : vy;  // chroma: truncated toward zero
    int ix = mx >> 1, iy = my >> 1, hx = mx & 1, hy = my & 1;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) {
        int x = x0 + c + ix, y = y0 + r + iy;
        int a = ref.Get(p, x, y), bb = ref.Get(p, x + hx, y), cc = ref.Get(p, x, y + hy),
            d = ref.Get(p, x + hx, y + hy);
        int v;
        if (hx && hy) v = (a + bb + cc + d + 2) >> 2;
        else if (hx) v = (a + bb + 1) >> 1;
        else if (hy) v = (a + cc + 1) >> 1;
        else v = a;
        m.block[b][8 * r + c] = static_cast<int16_t>(v);
      }
  }
  return m;
}

MacroblockBlocks Samples(const Picture& pic, int mbx, int mby) { return Predict(pic, mbx, mby, 0, 0); }

void Store(Picture& pic, int mbx, int mby, const MacroblockBlocks& m) {
  for (int b = 0; b < 6; ++b) {
    int p, x0, y0;
    BlockOrigin(mbx, mby, b, p, x0, y0);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) pic.At(p, x0 + c, y0 + r) = static_cast<uint8_t>(std::clamp<int>(m.block[b][8 * r + c], 0, 255));
  }
}

// The test's own inverse transform: the exact IDCT in double precision,
// rounded and saturated to -256..255 as a decoder does.
void ReferenceIdct(const int16_t* coeff, int16_t* out) {
  double f[64] = {};
  for (int i = 0; i < 64; ++i) f[kZigzagScan[i]] = coeff[i];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
          double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
          s += cu * cv * f[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
        }
      out[8 * y + x] = static_cast<int16_t>(std::clamp(std::lround(s / 4), -256L, 255L));
    }
}

// pred + residual (an IDCT of rec), saturated to samples.
MacroblockBlocks AddResidual(const MacroblockBlocks* pred, const MacroblockBlocks& residual) {
  MacroblockBlocks m{};
  for (int b = 0; b < 6; ++b)
    for (int i = 0; i < 64; ++i)
      m.block[b][i] = static_cast<int16_t>(std::clamp((pred ? pred->block[b][i] : 0) + residual.block[b][i], 0, 255));
  return m;
}

MacroblockBlocks ReferenceResidual(const MacroblockBlocks& rec) {
  MacroblockBlocks r{};
  for (int b = 0; b < 6; ++b) ReferenceIdct(rec.block[b], r.block[b]);
  return r;
}

MacroblockBlocks EncoderResidual(const MacroblockBlocks& rec) {
  MacroblockBlocks r{};
  InverseDctMacroblock(&rec.block[0][0], &r.block[0][0], 6, nullptr);
  return r;
}

constexpr int kWidth = 128, kHeight = 64, kCols = kWidth / 16, kRows = kHeight / 16;

struct Stream {
  std::vector<uint8_t> bytes;
  Picture sourceI, sourceP;
  // Per macroblock: what the decoder should rebuild, as (prediction source,
  // vector, dequantised coefficients) so it can be checked against the
  // decoder's own reference picture.
  struct MacroblockRecord {
    bool intra = false, predicted = false;
    int vx = 0, vy = 0;
    bool hasResidual = false;
    MacroblockBlocks rec{};
    int finalType = 0;
    bool skipped = false;
  };
  std::vector<MacroblockRecord> i, p;
  StreamSettings settings;
};

Stream BuildStream() {
  Stream st;
  std::mt19937 rng(20261217);
  st.sourceI = Picture(kWidth, kHeight);
  // Textures from flat to noise: low and high levels, short and long runs, escapes.
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < st.sourceI.Height(p); ++y)
      for (int x = 0; x < st.sourceI.Width(p); ++x) {
        int region = (x * (p ? 2 : 1)) / 32;
        int v;
        switch (region) {
          case 0: v = 40 + x * 3 + y; break;                                   // gradient
          case 1: v = ((x / 2 + y / 3) % 2) ? 200 : 30; break;                // hard edges
          case 2: v = 128 + static_cast<int>(rng() % 61) - 30; break;         // mild noise
          default: v = static_cast<int>(rng() % 256); break;                   // full noise
        }
        st.sourceI.At(p, x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }

  StreamSettings& s = st.settings;
  s.horizontalSize = kWidth;
  s.verticalSize = kHeight;
  s.aspectCode = 1;
  s.frameRateCode = 3;
  s.bitRate = 4000000;
  s.maxBitRate = 8000000;
  s.rateControl = true;
  s.vbvSize = 1835008;
  s.loadIntraMatrix = false;
  s.loadNonIntraMatrix = true;
  for (int i = 0; i < 64; ++i) {
    s.intraMatrixZigzag[i] = kDefaultIntraMatrix[kZigzagScan[i]];
    s.nonIntraMatrixZigzag[i] = kBuiltinNonIntraMatrix[kZigzagScan[i]];
  }
  s.progressive = true;
  s.alternateScan = false;
  s.topFieldFirst = 1;  // a progressive sequence must still write 0
  s.frameCount = 3;
  s.timeCode = true;

  static QuantiserTables quant;
  EXPECT_EQ(0, LoadBinResource(quant.intraReciprocal, "FINTQTBL", nullptr));
  EXPECT_EQ(0, LoadBinResource(quant.nonIntraReciprocal, "FNONQTBL", nullptr));
  for (int k = 0; k < 64; ++k) {
    quant.intraMatrix[k] = kDefaultIntraMatrix[kZigzagScan[k]];
    quant.nonIntraMatrix[k] = kBuiltinNonIntraMatrix[kZigzagScan[k]];
  }
  static VlcTables tables;
  EXPECT_EQ(0, LoadVlcTables(tables, nullptr));
  g_alternateScan = 0;

  st.bytes.assign(1 << 20, 0);
  BitWriter w;
  SetBitWriterOutput(w, st.bytes.data(), st.bytes.size());
  ResetBitWriter(w);
  HeaderState hs;
  MacroblockState mb;
  MacroblockContext ctx;
  ctx.writer = &w;
  ctx.tables = &tables;
  ctx.quant = &quant;

  WriteSequenceHeader(w, hs, s, 1);
  WriteGopHeader(w, ComputeTimeCode(s, 0), 1, 0);

  // I picture.
  Picture reconI(kWidth, kHeight);
  PictureSettings pi;
  pi.temporalReference = 0;
  pi.pictureCodingType = 1;
  pi.vbvDelay = 3000;
  WritePictureHeader(w, hs, s, pi);
  ctx.intraVlcFormat = hs.intraVlcFormat;
  mb.pictureCodingType = 1;
  for (int row = 0; row < kRows; ++row) {
    WriteSliceStart(w, mb, s, row + 1, 8, nullptr);
    ResetMotionPredictors(mb);
    mb.previousCodedIndex = row * kCols - 1;
    mb.macroblockIndex = row * kCols;
    mb.firstInSlice = true;
    for (int col = 0; col < kCols; ++col) {
      int idx = row * kCols + col;
      MacroblockBlocks samples = Samples(st.sourceI, col, row), coeff{}, rec{};
      ForwardDctMacroblock(&samples.block[0][0], &coeff.block[0][0], 6, nullptr);
      mb.lastInSlice = col == kCols - 1;
      mb.coefficients = &coeff;
      mb.reconstruction = &rec;
      mb.quantiserCode = 1 + (idx / 2 * 5) % 20;  // pairs share a code
      EncodeMacroblockLayer(ctx, mb);
      Stream::MacroblockRecord r;
      r.intra = true;
      r.hasResidual = true;
      r.rec = rec;
      r.finalType = mb.typeIndex;
      st.i.push_back(r);
      Store(reconI, col, row, AddResidual(nullptr, EncoderResidual(rec)));
    }
  }
  FlushBitWriter(w);

  // P picture: the I source moved by (3, 1) samples with a little noise;
  // macroblocks of modes 3 and 4 copy the encoder's own prediction, so they
  // end as not coded and skipped.
  st.sourceP = Picture(kWidth, kHeight);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < st.sourceP.Height(p); ++y)
      for (int x = 0; x < st.sourceP.Width(p); ++x) {
        int sx = p ? 1 : 3, sy = p ? 0 : 1;
        int v = st.sourceI.Get(p, x + sx, y + sy) + static_cast<int>(rng() % 9) - 4;
        st.sourceP.At(p, x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
  PictureSettings pp;
  pp.temporalReference = 2;
  pp.pictureCodingType = 2;
  pp.vbvDelay = 4000;
  pp.forwardFCode = 2;
  pp.backwardFCode = 15;
  WritePictureHeader(w, hs, s, pp);
  mb.pictureCodingType = 2;
  mb.forwardFCode = 2;
  for (int row = 0; row < kRows; ++row) {
    WriteSliceStart(w, mb, s, row + 1, 12, nullptr);
    ResetMotionPredictors(mb);
    mb.previousCodedIndex = row * kCols - 1;
    mb.macroblockIndex = row * kCols;
    mb.firstInSlice = true;
    for (int col = 0; col < kCols; ++col) {
      int idx = row * kCols + col;
      int mode = idx % 6;
      static const int kType[6] = {4, 4, 5, 4, 5, 6};
      static const int kVx[6] = {6, 5, 0, -7, 0, 0}, kVy[6] = {2, 3, 0, -3, 0, 0};
      // Vectors stay inside the picture: they point toward its centre.
      int vx = col < kCols / 2 ? std::abs(kVx[mode]) : -std::abs(kVx[mode]);
      int vy = row < kRows / 2 ? std::abs(kVy[mode]) : -std::abs(kVy[mode]);
      MacroblockBlocks pred = Predict(reconI, col, row, vx, vy);
      if (mode == 3 || mode == 4) Store(st.sourceP, col, row, pred);
      MacroblockBlocks target = Samples(st.sourceP, col, row), input{}, coeff{}, rec{};
      bool intra = mode == 5;
      for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i)
          input.block[b][i] = static_cast<int16_t>(target.block[b][i] - (intra ? 0 : pred.block[b][i]));
      ForwardDctMacroblock(&input.block[0][0], &coeff.block[0][0], 6, nullptr);
      mb.typeIndex = kType[mode];
      std::memset(mb.vector, 0, sizeof mb.vector);
      mb.vector[0][0][0] = vx;
      mb.vector[0][0][1] = vy;
      mb.lastInSlice = col == kCols - 1;
      mb.coefficients = &coeff;
      mb.reconstruction = &rec;
      mb.quantiserCode = 2 + (idx / 2 * 3) % 25;  // a skipped macroblock shares its code with the next
      EncodeMacroblockLayer(ctx, mb);
      Stream::MacroblockRecord r;
      r.finalType = mb.typeIndex;
      r.skipped = mb.skipped;
      r.intra = TypeFlags(2, mb.typeIndex).intra;
      r.predicted = !r.intra;
      r.vx = mb.skipped || !TypeFlags(2, mb.typeIndex).forward ? 0 : mb.vector[0][0][0];
      r.vy = mb.skipped || !TypeFlags(2, mb.typeIndex).forward ? 0 : mb.vector[0][0][1];
      r.hasResidual = r.intra || mb.codedBlockPattern != 0;
      r.rec = rec;
      st.p.push_back(r);
    }
  }
  FlushBitWriter(w);

  // B picture of skipped macroblocks: a copy of the P picture.
  EXPECT_EQ(0, WriteSkippedPicture(w, kWidth, kHeight, 1, 5000, 0, true));
  WriteSequenceEnd(w, hs);
  EXPECT_FALSE(w.overflow);
  st.bytes.resize(w.byteCount);
  return st;
}

class PeerStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stream_ = new Stream(BuildStream());
    dir_ = new orv::test::TempDir("venc_peer");
    path_ = dir_->path() / "stream.m2v";
    orv::test::WriteFile(path_, stream_->bytes);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete stream_;
  }
  static Stream* stream_;
  static orv::test::TempDir* dir_;
  static std::filesystem::path path_;
};
Stream* PeerStream::stream_ = nullptr;
orv::test::TempDir* PeerStream::dir_ = nullptr;
std::filesystem::path PeerStream::path_;

TEST_F(PeerStream, HeadersReadBackWithTheExpectedFields) {
  orv::test::HeaderTrace trace = orv::test::TraceHeaders(path_);
  auto all = [&](const std::string& name) {
    std::vector<long> v;
    for (int64_t x : trace.Values(name)) v.push_back(static_cast<long>(x));
    return v;
  };
  auto first = [&](const std::string& name) {
    auto v = all(name);
    return v.empty() ? -1L : v.front();
  };
  struct Expect {
    const char* name;
    long value;
  };
  const Expect expected[] = {
      {"horizontal_size_value", kWidth},  {"vertical_size_value", kHeight},
      {"aspect_ratio_information", 1},    {"frame_rate_code", 3},
      {"bit_rate_value", 10000},          {"vbv_buffer_size_value", 112},
      {"load_intra_quantiser_matrix", 0}, {"load_non_intra_quantiser_matrix", 1},
      {"profile_and_level_indication", 72}, {"progressive_sequence", 1},
      {"chroma_format", 1},               {"bit_rate_extension", 0},
      {"display_horizontal_size", kWidth}, {"display_vertical_size", kHeight},
      {"closed_gop", 1},                  {"broken_link", 0},
  };
  for (const Expect& e : expected) EXPECT_EQ(first(e.name), e.value) << e.name;
  EXPECT_EQ(all("temporal_reference"), (std::vector<long>{0, 2, 1}));
  EXPECT_EQ(all("picture_coding_type"), (std::vector<long>{1, 2, 3}));
  EXPECT_EQ(all("vbv_delay"), (std::vector<long>{3000, 4000, 5000}));
  EXPECT_EQ(all("top_field_first"), (std::vector<long>{0, 0, 0}));
  EXPECT_EQ(all("q_scale_type"), (std::vector<long>{1, 1, 1}));
  EXPECT_EQ(all("intra_vlc_format"), (std::vector<long>{1, 1, 1}));
  EXPECT_EQ(all("progressive_frame"), (std::vector<long>{1, 1, 1}));
  // f_code[0][0] of I, P and B pictures.
  auto fcodes = all("f_code[0][0]");
  EXPECT_EQ(fcodes, (std::vector<long>{15, 2, 3}));
  // The non-intra matrix in zigzag order.
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(first("non_intra_quantiser_matrix[" + std::to_string(i) + "]"), kBuiltinNonIntraMatrix[kZigzagScan[i]]);
  // One slice per macroblock row in each picture, with the slice quantisers
  // (codes 8 and 10 of the values 8 and 12, and 9 of the skipped picture's 10).
  EXPECT_EQ(all("slice_vertical_position"), (std::vector<long>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
  EXPECT_EQ(all("quantiser_scale_code"), (std::vector<long>{8, 8, 8, 8, 10, 10, 10, 10, 9, 9, 9, 9}));
  // The user data's text.
  std::string text;
  for (int i = 0; i < 25; ++i) text += static_cast<char>(first("user_data[" + std::to_string(i) + "]"));
  EXPECT_EQ(text, "Orv Video Encoder Ver 2.0");
  // The time code of display number 0 and the user data's bytes.
  EXPECT_EQ(first("time_code"), static_cast<long>(ComputeTimeCode(stream_->settings, 0)));
}

TEST_F(PeerStream, UserDataFollowsTheFirstSequenceHeader) {
  const std::vector<uint8_t>& b = stream_->bytes;
  static const uint8_t kStart[4] = {0, 0, 1, 0xB2};
  auto pos = std::search(b.begin(), b.end(), kStart, kStart + 4);
  ASSERT_NE(pos, b.end());
  size_t o = static_cast<size_t>(pos - b.begin());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[o + 4]), 25), "Orv Video Encoder Ver 2.0");
  const uint8_t tail[10] = {0x00, 0x00, 0xFF, 0x27, 0x10, 0x00, 0x00, 0xFF, 0x00, 0x03};
  EXPECT_TRUE(std::equal(tail, tail + 10, &b[o + 29]));
  EXPECT_EQ(b[o + 39], 0x00);  // the next start code follows at once
  EXPECT_EQ(b[o + 41], 0x01);
}

TEST_F(PeerStream, DecodesWithoutErrorToTheTestsReconstruction) {
  std::filesystem::path yuv = dir_->path() / "decoded.yuv";
  orv::test::DecodeToYuv(path_, yuv);  // strict: any error ffmpeg reports fails
  std::vector<uint8_t> data = orv::test::ReadFile(yuv);
  const size_t frame = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(data.size(), 3 * frame);
  auto picture = [&](int n) {
    Picture p(kWidth, kHeight);
    std::copy_n(&data[n * frame], kWidth * kHeight, p.plane[0].begin());
    std::copy_n(&data[n * frame + kWidth * kHeight], kWidth * kHeight / 4, p.plane[1].begin());
    std::copy_n(&data[n * frame + kWidth * kHeight * 5 / 4], kWidth * kHeight / 4, p.plane[2].begin());
    return p;
  };
  Picture decI = picture(0), decB = picture(1), decP = picture(2);  // display order

  int worst = 0;
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col) {
      const auto& ri = stream_->i[row * kCols + col];
      MacroblockBlocks expectI = AddResidual(nullptr, ReferenceResidual(ri.rec));
      MacroblockBlocks gotI = Samples(decI, col, row);
      const auto& rp = stream_->p[row * kCols + col];
      MacroblockBlocks pred = Predict(decI, col, row, rp.vx, rp.vy);
      MacroblockBlocks residual = rp.hasResidual ? ReferenceResidual(rp.rec) : MacroblockBlocks{};
      MacroblockBlocks expectP = AddResidual(rp.intra ? nullptr : &pred, residual);
      MacroblockBlocks gotP = Samples(decP, col, row);
      for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i) {
          worst = std::max(worst, std::abs(expectI.block[b][i] - gotI.block[b][i]));
          ASSERT_LE(std::abs(expectI.block[b][i] - gotI.block[b][i]), 1) << "I macroblock " << col << "," << row << " block " << b;
          int d = std::abs(expectP.block[b][i] - gotP.block[b][i]);
          worst = std::max(worst, d);
          ASSERT_LE(d, 1) << "P macroblock " << col << "," << row << " type " << rp.finalType << " block " << b;
        }
    }
  EXPECT_LE(worst, 1);
  EXPECT_EQ(decB.plane[0], decP.plane[0]);
  EXPECT_EQ(decB.plane[1], decP.plane[1]);
  EXPECT_EQ(decB.plane[2], decP.plane[2]);
}

TEST_F(PeerStream, PictureHoldsEveryMacroblockKind) {
  int skipped = 0, notCoded = 0, coded = 0, intra = 0;
  for (const auto& r : stream_->p) {
    if (r.skipped) ++skipped;
    else if (r.finalType == 2) ++notCoded;
    else if (r.intra) ++intra;
    else ++coded;
  }
  EXPECT_GT(skipped, 0);
  EXPECT_GT(notCoded, 0);
  EXPECT_GT(coded, 0);
  EXPECT_GT(intra, 0);
}

}  // namespace
