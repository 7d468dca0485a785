// The first pass of two-pass coding: motion estimation, the stored vectors
// and a complexity for every picture (the activity of the residual a simple
// mode decision would code), per GOP into the statistics files.

#include "motion/motion.h"
#include "slice/inter_common.h"
#include "slice/predict.h"
#include "slice/slice.h"
#include "twopass/twopass.h"

namespace venc {

namespace {

// Sets the size of g_row, so AnalysePictureFirstPass refuses wider pictures before a row is
// loaded.
constexpr int32_t kMaxColumns = 45;  // 720 samples

// Work entries of one macroblock row and of the candidates.
struct alignas(16) Entry {
  int16_t w[kEntryWords];
};
// This and the buffers below are shared by all calls and overwritten for each row or macroblock,
// so two analyses must not run at the same time.
alignas(16) int16_t g_row[kMaxColumns * kEntryWords];
Entry g_prediction[4];  // forward frame, backward frame, forward field, backward field
Entry g_zeroPrediction;
// For a P picture: 0 zero vector, 1 frame, 2 field. For a B picture: 0 to 2 are forward, backward
// and average of the frame predictions, 3 to 5 the same of the field ones.
Entry g_residual[6];
Entry g_average;

// What one analysis reads: the sequence, the encoder's pictures and the
// plane sets of the picture and its references.
struct Analysis {
  const TwoPassParams& params;
  const TwoPassPictures& pictures;
  PlaneSet current;
  PlaneSet forward;
  PlaneSet backward;

  bool FieldFamily() const { return params.fieldFamily; }
  int32_t Vector(DWORD entry, int array, uint32_t m) const {
    const int32_t* a = pictures.motion[entry][array];
    // An array that is not there reads as zero, which gives a zero vector or, for a select, the
    // even field.
    return a ? a[m] : 0;
  }
  // Each macroblock has two words here; the second, when nonzero, selects the field DCT.
  int32_t* FieldRecord(uint32_t m) const { return pictures.fieldRecords + 2 * m; }
  const int16_t* IntraReference() const { return pictures.intraReference; }
  // A plane set of the picture's geometry aimed at a frame-store entry.
  PlaneSet Aimed(DWORD entry) const {
    PlaneSet set;
    SetPlaneGeometry(set, params.mbColumns, params.mbRows);
    SetPlanePointers(&set, pictures.frameStore[entry].y);
    return set;
  }
};

// Where the macroblock being analysed sits in the planes.
struct Position {
  uint32_t index;
  int32_t luma;
  int32_t chroma;
};

// Fills a whole entry: four luma blocks of 64 words, then the two chroma blocks at 256 and 320.
// The chroma vector is the luma one halved toward zero, so -3 becomes -1, where a shift would give
// -2.
void FramePrediction(const PlaneSet& ref, const Position& at, int32_t x, int32_t y, int16_t* dst) {
  const int32_t stride = static_cast<int32_t>(ref.plane[0].width);
  const int32_t chromaStride = static_cast<int32_t>(ref.plane[1].width);
  const uint8_t* luma = ref.plane[0].data + at.luma;
  FormFramePrediction(x, y, dst, luma, stride);
  FormFramePrediction(x, y, dst + 64, luma + 8, stride);
  FormFramePrediction(x, y, dst + 128, luma + 8 * stride, stride);
  FormFramePrediction(x, y, dst + 192, luma + 8 * stride + 8, stride);
  FormFramePrediction(x / 2, y / 2, dst + 256, ref.plane[1].data + at.chroma, chromaStride);
  FormFramePrediction(x / 2, y / 2, dst + 320, ref.plane[2].data + at.chroma, chromaStride);
}

// The vertical argument of a field prediction for v half field lines.
int32_t FieldArgument(int32_t v) {
  // An even v gives 2v; an odd one gives four times the truncated half, moved one step away from
  // zero. So 4 gives 8, 5 gives 9 and -5 gives -9, symmetric about zero.
  int32_t w = 4 * (v / 2);
  if (v & 1) w += v > 0 ? 1 : -1;
  return w;
}

// One field of a field prediction: rows `parity` (0 even, 1 odd) of every
// block from the reference field `select`.
void FieldHalf(const PlaneSet& ref, const Position& at, int32_t x, int32_t y, int32_t select,
               int parity, int16_t* dst) {
  const int32_t stride = static_cast<int32_t>(ref.plane[0].width);
  const int32_t chromaStride = static_cast<int32_t>(ref.plane[1].width);
  // Selecting field 1 starts one frame line lower.
  const uint8_t* luma = ref.plane[0].data + at.luma + select * stride;
  const int32_t w = FieldArgument(y);
  // A block row is 8 words, so the odd half starts at row 1. Both halves are needed to complete
  // the entry.
  const int32_t rows = parity * 8;
  FormFieldPrediction(x, w, dst + rows, luma, stride);
  FormFieldPrediction(x, w, dst + 64 + rows, luma + 8, stride);
  FormFieldPrediction(x, w, dst + 128 + rows, luma + 8 * stride, stride);
  FormFieldPrediction(x, w, dst + 192 + rows, luma + 8 * stride + 8, stride);
  // The vector is halved before the conversion, and the order matters: y = 3 gives 1 and so
  // argument 1, while halving the luma argument 5 would give 2.
  const int32_t wc = FieldArgument(y / 2);
  const int32_t chroma = at.chroma + select * chromaStride;
  FormFieldPrediction(x / 2, wc, dst + 256 + rows, ref.plane[1].data + chroma, chromaStride);
  FormFieldPrediction(x / 2, wc, dst + 320 + rows, ref.plane[2].data + chroma, chromaStride);
}

void FieldPrediction(const Analysis& a, const PlaneSet& ref, const Position& at, DWORD entry, bool backward,
                     int16_t* dst) {
  const uint32_t m = at.index;
  // The top vector forms the even rows and the bottom vector the odd rows, each from the field its
  // own select names. Only the lowest bit of the select counts.
  if (!backward) {
    FieldHalf(ref, at, a.Vector(entry, kFieldFwdTopX, m), a.Vector(entry, kFieldFwdTopY, m),
              a.Vector(entry, kFieldFwdTopSel, m) & 1, 0, dst);
    FieldHalf(ref, at, a.Vector(entry, kFieldFwdBotX, m), a.Vector(entry, kFieldFwdBotY, m),
              a.Vector(entry, kFieldFwdBotSel, m) & 1, 1, dst);
  } else {
    FieldHalf(ref, at, a.Vector(entry, kFieldBwdTopX, m), a.Vector(entry, kFieldBwdTopY, m),
              a.Vector(entry, kFieldBwdTopSel, m) & 1, 0, dst);
    FieldHalf(ref, at, a.Vector(entry, kFieldBwdBotX, m), a.Vector(entry, kFieldBwdBotY, m),
              a.Vector(entry, kFieldBwdBotSel, m) & 1, 1, dst);
  }
}

void Residual(const int16_t* source, const int16_t* prediction, int16_t* out) {
  ActiveInterStatsKernels().residualEnergy(source, prediction, out);
}

// The three residuals of a pair of predictions: forward, backward and the
// average of both.
void BidirResiduals(const int16_t* source, const int16_t* forward, const int16_t* backward,
                    int16_t* rf, int16_t* rb, int16_t* ri) {
  // The kernel needs a place for its sums, but they are not used here; candidates are compared by
  // lumaStatistics instead.
  uint32_t sums[5];
  ActiveInterStatsKernels().bidirResiduals(source, forward, backward, rf, rb, ri, sums);
}

// The source's summed squared deviation over its four luma blocks.
int32_t SourceDeviation(const LumaStatistics& s) {
  // Worked example: 128 samples of 0 and 128 of 16 have sum 2048 and ssq 32768. The mean is 8, the
  // variance 128 - 64 = 64, and the result 64 x 256 = 16384.
  const double mean = static_cast<double>(s.sum) / 256.0;
  const double v = (static_cast<double>(s.ssq) / 256.0 - mean * mean) * 256.0;
  return static_cast<int32_t>(v);
}

// Activity of the chosen buffer; in the field family with the DCT type
// decided against the chosen prediction.
uint32_t Activity(const Analysis& a, const int16_t* source, const int16_t* chosen, const int16_t* prediction,
                  uint32_t m) {
  const ActivityKernels& k = ActiveActivityKernels();
  bool fieldDct = false;
  // The decision is written into the macroblock's field record as well as used here. Outside the
  // field family neither the record nor the prediction is touched, so the caller need not supply
  // an exact one.
  if (a.FieldFamily()) {
    int32_t* record = a.FieldRecord(m);
    DecideFieldDct(prediction, source, record);
    fieldDct = record[1] != 0;
  }
  return (fieldDct ? k.blockActivityLumaField(chosen) : k.blockActivityLuma(chosen)) +
         k.blockActivityChroma(chosen);
}

// A chosen residual with sum of squares q counts as intra when q > 16384 and
// q > the source's deviation.
bool IsIntra(int32_t q, const int16_t* source) {
  // 16384 is a mean square of 64 over 256 luma samples. At or below it the residual is kept, and
  // the source statistics need not be computed.
  if (q <= 16384) return false;
  return q > SourceDeviation(ActiveActivityKernels().lumaStatistics(source));
}

enum class Kind { kIntra, kP, kB };

uint32_t AnalyseMacroblock(const Analysis& a, Kind kind, DWORD entry, const Position& at, const int16_t* source) {
  const ActivityKernels& k = ActiveActivityKernels();
  const uint32_t m = at.index;
  if (kind == Kind::kIntra) {
    if (a.FieldFamily()) {
      // Reads the decision AnalysePicture has already stored for this row; the record must be
      // filled before this call.
      const bool fieldDct = a.FieldRecord(m)[1] != 0;
      return (fieldDct ? k.blockActivityLumaField(source) : k.blockActivityLuma(source)) +
             k.blockActivityChroma(source);
    }
    return k.blockActivityLuma(source) + k.blockActivityChroma(source);
  }

  const int16_t* chosen = nullptr;
  const int16_t* prediction = nullptr;
  if (kind == Kind::kP) {
    // The zero-vector prediction competes with the motion-compensated one, and is always formed
    // from the frame.
    FramePrediction(a.forward, at, 0, 0, g_zeroPrediction.w);
    Residual(source, g_zeroPrediction.w, g_residual[0].w);
    FramePrediction(a.forward, at, a.Vector(entry, kFrameFwdX, m), a.Vector(entry, kFrameFwdY, m),
                    g_prediction[0].w);
    Residual(source, g_prediction[0].w, g_residual[1].w);
    const int16_t* mc = g_residual[1].w;
    const int16_t* mcPrediction = g_prediction[0].w;
    int32_t mcSad = k.lumaStatistics(mc).sad;
    if (a.FieldFamily()) {
      FieldPrediction(a, a.forward, at, entry, false, g_prediction[2].w);
      Residual(source, g_prediction[2].w, g_residual[2].w);
      const int32_t fieldSad = k.lumaStatistics(g_residual[2].w).sad;
      // Strictly greater, so the frame prediction wins a tie.
      if (mcSad > fieldSad) {
        mc = g_residual[2].w;
        mcPrediction = g_prediction[2].w;
        mcSad = fieldSad;
      }
    }
    const int32_t zeroSad = k.lumaStatistics(g_residual[0].w).sad;
    // The zero vector is favoured: motion must save about a tenth, or half when zeroSad is small.
    // With zeroSad 1100, mcSad must be 1000 or less to win; with zeroSad 700 it must be 350 or
    // less.
    if ((zeroSad < 768 && mcSad > zeroSad / 2) || mcSad > zeroSad * 10 / 11) {
      chosen = g_residual[0].w;
      prediction = g_zeroPrediction.w;
    } else {
      chosen = mc;
      prediction = mcPrediction;
    }
  } else {
    FramePrediction(a.forward, at, a.Vector(entry, kFrameFwdX, m), a.Vector(entry, kFrameFwdY, m),
                    g_prediction[0].w);
    FramePrediction(a.backward, at, a.Vector(entry, kFrameBwdX, m), a.Vector(entry, kFrameBwdY, m),
                    g_prediction[1].w);
    BidirResiduals(source, g_prediction[0].w, g_prediction[1].w, g_residual[0].w, g_residual[1].w,
                   g_residual[2].w);
    // Candidates in the order that wins ties.
    struct Candidate {
      const int16_t* residual;
      const int16_t* forward;   // prediction (with backward: the pair averaged)
      const int16_t* backward;
    };
    Candidate candidates[6];
    int count = 0;
    if (a.FieldFamily()) {
      FieldPrediction(a, a.forward, at, entry, false, g_prediction[2].w);
      FieldPrediction(a, a.backward, at, entry, true, g_prediction[3].w);
      BidirResiduals(source, g_prediction[2].w, g_prediction[3].w, g_residual[3].w, g_residual[4].w,
                     g_residual[5].w);
      // Averages come first, then backward, then forward, with frame ahead of field in each pair.
      // Reordering the entries changes which mode is taken on equal sums.
      candidates[count++] = {g_residual[2].w, g_prediction[0].w, g_prediction[1].w};
      candidates[count++] = {g_residual[5].w, g_prediction[2].w, g_prediction[3].w};
      candidates[count++] = {g_residual[1].w, g_prediction[1].w, nullptr};
      candidates[count++] = {g_residual[4].w, g_prediction[3].w, nullptr};
      candidates[count++] = {g_residual[0].w, g_prediction[0].w, nullptr};
      candidates[count++] = {g_residual[3].w, g_prediction[2].w, nullptr};
    } else {
      candidates[count++] = {g_residual[2].w, g_prediction[0].w, g_prediction[1].w};
      candidates[count++] = {g_residual[1].w, g_prediction[1].w, nullptr};
      candidates[count++] = {g_residual[0].w, g_prediction[0].w, nullptr};
    }
    int best = 0;
    int32_t bestSsq = k.lumaStatistics(candidates[0].residual).ssq;
    for (int i = 1; i < count; ++i) {
      const int32_t ssq = k.lumaStatistics(candidates[i].residual).ssq;
      // Strictly less, so an earlier candidate keeps its place on a tie.
      if (ssq < bestSsq) {
        bestSsq = ssq;
        best = i;
      }
    }
    chosen = candidates[best].residual;
    prediction = candidates[best].forward;
    // The averaged prediction is needed only for the DCT type decision, so it is formed for the
    // winner alone and only in the field family.
    if (candidates[best].backward && a.FieldFamily()) {
      AverageBidirBlocks(candidates[best].forward, candidates[best].backward, g_average.w);
      prediction = g_average.w;
    }
  }
  // An intra macroblock is measured on its source samples, not on a residual, and its DCT type is
  // decided against the intra reference.
  if (IsIntra(k.lumaStatistics(chosen).ssq, source)) {
    chosen = source;
    prediction = a.IntraReference();
  }
  return Activity(a, source, chosen, prediction, m);
}

// The complexity of the picture at frame-store entry `entry`, added to the
// GOP's in single precision.
uint32_t AnalysePicture(TwoPassFiles& f, const TwoPassParams& p, const TwoPassPictures& pictures, Kind kind,
                        DWORD entry, DWORD anchor) {
  Analysis a{p, pictures, {}, {}, {}};
  a.current = a.Aimed(entry);
  a.forward = a.Aimed(0);
  a.backward = a.Aimed(anchor);
  const int32_t columns = static_cast<int32_t>(p.mbColumns);
  const int32_t lumaStride = 16 * columns;
  const int32_t chromaStride = 8 * columns;
  uint32_t complexity = 0;
  SlicePosition& pos = g_slice.pos;
  pos.lumaStride = lumaStride;
  pos.chromaStride = chromaStride;
  for (int32_t row = 0; row < static_cast<int32_t>(p.mbRows); ++row) {
    // The row's offsets go into the shared slice position before LoadMacroblockRow, which is
    // handed no row number. The positions below are derived from the same offsets.
    pos.lumaOffset = row * 16 * lumaStride;
    pos.chromaOffset = row * 8 * chromaStride;
    LoadMacroblockRow(g_row, &a.current, columns);
    // Intra macroblocks take their DCT type from the field records, so the whole row is decided
    // before any of it is analysed.
    if (kind == Kind::kIntra && a.FieldFamily())
      for (int32_t c = 0; c < columns; ++c)
        DecideFieldDct(a.IntraReference(), g_row + c * kEntryWords,
                       a.FieldRecord(static_cast<uint32_t>(row * columns + c)));
    for (int32_t c = 0; c < columns; ++c) {
      const Position at{static_cast<uint32_t>(row * columns + c), pos.lumaOffset + 16 * c,
                        pos.chromaOffset + 8 * c};
      complexity += AnalyseMacroblock(a, kind, entry, at, g_row + c * kEntryWords);
    }
  }
  // Returns the shared offsets to the start of the picture; the strides stay set.
  pos.lumaOffset = 0;
  pos.chromaOffset = 0;
  // The picture's total is summed as an integer and rounded only here. A float holds 24
  // significant bits, so above 16777216 single units can be lost, and the order of the pictures
  // can matter.
  f.gopComplexity += static_cast<float>(complexity);
  return complexity;
}

// Analyses a picture and appends it to the GOP picture table.
bool AnalyseAndAppend(TwoPassFiles& f, const TwoPassParams& p, const TwoPassPictures& pictures, Kind kind,
                      DWORD entry, DWORD anchor) {
  // Checked before the analysis, so a full or absent table leaves the GOP's complexity and the
  // counters unchanged.
  if (!f.pictureTable || f.picturesInGop >= f.pictureTableCapacity) return false;
  const uint32_t complexity = AnalysePicture(f, p, pictures, kind, entry, anchor);
  f.pictureTable[f.picturesInGop] = complexity;
  f.picturesInGop += 1;
  f.picturesAnalysed += 1;
  return true;
}

bool CloseGop(TwoPassFiles& f) {
  // The record count advances only once the record has been appended.
  if (!AppendGopRecord(f)) return false;
  f.gopRecordsWritten += 1;
  return true;
}

}  // namespace

void InitFirstPassAnalysis(TwoPassFiles& f) {
  f.gopRecordsWritten = 0;
  f.picturesInGop = 0;
  f.picturesAnalysed = 0;
  f.gopComplexity = 0.0f;
}

int AnalysePictureFirstPass(TwoPassFiles& f, const TwoPassParams& p, const TwoPassPictures& pictures,
                            const TwoPassSegment& segment) {
  // Zero is the failure result here and below; the caller turns it into VENC_STATS_FILE.
  if (!segment.types || segment.frames == 0 || p.mbColumns > kMaxColumns) return 0;
  auto analyse = [&](Kind kind, DWORD entry, DWORD anchor) {
    return AnalyseAndAppend(f, p, pictures, kind, entry, anchor);
  };
  // With a GOP length of 1 each picture is a GOP of its own: the previous GOP is closed, except at
  // the first segment, and entry 0 is analysed as intra.
  if (p.gopLength == 1) {
    if (!segment.first && !CloseGop(f)) return 0;
    return analyse(Kind::kIntra, 0, 0) ? 1 : 0;
  }
  // Entry 0 is analysed only in the first segment; in later ones it serves just as the forward
  // reference.
  if (segment.first && !analyse(Kind::kIntra, 0, 0)) return 0;
  const DWORD anchor = segment.frames - 1;
  if (anchor == 0) return 1;  // a sequence of one frame
  const DWORD anchorType = segment.types[anchor].type;
  if (anchorType == kPictureI && !CloseGop(f)) return 0;
  if (anchorType == kPictureI) {
    if (!analyse(Kind::kIntra, anchor, anchor)) return 0;
  } else if (anchorType == kPictureP) {
    if (!analyse(Kind::kP, anchor, anchor)) return 0;
  } else {
    return 0;
  }
  // The B pictures follow their anchor: with four frames the order is 3, 1, 2. The picture table
  // is filled in this order. A failure part of the way leaves the earlier pictures appended.
  for (DWORD position = 1; position < anchor; ++position) {
    if (segment.types[position].type != kPictureB) return 0;
    if (!analyse(Kind::kB, position, anchor)) return 0;
  }
  return 1;
}

DWORD AnalyseSegmentFirstPass(TwoPassState& s, const TwoPassParams& p, const TwoPassPictures& pictures,
                              const TwoPassSegment& segment) {
  // Failing to store the vectors is not an error of the pass: the vector file is dropped and the
  // analysis still runs. Only the analysis decides the returned code.
  if (s.storedMotion && WriteSegmentVectors(s.files, p, pictures, segment) != 1) DropVectorFile(s);
  return AnalysePictureFirstPass(s.files, p, pictures, segment) == 1 ? VENC_OK : VENC_STATS_FILE;
}

}  // namespace venc
