// Slice encoders of the field-prediction family: frame pictures of an
// interlaced sequence whose P and B macroblocks weigh frame prediction
// against field prediction (one vector and one reference field per field of
// the macroblock), each candidate costed by its residual energy plus an
// estimate of the bits of its vectors.
//
// They share the slice position, the buffers and the macroblock layer of the
// frame family (slice.h) and keep their own picture macroblock index.
#pragma once

#include <cstdint>

#include "base/picture_types.h"
#include "bitstream/macroblock.h"

namespace venc {

// What the field slice encoders keep besides g_slice (whose references and
// motion arrays they read, and whose backward frame vector of a macroblock
// the B slice may set to zero).
struct FieldSliceCoder {
  int32_t mbIndex = 0;  // the family's own PictureBlockBuffer index
  // Vector estimation predictors: x, y, bottom x, bottom y of each direction.
  int32_t forwardPredictor[4] = {};
  int32_t backwardPredictor[4] = {};
};

extern FieldSliceCoder g_fieldSlice;

// The values of fnEncodeSlice for the three picture types.
void EncodeSliceIField(int32_t count);
void EncodeSlicePField(int32_t count);
void EncodeSliceBField(int32_t count);
// The samples of the current picture into the PictureBlockBuffer, on the
// family's own macroblock index.
void LoadPictureBlocksField(int32_t mbColumns);

// The six blocks of the field prediction of one direction for the
// macroblock at the given offsets: the top field's prediction in the even
// rows of every block, the bottom field's in the odd rows. v holds top x,
// top y, bottom x, bottom y (x in half samples, y in half field lines), top
// select, bottom select (0 the reference's top field, 1 its bottom field).
// Chroma takes each component halved toward zero.
void FormFieldMacroblockPrediction(const int32_t v[6], int16_t* dst, const PlaneSet* ref,
                                   int32_t lumaOffset, int32_t chromaOffset, int32_t lumaStride,
                                   int32_t chromaStride);

// --- the decision rules, on their own --------------------------------------

// Estimated bits of a vector-component difference d for an f_code.
int32_t VectorBits(int32_t d, int32_t fCode);
// The vertical argument of FormFieldPrediction for a vertical component v in
// half lines of a field.
int32_t FieldVerticalArgument(int32_t v);

// Motion types of MacroblockFieldRecord word 0: the frame_motion_type a
// macroblock is coded with, 0 for an intra one.
enum : int32_t { kMotionIntra = 0, kMotionField = kFieldMotion, kMotionFrame = kFrameMotion };

// One macroblock of a P slice: the luma energies of its candidates, its
// vectors (field vertical components in half field lines) and the forward
// f_code.
struct PFieldCandidates {
  int32_t zeroEnergy;   // E0
  int32_t frameEnergy;  // EF
  int32_t fieldEnergy;  // EL
  int32_t intraEnergy;  // Vi
  int32_t frame[2];
  int32_t top[2];
  int32_t bottom[2];
  int32_t fCode;
};

struct PFieldChoice {
  int32_t mode;        // MacroblockTypeP: kMotionCodedQuant, kNoMotionCodedQuant or kIntraQuant
  int32_t motionType;  // kMotionField, kMotionFrame or kMotionIntra
  int32_t best;        // the cost of the better of field and frame prediction
};

// Chooses mode and motion type and moves the four predictors on.
PFieldChoice ChoosePFieldMode(const PFieldCandidates& c, int32_t predictor[4]);

// The six inter candidates of a B macroblock, in the order of the choice.
enum BFieldCandidate : int32_t {
  kInterpolatedFrame, kInterpolatedField, kForwardFrame, kForwardField, kBackwardFrame,
  kBackwardField
};

struct BFieldCandidates {
  int32_t energy[6];         // by BFieldCandidate
  int32_t zeroBackwardEnergy;  // E0B
  int32_t intraEnergy;       // Vi
  int32_t forwardFrame[2], backwardFrame[2];
  int32_t forwardTop[2], forwardBottom[2];
  int32_t backwardTop[2], backwardBottom[2];
  int32_t forwardFCode, backwardFCode;
};

struct BFieldChoice {
  int32_t winner;        // BFieldCandidate of the best inter candidate
  bool zeroBackward;     // the backward frame winner became the zero vector
  int32_t mode;          // MacroblockTypeB: the interpolated, forward, backward or intra row with quantiser
  int32_t motionType;    // of the inter winner, also for an intra macroblock
  int32_t best;
};

// Chooses mode and motion type and moves the eight predictors on.
BFieldChoice ChooseBFieldMode(const BFieldCandidates& c, int32_t forwardPredictor[4],
                              int32_t backwardPredictor[4]);

}  // namespace venc
