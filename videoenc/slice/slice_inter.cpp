// The P and B slice encoders of the frame-prediction family.
//
// A P slice runs three passes: the decision (zero-vector and
// motion-compensated residuals against the intra energy, forward DCT of the
// chosen source), the coding through the macroblock layer (which may drop
// the vector, skip or not code a macroblock and hands the vector it kept
// back), and the reconstruction (inverse DCT, the final prediction added
// back, the row stored into the picture later pictures predict from). A B
// slice runs the first two; B pictures are not references.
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

struct SliceVectors {
  int32_t mode[kSliceArrayEntries];
  int32_t x[kSliceArrayEntries];
  int32_t y[kSliceArrayEntries];
};

SliceVectors g_sliceVectors;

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

}  // namespace

void EncodeSliceP(int32_t count) {
  SliceCoder& s = g_slice;
  InterWork& w = g_interWork;
  SliceVectors& v = g_sliceVectors;
  if (count > kSliceArrayEntries) count = kSliceArrayEntries;
  StartSliceCoding(2, 3);
  const int32_t first = s.pos.mbIndex;
  const int32_t startRow = s.pos.row;
  int32_t* const fx = s.motion[kFrameFwdX];
  int32_t* const fy = s.motion[kFrameFwdY];
  int16_t* const plain = &w.copy[0].block[0][0];
  int16_t* const zeroResidual = &w.copy[1].block[0][0];
  int16_t* const mcResidual = &w.copy[2].block[0][0];
  SlicePredictions& kept = g_slicePredictions;

  // Pass 1: decisions and forward transforms.
  int32_t column = s.pos.column, row = s.pos.row;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t m = first + i;
    int32_t x = fx[m], y = fy[m];
    KeepFrameVectorInside(&x, &y, column, row, s.mbColumns, s.mbRows, s.mb.forwardFCode);
    int16_t* entry = &s.pictureBlocks[m].block[0][0];
    const int32_t lumaOffset = MacroblockLumaOffset(column, row);
    const int32_t chromaOffset = MacroblockChromaOffset(column, row);
    int16_t* const zeroPrediction = &kept.zero[i].block[0][0];
    int16_t* const mcPrediction = &kept.moved[i].block[0][0];
    CopyMacroblockEntry(plain, entry);
    CopyMacroblockEntry(zeroResidual, entry);
    FormMacroblockPrediction(0, 0, zeroPrediction, s.forwardReference, lumaOffset, chromaOffset,
                             s.pos.lumaStride, s.pos.chromaStride);
    SubtractPrediction(zeroResidual, zeroPrediction);
    const int32_t e0 = LumaEnergy(zeroResidual);
    int32_t em = e0;
    const int16_t* mcSource = zeroResidual;
    const int16_t* mcReference = zeroPrediction;
    if (x != 0 || y != 0) {
      // The zero vector needs no second prediction: it would be the same.
      CopyMacroblockEntry(mcResidual, entry);
      FormMacroblockPrediction(x, y, mcPrediction, s.forwardReference, lumaOffset, chromaOffset,
                               s.pos.lumaStride, s.pos.chromaStride);
      SubtractPrediction(mcResidual, mcPrediction);
      em = LumaEnergy(mcResidual);
      mcSource = mcResidual;
      mcReference = mcPrediction;
    }
    const int32_t vi = IntraEnergy(plain);
    const int32_t mode = DecidePMacroblock(e0, em, vi);
    const int16_t* source = mode == 6 ? plain : (mode == 4 ? mcSource : zeroResidual);
    const int16_t* reference = mode == 6 ? s.intraReference : (mode == 4 ? mcReference : zeroPrediction);
    if (s.fieldDct) DecideFieldDct(reference, entry, RecordOf(m));
    fnForwardDct(source, entry, 6, s.fieldDct ? RecordOf(m) : nullptr);
    v.mode[i] = mode;
    v.x[i] = x;
    v.y[i] = y;
    if (++column == s.mbColumns) {
      column = 0;
      ++row;
    }
  }

  // Pass 2: the macroblock layer; the vector it keeps comes back.
  MacroblockState& mb = s.mb;
  mb.frameMotionType = 2;
  int32_t keptX[kSliceArrayEntries], keptY[kSliceArrayEntries];
  for (int32_t i = 0; i < count; ++i) {
    const int32_t m = first + i;
    for (auto& r : mb.vector)
      for (auto& d : r) d[0] = d[1] = 0;
    mb.vector[0][0][0] = v.x[i];
    mb.vector[0][0][1] = v.y[i];
    CodeSliceMacroblock(&s.pictureBlocks[m], &s.sliceRecon[i], v.mode[i],
                        s.fieldDct ? RecordOf(m)[1] : 0, i == count - 1);
    keptX[i] = mb.vector[0][0][0];
    keptY[i] = mb.vector[0][0][1];
  }

  // Pass 3: reconstruction.
  int16_t* recon = &s.sliceRecon[0].block[0][0];
  fnInverseDct(recon, recon, 6 * count, s.fieldDct ? RecordOf(first) : nullptr);
  const PredictKernels& k = ActivePredictKernels();
  column = first % s.mbColumns;
  row = startRow;
  int16_t* const formed = &w.forwardPrediction.block[0][0];
  for (int32_t i = 0; i < count; ++i) {
    if (v.mode[i] != 6) {
      const int16_t* prediction;
      if (keptX[i] == 0 && keptY[i] == 0) {
        prediction = &kept.zero[i].block[0][0];
      } else if (keptX[i] == v.x[i] && keptY[i] == v.y[i]) {
        prediction = &kept.moved[i].block[0][0];
      } else {
        FormMacroblockPrediction(keptX[i], keptY[i], formed, s.forwardReference,
                                 MacroblockLumaOffset(column, row), MacroblockChromaOffset(column, row),
                                 s.pos.lumaStride, s.pos.chromaStride);
        prediction = formed;
      }
      k.addPrediction(&s.sliceRecon[i].block[0][0], prediction);
    }
    if (++column == s.mbColumns) {
      column = 0;
      ++row;
    }
  }
  StoreMacroblocks(recon, s.reconstruction, count);
  EndSliceCoding(count, s.pos.row - startRow);
}

void EncodeSliceB(int32_t count) {
  SliceCoder& s = g_slice;
  InterWork& w = g_interWork;
  SliceVectors& v = g_sliceVectors;
  if (count > kSliceArrayEntries) count = kSliceArrayEntries;
  StartSliceCoding(3, 4);
  const int32_t first = s.pos.mbIndex;
  const int32_t startRow = s.pos.row;
  int32_t* const fx = s.motion[kFrameFwdX];
  int32_t* const fy = s.motion[kFrameFwdY];
  int32_t* const bx = s.motion[kFrameBwdX];
  int32_t* const by = s.motion[kFrameBwdY];
  int16_t* const forwardResidual = &w.copy[0].block[0][0];
  int16_t* const backwardResidual = &w.copy[1].block[0][0];
  int16_t* const bidirResidual = &w.copy[2].block[0][0];
  int16_t* const plain = &w.copy[3].block[0][0];
  int16_t* const forwardPrediction = &w.forwardPrediction.block[0][0];
  int16_t* const backwardPrediction = &w.secondPrediction.block[0][0];
  int16_t* const average = &w.bidirAverage.block[0][0];
  const PredictKernels& k = ActivePredictKernels();
  int32_t backX[kSliceArrayEntries], backY[kSliceArrayEntries];

  // Pass 1: decisions and forward transforms.
  int32_t column = s.pos.column, row = s.pos.row;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t m = first + i;
    int32_t x = fx[m], y = fy[m], xb = bx[m], yb = by[m];
    KeepFrameVectorInside(&x, &y, column, row, s.mbColumns, s.mbRows, s.mb.forwardFCode);
    KeepFrameVectorInside(&xb, &yb, column, row, s.mbColumns, s.mbRows, s.mb.backwardFCode);
    int16_t* entry = &s.pictureBlocks[m].block[0][0];
    const int32_t lumaOffset = MacroblockLumaOffset(column, row);
    const int32_t chromaOffset = MacroblockChromaOffset(column, row);
    CopyMacroblockEntry(forwardResidual, entry);
    CopyMacroblockEntry(backwardResidual, entry);
    CopyMacroblockEntry(bidirResidual, entry);
    CopyMacroblockEntry(plain, entry);
    FormMacroblockPrediction(x, y, forwardPrediction, s.forwardReference, lumaOffset, chromaOffset,
                             s.pos.lumaStride, s.pos.chromaStride);
    FormMacroblockPrediction(xb, yb, backwardPrediction, s.backwardReference, lumaOffset, chromaOffset,
                             s.pos.lumaStride, s.pos.chromaStride);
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
      case 8: source = forwardResidual; reference = forwardPrediction; break;
      case 9: source = backwardResidual; reference = backwardPrediction; break;
      case 7:
        source = bidirResidual;
        reference = average;
        if (s.fieldDct) k.averageBidirBlocks(forwardPrediction, backwardPrediction, average);
        break;
      default: source = plain; reference = s.intraReference; break;
    }
    if (s.fieldDct) DecideFieldDct(reference, entry, RecordOf(m));
    fnForwardDct(source, entry, 6, s.fieldDct ? RecordOf(m) : nullptr);
    v.mode[i] = mode;
    v.x[i] = x;
    v.y[i] = y;
    backX[i] = xb;
    backY[i] = yb;
    if (++column == s.mbColumns) {
      column = 0;
      ++row;
    }
  }

  // Pass 2: the macroblock layer.
  MacroblockState& mb = s.mb;
  mb.frameMotionType = 2;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t m = first + i;
    for (auto& r : mb.vector)
      for (auto& d : r) d[0] = d[1] = 0;
    mb.vector[0][0][0] = v.x[i];
    mb.vector[0][0][1] = v.y[i];
    mb.vector[0][1][0] = backX[i];
    mb.vector[0][1][1] = backY[i];
    CodeSliceMacroblock(&s.pictureBlocks[m], &s.sliceRecon[i], v.mode[i],
                        s.fieldDct ? RecordOf(m)[1] : 0, i == count - 1);
  }
  EndSliceCoding(count, s.pos.row - startRow);
}

}  // namespace venc
