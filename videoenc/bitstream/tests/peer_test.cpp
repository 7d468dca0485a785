// A stream assembled from the writers (sequence, GOP and picture headers, an
// I picture of intra macroblocks, a P picture of skipped, not-coded, coded
// and intra macroblocks, a skipped B picture) read back by ffmpeg: its
// header fields through the trace_headers filter, its samples through a
// decode with -xerror, compared with the test's own dequantise-and-IDCT
// reconstruction within +-1.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "peers.h"

#include "bitstream/vlc_codes.h"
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

// Field prediction of a frame macroblock: field f (0 top, 1 bottom) of the
// macroblock from field sel[f] of ref, vector (vx[f], vy[f]) with vy in half
// field lines.
MacroblockBlocks PredictFields(const Picture& ref, int mbx, int mby, const int sel[2], const int vx[2],
                               const int vy[2]) {
  MacroblockBlocks m{};
  for (int f = 0; f < 2; ++f)
    for (int p = 0; p < 3; ++p) {
      int size = p ? 8 : 16;
      int mx = p ? vx[f] / 2 : vx[f], my = p ? vy[f] / 2 : vy[f];
      int ix = mx >> 1, iy = my >> 1, hx = mx & 1, hy = my & 1;
      auto fieldSample = [&](int x, int fieldLine) { return ref.Get(p, x, 2 * fieldLine + sel[f]); };
      for (int l = 0; l < size / 2; ++l)
        for (int c = 0; c < size; ++c) {
          int x = mbx * size + c + ix, y = mby * size / 2 + l + iy;
          int a = fieldSample(x, y), b = fieldSample(x + hx, y), cc = fieldSample(x, y + hy),
              d = fieldSample(x + hx, y + hy);
          int v = hx && hy ? (a + b + cc + d + 2) >> 2 : hx ? (a + b + 1) >> 1 : hy ? (a + cc + 1) >> 1 : a;
          int line = 2 * l + f;  // line inside the macroblock
          if (p == 0) m.block[(line >= 8 ? 2 : 0) + (c >= 8 ? 1 : 0)][8 * (line % 8) + c % 8] = static_cast<int16_t>(v);
          else m.block[3 + p][8 * line + c] = static_cast<int16_t>(v);
        }
    }
  return m;
}

// Luma field blocks (even lines left, even right, odd left, odd right) to
// frame blocks.
MacroblockBlocks FieldToFrame(const MacroblockBlocks& in) {
  MacroblockBlocks out = in;
  for (int line = 0; line < 16; ++line)
    for (int col = 0; col < 16; ++col)
      out.block[(line >= 8 ? 2 : 0) + (col >= 8 ? 1 : 0)][8 * (line % 8) + col % 8] =
          in.block[(line % 2 ? 2 : 0) + (col >= 8 ? 1 : 0)][8 * (line / 2) + col % 8];
  return out;
}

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
void ReferenceIdct(const int16_t* coeff, int16_t* out, int alternate) {
  double f[64] = {};
  for (int i = 0; i < 64; ++i) f[ScanOrder(alternate)[i]] = coeff[i];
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

MacroblockBlocks ReferenceResidual(const MacroblockBlocks& rec, int alternate, int dctType) {
  MacroblockBlocks r{};
  for (int b = 0; b < 6; ++b) ReferenceIdct(rec.block[b], r.block[b], alternate);
  return dctType == 1 ? FieldToFrame(r) : r;
}

// The encoder's own reconstruction path: the inverse transform in use, with
// the macroblock's dct_type.
MacroblockBlocks EncoderResidual(const MacroblockBlocks& rec, int dctType) {
  MacroblockBlocks r{};
  const int32_t records[2] = {0, dctType};
  InverseDctMacroblock(&rec.block[0][0], &r.block[0][0], 6, records);
  return r;
}

constexpr int kWidth = 128, kHeight = 64, kCols = kWidth / 16, kRows = kHeight / 16;

struct Stream {
  std::vector<uint8_t> bytes;
  Picture sourceI, sourceP;
  Picture reconI, reconP;  // the encoder's own reference pictures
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
    int dctType = 0;
    bool fieldMotion = false;
    int sel[2] = {0, 1}, fvx[2] = {0, 0}, fvy[2] = {0, 0};
    bool forward = false, backward = false;  // B: the directions predicted
    int bvx = 0, bvy = 0;                    // B: the backward vector
  };
  bool interlaced = false;
  std::vector<MacroblockRecord> i, p, b;
  StreamSettings settings;
};

// Starts the slice of macroblock row `row` at quantiser code `quantiserCode`:
// motion predictors reset, addressing from the row's first macroblock.
void StartRowSlice(BitWriter& w, MacroblockState& mb, const StreamSettings& s, int row, int quantiserCode) {
  WriteSliceStart(w, mb, s, row + 1, quantiserCode, nullptr);
  ResetMotionPredictors(mb);
  mb.previousCodedIndex = row * kCols - 1;
  mb.macroblockIndex = row * kCols;
  mb.firstInSlice = true;
}

// What the transform codes: the target less the prediction (an intra
// macroblock, with no prediction, codes the target itself).
MacroblockBlocks DctInput(const MacroblockBlocks& target, const MacroblockBlocks* pred) {
  MacroblockBlocks input{};
  for (int b = 0; b < 6; ++b)
    for (int i = 0; i < 64; ++i)
      input.block[b][i] = static_cast<int16_t>(target.block[b][i] - (pred ? pred->block[b][i] : 0));
  return input;
}

// The pictures' textures and noise, drawn in picture order from one seed.
using Texture = std::mt19937;

// The I picture's source: textures from flat to noise (low and high
// levels, short and long runs, escapes).
Picture MakeSourceI(Texture& rng) {
  Picture source(kWidth, kHeight);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < source.Height(p); ++y)
      for (int x = 0; x < source.Width(p); ++x) {
        int region = (x * (p ? 2 : 1)) / 32;
        int v;
        switch (region) {
          case 0: v = 40 + x * 3 + y; break;                                   // gradient
          case 1: v = ((x / 2 + y / 3) % 2) ? 200 : 30; break;                // hard edges
          case 2: v = 128 + static_cast<int>(rng() % 61) - 30; break;         // mild noise
          default: v = static_cast<int>(rng() % 256); break;                   // full noise
        }
        source.At(p, x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
  return source;
}

// The sequence of three pictures (and a skipped one): 4:2:0, the built-in
// non-intra matrix loaded; frame pictures of a progressive or an
// interlaced sequence.
StreamSettings SequenceSettings(bool interlaced) {
  StreamSettings s;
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
  s.progressive = !interlaced;
  s.alternateScan = interlaced;
  s.topFieldFirst = 1;  // a progressive sequence must still write 0
  s.frameCount = 3;
  s.timeCode = true;
  return s;
}

// The writer of one stream: its bit writer into the stream's bytes, the
// header and macroblock states, and the quantiser and VLC tables of the
// scan in use.
struct StreamWriter {
  Stream& st;
  const StreamSettings& s;
  const bool interlaced;
  BitWriter w;
  HeaderState hs;
  MacroblockState mb;
  MacroblockContext ctx;

  explicit StreamWriter(Stream& stream) : st(stream), s(stream.settings), interlaced(stream.interlaced) {
    const int alt = interlaced ? 1 : 0;
    static QuantiserTables quant;
    EXPECT_EQ(0, LoadBinResource(quant.intraReciprocal, interlaced ? "FINTQTBLALT" : "FINTQTBL", nullptr));
    EXPECT_EQ(0, LoadBinResource(quant.nonIntraReciprocal, interlaced ? "FNONQTBLALT" : "FNONQTBL", nullptr));
    for (int k = 0; k < 64; ++k) {
      quant.intraMatrix[k] = kDefaultIntraMatrix[ScanOrder(alt)[k]];
      quant.nonIntraMatrix[k] = kBuiltinNonIntraMatrix[ScanOrder(alt)[k]];
    }
    static VlcTables tables;
    EXPECT_EQ(0, LoadVlcTables(tables, nullptr));
    g_alternateScan = alt;

    st.bytes.assign(1 << 20, 0);
    SetBitWriterOutput(w, st.bytes.data(), st.bytes.size());
    ResetBitWriter(w);
    ctx.writer = &w;
    ctx.tables = &tables;
    ctx.quant = &quant;
    mb.progressive = !interlaced;
  }
};

// The I picture, every macroblock intra, the quantiser code changing every
// other one; its reconstruction kept.
void WriteIPicture(StreamWriter& sw) {
  Stream& st = sw.st;
  const StreamSettings& s = sw.s;
  const bool interlaced = sw.interlaced;
  BitWriter& w = sw.w;
  MacroblockState& mb = sw.mb;
  MacroblockContext& ctx = sw.ctx;
  Picture reconI(kWidth, kHeight);
  PictureSettings pi;
  pi.temporalReference = 0;
  pi.pictureCodingType = 1;
  pi.vbvDelay = 3000;
  WritePictureHeader(w, sw.hs, s, pi);
  ctx.intraVlcFormat = sw.hs.intraVlcFormat;
  mb.pictureCodingType = 1;
  for (int row = 0; row < kRows; ++row) {
    StartRowSlice(w, mb, s, row, 8);
    for (int col = 0; col < kCols; ++col) {
      int idx = row * kCols + col;
      MacroblockBlocks samples = Samples(st.sourceI, col, row), coeff{}, rec{};
      int dctType = interlaced ? idx % 2 : 0;
      const int32_t records[2] = {0, dctType};
      ForwardDctMacroblock(&samples.block[0][0], &coeff.block[0][0], 6, interlaced ? records : nullptr);
      mb.dctType = dctType;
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
      r.dctType = dctType;
      st.i.push_back(r);
      Store(reconI, col, row, AddResidual(nullptr, EncoderResidual(rec, dctType)));
    }
  }
  FlushBitWriter(w);
  st.reconI = reconI;

}

// The P picture's source: the I source moved by (3, 1) samples with a
// little noise.
Picture MakeSourceP(const Picture& sourceI, Texture& rng) {
  Picture source(kWidth, kHeight);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < source.Height(p); ++y)
      for (int x = 0; x < source.Width(p); ++x) {
        int sx = p ? 1 : 3, sy = p ? 0 : 1;
        int v = sourceI.Get(p, x + sx, y + sy) + static_cast<int>(rng() % 9) - 4;
        source.At(p, x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
  return source;
}

// The P picture: macroblocks of modes 3 and 4 copy the encoder's own
// prediction, so they end as not coded and skipped; its reconstruction
// kept.
void WritePPicture(StreamWriter& sw) {
  Stream& st = sw.st;
  const StreamSettings& s = sw.s;
  const bool interlaced = sw.interlaced;
  BitWriter& w = sw.w;
  MacroblockState& mb = sw.mb;
  MacroblockContext& ctx = sw.ctx;
  HeaderState& hs = sw.hs;
  const Picture& reconI = st.reconI;
  st.reconP = Picture(kWidth, kHeight);
  PictureSettings pp;
  pp.temporalReference = 3;
  pp.pictureCodingType = 2;
  pp.vbvDelay = 4000;
  pp.forwardFCode = 2;
  pp.backwardFCode = 15;
  WritePictureHeader(w, hs, s, pp);
  mb.pictureCodingType = 2;
  mb.forwardFCode = 2;
  for (int row = 0; row < kRows; ++row) {
    StartRowSlice(w, mb, s, row, 12);
    for (int col = 0; col < kCols; ++col) {
      int idx = row * kCols + col;
      int mode = idx % 6;
      static const int kType[6] = {4, 4, 5, 4, 5, 6};
      static const int kVx[6] = {6, 5, 0, -7, 0, 0}, kVy[6] = {2, 3, 0, -3, 0, 0};
      // Vectors stay inside the picture: they point toward its centre.
      int vx = col < kCols / 2 ? std::abs(kVx[mode]) : -std::abs(kVx[mode]);
      int vy = row < kRows / 2 ? std::abs(kVy[mode]) : -std::abs(kVy[mode]);
      // Interlaced: mode 0 predicts each field from the opposite field
      // (one with a half-sample vector), and every other macroblock uses
      // the field DCT.
      bool fieldMotion = interlaced && mode == 0;
      int sel[2] = {1, 0};
      int fvx[2] = {vx, vx > 0 ? 3 : -3}, fvy[2] = {vy > 0 ? 2 : -2, vy > 0 ? 1 : -1};
      MacroblockBlocks pred = fieldMotion ? PredictFields(reconI, col, row, sel, fvx, fvy)
                                          : Predict(reconI, col, row, vx, vy);
      if (mode == 3 || mode == 4) Store(st.sourceP, col, row, pred);
      bool intra = mode == 5;
      MacroblockBlocks input = DctInput(Samples(st.sourceP, col, row), intra ? nullptr : &pred), coeff{}, rec{};
      int dctType = interlaced ? (idx / 3) % 2 : 0;
      const int32_t records[2] = {0, dctType};
      ForwardDctMacroblock(&input.block[0][0], &coeff.block[0][0], 6, interlaced ? records : nullptr);
      mb.dctType = dctType;
      mb.frameMotionType = fieldMotion ? 1 : 2;
      mb.typeIndex = kType[mode];
      std::memset(mb.vector, 0, sizeof mb.vector);
      if (fieldMotion) {
        for (int f = 0; f < 2; ++f) {
          mb.vector[f][0][0] = fvx[f];
          mb.vector[f][0][1] = 2 * fvy[f];  // held in frame lines
          mb.fieldSelect[f][0] = sel[f];
        }
      } else {
        mb.vector[0][0][0] = vx;
        mb.vector[0][0][1] = vy;
      }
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
      r.dctType = dctType;
      r.fieldMotion = fieldMotion && !mb.skipped && mb.frameMotionType == 1 && TypeFlags(2, mb.typeIndex).forward;
      for (int f = 0; f < 2; ++f) {
        r.sel[f] = sel[f];
        r.fvx[f] = fvx[f];
        r.fvy[f] = fvy[f];
      }
      st.p.push_back(r);
      // The encoder's reconstruction of what it sent.
      MacroblockBlocks usedPred = r.fieldMotion ? pred : Predict(reconI, col, row, r.vx, r.vy);
      MacroblockBlocks residual = r.hasResidual ? EncoderResidual(rec, dctType) : MacroblockBlocks{};
      Store(st.reconP, col, row, AddResidual(r.intra ? nullptr : &usedPred, residual));
    }
  }
  FlushBitWriter(w);
}

// The B picture's source: the mean of the I and P sources with a little
// noise.
Picture MakeSourceB(const Stream& st, Texture& rng) {
  Picture sourceB(kWidth, kHeight);
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < sourceB.plane[p].size(); ++i)
      sourceB.plane[p][i] = static_cast<uint8_t>(
          std::clamp((st.sourceI.plane[p][i] + st.sourceP.plane[p][i] + 1) / 2 + static_cast<int>(rng() % 7) - 3, 0, 255));
  return sourceB;
}

// A coded B picture between I and P: interpolated, forward, backward and
// intra macroblocks, forward ones without coefficients (the second of a
// pair is skipped), frame prediction.
void WriteBPicture(StreamWriter& sw, Picture& sourceB) {
  Stream& st = sw.st;
  const StreamSettings& s = sw.s;
  const bool interlaced = sw.interlaced;
  BitWriter& w = sw.w;
  MacroblockState& mb = sw.mb;
  MacroblockContext& ctx = sw.ctx;
  HeaderState& hs = sw.hs;
  const Picture& reconI = st.reconI;
  PictureSettings pb;
  pb.temporalReference = 1;
  pb.pictureCodingType = 3;
  pb.vbvDelay = 4500;
  pb.forwardFCode = 2;
  pb.backwardFCode = 2;
  WritePictureHeader(w, hs, s, pb);
  mb.pictureCodingType = 3;
  mb.forwardFCode = 2;
  mb.backwardFCode = 2;
  mb.frameMotionType = 2;
  for (int row = 0; row < kRows; ++row) {
    StartRowSlice(w, mb, s, row, 14);
    for (int col = 0; col < kCols; ++col) {
      int idx = row * kCols + col;
      int mode = idx % 6;
      static const int kType[6] = {7, 8, 9, 8, 8, 10};
      int sx = col < kCols / 2 ? 1 : -1, sy = row < kRows / 2 ? 1 : -1;
      // Modes 1, 3 and 4 share a forward vector: a forward macroblock
      // without coefficients after a backward one has the predicted vector
      // but another type, and must be written, not skipped.
      bool shared = mode == 1 || mode == 3 || mode == 4;
      int fvxB = sx * (shared ? 5 : 4), fvyB = sy * (shared ? 3 : 2);
      int bvxB = sx * 2, bvyB = 0;
      MacroblockTypeFlags tf = TypeFlags(3, kType[mode]);
      MacroblockBlocks fwdPred = Predict(reconI, col, row, fvxB, fvyB);
      MacroblockBlocks bwdPred = Predict(st.reconP, col, row, bvxB, bvyB);
      MacroblockBlocks pred{};
      for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i)
          pred.block[b][i] = static_cast<int16_t>(tf.forward && tf.backward ? (fwdPred.block[b][i] + bwdPred.block[b][i] + 1) >> 1
                                                  : tf.forward ? fwdPred.block[b][i] : bwdPred.block[b][i]);
      if (mode == 3 || mode == 4) Store(sourceB, col, row, pred);
      MacroblockBlocks input = DctInput(Samples(sourceB, col, row), tf.intra ? nullptr : &pred), coeff{}, rec{};
      int dctType = interlaced ? (idx / 2) % 2 : 0;
      const int32_t records[2] = {0, dctType};
      ForwardDctMacroblock(&input.block[0][0], &coeff.block[0][0], 6, interlaced ? records : nullptr);
      mb.dctType = dctType;
      mb.typeIndex = kType[mode];
      std::memset(mb.vector, 0, sizeof mb.vector);
      mb.vector[0][0][0] = fvxB;
      mb.vector[0][0][1] = fvyB;
      mb.vector[0][1][0] = bvxB;
      mb.vector[0][1][1] = bvyB;
      mb.lastInSlice = col == kCols - 1;
      mb.coefficients = &coeff;
      mb.reconstruction = &rec;  // B pictures need none; the test checks the decoder with it
      mb.quantiserCode = 4 + (idx / 2 * 3) % 20;
      EncodeMacroblockLayer(ctx, mb);
      Stream::MacroblockRecord r;
      MacroblockTypeFlags ff = TypeFlags(3, mb.typeIndex);
      r.finalType = mb.typeIndex;
      r.skipped = mb.skipped;
      r.intra = ff.intra;
      r.forward = ff.forward;
      r.backward = ff.backward;
      r.vx = fvxB;
      r.vy = fvyB;
      r.bvx = bvxB;
      r.bvy = bvyB;
      r.hasResidual = r.intra || (!mb.skipped && mb.codedBlockPattern != 0);
      r.rec = rec;
      r.dctType = dctType;
      st.b.push_back(r);
    }
  }
  FlushBitWriter(w);
}

Stream BuildStream(bool interlaced) {
  Stream st;
  st.interlaced = interlaced;
  Texture rng(20261217);
  st.sourceI = MakeSourceI(rng);
  st.settings = SequenceSettings(interlaced);
  StreamWriter sw(st);
  WriteSequenceHeader(sw.w, sw.hs, st.settings, 1);
  WriteGopHeader(sw.w, ComputeTimeCode(st.settings, 0), 1, 0);
  WriteIPicture(sw);
  st.sourceP = MakeSourceP(st.sourceI, rng);
  WritePPicture(sw);
  Picture sourceB = MakeSourceB(st, rng);
  WriteBPicture(sw, sourceB);
  // B picture of skipped macroblocks: a copy of the P picture.
  EXPECT_EQ(0, WriteSkippedPicture(sw.w, kWidth, kHeight, 2, 5000, 0, !interlaced));
  WriteSequenceEnd(sw.w, sw.hs);
  EXPECT_FALSE(sw.w.overflow);
  st.bytes.resize(sw.w.byteCount);
  return st;
}

// The stream of each kind is built once and shared by the tests of its kind.
class PeerStream : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    bool interlaced = GetParam();
    Built& b = interlaced ? interlaced_ : progressive_;
    if (!b.stream) {
      b.stream = std::make_unique<Stream>(BuildStream(interlaced));
      b.dir = std::make_unique<orv::test::TempDir>("venc_peer");
      b.path = b.dir->path() / "stream.m2v";
      orv::test::WriteFile(b.path, b.stream->bytes);
    }
    stream_ = b.stream.get();
    dir_ = b.dir.get();
    path_ = b.path;
  }
  static void TearDownTestSuite() {
    progressive_ = Built{};
    interlaced_ = Built{};
  }
  struct Built {
    std::unique_ptr<Stream> stream;
    std::unique_ptr<orv::test::TempDir> dir;
    std::filesystem::path path;
  };
  static Built progressive_, interlaced_;
  Stream* stream_ = nullptr;
  orv::test::TempDir* dir_ = nullptr;
  std::filesystem::path path_;
};
PeerStream::Built PeerStream::progressive_, PeerStream::interlaced_;

TEST_P(PeerStream, HeadersReadBackWithTheExpectedFields) {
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
      {"profile_and_level_indication", 72},
      {"chroma_format", 1},               {"bit_rate_extension", 0},
      {"display_horizontal_size", kWidth}, {"display_vertical_size", kHeight},
      {"closed_gop", 1},                  {"broken_link", 0},
  };
  for (const Expect& e : expected) EXPECT_EQ(first(e.name), e.value) << e.name;
  EXPECT_EQ(all("temporal_reference"), (std::vector<long>{0, 3, 1, 2}));
  EXPECT_EQ(all("picture_coding_type"), (std::vector<long>{1, 2, 3, 3}));
  EXPECT_EQ(all("vbv_delay"), (std::vector<long>{3000, 4000, 4500, 5000}));
  long tff = stream_->interlaced ? 1 : 0;
  long progressive = stream_->interlaced ? 0 : 1;
  EXPECT_EQ(first("progressive_sequence"), progressive);
  EXPECT_EQ(all("top_field_first"), (std::vector<long>{tff, tff, tff, tff}));
  EXPECT_EQ(all("alternate_scan"), (std::vector<long>{1 - progressive, 1 - progressive, 1 - progressive, 0}));
  EXPECT_EQ(all("frame_pred_frame_dct"), (std::vector<long>{progressive, progressive, progressive, 1}));
  EXPECT_EQ(all("q_scale_type"), (std::vector<long>{1, 1, 1, 1}));
  EXPECT_EQ(all("intra_vlc_format"), (std::vector<long>{1, 1, 1, 1}));
  EXPECT_EQ(all("progressive_frame"), (std::vector<long>{progressive, progressive, progressive, 1}));
  // f_code[0][0] of I, P and B pictures.
  auto fcodes = all("f_code[0][0]");
  EXPECT_EQ(fcodes, (std::vector<long>{15, 2, 2, 3}));
  EXPECT_EQ(all("f_code[1][0]"), (std::vector<long>{15, 15, 2, 3}));
  // The non-intra matrix in zigzag order.
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(first("non_intra_quantiser_matrix[" + std::to_string(i) + "]"), kBuiltinNonIntraMatrix[kZigzagScan[i]]);
  // One slice per macroblock row in each picture, with the slice quantisers
  // (codes 8, 10 and 11 of the values 8, 12 and 14, and 9 of the skipped picture's 10).
  EXPECT_EQ(all("slice_vertical_position"), (std::vector<long>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
  EXPECT_EQ(all("quantiser_scale_code"),
            (std::vector<long>{8, 8, 8, 8, 10, 10, 10, 10, 11, 11, 11, 11, 9, 9, 9, 9}));
  // The user data's text.
  std::string text;
  for (int i = 0; i < 25; ++i) text += static_cast<char>(first("user_data[" + std::to_string(i) + "]"));
  EXPECT_EQ(text, "Orv Video Encoder Ver 2.0");
  // The time code of display number 0 and the user data's bytes.
  EXPECT_EQ(first("time_code"), static_cast<long>(ComputeTimeCode(stream_->settings, 0)));
}

TEST_P(PeerStream, UserDataFollowsTheFirstSequenceHeader) {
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

TEST_P(PeerStream, DecodesWithoutErrorToTheTestsReconstruction) {
  std::filesystem::path yuv = dir_->path() / "decoded.yuv";
  orv::test::DecodeToYuv(path_, yuv);  // strict: any error ffmpeg reports fails
  std::vector<uint8_t> data = orv::test::ReadFile(yuv);
  const size_t frame = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(data.size(), 4 * frame);
  auto picture = [&](int n) {
    Picture p(kWidth, kHeight);
    std::copy_n(&data[n * frame], kWidth * kHeight, p.plane[0].begin());
    std::copy_n(&data[n * frame + kWidth * kHeight], kWidth * kHeight / 4, p.plane[1].begin());
    std::copy_n(&data[n * frame + kWidth * kHeight * 5 / 4], kWidth * kHeight / 4, p.plane[2].begin());
    return p;
  };
  Picture decI = picture(0), decB1 = picture(1), decB = picture(2), decP = picture(3);  // display order

  int worst = 0;
  for (int row = 0; row < kRows; ++row)
    for (int col = 0; col < kCols; ++col) {
      const auto& ri = stream_->i[row * kCols + col];
      const int alt = stream_->interlaced ? 1 : 0;
      MacroblockBlocks expectI = AddResidual(nullptr, ReferenceResidual(ri.rec, alt, ri.dctType));
      MacroblockBlocks gotI = Samples(decI, col, row);
      const auto& rp = stream_->p[row * kCols + col];
      MacroblockBlocks pred = rp.fieldMotion ? PredictFields(decI, col, row, rp.sel, rp.fvx, rp.fvy)
                                             : Predict(decI, col, row, rp.vx, rp.vy);
      MacroblockBlocks residual = rp.hasResidual ? ReferenceResidual(rp.rec, alt, rp.dctType) : MacroblockBlocks{};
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
      // The coded B picture, predicted from the decoder's I and P pictures.
      const auto& rb = stream_->b[row * kCols + col];
      MacroblockBlocks f = Predict(decI, col, row, rb.vx, rb.vy), bw = Predict(decP, col, row, rb.bvx, rb.bvy);
      MacroblockBlocks predB{};
      for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i)
          predB.block[b][i] = static_cast<int16_t>(rb.forward && rb.backward ? (f.block[b][i] + bw.block[b][i] + 1) >> 1
                                                   : rb.forward ? f.block[b][i] : bw.block[b][i]);
      MacroblockBlocks residualB = rb.hasResidual ? ReferenceResidual(rb.rec, alt, rb.dctType) : MacroblockBlocks{};
      MacroblockBlocks expectB = AddResidual(rb.intra ? nullptr : &predB, residualB);
      MacroblockBlocks gotB = Samples(decB1, col, row);
      for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i)
          ASSERT_LE(std::abs(expectB.block[b][i] - gotB.block[b][i]), 1)
              << "B macroblock " << col << "," << row << " type " << rb.finalType << " block " << b;
    }
  EXPECT_LE(worst, 1);
  // The encoder's own reference pictures stay within its transform's
  // accuracy of the decoder's pictures: no drift from the quantiser, the
  // scan, the field DCT or the prediction.
  int encoderWorst = 0;
  for (int p = 0; p < 3; ++p)
    for (size_t i = 0; i < decI.plane[p].size(); ++i) {
      encoderWorst = std::max(encoderWorst, std::abs(stream_->reconI.plane[p][i] - decI.plane[p][i]));
      encoderWorst = std::max(encoderWorst, std::abs(stream_->reconP.plane[p][i] - decP.plane[p][i]));
    }
  EXPECT_LE(encoderWorst, 3);
  EXPECT_EQ(decB.plane[0], decP.plane[0]);
  EXPECT_EQ(decB.plane[1], decP.plane[1]);
  EXPECT_EQ(decB.plane[2], decP.plane[2]);
}

TEST_P(PeerStream, PictureHoldsEveryMacroblockKind) {
  int skipped = 0, notCoded = 0, coded = 0, intra = 0, fieldMotion = 0, fieldDct = 0;
  for (const auto& r : stream_->p) {
    if (r.fieldMotion) ++fieldMotion;
    if (r.dctType == 1 && r.hasResidual) ++fieldDct;
    if (r.skipped) ++skipped;
    else if (r.finalType == 2) ++notCoded;
    else if (r.intra) ++intra;
    else ++coded;
  }
  EXPECT_GT(skipped, 0);
  EXPECT_GT(notCoded, 0);
  EXPECT_GT(coded, 0);
  EXPECT_GT(intra, 0);
  int bSkipped = 0, bInterpolated = 0, bBackward = 0, bIntra = 0, bNotCoded = 0;
  for (const auto& r : stream_->b) {
    if (r.skipped) ++bSkipped;
    else if (r.intra) ++bIntra;
    else if (r.forward && r.backward) ++bInterpolated;
    else if (r.backward) ++bBackward;
    if (!r.skipped && r.finalType == 4) ++bNotCoded;
  }
  EXPECT_GT(bSkipped, 0);
  EXPECT_GT(bInterpolated, 0);
  EXPECT_GT(bBackward, 0);
  EXPECT_GT(bIntra, 0);
  EXPECT_GT(bNotCoded, 0);
  if (stream_->interlaced) {
    EXPECT_GT(fieldMotion, 0);
    EXPECT_GT(fieldDct, 0);
  }
}

// Every (run, level) pair of both coefficient tables, with both signs: an I
// picture whose blocks hold the pairs of table one, a P picture whose blocks
// hold those of table zero (and the first-coefficient form), written with
// the header and block writers, must decode to the test's reconstruction.
namespace {

// Packs pairs into blocks of levels from position `start` on, keeping the
// sum of the coefficient magnitudes (level x matrix x scale / 16) of a block
// within a budget, so that the samples stay clear of clipping and a wrong
// level shows in them.
std::vector<std::array<int16_t, 64>> PackPairs(const VlcCode* codes, size_t count, int start,
                                               std::array<int16_t, 64> base, const uint16_t* matrix,
                                               int scale) {
  constexpr int kBudget = 700;
  std::vector<std::array<int16_t, 64>> blocks;
  std::array<int16_t, 64> block = base;
  int pos = start, used = 0;
  for (int sign = 0; sign < 2; ++sign)
    for (size_t i = 0; i < count; ++i) {
      int run = codes[i].run, level = codes[i].level;
      int cost = pos + run <= 63 ? level * matrix[pos + run] * scale / 16 : kBudget + 1;
      if (pos + run > 63 || (used > 0 && used + cost > kBudget)) {
        blocks.push_back(block);
        block = base;
        pos = start;
        used = 0;
      }
      block[pos + run] = static_cast<int16_t>(sign ? -level : level);
      used += level * matrix[pos + run] * scale / 16;
      pos += run + 1;
    }
  blocks.push_back(block);
  return blocks;
}

}  // namespace

TEST(PeerCodes, EveryCodeOfBothCoefficientTables) {
  constexpr int w = 128, h = 96, cols = 8, rows = 6;
  // quantiser_scale_code 12 (scale 16): one level step moves a coefficient
  // by at least 16, which shows in the samples.
  constexpr int kCode = 12, kScale = 16;
  uint16_t intraMatrix[64], nonIntraMatrix[64];
  for (int k = 0; k < 64; ++k) {
    intraMatrix[k] = kDefaultIntraMatrix[kZigzagScan[k]];
    nonIntraMatrix[k] = kBuiltinNonIntraMatrix[kZigzagScan[k]];
  }
  std::array<int16_t, 64> intraBase{};
  intraBase[0] = 128;  // mid-grey DC
  auto intraBlocks = PackPairs(kTableOneCodes, kTableOneCount, 1, intraBase, intraMatrix, kScale);
  // Non-intra blocks: the first two start with the first-coefficient form.
  std::array<int16_t, 64> nonIntraBase{};
  auto nonIntraBlocks = PackPairs(kTableZeroCodes, kTableZeroCount, 1, nonIntraBase, nonIntraMatrix, kScale);
  nonIntraBlocks[0][0] = -1;
  nonIntraBlocks[1][0] = 1;
  ASSERT_LE(intraBlocks.size(), static_cast<size_t>(cols * rows * 6));
  ASSERT_LE(nonIntraBlocks.size(), static_cast<size_t>(cols * rows * 6));

  g_alternateScan = 0;
  StreamSettings s;
  s.horizontalSize = w;
  s.verticalSize = h;
  s.frameRateCode = 3;
  s.bitRate = 2000000;
  s.loadNonIntraMatrix = true;
  for (int i = 0; i < 64; ++i) s.nonIntraMatrixZigzag[i] = kBuiltinNonIntraMatrix[kZigzagScan[i]];
  std::vector<uint8_t> bytes(1 << 18);
  BitWriter bw;
  SetBitWriterOutput(bw, bytes.data(), bytes.size());
  ResetBitWriter(bw);
  HeaderState hs;
  MacroblockState mb;
  MacroblockContext ctx;
  ctx.writer = &bw;
  ctx.tables = &BuiltinVlcTables();
  WriteSequenceHeader(bw, hs, s, 1);
  WriteGopHeader(bw, 0, 1, 0);

  std::vector<MacroblockBlocks> recI(cols * rows), recP(cols * rows);
  for (int picture = 0; picture < 2; ++picture) {
    PictureSettings ps;
    ps.temporalReference = static_cast<uint32_t>(picture);
    ps.pictureCodingType = picture ? 2 : 1;
    ps.forwardFCode = picture ? 1 : 15;
    WritePictureHeader(bw, hs, s, ps);
    ctx.intraVlcFormat = hs.intraVlcFormat;
    mb.pictureCodingType = picture ? 2 : 1;
    auto& blocks = picture ? nonIntraBlocks : intraBlocks;
    for (int row = 0; row < rows; ++row) {
      WriteSliceStart(bw, mb, s, row + 1, kScale, nullptr);
      ResetMotionPredictors(mb);
      for (int col = 0; col < cols; ++col) {
        int idx = row * cols + col;
        MacroblockBlocks levels{};
        for (int b = 0; b < 6; ++b) {
          size_t n = static_cast<size_t>(idx * 6 + b);
          if (n < blocks.size()) std::copy(blocks[n].begin(), blocks[n].end(), levels.block[b]);
          else if (!picture) levels.block[b][0] = 128;
          else levels.block[b][5] = 1;  // every block coded
        }
        mb.typeIndex = picture ? 1 : 0;  // No MC coded / intra, the slice's quantiser
        mb.quantiserCode = kCode;
        mb.headerIncrement = 1;
        mb.codedBlockPattern = 63;
        ASSERT_EQ(WriteMacroblockHeader(ctx, mb), 1);
        MacroblockBlocks& rec = picture ? recP[idx] : recI[idx];
        for (int b = 0; b < 6; ++b) {
          if (picture) ActiveQuantiserKernels().dequantiseNonIntra(levels.block[b], rec.block[b], nonIntraMatrix, kScale);
          else ActiveQuantiserKernels().dequantiseIntra(levels.block[b], rec.block[b], intraMatrix, kScale);
        }
        if (picture) WriteMacroblockBlocksP(ctx, mb, levels);
        else WriteMacroblockBlocksI(ctx, mb, levels);
      }
    }
    FlushBitWriter(bw);
  }
  WriteSequenceEnd(bw, hs);
  ASSERT_FALSE(bw.overflow);
  bytes.resize(bw.byteCount);

  orv::test::TempDir dir("venc_codes");
  orv::test::WriteFile(dir.path() / "codes.m2v", bytes);
  orv::test::DecodeToYuv(dir.path() / "codes.m2v", dir.path() / "codes.yuv");
  std::vector<uint8_t> data = orv::test::ReadFile(dir.path() / "codes.yuv");
  const size_t frame = w * h * 3 / 2;
  ASSERT_EQ(data.size(), 2 * frame);
  auto picture = [&](int n) {
    Picture p(w, h);
    std::copy_n(&data[n * frame], w * h, p.plane[0].begin());
    std::copy_n(&data[n * frame + w * h], w * h / 4, p.plane[1].begin());
    std::copy_n(&data[n * frame + w * h * 5 / 4], w * h / 4, p.plane[2].begin());
    return p;
  };
  Picture decI = picture(0), decP = picture(1);
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < cols; ++col) {
      int idx = row * cols + col;
      MacroblockBlocks expectI = AddResidual(nullptr, ReferenceResidual(recI[idx], 0, 0));
      MacroblockBlocks pred = Samples(decI, col, row);
      MacroblockBlocks expectP = AddResidual(&pred, ReferenceResidual(recP[idx], 0, 0));
      MacroblockBlocks gotI = Samples(decI, col, row), gotP = Samples(decP, col, row);
      for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i) {
          ASSERT_LE(std::abs(expectI.block[b][i] - gotI.block[b][i]), 1) << "I macroblock " << idx << " block " << b;
          ASSERT_LE(std::abs(expectP.block[b][i] - gotP.block[b][i]), 1) << "P macroblock " << idx << " block " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PeerStream, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Interlaced" : "Progressive");
                         });

}  // namespace
