// The field-prediction family's rules on their own: the vector-bit
// estimate, the vertical argument of a field prediction, and the choices of
// P and B macroblocks between frame, field, zero-vector and intra coding.
#include <gtest/gtest.h>

#include <vector>

#include "motion/motion.h"
#include "slice/predict.h"
#include "slice/slice_field.h"
#include "slice_fixture.h"

namespace venc {
namespace {

using P = MacroblockTypeP;
using B = MacroblockTypeB;

TEST(VectorBits, GrowsWithTheDifferenceInStepsOfTheFCode) {
  const struct {
    int32_t d, fCode, bits;
  } cases[] = {
      {0, 1, 1},   {1, 1, 3},   {-1, 1, 3},  {3, 1, 5},   {-3, 1, 5},  {4, 1, 8},   {7, 1, 8},
      {8, 1, 10},  {10, 1, 10}, {11, 1, 11}, {-200, 1, 11},
      // f_code 3: steps of 4, the magnitude divided before it is graded.
      {3, 3, 1},   {-3, 3, 1},  {4, 3, 3},   {15, 3, 5},  {16, 3, 8},  {43, 3, 10}, {44, 3, 11},
      {-44, 3, 11},
  };
  for (const auto& c : cases) EXPECT_EQ(VectorBits(c.d, c.fCode), c.bits) << c.d << " f_code " << c.fCode;
}

TEST(FieldVerticalArgument, FourTimesHalfTheVectorAndTheHalfLineAsSign) {
  const struct {
    int32_t v, w;
  } cases[] = {{0, 0}, {1, 1}, {2, 4}, {3, 5}, {6, 12}, {-1, -1}, {-2, -4}, {-3, -5}, {-7, -13}};
  for (const auto& c : cases) EXPECT_EQ(FieldVerticalArgument(c.v), c.w) << c.v;
}

// With FormFieldPrediction the argument starts the prediction floor(v / 2)
// lines of the same field away and averages with the field's next line for
// an odd v: checked for both fields against a reference whose every frame
// line has its own level.
TEST(FieldVerticalArgument, PredictsFromTheLinesOfTheChosenField) {
  constexpr int kStride = 16, kLines = 40, kBase = 16;  // block's first line in the frame
  std::vector<uint8_t> ref(kStride * kLines);
  for (int y = 0; y < kLines; ++y)
    for (int x = 0; x < kStride; ++x) ref[y * kStride + x] = uint8_t(3 * y + x);
  for (int field = 0; field < 2; ++field)
    for (int v = -5; v <= 5; ++v) {
      int16_t block[64] = {};
      FormFieldPrediction(0, FieldVerticalArgument(v), block + 8 * field,
                          ref.data() + (kBase + field) * kStride, kStride);
      const int start = v >= 0 ? v / 2 : -((1 - v) / 2);  // floor(v / 2)
      for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 8; ++x) {
          const int line = kBase + field + 2 * (r + start);
          const int p = ref[line * kStride + x], q = ref[(line + 2) * kStride + x];
          const int expected = v % 2 ? (p + q + 1) >> 1 : p;
          EXPECT_EQ(block[(2 * r + field) * 8 + x], expected) << "field " << field << " v " << v;
          EXPECT_EQ(block[(2 * r + 1 - field) * 8 + x], 0) << "the other field's rows stay";
        }
    }
}

// --- P macroblocks --------------------------------------------------------------

PFieldCandidates PCase(int32_t e0, int32_t ef, int32_t el, int32_t vi) {
  PFieldCandidates c{};
  c.zeroEnergy = e0, c.frameEnergy = ef, c.fieldEnergy = el, c.intraEnergy = vi;
  c.fCode = 1;
  return c;
}

// Zero vectors against zero predictors: the frame cost is EF + 300, the
// field cost EL + 600.
TEST(ChoosePFieldMode, CostsAndRules) {
  const struct {
    const char* name;
    int32_t e0, ef, el, vi;
    int32_t mode, motionType, best;
  } cases[] = {
      {"equal costs take frame prediction", 10000, 1300, 1000, 0, P::kMotionCodedQuant, kMotionFrame, 1600},
      {"field one below frame", 10000, 1301, 1000, 0, P::kMotionCodedQuant, kMotionField, 1600},
      {"best 2303 is never intra", 10000, 2003, 90000, 0, P::kMotionCodedQuant, kMotionFrame, 2303},
      {"best 2304 above Vi - 500 is intra", 10000, 2004, 90000, 2803, P::kIntraQuant, kMotionIntra, 2304},
      {"best at Vi - 500 stays inter", 10000, 2004, 90000, 2804, P::kMotionCodedQuant, kMotionFrame, 2304},
      {"4 E0 = 5 best takes the zero vector", 2500, 1700, 90000, 0, P::kNoMotionCodedQuant, kMotionFrame, 2000},
      {"4 E0 above 5 best takes the vector", 2501, 1700, 90000, 0, P::kMotionCodedQuant, kMotionFrame, 2000},
      {"E0 below 2304 takes the zero vector", 2303, 0, 90000, 0, P::kNoMotionCodedQuant, kMotionFrame, 300},
  };
  for (const auto& t : cases) {
    int32_t predictor[4] = {};
    const PFieldChoice r = ChoosePFieldMode(PCase(t.e0, t.ef, t.el, t.vi), predictor);
    EXPECT_EQ(r.mode, t.mode) << t.name;
    EXPECT_EQ(r.motionType, t.motionType) << t.name;
    EXPECT_EQ(r.best, t.best) << t.name;
  }
}

TEST(ChoosePFieldMode, PredictorsFollowTheChosenVectors) {
  PFieldCandidates c = PCase(100000, 5000, 5000, 1000000);
  c.frame[0] = 6, c.frame[1] = -4;
  c.top[0] = 7, c.top[1] = 3, c.bottom[0] = -5, c.bottom[1] = 9;
  // Against zero predictors field costs 100 x (5 + 4 + 7 + 8 + 2) more,
  // frame 100 x (8 + 8 + 1): frame prediction.
  int32_t p[4] = {};
  PFieldChoice r = ChoosePFieldMode(c, p);
  EXPECT_EQ(r.motionType, kMotionFrame);
  EXPECT_EQ(r.best, 5000 + 1700);
  EXPECT_EQ((std::vector<int32_t>(p, p + 4)), (std::vector<int32_t>{6, -4, 0, 0}));
  // Against predictors at the field vectors, field prediction; the
  // predictors then hold the field vectors.
  int32_t q[4] = {7, 3, -5, 9};
  r = ChoosePFieldMode(c, q);
  EXPECT_EQ(r.motionType, kMotionField);
  EXPECT_EQ(r.best, 5000 + 600);
  EXPECT_EQ((std::vector<int32_t>(q, q + 4)), (std::vector<int32_t>{7, 3, -5, 9}));
  // Intra and the zero vector clear them.
  for (const PFieldCandidates& other : {PCase(0, 5000, 5000, 0), PCase(0, 5000, 5000, 1000000)}) {
    int32_t z[4] = {7, 3, -5, 9};
    const PFieldChoice cleared = ChoosePFieldMode(other, z);
    EXPECT_NE(cleared.mode, P::kMotionCodedQuant);
    EXPECT_EQ((std::vector<int32_t>(z, z + 4)), (std::vector<int32_t>{0, 0, 0, 0})) << cleared.mode;
  }
}

// --- B macroblocks --------------------------------------------------------------

constexpr int32_t kHuge = 1 << 24;

BFieldCandidates BCase() {
  BFieldCandidates c{};
  for (int32_t& e : c.energy) e = kHuge;
  c.zeroBackwardEnergy = kHuge;
  c.intraEnergy = kHuge;
  c.forwardFCode = c.backwardFCode = 1;
  return c;
}

// With zero vectors and predictors each candidate's cost is its energy plus
// 100 x: interpolated frame 6, interpolated field 12, forward frame 6,
// forward field 9, backward frame 5, backward field 8.
TEST(ChooseBFieldMode, SmallestCostWinsAndATieGoesToTheLaterCandidate) {
  const struct {
    const char* name;
    int32_t energy[6];
    int32_t winner, mode, motionType;
  } cases[] = {
      {"interpolated frame = backward field: backward field",
       {1200, kHuge, kHuge, kHuge, kHuge, 1000}, kBackwardField, B::kBackwardCodedQuant, kMotionField},
      {"interpolated frame one below backward field",
       {1199, kHuge, kHuge, kHuge, kHuge, 1000}, kInterpolatedFrame, B::kInterpolatedCodedQuant, kMotionFrame},
      {"forward frame = forward field: forward field",
       {kHuge, kHuge, 1300, 1000, kHuge, kHuge}, kForwardField, B::kForwardCodedQuant, kMotionField},
      {"interpolated field alone", {kHuge, 0, kHuge, kHuge, kHuge, kHuge}, kInterpolatedField, B::kInterpolatedCodedQuant, kMotionField},
      {"backward frame alone", {kHuge, kHuge, kHuge, kHuge, 0, kHuge}, kBackwardFrame, B::kBackwardCodedQuant, kMotionFrame},
  };
  for (const auto& t : cases) {
    BFieldCandidates c = BCase();
    for (int k = 0; k < 6; ++k) c.energy[k] = t.energy[k];
    int32_t fp[4] = {}, bp[4] = {};
    const BFieldChoice r = ChooseBFieldMode(c, fp, bp);
    EXPECT_EQ(r.winner, t.winner) << t.name;
    EXPECT_EQ(r.mode, t.mode) << t.name;
    EXPECT_EQ(r.motionType, t.motionType) << t.name;
    EXPECT_FALSE(r.zeroBackward) << t.name;
  }
}

// Forward frame alone at zero vectors costs EFr + 600.
TEST(ChooseBFieldMode, IntraFromABestCostOf2296) {
  const struct {
    int32_t best, vi, mode;
  } cases[] = {{2296, 2700, B::kIntraQuant}, {2295, 2700, B::kForwardCodedQuant},
               {2296, 2796, B::kForwardCodedQuant}, {2296, 2795, B::kIntraQuant}};
  for (const auto& t : cases) {
    BFieldCandidates c = BCase();
    c.energy[kForwardFrame] = t.best - 600;
    c.intraEnergy = t.vi;
    c.forwardFrame[0] = 0;
    int32_t fp[4] = {9, 9, 9, 9}, bp[4] = {9, 9, 9, 9};
    // The predictors are those the costs were measured against.
    fp[0] = fp[1] = 0;
    const BFieldChoice r = ChooseBFieldMode(c, fp, bp);
    EXPECT_EQ(r.best, t.best);
    EXPECT_EQ(r.mode, t.mode) << "best " << t.best << " Vi " << t.vi;
    EXPECT_EQ(r.motionType, kMotionFrame) << "an intra macroblock keeps the inter winner's motion type";
    if (t.mode == B::kIntraQuant) {
      EXPECT_EQ((std::vector<int32_t>(fp, fp + 4)), (std::vector<int32_t>{0, 0, 0, 0}));
      EXPECT_EQ((std::vector<int32_t>(bp, bp + 4)), (std::vector<int32_t>{0, 0, 0, 0}));
    }
  }
}

// Backward vector (4, 2) against zero predictors: 100 x (8 + 4 + 3) bits.
TEST(ChooseBFieldMode, ABackwardFrameWinnerAboveTheZeroVectorEnergyBecomesTheZeroVector) {
  for (int32_t e0b : {5000 + 1500, 5000 + 1499}) {
    BFieldCandidates c = BCase();
    c.energy[kBackwardFrame] = 5000;
    c.backwardFrame[0] = 4, c.backwardFrame[1] = 2;
    c.zeroBackwardEnergy = e0b;
    int32_t fp[4] = {}, bp[4] = {};
    const BFieldChoice r = ChooseBFieldMode(c, fp, bp);
    EXPECT_EQ(r.winner, kBackwardFrame);
    EXPECT_EQ(r.mode, B::kBackwardCodedQuant);
    const bool keeps = e0b == 6500;
    EXPECT_EQ(r.zeroBackward, !keeps) << e0b;
    EXPECT_EQ(r.best, keeps ? 6500 : 6499);
    EXPECT_EQ((std::vector<int32_t>(bp, bp + 4)),
              keeps ? (std::vector<int32_t>{4, 2, 0, 0}) : (std::vector<int32_t>{0, 0, 0, 0}));
  }
}

// The predictors each winner leaves, from distinct vectors.
TEST(ChooseBFieldMode, PredictorsAfterEachWinner) {
  BFieldCandidates base = BCase();
  base.forwardFrame[0] = 1, base.forwardFrame[1] = 2;
  base.backwardFrame[0] = 3, base.backwardFrame[1] = 4;
  base.forwardTop[0] = 5, base.forwardTop[1] = 6, base.forwardBottom[0] = 7, base.forwardBottom[1] = 8;
  base.backwardTop[0] = 9, base.backwardTop[1] = 10, base.backwardBottom[0] = 11, base.backwardBottom[1] = 12;
  using V = std::vector<int32_t>;
  const struct {
    int32_t winner;
    V forward, backward;
  } cases[] = {
      {kInterpolatedFrame, {1, 2, 0, 0}, {3, 4, 0, 0}},
      {kInterpolatedField, {5, 6, 7, 8}, {9, 10, 11, 12}},
      {kForwardFrame, {1, 2, 0, 0}, {0, 0, 0, 0}},
      {kForwardField, {5, 6, 7, 8}, {0, 0, 0, 0}},
      {kBackwardFrame, {0, 0, 0, 0}, {3, 4, 0, 0}},
      {kBackwardField, {0, 0, 0, 0}, {9, 10, 11, 12}},
  };
  for (const auto& t : cases) {
    BFieldCandidates c = base;
    c.energy[t.winner] = 0;
    int32_t fp[4] = {-1, -1, -1, -1}, bp[4] = {-1, -1, -1, -1};
    const BFieldChoice r = ChooseBFieldMode(c, fp, bp);
    ASSERT_EQ(r.winner, t.winner);
    EXPECT_EQ(V(fp, fp + 4), t.forward) << t.winner;
    EXPECT_EQ(V(bp, bp + 4), t.backward) << t.winner;
  }
}

// --- a P slice ------------------------------------------------------------------

// Three macroblocks by three rows whose lines are all alike (a vertical
// displacement costs nothing) and whose columns follow a pattern that the
// reference holds 8 samples further right: the vector (16, y) predicts
// exactly, the zero vector badly.
struct StripedPicture : SliceTables {
  static constexpr int kCols = 3, kRows = 3, kW = 16 * kCols, kH = 16 * kRows;
  std::vector<uint8_t> input, reference, recon, flat, backward;
  PlaneSet inputSet{}, referenceSet{}, reconSet{}, flatSet{}, backwardSet{};
  std::vector<MacroblockBlocks> blocks = std::vector<MacroblockBlocks>(kCols * kRows);
  std::vector<MacroblockBlocks> sliceRecon = std::vector<MacroblockBlocks>(kCols);
  std::vector<int32_t> records = std::vector<int32_t>(2 * kCols * kRows, -1);
  std::vector<std::vector<int32_t>> arrays = std::vector<std::vector<int32_t>>(16, std::vector<int32_t>(kCols * kRows + 1));
  int32_t* motion[16];

  static int Pattern(int x) { return (x * 37 + (x * x) % 11 * 13) & 255; }

  // shift < 0: a flat grey picture.
  static void Planes(PlaneSet& set, std::vector<uint8_t>& mem, int shift) {
    MakePlanes(set, mem, kW, kH, 128);
    for (int y = 0; y < kH && shift >= 0; ++y)
      for (int x = 0; x < kW; ++x) mem[y * kW + x] = uint8_t(Pattern(x - shift));
  }

  StripedPicture() {
    Planes(inputSet, input, 0);
    Planes(referenceSet, reference, 8);
    Planes(reconSet, recon, 0);
    Planes(flatSet, flat, -1);
    Planes(backwardSet, backward, 0);
    for (int a = 0; a < 16; ++a) motion[a] = arrays[a].data();

    SliceCoder& s = ResetSliceCoder(kCols, kRows, &inputSet, &reconSet, blocks.data(), sliceRecon.data(),
                                    records.data(), [](int32_t, int32_t) { return 8; });
    s.fieldDct = true;
    s.forwardReference = &referenceSet;
    s.motion = motion;
    s.mb.progressive = false;
    s.mb.pictureCodingType = 2;
    s.mb.forwardFCode = 3;  // vectors of -64 .. 63 half samples
    s.mb.backwardFCode = 15;
    g_fieldSlice = FieldSliceCoder{};
    ResetSlicePosition(kCols);
    LoadPictureBlocksField(kCols);
  }
};

// The vectors of the first macroblock: frame (16, 40), field (16, 0) for
// both fields from their own parity; f_code 3. Against zero predictors the
// frame costs 100 x (8 + 10 + 1) and the field 100 x (8 + 1 + 8 + 1 + 2):
// frame prediction. Against predictors left at (16, 0, 16, 0) by the slice
// before, field prediction would cost 600 and frame 1200.
TEST(EncodeSlicePField, TheFirstMacroblockOfEachSliceEstimatesAgainstZeroPredictors) {
  StripedPicture p;
  for (int m = 0; m < StripedPicture::kCols; ++m) {
    p.arrays[kFrameFwdX][m] = 16, p.arrays[kFrameFwdY][m] = 40;
    p.arrays[kFieldFwdTopX][m] = 16, p.arrays[kFieldFwdBotX][m] = 16;
    p.arrays[kFieldFwdBotSel][m] = 1;
  }
  for (int32_t& v : g_fieldSlice.forwardPredictor) v = 16;
  g_fieldSlice.forwardPredictor[1] = g_fieldSlice.forwardPredictor[3] = 0;
  EncodeSlicePField(StripedPicture::kCols);
  EXPECT_EQ(p.records[0], kMotionFrame);
  // The second macroblock measures against the first one's frame vector
  // (16, 40): frame costs 300, field 100 x (1 + 8 + 8 + 1 + 2).
  EXPECT_EQ(p.records[2], kMotionFrame);
  EXPECT_EQ(g_fieldSlice.mbIndex, StripedPicture::kCols);
  EXPECT_EQ(g_slice.pos.mbIndex, 0) << "the frame family's index is its own";
  // The two macroblocks predicted exactly are rebuilt as the input.
  for (int x = 0; x < 32; ++x) EXPECT_EQ(p.recon[5 * StripedPicture::kW + x], p.input[x]) << x;
}

// Stored vectors come in the order of the vector file's records: a second
// pass loads them into the motion arrays (LoadStoredVectors, the words of a
// field-family P picture) before the slice runs, and the slice codes with
// them. A record reaching outside the picture or beyond the f_code is
// dropped whole.
TEST(EncodeSlicePField, StoredVectorsLoadedIntoTheMotionArraysAreCodedWith) {
  StripedPicture p;
  std::vector<VecRecord> records(StripedPicture::kCols * StripedPicture::kRows);
  int16_t* first = records[0].word;
  first[0] = 16, first[1] = 40;    // frame x, y
  first[4] = 16, first[5] = 14;    // top x, bottom x
  first[6] = 2, first[7] = 4;      // top y, bottom y
  first[12] = 0, first[13] = 1;    // selects
  first[2] = 99;                   // a backward word: not a P picture's
  int16_t* hostile = records[1].word;
  hostile[0] = 30000, hostile[1] = -30000;
  hostile[4] = -30000, hostile[6] = -7, hostile[7] = 30000;
  hostile[12] = 7, hostile[13] = -2;
  LoadThroughVectorFile(records, p.motion, StripedPicture::kCols, StripedPicture::kRows, 2, 3, 15, true);
  EncodeSlicePField(StripedPicture::kCols);
  EXPECT_EQ(p.arrays[kFrameFwdX][0], 16);
  EXPECT_EQ(p.arrays[kFrameFwdY][0], 40);
  EXPECT_EQ(p.arrays[kFieldFwdTopX][0], 16);
  EXPECT_EQ(p.arrays[kFieldFwdBotX][0], 14);
  EXPECT_EQ(p.arrays[kFieldFwdTopY][0], 2);
  EXPECT_EQ(p.arrays[kFieldFwdBotY][0], 4);
  EXPECT_EQ(p.arrays[kFieldFwdTopSel][0], 0);
  EXPECT_EQ(p.arrays[kFieldFwdBotSel][0], 1);
  EXPECT_EQ(p.arrays[kFrameBwdX][0], 0);
  for (int a : {kFrameFwdX, kFrameFwdY, kFieldFwdTopX, kFieldFwdTopY, kFieldFwdBotY, kFieldFwdTopSel,
                kFieldFwdBotSel})
    EXPECT_EQ(p.arrays[a][1], 0) << "array " << a;
}

// Vectors in the motion arrays reaching outside the picture or beyond the
// f_code are pulled back in by the slice, and a select is one bit.
TEST(EncodeSlicePField, VectorsOfTheMotionArraysStayInside) {
  StripedPicture p;
  p.arrays[kFrameFwdX][1] = 30000, p.arrays[kFrameFwdY][1] = -30000;
  p.arrays[kFieldFwdTopX][1] = -30000, p.arrays[kFieldFwdTopY][1] = -7, p.arrays[kFieldFwdBotY][1] = 30000;
  p.arrays[kFieldFwdTopSel][1] = 7, p.arrays[kFieldFwdBotSel][1] = -2;
  EncodeSlicePField(StripedPicture::kCols);
  // Macroblock 1 of row 0 in three by three: x within [-32, 32], frame y
  // within [0, 64], field y within [0, 32].
  EXPECT_EQ(p.arrays[kFrameFwdX][1], 32);
  EXPECT_EQ(p.arrays[kFrameFwdY][1], 0);
  EXPECT_EQ(p.arrays[kFieldFwdTopX][1], -32);
  EXPECT_EQ(p.arrays[kFieldFwdTopY][1], 0);
  EXPECT_EQ(p.arrays[kFieldFwdBotY][1], 32);
  EXPECT_EQ(p.arrays[kFieldFwdTopSel][1], 1);
  EXPECT_EQ(p.arrays[kFieldFwdBotSel][1], 0);
}

// A B slice whose forward reference is flat grey (every forward and
// interpolated candidate costs far more) and whose backward reference is the
// pattern moved 8 samples: the backward vectors predict exactly.
void MakeBSlice(StripedPicture& p, int backwardShift) {
  StripedPicture::Planes(p.backwardSet, p.backward, backwardShift);
  g_slice.forwardReference = &p.flatSet;
  g_slice.backwardReference = &p.backwardSet;
  g_slice.mb.pictureCodingType = 3;
  g_slice.mb.backwardFCode = 3;
}

// Backward frame vector (16, 40), field vectors (16, 0) for both fields
// from their own parity; f_code 3. Against zero predictors frame costs
// 100 x (8 + 10 + 3) and field 100 x (8 + 1 + 8 + 1 + 4): frame. The
// backward predictors (16, 0, 16, 0) left by the slice before make field
// cost 800 and frame 1400: field, since a B slice resets only its forward
// predictors.
TEST(EncodeSliceBField, BackwardPredictorsCarryAcrossSlicesForwardOnesDoNot) {
  StripedPicture p;
  MakeBSlice(p, 8);
  for (int m = 0; m < StripedPicture::kCols; ++m) {
    p.arrays[kFrameBwdX][m] = 16, p.arrays[kFrameBwdY][m] = 40;
    p.arrays[kFieldBwdTopX][m] = 16, p.arrays[kFieldBwdBotX][m] = 16;
    p.arrays[kFieldBwdBotSel][m] = 1;
  }
  const int32_t stale[4] = {16, 0, 16, 0};
  for (int k = 0; k < 4; ++k) g_fieldSlice.backwardPredictor[k] = g_fieldSlice.forwardPredictor[k] = stale[k];
  EncodeSliceBField(StripedPicture::kCols);
  EXPECT_EQ(p.records[0], kMotionField);
  EXPECT_EQ(g_fieldSlice.forwardPredictor[0], 0);
}

// The backward reference equal to the picture: the zero vector predicts
// exactly (E0B = 0), so the backward frame winner, costing 100 x (1 + 10 +
// 3) for its vector (0, 40) (the field vectors (0, 24) cost 1600), becomes
// the zero vector, in the motion arrays too.
TEST(EncodeSliceBField, ABackwardFrameWinnerAboveE0BIsZeroedInTheMotionArrays) {
  StripedPicture p;
  MakeBSlice(p, 0);
  for (int m = 0; m < StripedPicture::kCols; ++m) {
    p.arrays[kFrameBwdY][m] = 40;
    p.arrays[kFieldBwdTopY][m] = 24, p.arrays[kFieldBwdBotY][m] = 24;
    p.arrays[kFieldBwdBotSel][m] = 1;
  }
  EncodeSliceBField(StripedPicture::kCols);
  for (int m = 0; m < StripedPicture::kCols; ++m) {
    EXPECT_EQ(p.records[2 * m], kMotionFrame) << m;
    EXPECT_EQ(p.arrays[kFrameBwdY][m], 0) << m;
    EXPECT_EQ(p.arrays[kFieldBwdTopY][m], 24) << m;
  }
  EXPECT_EQ((std::vector<int32_t>(g_fieldSlice.backwardPredictor, g_fieldSlice.backwardPredictor + 4)),
            (std::vector<int32_t>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace venc
