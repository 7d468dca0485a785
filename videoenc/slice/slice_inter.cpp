// The P and B slice encoders of the frame-prediction family.
//
// A P slice runs three passes: the decision (zero-vector and
// motion-compensated residuals against the intra energy, forward DCT of the
// chosen source), the coding through the macroblock layer (which may drop
// the vector, skip or not code a macroblock and hands the vector it kept
// back), and the reconstruction (inverse DCT, the final prediction added
// back, the row stored into the picture later pictures predict from). A B
// slice runs the first two; B pictures are not references. The passes are
// CodeInterSlice's (inter_common.h); each encoder here is its decisions and
// predictions.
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

// The zero-vector and motion-compensated predictions of every macroblock of
// a P slice, kept from the decision for the reconstruction: the macroblock
// layer either keeps a vector or drops it to zero, so the prediction the
// reconstruction needs is one of the two (formed anew otherwise).
struct SlicePredictions {
  MacroblockBlocks zero[kSliceArrayEntries];
  MacroblockBlocks moved[kSliceArrayEntries];
};

SlicePredictions g_slicePredictions;

int32_t* RecordOf(int32_t m) { return g_slice.fieldRecords + 2 * m; }

// The forward DCT of a macroblock's chosen source into its entry; in a
// field-DCT picture the prediction it is measured against decides the
// macroblock's dct_type first.
void TransformChosen(const int16_t* source, const int16_t* reference, int16_t* entry, int32_t m) {
  if (g_slice.fieldDct) DecideFieldDct(reference, entry, RecordOf(m));
  fnForwardDct(source, entry, 6, g_slice.fieldDct ? RecordOf(m) : nullptr);
}

// What both frame-family slices keep per macroblock: the mode of the
// decision and its forward vector, coded with frame motion.
class FrameSlice : public InterSliceCoder {
 public:
  int32_t Mode(const SliceMacroblock& at) const override { return mode_[at.i]; }
  int32_t DctType(const SliceMacroblock& at) const override {
    return g_slice.fieldDct ? RecordOf(at.m)[1] : 0;
  }
  const int32_t* DctRecords(int32_t first) const override {
    return g_slice.fieldDct ? RecordOf(first) : nullptr;
  }

 protected:
  // The layer's vectors: all zero but the forward frame vector.
  void SetForwardVector(const SliceMacroblock& at) {
    MacroblockState& mb = g_slice.mb;
    mb.frameMotionType = kFrameMotion;
    for (auto& r : mb.vector)
      for (auto& d : r) d[0] = d[1] = 0;
    mb.vector[0][0][0] = x_[at.i];
    mb.vector[0][0][1] = y_[at.i];
  }

  // The six blocks of the frame prediction of the macroblock with vector
  // (x, y) from a reference.
  static void Predict(int32_t x, int32_t y, int16_t* dst, const PlaneSet* ref, const SliceMacroblock& at) {
    FormMacroblockPrediction(x, y, dst, ref, MacroblockLumaOffset(at.column, at.row),
                             MacroblockChromaOffset(at.column, at.row), g_slice.pos.lumaStride,
                             g_slice.pos.chromaStride);
  }

  int32_t mode_[kSliceArrayEntries];
  int32_t x_[kSliceArrayEntries];
  int32_t y_[kSliceArrayEntries];
};

// A P slice: the zero vector and the motion-compensated prediction against
// the intra energy.
class FrameSliceP : public FrameSlice {
 public:
  void Decide(const SliceMacroblock& at) override {
    SliceCoder& s = g_slice;
    InterWork& w = g_interWork;
    SlicePredictions& kept = g_slicePredictions;
    int16_t* const plain = &w.copy[0].block[0][0];
    int16_t* const zeroResidual = &w.copy[1].block[0][0];
    int16_t* const mcResidual = &w.copy[2].block[0][0];
    int32_t x = s.motion[kFrameFwdX][at.m], y = s.motion[kFrameFwdY][at.m];
    KeepFrameVectorInside(&x, &y, at.column, at.row, s.mbColumns, s.mbRows, s.mb.forwardFCode);
    int16_t* entry = &s.pictureBlocks[at.m].block[0][0];
    int16_t* const zeroPrediction = &kept.zero[at.i].block[0][0];
    int16_t* const mcPrediction = &kept.moved[at.i].block[0][0];
    CopyMacroblockEntry(plain, entry);
    CopyMacroblockEntry(zeroResidual, entry);
    Predict(0, 0, zeroPrediction, s.forwardReference, at);
    SubtractPrediction(zeroResidual, zeroPrediction);
    const int32_t e0 = LumaEnergy(zeroResidual);
    int32_t em = e0;
    const int16_t* mcSource = zeroResidual;
    const int16_t* mcReference = zeroPrediction;
    if (x != 0 || y != 0) {
      // The zero vector needs no second prediction: it would be the same.
      CopyMacroblockEntry(mcResidual, entry);
      Predict(x, y, mcPrediction, s.forwardReference, at);
      SubtractPrediction(mcResidual, mcPrediction);
      em = LumaEnergy(mcResidual);
      mcSource = mcResidual;
      mcReference = mcPrediction;
    }
    const int32_t vi = IntraEnergy(plain);
    const int32_t mode = DecidePMacroblock(e0, em, vi);
    const bool intra = mode == MacroblockTypeP::kIntraQuant;
    const bool moved = mode == MacroblockTypeP::kMotionCodedQuant;
    const int16_t* source = intra ? plain : (moved ? mcSource : zeroResidual);
    const int16_t* reference = intra ? s.intraReference : (moved ? mcReference : zeroPrediction);
    TransformChosen(source, reference, entry, at.m);
    mode_[at.i] = mode;
    x_[at.i] = x;
    y_[at.i] = y;
  }

  // The vector the layer kept comes back for the reconstruction.
  void SetLayerVectors(const SliceMacroblock& at) override { SetForwardVector(at); }
  void Coded(const SliceMacroblock& at) override {
    keptX_[at.i] = g_slice.mb.vector[0][0][0];
    keptY_[at.i] = g_slice.mb.vector[0][0][1];
  }

  const int16_t* Prediction(const SliceMacroblock& at) override {
    const SliceCoder& s = g_slice;
    const int32_t i = at.i;
    if (mode_[i] == MacroblockTypeP::kIntraQuant) return nullptr;
    if (keptX_[i] == 0 && keptY_[i] == 0) return &g_slicePredictions.zero[i].block[0][0];
    if (keptX_[i] == x_[i] && keptY_[i] == y_[i]) return &g_slicePredictions.moved[i].block[0][0];
    int16_t* const formed = &g_interWork.forwardPrediction.block[0][0];
    Predict(keptX_[i], keptY_[i], formed, s.forwardReference, at);
    return formed;
  }

 private:
  int32_t keptX_[kSliceArrayEntries];
  int32_t keptY_[kSliceArrayEntries];
};

// A B slice: forward, backward and interpolated prediction against the
// intra energy.
class FrameSliceB : public FrameSlice {
 public:
  void Decide(const SliceMacroblock& at) override {
    SliceCoder& s = g_slice;
    InterWork& w = g_interWork;
    int16_t* const forwardResidual = &w.copy[0].block[0][0];
    int16_t* const backwardResidual = &w.copy[1].block[0][0];
    int16_t* const bidirResidual = &w.copy[2].block[0][0];
    int16_t* const plain = &w.copy[3].block[0][0];
    int16_t* const forwardPrediction = &w.forwardPrediction.block[0][0];
    int16_t* const backwardPrediction = &w.secondPrediction.block[0][0];
    int16_t* const average = &w.bidirAverage.block[0][0];
    const PredictKernels& k = ActivePredictKernels();
    const int32_t m = at.m;
    int32_t x = s.motion[kFrameFwdX][m], y = s.motion[kFrameFwdY][m];
    int32_t xb = s.motion[kFrameBwdX][m], yb = s.motion[kFrameBwdY][m];
    KeepFrameVectorInside(&x, &y, at.column, at.row, s.mbColumns, s.mbRows, s.mb.forwardFCode);
    KeepFrameVectorInside(&xb, &yb, at.column, at.row, s.mbColumns, s.mbRows, s.mb.backwardFCode);
    int16_t* entry = &s.pictureBlocks[m].block[0][0];
    CopyMacroblockEntry(forwardResidual, entry);
    CopyMacroblockEntry(backwardResidual, entry);
    CopyMacroblockEntry(bidirResidual, entry);
    CopyMacroblockEntry(plain, entry);
    Predict(x, y, forwardPrediction, s.forwardReference, at);
    Predict(xb, yb, backwardPrediction, s.backwardReference, at);
    k.subtractBidirPrediction(forwardResidual, backwardResidual, bidirResidual, forwardPrediction,
                              backwardPrediction);
    const int32_t vi = IntraEnergy(plain);
    const int32_t ef = LumaEnergy(forwardResidual);
    const int32_t eb = LumaEnergy(backwardResidual);
    const int32_t ei = LumaEnergy(bidirResidual);
    const int32_t mode = DecideBMacroblock(ef, eb, ei, vi);
    const int16_t* source;
    const int16_t* reference;
    switch (mode) {
      case MacroblockTypeB::kForwardCodedQuant: source = forwardResidual; reference = forwardPrediction; break;
      case MacroblockTypeB::kBackwardCodedQuant: source = backwardResidual; reference = backwardPrediction; break;
      case MacroblockTypeB::kInterpolatedCodedQuant:
        source = bidirResidual;
        reference = average;
        if (s.fieldDct) k.averageBidirBlocks(forwardPrediction, backwardPrediction, average);
        break;
      default: source = plain; reference = s.intraReference; break;
    }
    TransformChosen(source, reference, entry, m);
    mode_[at.i] = mode;
    x_[at.i] = x;
    y_[at.i] = y;
    backX_[at.i] = xb;
    backY_[at.i] = yb;
  }

  void SetLayerVectors(const SliceMacroblock& at) override {
    SetForwardVector(at);
    g_slice.mb.vector[0][1][0] = backX_[at.i];
    g_slice.mb.vector[0][1][1] = backY_[at.i];
  }

 private:
  int32_t backX_[kSliceArrayEntries];
  int32_t backY_[kSliceArrayEntries];
};

}  // namespace

void EncodeSliceP(int32_t count) {
  if (count > kSliceArrayEntries) count = kSliceArrayEntries;
  FrameSliceP slice;
  CodeInterSlice(slice, kPictureP, 3, count);
}

void EncodeSliceB(int32_t count) {
  if (count > kSliceArrayEntries) count = kSliceArrayEntries;
  FrameSliceB slice;
  CodeInterSlice(slice, kPictureB, 4, count);
}

}  // namespace venc
