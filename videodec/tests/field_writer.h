// A small writer of MPEG-2 streams with predicted pictures, made for tests:
// field pictures (I, P and B, in either field order) with field, 16x8 and
// dual-prime prediction, and frame pictures with frame prediction, from a
// list of macroblocks that say what each one is. When intra macroblocks
// carry DC coefficients only and predicted ones no residual, every sample
// of the decoded pictures can be worked out with plain arithmetic; the
// model at the end of this file does that, independently of the decoder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "bitwriter.h"

namespace vdectest {

struct Vec {
  int x = 0, y = 0;  // half samples; vertical in field lines for field prediction
};

enum class MbKind { Intra, Skip, Motion };

struct MbSpec {
  MbKind kind = MbKind::Motion;
  int dc[6] = {128, 128, 128, 128, 128, 128};  // intra: the sample value of each block
  int direction = 1;                            // bit 0 forward, bit 1 backward
  // Field pictures: 1 field, 2 16x8, 3 dual prime. Frame pictures: 2 frame.
  int motionType = 1;
  Vec mv[2][2];           // [r][s]: first or second vector, forward or backward
  int fs[2][2] = {};      // motion_vertical_field_select [r][s]
  int dmv[2] = {};        // dual-prime differential
  Vec conceal;            // intra with concealment vectors
  int concealSelect = 0;  // its field select (field pictures)
  // Coefficients after the DC (intra) or of the residual (predicted), per
  // block, as (run, level) pairs in scan order; a predicted macroblock with
  // any is coded with the pattern of its non-empty blocks (all four luma
  // blocks, or all six). The model leaves them out: streams that carry
  // them are compared with each other and with ffmpeg, not with the model.
  std::vector<std::pair<int, int>> ac[6];
};

struct PictureSpec {
  int type = 1;       // 1 I, 2 P, 3 B
  int structure = 3;  // 1 top field, 2 bottom field, 3 frame
  int temporalReference = 0;
  int fCode[2] = {1, 1};  // forward and backward, both components
  bool concealment = false;
  bool topFieldFirst = true;  // frame pictures
  // Picture display extension: the frame centre offsets (horizontal,
  // vertical), as many pairs as the picture's kind carries.
  bool displayExtension = false;
  int centre[3][2] = {};
  // Quant matrix extension: the matrices it loads (64 weights in zigzag
  // order; empty: not loaded).
  std::vector<int> extensionIntra, extensionNonIntra;
  bool sequenceHeaderBefore = false;  // the sequence header again before this picture
  std::vector<MbSpec> mbs;  // every macroblock in raster order
};

struct StreamSpec {
  int width = 96, height = 64;
  bool progressive = false;
  bool closedGop = true;
  std::vector<int> intraMatrix, nonIntraMatrix;  // in the sequence header (zigzag order); empty: default
  std::vector<PictureSpec> pictures;  // in coding order
};

// ---- Writing -------------------------------------------------------------

// motion_code (ISO/IEC 13818-2 Table B.10) of magnitude 0 to 16, sign apart.
inline const char* MotionCodeBits(int magnitude) {
  static const char* kCodes[17] = {"1",           "01",          "001",         "0001",        "000011",
                                   "0000101",     "0000100",     "0000011",     "000001011",   "000001010",
                                   "000001001",   "0000010001",  "0000010000",  "0000001111",  "0000001110",
                                   "0000001101",  "0000001100"};
  return kCodes[magnitude];
}

// macroblock_address_increment (Table B.1), 1 to 15.
inline const char* IncrementBits(int increment) {
  static const char* kCodes[16] = {"",        "1",        "011",      "010",      "0011",    "0010",
                                   "00011",   "00010",    "0000111",  "0000110",  "00001011", "00001010",
                                   "00001001", "00001000", "00000111", "00000110"};
  return kCodes[increment];
}

// The motion-vector predictors of the standard, [r][s][t].
struct Predictors {
  int pmv[2][2][2] = {};
  void Reset() { *this = Predictors{}; }
  void Set(int r, int s, Vec v) {
    pmv[r][s][0] = v.x;
    pmv[r][s][1] = v.y;
  }
  Vec Get(int r, int s) const { return Vec{pmv[r][s][0], pmv[r][s][1]}; }
  // After a macroblock with motion in direction s.
  void Update(const MbSpec& m, int s, bool field) {
    if (field && m.motionType == 2) {
      Set(0, s, m.mv[0][s]);
      Set(1, s, m.mv[1][s]);
    } else {
      Set(0, s, m.mv[0][s]);
      Set(1, s, m.mv[0][s]);
    }
  }
};

// One component: the difference to the predictor as motion_code and
// motion_residual, wrapped into the range of f_code.
inline void PutMotionComponent(BitWriter& w, int value, int predictor, int fCode) {
  const int rSize = fCode - 1, f = 1 << rSize;
  int delta = value - predictor;
  if (delta < -16 * f) delta += 32 * f;
  if (delta > 16 * f - 1) delta -= 32 * f;
  if (delta == 0) {
    w.Put("1");
    return;
  }
  const int a = std::abs(delta);
  const int code = ((a - 1) >> rSize) + 1;
  w.Put(MotionCodeBits(code));
  w.Put(delta < 0 ? 1 : 0, 1);
  if (rSize) w.Put(uint32_t((a - 1) & (f - 1)), rSize);
}

inline void PutVector(BitWriter& w, Vec v, Vec pred, int fCode, const int* dmv = nullptr) {
  static const char* kDmv[3] = {"11", "0", "10"};
  PutMotionComponent(w, v.x, pred.x, fCode);
  if (dmv) w.Put(kDmv[dmv[0] + 1]);
  PutMotionComponent(w, v.y, pred.y, fCode);
  if (dmv) w.Put(kDmv[dmv[1] + 1]);
}

// A few codes of the coefficient table (ISO/IEC 13818-2 Table B.14), sign
// apart: runs 0 to 4 of level 1, level 2 and 3 with run 0.
inline void PutCoefficient(BitWriter& w, int run, int level, bool first) {
  const int a = std::abs(level);
  if (run == 0 && a == 1) w.Put(first ? "1" : "11");
  else if (run == 0 && a == 2) w.Put("0100");
  else if (run == 0 && a == 3) w.Put("00101");
  else if (run == 1 && a == 1) w.Put("011");
  else if (run == 2 && a == 1) w.Put("0101");
  else if (run == 3 && a == 1) w.Put("00111");
  else if (run == 4 && a == 1) w.Put("00110");
  else std::abort();
  w.Put(level < 0 ? 1 : 0, 1);
}

inline void PutMatrix(BitWriter& w, const std::vector<int>& m) {
  w.Put(m.empty() ? 0 : 1, 1);
  for (int v : m) w.Put(uint32_t(v), 8);
}

inline void PutSequenceHeaders(BitWriter& w, const StreamSpec& s) {
  w.StartCode(0xB3);
  w.Put(uint32_t(s.width), 12);
  w.Put(uint32_t(s.height), 12);
  w.Put(1, 4);      // square samples
  w.Put(3, 4);      // 25 frames/s
  w.Put(5000, 18);  // bit rate, 400 bit/s units
  w.Put(1, 1);
  w.Put(20, 10);  // vbv_buffer_size
  w.Put(0, 1);
  PutMatrix(w, s.intraMatrix);
  PutMatrix(w, s.nonIntraMatrix);
  w.StartCode(0xB5);
  w.Put(1, 4);
  w.Put(0x48, 8);  // Main Profile at Main Level
  w.Put(s.progressive ? 1 : 0, 1);
  w.Put(1, 2);  // 4:2:0
  w.Put(0, 2);
  w.Put(0, 2);
  w.Put(0, 12);
  w.Put(1, 1);
  w.Put(0, 8);
  w.Put(0, 1);  // low_delay
  w.Put(0, 7);
}

inline int CentreOffsetCount(const StreamSpec& s, const PictureSpec& p) {
  if (s.progressive) return 1;  // repeat_first_field is always 0 here
  return p.structure == 3 ? 2 : 1;
}

inline void PutPictureHeaders(BitWriter& w, const StreamSpec& s, const PictureSpec& p) {
  w.StartCode(0x00);
  w.Put(uint32_t(p.temporalReference), 10);
  w.Put(uint32_t(p.type), 3);
  w.Put(0xFFFF, 16);
  if (p.type == 2 || p.type == 3) w.Put("0111");
  if (p.type == 3) w.Put("0111");
  w.Put(0, 1);
  w.StartCode(0xB5);
  w.Put(8, 4);
  const bool forward = p.type != 1 || p.concealment;
  for (int t = 0; t < 2; ++t) w.Put(uint32_t(forward ? p.fCode[0] : 15), 4);
  for (int t = 0; t < 2; ++t) w.Put(uint32_t(p.type == 3 ? p.fCode[1] : 15), 4);
  w.Put(0, 2);  // intra_dc_precision 8 bits
  w.Put(uint32_t(p.structure), 2);
  w.Put(p.structure == 3 && p.topFieldFirst ? 1 : 0, 1);
  w.Put(p.structure == 3 ? 1 : 0, 1);  // frame_pred_frame_dct
  w.Put(p.concealment ? 1 : 0, 1);
  w.Put(0, 1);  // q_scale_type
  w.Put(0, 1);  // intra_vlc_format
  w.Put(0, 1);  // alternate_scan
  w.Put(0, 1);  // repeat_first_field
  w.Put(s.progressive ? 1 : 0, 1);  // chroma_420_type
  w.Put(s.progressive ? 1 : 0, 1);  // progressive_frame
  w.Put(0, 1);  // composite_display_flag
  if (!p.extensionIntra.empty() || !p.extensionNonIntra.empty()) {
    w.StartCode(0xB5);
    w.Put(3, 4);
    PutMatrix(w, p.extensionIntra);
    PutMatrix(w, p.extensionNonIntra);
    w.Put(0, 2);  // no chroma matrices
  }
  if (p.displayExtension) {
    w.StartCode(0xB5);
    w.Put(7, 4);
    for (int i = 0; i < CentreOffsetCount(s, p); ++i) {
      w.Put(uint32_t(p.centre[i][0]) & 0xFFFF, 16);
      w.Put(1, 1);
      w.Put(uint32_t(p.centre[i][1]) & 0xFFFF, 16);
      w.Put(1, 1);
    }
  }
}

inline void PutPictureData(BitWriter& w, const StreamSpec& s, const PictureSpec& p) {
  const bool field = p.structure != 3;
  const int mbw = s.width / 16, mbh = s.height / 16 / (field ? 2 : 1);
  Predictors pred;
  int dcPred[3];
  for (int row = 0; row < mbh; ++row) {
    w.StartCode(uint32_t(row + 1));
    w.Put(8, 5);  // quantiser_scale_code
    w.Put(0, 1);
    pred.Reset();
    dcPred[0] = dcPred[1] = dcPred[2] = 128;
    int increment = 1;
    for (int col = 0; col < mbw; ++col) {
      const MbSpec& m = p.mbs[size_t(row * mbw + col)];
      if (m.kind == MbKind::Skip) {
        ++increment;
        dcPred[0] = dcPred[1] = dcPred[2] = 128;
        if (p.type == 2) pred.Reset();
        continue;
      }
      w.Put(IncrementBits(increment));
      increment = 1;
      if (m.kind == MbKind::Intra) {
        w.Put(p.type == 1 ? "1" : "00011");
        if (p.concealment) {
          if (field) w.Put(uint32_t(m.concealSelect), 1);
          PutVector(w, m.conceal, pred.Get(0, 0), p.fCode[0]);
          pred.Set(0, 0, m.conceal);
          pred.Set(1, 0, m.conceal);
          w.Put(1, 1);  // marker
        } else if (p.type != 1) {
          pred.Reset();
        }
        for (int b = 0; b < 6; ++b) {
          const int c = b < 4 ? 0 : b - 3;
          PutDc(w, m.dc[b] - dcPred[c], c != 0);
          dcPred[c] = m.dc[b];
          for (const auto& [run, level] : m.ac[b]) PutCoefficient(w, run, level, false);
          w.Put("10");  // end of block
        }
        continue;
      }
      // Predicted, with a residual when any block has coefficients.
      int pattern = 0;
      for (int b = 0; b < 6; ++b)
        if (!m.ac[b].empty()) pattern |= 32 >> b;
      if (pattern && pattern != 60 && pattern != 63) std::abort();
      if (p.type == 2) w.Put(pattern ? "1" : "001");
      else if (pattern) w.Put(m.direction == 3 ? "11" : m.direction == 2 ? "011" : "0011");
      else w.Put(m.direction == 3 ? "10" : m.direction == 2 ? "010" : "0010");
      if (field) w.Put(uint32_t(m.motionType), 2);
      for (int s2 = 0; s2 < 2; ++s2) {
        if (!(m.direction & (1 << s2))) continue;
        const int f = p.fCode[s2];
        if (field && m.motionType == 3) {
          PutVector(w, m.mv[0][s2], pred.Get(0, s2), f, m.dmv);
        } else if (field && m.motionType == 2) {
          w.Put(uint32_t(m.fs[0][s2]), 1);
          PutVector(w, m.mv[0][s2], pred.Get(0, s2), f);
          w.Put(uint32_t(m.fs[1][s2]), 1);
          PutVector(w, m.mv[1][s2], pred.Get(1, s2), f);
        } else {
          if (field) w.Put(uint32_t(m.fs[0][s2]), 1);
          PutVector(w, m.mv[0][s2], pred.Get(0, s2), f);
        }
        pred.Update(m, s2, field);
      }
      if (pattern) {
        w.Put(pattern == 60 ? "111" : "001100");  // coded_block_pattern (Table B.9)
        for (int b = 0; b < 6; ++b) {
          if (!(pattern & (32 >> b))) continue;
          bool first = true;
          for (const auto& [run, level] : m.ac[b]) {
            PutCoefficient(w, run, level, first);
            first = false;
          }
          w.Put("10");
        }
      }
      dcPred[0] = dcPred[1] = dcPred[2] = 128;
    }
    if (increment != 1) std::abort();  // a slice cannot end with a skipped macroblock
  }
}

inline std::vector<uint8_t> WriteStream(const StreamSpec& s, bool endCode = true) {
  BitWriter w;
  PutSequenceHeaders(w, s);
  Synthetic q;
  q.closedGop = s.closedGop ? 1 : 0;
  PutGop(w, q);
  for (const PictureSpec& p : s.pictures) {
    if (p.sequenceHeaderBefore) PutSequenceHeaders(w, s);
    PutPictureHeaders(w, s, p);
    PutPictureData(w, s, p);
  }
  if (endCode) w.StartCode(0xB7);
  return w.Bytes();
}

// ---- The model ---------------------------------------------------------------

// A 4:2:0 frame in three planes.
struct Frame420 {
  int w = 0, h = 0;
  std::vector<uint8_t> plane[3];
  Frame420() = default;
  Frame420(int width, int height) : w(width), h(height) {
    plane[0].assign(size_t(w) * h, 0);
    plane[1].assign(size_t(w / 2) * (h / 2), 0);
    plane[2].assign(size_t(w / 2) * (h / 2), 0);
  }
  int Width(int c) const { return c ? w / 2 : w; }
  int Height(int c) const { return c ? h / 2 : h; }
  // Sample (x, y) of component c, in frame lines (parity -1) or in the
  // lines of one field.
  uint8_t& At(int c, int parity, int x, int y) {
    const int line = parity < 0 ? y : 2 * y + parity;
    return plane[c][size_t(line) * size_t(Width(c)) + size_t(x)];
  }
  uint8_t At(int c, int parity, int x, int y) const { return const_cast<Frame420*>(this)->At(c, parity, x, y); }
  std::vector<uint8_t> I420() const {
    std::vector<uint8_t> out(plane[0]);
    out.insert(out.end(), plane[1].begin(), plane[1].end());
    out.insert(out.end(), plane[2].begin(), plane[2].end());
    return out;
  }
};

inline int DualPrimeScale(int x) { return x > 0 ? (x + 1) >> 1 : x >> 1; }
inline Vec ChromaOf(Vec v) { return Vec{v.x / 2, v.y / 2}; }

// Whether a block of w x h samples of component c at (x, y), moved by v
// with its half-sample neighbours, lies inside the field (or frame).
inline bool BlockInside(const StreamSpec& s, bool field, int c, int x, int y, int w, int h, Vec v) {
  const int W = c ? s.width / 2 : s.width;
  const int H = (c ? s.height / 2 : s.height) / (field ? 2 : 1);
  const int ix = x + (v.x >> 1), iy = y + (v.y >> 1);
  return ix >= 0 && iy >= 0 && ix + w + (v.x & 1) <= W && iy + h + (v.y & 1) <= H;
}

// The prediction of one block from reference `ref` (parity -1: the frame),
// with the standard's half-sample arithmetic; `pair` forms the diagonal
// case as the mean of the two rows' rounded means instead, as the
// decoder's cheaper output modes do.
inline void PredictBlock(const Frame420& ref, int c, int parity, int x, int y, int w, int h, Vec v, bool pair,
                         std::vector<int>& out) {
  out.assign(size_t(w * h), 0);
  const int hx = v.x & 1, hy = v.y & 1;
  const int bx = x + (v.x >> 1), by = y + (v.y >> 1);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const int a = ref.At(c, parity, bx + i, by + j);
      int p;
      if (!hx && !hy) p = a;
      else if (hx && !hy) p = (a + ref.At(c, parity, bx + i + 1, by + j) + 1) >> 1;
      else if (!hx && hy) p = (a + ref.At(c, parity, bx + i, by + j + 1) + 1) >> 1;
      else {
        const int b = ref.At(c, parity, bx + i + 1, by + j), d = ref.At(c, parity, bx + i, by + j + 1),
                  e = ref.At(c, parity, bx + i + 1, by + j + 1);
        p = pair ? (((a + b + 1) >> 1) + ((d + e + 1) >> 1) + 1) >> 1 : (a + b + d + e + 2) >> 2;
      }
      out[size_t(j * w + i)] = p;
    }
}

// Decodes the pictures of a stream the way the standard describes it and
// returns the frames in display order.
class Model {
 public:
  // `pairLuma` and `pairChroma`: the diagonal case of that plane as the
  // mean of the rows' rounded means.
  explicit Model(const StreamSpec& s, bool pairLuma = false, bool pairChroma = false)
      : s_(s), pair_{pairLuma, pairChroma} {}

  std::vector<std::vector<uint8_t>> Run() {
    for (const PictureSpec& p : s_.pictures) Picture(p);
    if (haveNewer_) shown_.push_back(newer_.I420());
    return shown_;
  }

 private:
  // Reference fields of a direction, by field select.
  struct Refs {
    const Frame420* frame[2];
    int parity[2];
  };

  void Picture(const PictureSpec& p) {
    const bool field = p.structure != 3;
    const bool firstField = !field || fieldsLeft_ == 0;
    if (firstField) {
      current_ = Frame420(s_.width, s_.height);
      fieldsLeft_ = field ? 2 : 1;
    }
    const int parity = p.structure == 1 ? 0 : p.structure == 2 ? 1 : -1;
    // Forward: a P picture predicts from the newest reference (and, as a
    // second field, from the first field of its own frame); a B picture
    // from the older one. Backward: the newest.
    Refs fwd, bwd;
    const Frame420* f = p.type == 3 ? &older_ : &newer_;
    for (int k = 0; k < 2; ++k) {
      fwd.frame[k] = f;
      bwd.frame[k] = &newer_;
      fwd.parity[k] = bwd.parity[k] = field ? k : -1;
    }
    if (field && p.type == 2 && !firstField) fwd.frame[1 - parity] = &current_;

    const int mbw = s_.width / 16;
    for (size_t a = 0; a < p.mbs.size(); ++a) {
      const MbSpec& m = p.mbs[a];
      const int mx = int(a) % mbw, my = int(a) / mbw;
      if (m.kind == MbKind::Intra) {
        for (int b = 0; b < 6; ++b) {
          const int c = b < 4 ? 0 : b - 3;
          const int x0 = c ? 8 * mx : 16 * mx + 8 * (b & 1), y0 = c ? 8 * my : 16 * my + 8 * (b >> 1 & 1);
          for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) current_.At(c, parity, x0 + i, y0 + j) = uint8_t(m.dc[b]);
        }
        continue;
      }
      // Skipped macroblocks arrive with the motion they take.
      for (int c = 0; c < 3; ++c) {
        const int n = c ? 8 : 16;
        std::vector<int> pred;
        Predict(p, m, c, mx * n, my * n, fwd, bwd, pred);
        for (int j = 0; j < n; ++j)
          for (int i = 0; i < n; ++i) current_.At(c, parity, mx * n + i, my * n + j) = uint8_t(pred[size_t(j * n + i)]);
      }
    }

    if (--fieldsLeft_ == 0) {
      if (p.type == 3) {
        shown_.push_back(current_.I420());
      } else {
        if (haveNewer_) shown_.push_back(newer_.I420());
        older_ = newer_;
        newer_ = current_;
        haveNewer_ = true;
      }
    }
  }

  // One direction of one component of a macroblock.
  void Direction(const PictureSpec& p, const MbSpec& m, int s, int c, int x, int y, const Refs& r,
                 std::vector<int>& out) {
    const int n = c ? 8 : 16;
    auto vec = [&](Vec v) { return c ? ChromaOf(v) : v; };
    if (p.structure == 3) {
      PredictBlock(*r.frame[0], c, -1, x, y, n, n, vec(m.mv[0][s]), pair_[c != 0], out);
      return;
    }
    if (m.motionType == 1 || m.kind == MbKind::Skip) {
      const int f = m.fs[0][s];
      PredictBlock(*r.frame[f], c, r.parity[f], x, y, n, n, vec(m.mv[0][s]), pair_[c != 0], out);
      return;
    }
    if (m.motionType == 2) {
      std::vector<int> half;
      out.assign(size_t(n * n), 0);
      for (int k = 0; k < 2; ++k) {
        const int f = m.fs[k][s];
        PredictBlock(*r.frame[f], c, r.parity[f], x, y + k * n / 2, n, n / 2, vec(m.mv[k][s]), pair_[c != 0], half);
        std::copy(half.begin(), half.end(), out.begin() + k * n * n / 2);
      }
      return;
    }
    // Dual prime: the field of the picture's own parity and the opposite
    // one, moved by the scaled vector, averaged.
    const int same = p.structure == 1 ? 0 : 1, opposite = 1 - same;
    const Vec v = m.mv[0][0];
    const Vec w{DualPrimeScale(v.x) + m.dmv[0], DualPrimeScale(v.y) + m.dmv[1] + (same == 0 ? -1 : 1)};
    std::vector<int> a, b;
    PredictBlock(*r.frame[same], c, r.parity[same], x, y, n, n, vec(v), pair_[c != 0], a);
    PredictBlock(*r.frame[opposite], c, r.parity[opposite], x, y, n, n, vec(w), pair_[c != 0], b);
    out.resize(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = (a[i] + b[i] + 1) >> 1;
  }

  void Predict(const PictureSpec& p, const MbSpec& m, int c, int x, int y, const Refs& fwd, const Refs& bwd,
               std::vector<int>& out) {
    if (m.direction == 3) {
      std::vector<int> b;
      Direction(p, m, 0, c, x, y, fwd, out);
      Direction(p, m, 1, c, x, y, bwd, b);
      for (size_t i = 0; i < out.size(); ++i) out[i] = (out[i] + b[i] + 1) >> 1;
    } else if (m.direction == 2) {
      Direction(p, m, 1, c, x, y, bwd, out);
    } else {
      Direction(p, m, 0, c, x, y, fwd, out);
    }
  }

  const StreamSpec& s_;
  bool pair_[2];
  Frame420 older_, newer_, current_;
  bool haveNewer_ = false;
  int fieldsLeft_ = 0;
  std::vector<std::vector<uint8_t>> shown_;
};

}  // namespace vdectest
