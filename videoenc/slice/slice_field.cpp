// Slice encoders of the field-prediction family.
//
// A P macroblock weighs the zero vector, frame prediction and field
// prediction; a B macroblock six candidates (interpolated, forward and
// backward, each by frame and by field prediction) and the backward zero
// vector. Every candidate costs its luma residual energy plus 100 per
// estimated bit of its vectors, measured against vector estimation
// predictors that follow the chosen vectors from macroblock to macroblock.
#include "slice/slice_field.h"

#include <cstring>
#include <utility>

#include "bitstream/quantise.h"
#include "motion/motion.h"
#include "slice/inter_common.h"
#include "slice/pixels.h"
#include "slice/predict.h"
#include "slice/slice.h"
#include "transform/dct.h"

namespace venc {

FieldSliceCoder g_fieldSlice;

namespace {

constexpr int32_t kMaxSlice = 50;

// Work entries of the decisions: the candidate residuals (the plain copy
// keeps the samples) and the predictions they were made with.
enum Copy { kPlain, kZero, kFrameF, kFrameB, kFrameI, kFieldF, kFieldB, kFieldI, kCopies };
enum Prediction {
  kPredZero,    // P: zero vector (and the final prediction of pass 3)
  kPredFrameF,  // P: frame motion-compensated; B: forward frame
  kPredFrameB,  // B: backward frame
  kPredFrameI,  // B: average of the two frame predictions
  kPredFieldF,
  kPredFieldB,
  kPredFieldI,
  kPredZeroB,   // B: backward zero vector
  kPredictions
};
MacroblockBlocks g_copy[kCopies];
MacroblockBlocks g_pred[kPredictions];

// The residual and prediction of each B candidate, in the order of
// BFieldChoice::winner (interpolated, forward, backward; frame, field).
struct BCandidate {
  Copy residual;
  Prediction prediction;
};
constexpr BCandidate kBCandidates[6] = {
    {kFrameI, kPredFrameI}, {kFieldI, kPredFieldI}, {kFrameF, kPredFrameF},
    {kFieldF, kPredFieldF}, {kFrameB, kPredFrameB}, {kFieldB, kPredFieldB},
};

// Per slice: the mode each macroblock left the layer with, and (P) the
// vectors it was coded with: x, y (frame) or top x, top y, bottom x,
// bottom y in half field lines, top select, bottom select (field).
int32_t g_modes[kMaxSlice];
int32_t g_saved[kMaxSlice][6];

int16_t* Words(MacroblockBlocks& b) { return &b.block[0][0]; }

int32_t Motion(int array, int32_t m) { return g_slice.motion[array][m]; }

// Plane addresses of a plane set: Cb and Cr follow the luma plane.
struct Planes {
  const uint8_t* y;
  const uint8_t* cb;
  const uint8_t* cr;
};
Planes PlanesOf(const PlaneSet* set) {
  const PlaneRecord& y = set->plane[0];
  const uint8_t* cb = y.data + y.size;
  return {y.data, cb, cb + set->plane[1].size};
}

// Where macroblock i of the slice lies in every plane.
struct Place {
  int32_t luma, chroma;
};
Place PlaceOf(int32_t i) {
  return {g_slice.pos.lumaOffset + 16 * i, g_slice.pos.chromaOffset + 8 * i};
}

// The six blocks of a frame prediction with vector (x, y).
void FramePrediction(const PlaneSet* ref, Place at, int32_t x, int32_t y, MacroblockBlocks& dst) {
  FormMacroblockPrediction(x, y, Words(dst), ref, at.luma, at.chroma, g_slice.pos.lumaStride,
                           g_slice.pos.chromaStride);
}

// One field of the macroblock (0 top: the even rows of every block, 1
// bottom: the odd rows) predicted with vector (x, v), v in half field lines,
// from the reference field sel (the reference's lines from the macroblock's
// first line, or from the line below it).
void OneFieldPrediction(const Planes& p, int32_t lumaOffset, int32_t chromaOffset, int32_t ls, int32_t cs,
                        int32_t field, int32_t x, int32_t v, int32_t sel, int16_t* dst) {
  const PredictKernels& k = ActivePredictKernels();
  const int32_t w = FieldVerticalArgument(v);
  const uint8_t* luma = p.y + lumaOffset + sel * ls;
  dst += 8 * field;
  FormFieldPrediction(x, w, dst, luma, ls, k);
  FormFieldPrediction(x, w, dst + 64, luma + 8, ls, k);
  FormFieldPrediction(x, w, dst + 128, luma + 8 * ls, ls, k);
  FormFieldPrediction(x, w, dst + 192, luma + 8 * ls + 8, ls, k);
  const int32_t cw = FieldVerticalArgument(v / 2);
  const int32_t chroma = chromaOffset + sel * cs;
  FormFieldPrediction(x / 2, cw, dst + 256, p.cb + chroma, cs, k);
  FormFieldPrediction(x / 2, cw, dst + 320, p.cr + chroma, cs, k);
}

// Field prediction of one direction for the macroblock at place at.
void FieldPrediction(const PlaneSet* ref, Place at, const int32_t v[6], MacroblockBlocks& dst) {
  FormFieldMacroblockPrediction(v, Words(dst), ref, at.luma, at.chroma, g_slice.pos.lumaStride,
                                g_slice.pos.chromaStride);
}

// The field vectors of one direction of macroblock m, in the order of
// FieldPrediction.
void FieldVectors(int32_t m, bool forward, int32_t v[6]) {
  if (forward) {
    v[0] = Motion(kFieldFwdTopX, m), v[1] = Motion(kFieldFwdTopY, m);
    v[2] = Motion(kFieldFwdBotX, m), v[3] = Motion(kFieldFwdBotY, m);
    v[4] = Motion(kFieldFwdTopSel, m), v[5] = Motion(kFieldFwdBotSel, m);
  } else {
    v[0] = Motion(kFieldBwdTopX, m), v[1] = Motion(kFieldBwdTopY, m);
    v[2] = Motion(kFieldBwdBotX, m), v[3] = Motion(kFieldBwdBotY, m);
    v[4] = Motion(kFieldBwdTopSel, m), v[5] = Motion(kFieldBwdBotSel, m);
  }
}

// The field vectors of one direction of macroblock m as the macroblock
// layer takes them: vertical components in half samples of the frame.
void LayerFieldVectors(MacroblockState& mb, int32_t m, bool forward) {
  int32_t v[6];
  FieldVectors(m, forward, v);
  const int d = forward ? 0 : 1;
  mb.vector[0][d][0] = v[0], mb.vector[0][d][1] = 2 * v[1];
  mb.vector[1][d][0] = v[2], mb.vector[1][d][1] = 2 * v[3];
  mb.fieldSelect[0][d] = v[4], mb.fieldSelect[1][d] = v[5];
}

// The macroblock layer's motion type and vectors for macroblock m, from its
// record and motion arrays: the forward direction, and the backward one as
// well in a B picture. True for field motion.
bool LayerVectors(MacroblockState& mb, int32_t m, bool bPicture) {
  const bool field = g_slice.fieldRecords[2 * m] == kMotionField;
  mb.frameMotionType = field ? kFieldMotion : kFrameMotion;
  for (int d = 0; d < (bPicture ? 2 : 1); ++d) {
    if (field) {
      LayerFieldVectors(mb, m, d == 0);
    } else {
      const int base = d == 0 ? kFrameFwdX : kFrameBwdX;
      mb.vector[0][d][0] = Motion(base, m), mb.vector[0][d][1] = Motion(base + 1, m);
    }
  }
  return field;
}

// Keeps a field vector (x in half samples, v in half field lines) inside
// the reference field and the range of its f_code: the 16 x 8 field block
// and the extra line or sample a half-sample step reads.
void KeepFieldVectorInside(int32_t* x, int32_t* v, int32_t m, int32_t fCode) {
  const int32_t column = m % g_slice.mbColumns, row = m / g_slice.mbColumns;
  int32_t lowY = -16 * row, highY = 16 * (g_slice.mbRows - 1 - row);
  int32_t unusedY = 0;
  KeepFrameVectorInside(x, &unusedY, column, row, g_slice.mbColumns, g_slice.mbRows, fCode);
  const int32_t range = 16 << (fCode - 1);
  if (lowY < -range) lowY = -range;
  if (highY > range - 1) highY = range - 1;
  *v = *v < lowY ? lowY : (*v > highY ? highY : *v);
}

// The vectors of macroblock m for its decision, from its motion array
// entries (in a second pass with stored vectors, the two-pass stage has
// loaded the picture's records into them). Every vector is kept inside its
// reference and its f_code's range and every select is one bit: the search
// delivers them so, and so does a record LoadStoredVectors accepts, but the
// arrays are checked here whoever filled them.
void TakeVectors(int32_t m, bool bPicture) {
  int32_t* const* a = g_slice.motion;
  const int32_t column = m % g_slice.mbColumns, row = m / g_slice.mbColumns;
  for (int d = 0; d < (bPicture ? 2 : 1); ++d) {
    const int32_t f = d == 0 ? g_slice.mb.forwardFCode : g_slice.mb.backwardFCode;
    const int base = d == 0 ? kFrameFwdX : kFrameBwdX;
    KeepFrameVectorInside(&a[base][m], &a[base + 1][m], column, row, g_slice.mbColumns, g_slice.mbRows, f);
    const int top = d == 0 ? kFieldFwdTopSel : kFieldBwdTopSel;
    for (int field : {top, top + 3}) {  // Sel, X, Y of the top and the bottom field
      a[field][m] &= 1;
      KeepFieldVectorInside(&a[field + 1][m], &a[field + 2][m], m, f);
    }
  }
}

// The field family walks the PictureBlockBuffer on its own index: the
// slice frame of the frame family runs on it while a field slice codes.
struct OwnIndex {
  OwnIndex() { std::swap(g_slice.pos.mbIndex, g_fieldSlice.mbIndex); }
  ~OwnIndex() {
    std::swap(g_slice.pos.mbIndex, g_fieldSlice.mbIndex);
    // The frame family codes every macroblock with frame motion.
    g_slice.mb.frameMotionType = kFrameMotion;
  }
};

// Record word 0, the DCT type against the reference, and the transform of
// the chosen source into the macroblock's PictureBlockBuffer entry.
void TransformChoice(int32_t m, int32_t motionType, const int16_t* source, const int16_t* reference) {
  SliceCoder& s = g_slice;
  int32_t* record = s.fieldRecords + 2 * m;
  record[0] = motionType;
  int16_t* entry = Words(s.pictureBlocks[m]);
  DecideFieldDct(reference, entry, record);
  fnForwardDct(source, entry, 6, record);
}

// A work copy of the macroblock's samples.
void CopySamples(int32_t m, int copy) {
  CopyDwords(&g_copy[copy], &g_slice.pictureBlocks[m], sizeof(MacroblockBlocks));
}

}  // namespace

// --- decision rules ----------------------------------------------------------

int32_t VectorBits(int32_t d, int32_t fCode) {
  const int32_t s = 1 << (fCode - 1);
  const int32_t m = (d < 0 ? -d : d) / s;
  if (m == 0) return 1;
  if (m <= 3) return m + 2;
  if (m <= 7) return 8;
  if (m <= 10) return 10;
  return 11;
}

int32_t FieldVerticalArgument(int32_t v) {
  const int32_t w = 4 * (v / 2);
  if (v % 2 == 0) return w;
  return v > 0 ? w + 1 : w - 1;
}

void FormFieldMacroblockPrediction(const int32_t v[6], int16_t* dst, const PlaneSet* ref,
                                   int32_t lumaOffset, int32_t chromaOffset, int32_t lumaStride,
                                   int32_t chromaStride) {
  const Planes p = PlanesOf(ref);
  OneFieldPrediction(p, lumaOffset, chromaOffset, lumaStride, chromaStride, 0, v[0], v[1], v[4], dst);
  OneFieldPrediction(p, lumaOffset, chromaOffset, lumaStride, chromaStride, 1, v[2], v[3], v[5], dst);
}

namespace {

// The vector bits of one direction's field vectors against its predictors.
int32_t FieldBits(const int32_t top[2], const int32_t bottom[2], const int32_t p[4], int32_t f) {
  return VectorBits(top[0] - p[0], f) + VectorBits((top[1] >> 1) - (p[1] >> 1), f) +
         VectorBits(bottom[0] - p[2], f) + VectorBits((bottom[1] >> 1) - (p[3] >> 1), f);
}

int32_t FrameBits(const int32_t v[2], const int32_t p[4], int32_t f) {
  return VectorBits(v[0] - p[0], f) + VectorBits(v[1] - p[1], f);
}

void SetPredictor(int32_t p[4], int32_t a, int32_t b, int32_t c, int32_t d) {
  p[0] = a, p[1] = b, p[2] = c, p[3] = d;
}
void FramePredictor(int32_t p[4], const int32_t v[2]) { SetPredictor(p, v[0], v[1], 0, 0); }
void FieldPredictor(int32_t p[4], const int32_t top[2], const int32_t bottom[2]) {
  SetPredictor(p, top[0], top[1], bottom[0], bottom[1]);
}

}  // namespace

PFieldChoice ChoosePFieldMode(const PFieldCandidates& c, int32_t p[4]) {
  const int32_t f = c.fCode;
  const int32_t fieldCost = c.fieldEnergy + 100 * (FieldBits(c.top, c.bottom, p, f) + 2);
  const int32_t frameCost = c.frameEnergy + 100 * (FrameBits(c.frame, p, f) + 1);
  PFieldChoice r;
  if (fieldCost < frameCost) {
    r.motionType = kMotionField;
    r.best = fieldCost;
    FieldPredictor(p, c.top, c.bottom);
  } else {
    r.motionType = kMotionFrame;
    r.best = frameCost;
    FramePredictor(p, c.frame);
  }
  if (c.intraEnergy - 500 < r.best && r.best >= kPredictionEnergyFloor) {
    r.mode = MacroblockTypeP::kIntraQuant;
    r.motionType = kMotionIntra;
    SetPredictor(p, 0, 0, 0, 0);
  } else if (4 * c.zeroEnergy > 5 * r.best && c.zeroEnergy >= kPredictionEnergyFloor) {
    r.mode = MacroblockTypeP::kMotionCodedQuant;
  } else {
    r.mode = MacroblockTypeP::kNoMotionCodedQuant;
    r.motionType = kMotionFrame;
    SetPredictor(p, 0, 0, 0, 0);
  }
  return r;
}

BFieldChoice ChooseBFieldMode(const BFieldCandidates& c, int32_t fp[4], int32_t bp[4]) {
  const int32_t bFr = FrameBits(c.forwardFrame, fp, c.forwardFCode);
  const int32_t bBr = FrameBits(c.backwardFrame, bp, c.backwardFCode);
  const int32_t bFf = FieldBits(c.forwardTop, c.forwardBottom, fp, c.forwardFCode);
  const int32_t bBf = FieldBits(c.backwardTop, c.backwardBottom, bp, c.backwardFCode);
  const int32_t cost[6] = {
      c.energy[kInterpolatedFrame] + 100 * (bFr + bBr + 2),
      c.energy[kInterpolatedField] + 100 * (bFf + bBf + 2),
      c.energy[kForwardFrame] + 100 * (bFr + 4),
      c.energy[kForwardField] + 100 * (bFf + 5),
      c.energy[kBackwardFrame] + 100 * (bBr + 3),
      c.energy[kBackwardField] + 100 * (bBf + 4),
  };
  // The first candidate below every later one: the smallest cost, the later
  // candidate on a tie.
  int32_t w = 0;
  for (int32_t k = 1; k < 6; ++k)
    if (cost[k] <= cost[w]) w = k;

  BFieldChoice r;
  r.winner = w;
  r.zeroBackward = false;
  r.best = cost[w];
  r.motionType = (w == kInterpolatedField || w == kForwardField || w == kBackwardField) ? kMotionField
                                                                                         : kMotionFrame;
  r.mode = w <= kInterpolatedField ? MacroblockTypeB::kInterpolatedCodedQuant
                                   : (w <= kForwardField ? MacroblockTypeB::kForwardCodedQuant
                                                         : MacroblockTypeB::kBackwardCodedQuant);
  SetPredictor(fp, 0, 0, 0, 0);
  SetPredictor(bp, 0, 0, 0, 0);
  switch (w) {
    case kInterpolatedFrame:
      FramePredictor(fp, c.forwardFrame);
      FramePredictor(bp, c.backwardFrame);
      break;
    case kInterpolatedField:
      FieldPredictor(fp, c.forwardTop, c.forwardBottom);
      FieldPredictor(bp, c.backwardTop, c.backwardBottom);
      break;
    case kForwardFrame: FramePredictor(fp, c.forwardFrame); break;
    case kForwardField: FieldPredictor(fp, c.forwardTop, c.forwardBottom); break;
    case kBackwardFrame: FramePredictor(bp, c.backwardFrame); break;
    default: FieldPredictor(bp, c.backwardTop, c.backwardBottom); break;
  }
  if (w == kBackwardFrame && r.best > c.zeroBackwardEnergy) {
    r.zeroBackward = true;
    SetPredictor(bp, 0, 0, 0, 0);
    r.best = c.zeroBackwardEnergy;
  }
  if (c.intraEnergy - 500 < r.best && r.best + 8 >= kPredictionEnergyFloor) {
    r.mode = MacroblockTypeB::kIntraQuant;
    SetPredictor(fp, 0, 0, 0, 0);
    SetPredictor(bp, 0, 0, 0, 0);
  }
  return r;
}

// --- the slice encoders --------------------------------------------------------

void LoadPictureBlocksField(int32_t mbColumns) {
  std::swap(g_slice.pos.mbIndex, g_fieldSlice.mbIndex);
  LoadPictureBlocksFrame(mbColumns);
  std::swap(g_slice.pos.mbIndex, g_fieldSlice.mbIndex);
}

void EncodeSliceIField(int32_t count) {
  std::swap(g_slice.pos.mbIndex, g_fieldSlice.mbIndex);
  EncodeSliceI(count);
  std::swap(g_slice.pos.mbIndex, g_fieldSlice.mbIndex);
}

namespace {

// What both field-family slices share: the modes of the decisions (then
// the rows the layer coded), the DCT type of every macroblock's record.
class FieldSlice : public InterSliceCoder {
 public:
  int32_t Mode(const SliceMacroblock& at) const override { return g_modes[at.i]; }
  int32_t DctType(const SliceMacroblock& at) const override { return g_slice.fieldRecords[2 * at.m + 1]; }
  const int32_t* DctRecords(int32_t first) const override { return g_slice.fieldRecords + 2 * first; }
};

// A P slice: the zero vector, frame and field prediction.
class FieldSliceP : public FieldSlice {
 public:
  void Decide(const SliceMacroblock& at) override {
    SliceCoder& s = g_slice;
    const PredictKernels& k = ActivePredictKernels();
    const PlaneSet* ref = s.forwardReference;
    int32_t* predictor = g_fieldSlice.forwardPredictor;
    const int32_t m = at.m;
    const Place place = PlaceOf(at.i);
    TakeVectors(m, false);
    PFieldCandidates c;
    c.frame[0] = Motion(kFrameFwdX, m), c.frame[1] = Motion(kFrameFwdY, m);
    int32_t field[6];
    FieldVectors(m, true, field);
    c.top[0] = field[0], c.top[1] = field[1], c.bottom[0] = field[2], c.bottom[1] = field[3];
    c.fCode = s.mb.forwardFCode;

    for (int copy : {kPlain, kZero, kFrameF, kFieldF}) CopySamples(m, copy);
    FramePrediction(ref, place, 0, 0, g_pred[kPredZero]);
    k.subtractPrediction(Words(g_copy[kZero]), Words(g_pred[kPredZero]));
    FramePrediction(ref, place, c.frame[0], c.frame[1], g_pred[kPredFrameF]);
    k.subtractPrediction(Words(g_copy[kFrameF]), Words(g_pred[kPredFrameF]));
    FieldPrediction(ref, place, field, g_pred[kPredFieldF]);
    k.subtractPrediction(Words(g_copy[kFieldF]), Words(g_pred[kPredFieldF]));

    c.zeroEnergy = LumaEnergy(Words(g_copy[kZero]));
    c.frameEnergy = LumaEnergy(Words(g_copy[kFrameF]));
    c.fieldEnergy = LumaEnergy(Words(g_copy[kFieldF]));
    c.intraEnergy = IntraEnergy(Words(g_copy[kPlain]));

    if (at.i == 0) std::memset(predictor, 0, sizeof g_fieldSlice.forwardPredictor);
    const PFieldChoice choice = ChoosePFieldMode(c, predictor);
    const int16_t* source;
    const int16_t* reference;
    if (choice.mode == MacroblockTypeP::kIntraQuant) {
      source = Words(g_copy[kPlain]);
      reference = s.intraReference;
    } else if (choice.mode == MacroblockTypeP::kMotionCodedQuant && choice.motionType == kMotionField) {
      source = Words(g_copy[kFieldF]);
      reference = Words(g_pred[kPredFieldF]);
    } else if (choice.mode == MacroblockTypeP::kMotionCodedQuant) {
      source = Words(g_copy[kFrameF]);
      reference = Words(g_pred[kPredFrameF]);
    } else {
      source = Words(g_copy[kZero]);
      reference = Words(g_pred[kPredZero]);
    }
    TransformChoice(m, choice.motionType, source, reference);
    g_modes[at.i] = choice.mode;
  }

  void SetLayerVectors(const SliceMacroblock& at) override { field_ = LayerVectors(g_slice.mb, at.m, false); }

  // The row and the vectors the layer coded, for the reconstruction.
  void Coded(const SliceMacroblock& at) override {
    const MacroblockState& mb = g_slice.mb;
    g_modes[at.i] = mb.typeIndex;
    int32_t* saved = g_saved[at.i];
    if (field_) {
      saved[0] = mb.vector[0][0][0], saved[1] = mb.vector[0][0][1] >> 1;
      saved[2] = mb.vector[1][0][0], saved[3] = mb.vector[1][0][1] >> 1;
      saved[4] = mb.fieldSelect[0][0], saved[5] = mb.fieldSelect[1][0];
    } else {
      saved[0] = mb.vector[0][0][0], saved[1] = mb.vector[0][0][1];
    }
  }

  const int16_t* Prediction(const SliceMacroblock& at) override {
    if (TypeFlags(kPictureP, g_modes[at.i]).intra) return nullptr;
    const PlaneSet* ref = g_slice.forwardReference;
    const Place place = PlaceOf(at.i);
    if (g_slice.fieldRecords[2 * at.m] == kMotionField)
      FieldPrediction(ref, place, g_saved[at.i], g_pred[kPredZero]);
    else
      FramePrediction(ref, place, g_saved[at.i][0], g_saved[at.i][1], g_pred[kPredZero]);
    return Words(g_pred[kPredZero]);
  }

 private:
  bool field_ = false;  // the macroblock being coded has field motion
};

// A B slice: six candidates (interpolated, forward and backward, each by
// frame and by field prediction) and the backward zero vector.
class FieldSliceB : public FieldSlice {
 public:
  void Decide(const SliceMacroblock& at) override {
    SliceCoder& s = g_slice;
    FieldSliceCoder& fs = g_fieldSlice;
    const PredictKernels& k = ActivePredictKernels();
    const PlaneSet* fref = s.forwardReference;
    const PlaneSet* bref = s.backwardReference;
    const int32_t m = at.m;
    const Place place = PlaceOf(at.i);
    TakeVectors(m, true);
    BFieldCandidates c;
    c.forwardFrame[0] = Motion(kFrameFwdX, m), c.forwardFrame[1] = Motion(kFrameFwdY, m);
    c.backwardFrame[0] = Motion(kFrameBwdX, m), c.backwardFrame[1] = Motion(kFrameBwdY, m);
    int32_t fwd[6], bwd[6];
    FieldVectors(m, true, fwd);
    FieldVectors(m, false, bwd);
    c.forwardTop[0] = fwd[0], c.forwardTop[1] = fwd[1], c.forwardBottom[0] = fwd[2], c.forwardBottom[1] = fwd[3];
    c.backwardTop[0] = bwd[0], c.backwardTop[1] = bwd[1], c.backwardBottom[0] = bwd[2], c.backwardBottom[1] = bwd[3];
    c.forwardFCode = s.mb.forwardFCode;
    c.backwardFCode = s.mb.backwardFCode;

    for (int copy = 0; copy < kCopies; ++copy) CopySamples(m, copy);
    FramePrediction(fref, place, c.forwardFrame[0], c.forwardFrame[1], g_pred[kPredFrameF]);
    FramePrediction(bref, place, c.backwardFrame[0], c.backwardFrame[1], g_pred[kPredFrameB]);
    FramePrediction(bref, place, 0, 0, g_pred[kPredZeroB]);
    k.subtractPrediction(Words(g_copy[kZero]), Words(g_pred[kPredZeroB]));
    k.subtractBidirPrediction(Words(g_copy[kFrameF]), Words(g_copy[kFrameB]), Words(g_copy[kFrameI]),
                              Words(g_pred[kPredFrameF]), Words(g_pred[kPredFrameB]));
    FieldPrediction(fref, place, fwd, g_pred[kPredFieldF]);
    FieldPrediction(bref, place, bwd, g_pred[kPredFieldB]);
    k.subtractBidirPrediction(Words(g_copy[kFieldF]), Words(g_copy[kFieldB]), Words(g_copy[kFieldI]),
                              Words(g_pred[kPredFieldF]), Words(g_pred[kPredFieldB]));

    c.energy[kInterpolatedFrame] = LumaEnergy(Words(g_copy[kFrameI]));
    c.energy[kInterpolatedField] = LumaEnergy(Words(g_copy[kFieldI]));
    c.energy[kForwardFrame] = LumaEnergy(Words(g_copy[kFrameF]));
    c.energy[kForwardField] = LumaEnergy(Words(g_copy[kFieldF]));
    c.energy[kBackwardFrame] = LumaEnergy(Words(g_copy[kFrameB]));
    c.energy[kBackwardField] = LumaEnergy(Words(g_copy[kFieldB]));
    c.zeroBackwardEnergy = LumaEnergy(Words(g_copy[kZero]));
    c.intraEnergy = IntraEnergy(Words(g_copy[kPlain]));

    if (at.i == 0) std::memset(fs.forwardPredictor, 0, sizeof fs.forwardPredictor);
    const BFieldChoice choice = ChooseBFieldMode(c, fs.forwardPredictor, fs.backwardPredictor);
    if (choice.zeroBackward) {
      s.motion[kFrameBwdX][m] = 0;
      s.motion[kFrameBwdY][m] = 0;
    }
    const int16_t* source;
    const int16_t* reference;
    if (choice.mode == MacroblockTypeB::kIntraQuant) {
      source = Words(g_copy[kPlain]);
      reference = s.intraReference;
    } else if (choice.zeroBackward) {
      source = Words(g_copy[kZero]);
      reference = Words(g_pred[kPredZeroB]);
    } else {
      // An interpolated winner's prediction is the average of its two.
      const int32_t w = choice.winner;
      if (w == kInterpolatedFrame)
        k.averageBidirBlocks(Words(g_pred[kPredFrameF]), Words(g_pred[kPredFrameB]), Words(g_pred[kPredFrameI]));
      else if (w == kInterpolatedField)
        k.averageBidirBlocks(Words(g_pred[kPredFieldF]), Words(g_pred[kPredFieldB]), Words(g_pred[kPredFieldI]));
      source = Words(g_copy[kBCandidates[w].residual]);
      reference = Words(g_pred[kBCandidates[w].prediction]);
    }
    TransformChoice(m, choice.motionType, source, reference);
    g_modes[at.i] = choice.mode;
  }

  void SetLayerVectors(const SliceMacroblock& at) override { LayerVectors(g_slice.mb, at.m, true); }
};

}  // namespace

void EncodeSlicePField(int32_t count) {
  if (count > kMaxSlice) count = kMaxSlice;
  OwnIndex own;
  FieldSliceP slice;
  CodeInterSlice(slice, kPictureP, 3, count);
}

void EncodeSliceBField(int32_t count) {
  if (count > kMaxSlice) count = kMaxSlice;
  OwnIndex own;
  FieldSliceB slice;
  CodeInterSlice(slice, kPictureB, 4, count);
}

}  // namespace venc
