// The P and B slice encoders of the frame-prediction family.
//
// A P slice runs three passes: the decision (zero-vector and
// motion-compensated energies against the intra energy, read from the
// picture's samples and the luma predictions; the chosen source formed and
// transformed), the coding through the macroblock layer (which may drop
// the vector, skip or not code a macroblock and hands the vector it kept
// back), and the reconstruction (inverse DCT, the final prediction added
// back as the row is stored into the picture later pictures predict from).
// A B slice runs the first two; B pictures are not references. The passes
// are CodeInterSlice's (inter_common.h), or in a picture coded by rows
// (slice_rows.cpp) its rows' ahead, walk and behind; each coder here is its
// decisions, kept by macroblock for the whole picture.
#include <vector>

#include "motion/motion.h"
#include "slice/inter_common.h"
#include "slice/pixels.h"
#include "slice/predict.h"
#include "slice/slice.h"
#include "transform/dct.h"

namespace venc {

namespace {

// A slice is one macroblock row: at most 45 macroblocks (720 samples);
// the per-slice arrays hold 50.
constexpr int32_t kSliceArrayEntries = 50;

// What the frame family keeps of every macroblock of the picture being
// coded, by PictureBlockBuffer entry: the decision (mode, forward and
// backward vectors) and the forward vector the macroblock layer kept (P),
// whose prediction the reconstruction forms anew: from the reference, close
// in the caches then, that costs less than keeping the decision's
// predictions for the whole picture. Sized for the picture on first use.
struct FrameDecisions {
  std::vector<int32_t> mode, x, y, backX, backY, keptX, keptY;

  void Fit(int32_t macroblocks) {
    const size_t n = size_t(macroblocks < 1 ? 1 : macroblocks);
    for (std::vector<int32_t>* v : {&mode, &x, &y, &backX, &backY, &keptX, &keptY})
      if (v->size() < n) v->resize(n);
  }
};

FrameDecisions g_frame;

int32_t* RecordOf(int32_t m) { return g_slice.fieldRecords + 2 * m; }

// No prediction: the residual against it is the samples themselves.
alignas(16) const int16_t kNoPrediction[kEntryWords] = {};

// What both frame-family slices keep per macroblock: the mode of the
// decision and its forward vector, coded with frame motion.
class FrameSlice : public InterSliceCoder {
 public:
  int32_t Mode(const SliceMacroblock& at) const override { return g_frame.mode[at.m]; }
  int32_t DctType(const SliceMacroblock& at) const override {
    return g_slice.fieldDct ? RecordOf(at.m)[1] : 0;
  }
  const int32_t* DctRecords(int32_t first) const override {
    return g_slice.fieldDct ? RecordOf(first) : nullptr;
  }

 protected:
  // The layer's vectors: all zero but the forward frame vector.
  void SetForwardVector(const SliceMacroblock& at) {
    MacroblockState& mb = *at.mb;
    mb.frameMotionType = kFrameMotion;
    for (auto& r : mb.vector)
      for (auto& d : r) d[0] = d[1] = 0;
    mb.vector[0][0][0] = g_frame.x[at.m];
    mb.vector[0][0][1] = g_frame.y[at.m];
  }

  // Asks the caches for the reference samples of the frame prediction with
  // vector (xs, ys)[at.m + 1] (zero without arrays) of the macroblock after
  // at in its row, so that forming it next does not wait for them: a hint
  // that reads no sample. The last macroblock of a row asks for nothing (the
  // next row's vectors may still be being searched).
  // Inlined always: a helper that only reads and hints looks free of side
  // effects to the compiler, which may then drop its calls altogether.
  [[gnu::always_inline]] static inline void PrefetchNextPrediction(const int32_t* xs, const int32_t* ys,
                                                                   const PlaneSet* ref, const SliceMacroblock& at) {
    const int32_t column = at.column + 1;
    if (column >= g_slice.mbColumns) return;
    const int32_t x = xs ? xs[at.m + 1] : 0, y = ys ? ys[at.m + 1] : 0;
    const intptr_t lumaStride = g_slice.pos.lumaStride, chromaStride = g_slice.pos.chromaStride;
    const uint8_t* luma = ref->plane[0].data + MacroblockLumaOffset(column, at.row) + (x >> 1) + (y >> 1) * lumaStride;
    // 17 lines of 17 samples: a half-sample step reads one more of each.
    for (int i = 0; i < 17; ++i) {
      __builtin_prefetch(luma + i * lumaStride);
      __builtin_prefetch(luma + i * lumaStride + 16);
    }
    const int32_t cx = x / 2, cy = y / 2;
    const uint8_t* cb = ref->plane[0].data + ref->plane[0].size + MacroblockChromaOffset(column, at.row) +
                        (cx >> 1) + (cy >> 1) * chromaStride;
    const uint8_t* cr = cb + ref->plane[1].size;
    // 9 lines of 9 samples: seldom across two cache lines.
    for (int i = 0; i < 9; ++i) {
      __builtin_prefetch(cb + i * chromaStride);
      __builtin_prefetch(cr + i * chromaStride);
    }
  }

  // The six blocks of the frame prediction of the macroblock with vector
  // (x, y) from a reference; its four luma blocks; its two chroma blocks.
  static void Predict(int32_t x, int32_t y, int16_t* dst, const PlaneSet* ref, const SliceMacroblock& at) {
    PredictLuma(x, y, dst, ref, at);
    PredictChroma(x, y, dst, ref, at);
  }
  static void PredictLuma(int32_t x, int32_t y, int16_t* dst, const PlaneSet* ref, const SliceMacroblock& at) {
    FormLumaFramePrediction(x, y, dst, ref->plane[0].data + MacroblockLumaOffset(at.column, at.row),
                            g_slice.pos.lumaStride);
  }
  // Each component of the vector halved toward zero.
  static void PredictChroma(int32_t x, int32_t y, int16_t* dst, const PlaneSet* ref, const SliceMacroblock& at) {
    const PredictKernels& k = ActivePredictKernels();
    const uint8_t* const cb = ref->plane[0].data + ref->plane[0].size + MacroblockChromaOffset(at.column, at.row);
    FormFramePrediction(x / 2, y / 2, dst + 256, cb, g_slice.pos.chromaStride, k);
    FormFramePrediction(x / 2, y / 2, dst + 320, cb + ref->plane[1].size, g_slice.pos.chromaStride, k);
  }

  // The macroblock's samples in the picture being coded.
  struct Samples {
    const uint8_t *y, *cb, *cr;
  };
  static Samples CurrentSamples(const SliceMacroblock& at) {
    const PlaneSet& set = *g_slice.current;
    const uint8_t* const cb = set.plane[0].data + set.plane[0].size + MacroblockChromaOffset(at.column, at.row);
    return {set.plane[0].data + MacroblockLumaOffset(at.column, at.row), cb, cb + set.plane[1].size};
  }
  // Asks the caches for the samples of the macroblock after at (the next
  // row's first after the last of a row): the picture's lines are far
  // apart, and a decision is long enough to hide their fetch.
  // Inlined always, as PrefetchNextPrediction.
  [[gnu::always_inline]] static inline void PrefetchNextSamples(const SliceMacroblock& at) {
    SliceMacroblock next = at;
    if (++next.column == g_slice.mbColumns) {
      next.column = 0;
      if (++next.row >= g_slice.mbRows) return;
    }
    const Samples s = CurrentSamples(next);
    const intptr_t lumaStride = g_slice.pos.lumaStride, chromaStride = g_slice.pos.chromaStride;
    for (int i = 0; i < 16; ++i) __builtin_prefetch(s.y + i * lumaStride);
    for (int i = 0; i < 8; ++i) {
      __builtin_prefetch(s.cb + i * chromaStride);
      __builtin_prefetch(s.cr + i * chromaStride);
    }
  }
  // The decision sums of the samples against two luma predictions.
  static void Energies(const Samples& s, const int16_t* p1, const int16_t* p2, uint32_t* sums) {
    ActiveInterStatsKernels().sampleEnergies(s.y, g_slice.pos.lumaStride, p1, p2, sums);
  }
  // The chosen source, the samples less the average of p1 and p2 (p1 = p2
  // for one prediction, kNoPrediction for intra), formed in the thread's
  // work entry and transformed into the macroblock's entry.
  // In a field-DCT picture the source decides the macroblock's dct_type
  // first: a residual from the sums formed with it, an intra macroblock's
  // samples against the intra reference.
  static void TransformResidual(const Samples& s, const int16_t* p1, const int16_t* p2, const SliceMacroblock& at) {
    const InterStatsKernels& k = ActiveInterStatsKernels();
    int16_t* const residual = &at.work->residual[0].block[0][0];
    const int32_t lumaStride = g_slice.pos.lumaStride, chromaStride = g_slice.pos.chromaStride;
    int32_t* const record = g_slice.fieldDct ? RecordOf(at.m) : nullptr;
    if (record && p1 != kNoPrediction) {
      int32_t sums[5];
      k.sampleResidualFieldSums(s.y, s.cb, s.cr, lumaStride, chromaStride, p1, p2, residual, sums);
      DecideFieldDctOfSums(sums, record);
    } else {
      k.sampleResidual(s.y, s.cb, s.cr, lumaStride, chromaStride, p1, p2, residual);
      if (record) DecideFieldDct(g_slice.intraReference, residual, record);
    }
    fnForwardDct(residual, &g_slice.pictureBlocks[at.m].block[0][0], 6, record);
  }
};

// A P slice: the zero vector and the motion-compensated prediction against
// the intra energy.
class FrameSliceP : public FrameSlice {
 public:
  void Decide(const SliceMacroblock& at) override {
    SliceCoder& s = g_slice;
    int32_t x = s.motion[kFrameFwdX][at.m], y = s.motion[kFrameFwdY][at.m];
    KeepFrameVectorInside(&x, &y, at.column, at.row, s.mbColumns, s.mbRows, s.mb.forwardFCode);
    const Samples samples = CurrentSamples(at);
    int16_t* const zeroPrediction = &at.work->forwardPrediction.block[0][0];
    int16_t* const mcPrediction = &at.work->secondPrediction.block[0][0];
    PrefetchNextSamples(at);
    PrefetchNextPrediction(nullptr, nullptr, s.forwardReference, at);
    PrefetchNextPrediction(s.motion[kFrameFwdX], s.motion[kFrameFwdY], s.forwardReference, at);
    // The luma decides; only the chosen prediction needs its chroma. The
    // zero vector needs no second prediction: it would be the same.
    PredictLuma(0, 0, zeroPrediction, s.forwardReference, at);
    const bool vector = x != 0 || y != 0;
    if (vector) PredictLuma(x, y, mcPrediction, s.forwardReference, at);
    uint32_t sums[5];
    Energies(samples, zeroPrediction, vector ? mcPrediction : zeroPrediction, sums);
    const int32_t mode = DecidePMacroblock(static_cast<int32_t>(sums[0]), static_cast<int32_t>(sums[1]),
                                           IntraEnergyOfSums(static_cast<int32_t>(sums[3]), sums[4]));
    const int16_t* prediction = kNoPrediction;
    if (mode != MacroblockTypeP::kIntraQuant) {
      const bool moved = vector && mode == MacroblockTypeP::kMotionCodedQuant;
      int16_t* const chosen = moved ? mcPrediction : zeroPrediction;
      PredictChroma(moved ? x : 0, moved ? y : 0, chosen, s.forwardReference, at);
      prediction = chosen;
    }
    TransformResidual(samples, prediction, prediction, at);
    g_frame.mode[at.m] = mode;
    g_frame.x[at.m] = x;
    g_frame.y[at.m] = y;
  }

  // The vector the layer kept comes back for the reconstruction.
  void SetLayerVectors(const SliceMacroblock& at) override { SetForwardVector(at); }
  void Coded(const SliceMacroblock& at) override {
    g_frame.keptX[at.m] = at.mb->vector[0][0][0];
    g_frame.keptY[at.m] = at.mb->vector[0][0][1];
  }

  const int16_t* Prediction(const SliceMacroblock& at) override {
    if (g_frame.mode[at.m] == MacroblockTypeP::kIntraQuant) return nullptr;
    int16_t* const formed = &at.work->forwardPrediction.block[0][0];
    Predict(g_frame.keptX[at.m], g_frame.keptY[at.m], formed, g_slice.forwardReference, at);
    return formed;
  }
};

// A B slice: forward, backward and interpolated prediction against the
// intra energy.
class FrameSliceB : public FrameSlice {
 public:
  void Decide(const SliceMacroblock& at) override {
    SliceCoder& s = g_slice;
    InterWork& w = *at.work;
    int16_t* const forwardPrediction = &w.forwardPrediction.block[0][0];
    int16_t* const backwardPrediction = &w.secondPrediction.block[0][0];
    const int32_t m = at.m;
    int32_t x = s.motion[kFrameFwdX][m], y = s.motion[kFrameFwdY][m];
    int32_t xb = s.motion[kFrameBwdX][m], yb = s.motion[kFrameBwdY][m];
    KeepFrameVectorInside(&x, &y, at.column, at.row, s.mbColumns, s.mbRows, s.mb.forwardFCode);
    KeepFrameVectorInside(&xb, &yb, at.column, at.row, s.mbColumns, s.mbRows, s.mb.backwardFCode);
    const Samples samples = CurrentSamples(at);
    PrefetchNextSamples(at);
    PrefetchNextPrediction(s.motion[kFrameFwdX], s.motion[kFrameFwdY], s.forwardReference, at);
    PrefetchNextPrediction(s.motion[kFrameBwdX], s.motion[kFrameBwdY], s.backwardReference, at);
    // The luma decides; only the chosen predictions need their chroma.
    PredictLuma(x, y, forwardPrediction, s.forwardReference, at);
    PredictLuma(xb, yb, backwardPrediction, s.backwardReference, at);
    uint32_t sums[5];
    Energies(samples, forwardPrediction, backwardPrediction, sums);
    const int32_t mode = DecideBMacroblock(static_cast<int32_t>(sums[0]), static_cast<int32_t>(sums[1]),
                                           static_cast<int32_t>(sums[2]),
                                           IntraEnergyOfSums(static_cast<int32_t>(sums[3]), sums[4]));
    const int16_t *p1 = kNoPrediction, *p2 = kNoPrediction;
    if (mode == MacroblockTypeB::kForwardCodedQuant || mode == MacroblockTypeB::kInterpolatedCodedQuant) {
      PredictChroma(x, y, forwardPrediction, s.forwardReference, at);
      p1 = p2 = forwardPrediction;
    }
    if (mode == MacroblockTypeB::kBackwardCodedQuant || mode == MacroblockTypeB::kInterpolatedCodedQuant) {
      PredictChroma(xb, yb, backwardPrediction, s.backwardReference, at);
      p2 = backwardPrediction;
      if (mode == MacroblockTypeB::kBackwardCodedQuant) p1 = p2;
    }
    TransformResidual(samples, p1, p2, at);
    g_frame.mode[m] = mode;
    g_frame.x[m] = x;
    g_frame.y[m] = y;
    g_frame.backX[m] = xb;
    g_frame.backY[m] = yb;
  }

  void SetLayerVectors(const SliceMacroblock& at) override {
    SetForwardVector(at);
    at.mb->vector[0][1][0] = g_frame.backX[at.m];
    at.mb->vector[0][1][1] = g_frame.backY[at.m];
  }
};

FrameSliceP g_frameSliceP;
FrameSliceB g_frameSliceB;

}  // namespace

void FitFrameDecisions(int32_t macroblocks) { g_frame.Fit(macroblocks); }

InterSliceCoder& FrameSliceCoder(int32_t pictureCodingType) {
  if (pictureCodingType == kPictureP) return g_frameSliceP;
  return g_frameSliceB;
}

void EncodeSliceP(int32_t count) {
  if (count > kSliceArrayEntries) count = kSliceArrayEntries;
  FitFrameDecisions(g_slice.macroblocks);
  CodeInterSlice(g_frameSliceP, kPictureP, 3, count);
}

void EncodeSliceB(int32_t count) {
  if (count > kSliceArrayEntries) count = kSliceArrayEntries;
  FitFrameDecisions(g_slice.macroblocks);
  CodeInterSlice(g_frameSliceB, kPictureB, 4, count);
}

}  // namespace venc
