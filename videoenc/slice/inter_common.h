// What the slice encoders of P and B pictures share (frame and field
// families): the slice start, walk and end, the coding of one macroblock,
// the luma statistics and energies of the mode decisions, the decisions
// themselves, the six-block frame prediction of a macroblock and the
// encoder-wide prediction entries and work copies.
#pragma once

#include <cstdint>

#include "bitstream/macroblock.h"
#include "base/picture_types.h"
#include "slice/slice.h"

namespace venc {

// --- statistics kernels ------------------------------------------------------

// Over the four luma blocks of an entry (its first 256 words). Sums are
// 32-bit and wrap as 32-bit integer arithmetic does.
typedef uint32_t (*LumaEnergyFn)(const int16_t* entry);  // sum of squares
typedef void (*LumaSumsFn)(const int16_t* entry, int32_t* sum, uint32_t* sumSquares);
// The frame/field DCT choice's sums over the four luma blocks: x the
// difference (macroblock - prediction, saturated to 16 bits) on each even
// line of a block, y on the odd line below it; sums[0..4] = x, y, x x, y y,
// x y, each summed over the 128 pairs in 32 bits that wrap.
typedef void (*FieldDctSumsFn)(const int16_t* prediction, const int16_t* macroblock, int32_t* sums);
// The same sums over a residual (x and y its words as they stand): what
// fieldDctSums gives for a macroblock and a prediction whose difference it
// is, when no difference saturates (samples and predictions of 0..255).
typedef void (*ResidualFieldDctSumsFn)(const int16_t* residual, int32_t* sums);
// The residual of a prediction with its energy in one pass: r = s - p over
// one entry (16-bit words that wrap); returns the sum of squares of r's luma
// words (32-bit, wrapping).
typedef uint32_t (*ResidualEnergyFn)(const int16_t* s, const int16_t* p, int16_t* r);
// The three residuals of a B macroblock's samples s against its forward and
// backward predictions p1 and p2 and their average, over one entry each:
// rf = s - p1, rb = s - p2, ri = s - ((p1 + p2 + 1) >> 1), the average taken
// on the words as unsigned 16-bit values, the differences wrapping at 16
// bits. sums[0..2] are the luma energies of rf, rb and ri, sums[3] and
// sums[4] the sum and the sum of squares of s's luma words (as lumaSums).
typedef void (*BidirResidualsFn)(const int16_t* s, const int16_t* p1, const int16_t* p2, int16_t* rf,
                                 int16_t* rb, int16_t* ri, uint32_t* sums);

// The decision sums of a macroblock read straight from its picture: s the
// 16 x 16 luma samples at y (lines lumaStride bytes apart) in the order of an
// entry's four luma blocks, p1 and p2 two luma predictions (entry words
// 0..255). sums[0..2] are the energies of s - p1, s - p2 and
// s - ((p1 + p2 + 1) >> 1) (the average on unsigned words, the differences
// wrapping at 16 bits), sums[3] and sums[4] the sum and the sum of squares
// of s: what bidirResiduals gives for the entry the samples load into, with
// no residual stored.
typedef void (*SampleEnergiesFn)(const uint8_t* y, int32_t lumaStride, const int16_t* p1, const int16_t* p2,
                                 uint32_t* sums);
// One residual of a macroblock read straight from its picture: r = s -
// ((p1 + p2 + 1) >> 1) over one entry as above (p1 = p2 for a single
// prediction, zeros for the samples themselves), s the luma at y and the
// two 8 x 8 chroma blocks at cb and cr (lines chromaStride bytes apart).
typedef void (*SampleResidualFn)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                                 int32_t chromaStride, const int16_t* p1, const int16_t* p2, int16_t* r);
// The same residual with the frame/field DCT choice's sums over it (as
// residualFieldDctSums gives them), for predictions of 0..255.
typedef void (*SampleResidualFieldSumsFn)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                          int32_t lumaStride, int32_t chromaStride, const int16_t* p1,
                                          const int16_t* p2, int16_t* r, int32_t* sums);

// One family of statistics kernels: portable versions first, then the SIMD
// overrides the processor features allow.
struct InterStatsKernels {
  LumaEnergyFn lumaEnergy;
  LumaSumsFn lumaSums;
  FieldDctSumsFn fieldDctSums;
  ResidualEnergyFn residualEnergy;
  BidirResidualsFn bidirResiduals;
  ResidualFieldDctSumsFn residualFieldDctSums;
  SampleEnergiesFn sampleEnergies;
  SampleResidualFn sampleResidual;
  SampleResidualFieldSumsFn sampleResidualFieldSums;
};

void InitInterStatsKernels(InterStatsKernels* k, uint32_t cpuFeatures);
// The table the slice encoders use, filled from OrvCpuFeatures() on first use.
const InterStatsKernels& ActiveInterStatsKernels();

uint32_t LumaEnergyC(const int16_t* entry);
void LumaSumsC(const int16_t* entry, int32_t* sum, uint32_t* sumSquares);
uint32_t LumaEnergySse2(const int16_t* entry);
void LumaSumsSse2(const int16_t* entry, int32_t* sum, uint32_t* sumSquares);
void FieldDctSumsC(const int16_t* prediction, const int16_t* macroblock, int32_t* sums);
void FieldDctSumsSse2(const int16_t* prediction, const int16_t* macroblock, int32_t* sums);
void ResidualFieldDctSumsC(const int16_t* residual, int32_t* sums);
void ResidualFieldDctSumsSse2(const int16_t* residual, int32_t* sums);
uint32_t ResidualEnergyC(const int16_t* s, const int16_t* p, int16_t* r);
uint32_t ResidualEnergySse2(const int16_t* s, const int16_t* p, int16_t* r);
void BidirResidualsC(const int16_t* s, const int16_t* p1, const int16_t* p2, int16_t* rf, int16_t* rb,
                     int16_t* ri, uint32_t* sums);
void BidirResidualsSse2(const int16_t* s, const int16_t* p1, const int16_t* p2, int16_t* rf, int16_t* rb,
                        int16_t* ri, uint32_t* sums);
void SampleEnergiesC(const uint8_t* y, int32_t lumaStride, const int16_t* p1, const int16_t* p2, uint32_t* sums);
void SampleEnergiesSse2(const uint8_t* y, int32_t lumaStride, const int16_t* p1, const int16_t* p2,
                        uint32_t* sums);
void SampleResidualC(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                     int32_t chromaStride, const int16_t* p1, const int16_t* p2, int16_t* r);
void SampleResidualSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                        int32_t chromaStride, const int16_t* p1, const int16_t* p2, int16_t* r);
void SampleResidualFieldSumsC(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                              int32_t chromaStride, const int16_t* p1, const int16_t* p2, int16_t* r,
                              int32_t* sums);
void SampleResidualFieldSumsSse2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                                 int32_t chromaStride, const int16_t* p1, const int16_t* p2, int16_t* r,
                                 int32_t* sums);

// Sum of squares of the luma words of a residual.
int32_t LumaEnergy(const int16_t* entry);
// The intra energy of a macroblock's samples: 256 x (SS / 256 - (S / 256)^2)
// in double precision, truncated toward zero.
int32_t IntraEnergy(const int16_t* samples);
// The same from the sum and the sum of squares of the luma samples.
int32_t IntraEnergyOfSums(int32_t sum, uint32_t sumSquares);

// --- mode decisions ----------------------------------------------------------

// Below this energy a residual is never worth coding as intra or as a motion
// vector of its own.
constexpr int32_t kPredictionEnergyFloor = 2304;

// P macroblock (a MacroblockTypeP row): intra when the motion-compensated
// energy em is above the intra energy vi and at least the floor;
// motion-compensated when it removes more than a fifth of the zero-vector
// energy e0 (4 e0 > 5 em) and e0 is at least the floor; else the zero
// vector. Every choice carries the quantiser.
int32_t DecidePMacroblock(int32_t e0, int32_t em, int32_t vi);
// B macroblock (a MacroblockTypeB row, with the quantiser): forward when ef
// is no larger than eb and ei, else interpolated when ei < eb, else
// backward; intra replaces the choice when vi is below its energy and that
// energy is at least the floor.
int32_t DecideBMacroblock(int32_t ef, int32_t eb, int32_t ei, int32_t vi);

// --- prediction of a whole macroblock -----------------------------------------

// The six blocks of a frame prediction with vector (x, y) in half samples
// (chroma with each component halved toward zero) from the reference plane
// set, for the macroblock at the given luma and chroma offsets.
void FormMacroblockPrediction(int32_t x, int32_t y, int16_t* dst, const PlaneSet* ref,
                              int32_t lumaOffset, int32_t chromaOffset, int32_t lumaStride,
                              int32_t chromaStride);

// Keeps a frame vector inside the reference plane (16 x columns by 16 x rows
// samples, the block and the extra sample a half-sample step reads) and
// inside the range its f_code can code. Vectors that come from the search
// already are; this guards those that come from elsewhere (stored vectors).
inline void KeepFrameVectorInside(int32_t* x, int32_t* y, int32_t column, int32_t row, int32_t mbColumns,
                                  int32_t mbRows, int32_t fCode) {
  // In half samples: 2 x position + vector from 0 to 2 (size - 16).
  int32_t lowX = -32 * column, highX = 32 * (mbColumns - 1 - column);
  int32_t lowY = -32 * row, highY = 32 * (mbRows - 1 - row);
  if (fCode >= 1 && fCode <= 9) {
    const int32_t range = 16 << (fCode - 1);
    if (lowX < -range) lowX = -range;
    if (lowY < -range) lowY = -range;
    if (highX > range - 1) highX = range - 1;
    if (highY > range - 1) highY = range - 1;
  }
  *x = *x < lowX ? lowX : (*x > highX ? highX : *x);
  *y = *y < lowY ? lowY : (*y > highY ? highY : *y);
}

// 768 bytes: one MacroblockEntry.
void CopyMacroblockEntry(int16_t* dst, const int16_t* src);

// The encoder-wide entries of the P and B slice encoders: the forward
// prediction, the second prediction (P: motion-compensated, B: backward),
// and the residuals of the candidates of the current macroblock (P: zero
// vector and motion-compensated; B: forward, backward, interpolated).
struct InterWork {
  MacroblockBlocks forwardPrediction;
  MacroblockBlocks secondPrediction;
  MacroblockBlocks residual[3];
};
extern InterWork g_interWork;

// --- the slice frame -----------------------------------------------------------

// Slice start of every slice encoder: the slice quantiser from rate control,
// clamped to lowest..112 and snapped to its code's value, the slice header,
// the macroblock address, the first/last flags and the wrap of the picture
// macroblock index.
void StartSliceCoding(int32_t pictureCodingType, int32_t lowestQuantiser);
// The macroblock layer's state at a slice start that the slice header does
// not set: the slice's first macroblock index (row x columns + column),
// first/last flags, picture type and (P and B) the motion predictors.
void BeginSliceState(MacroblockState& mb, int32_t pictureCodingType, int32_t macroblockIndex);
// Column and row after one macroblock.
void AdvanceMacroblock();
// Offsets and picture macroblock index after a slice of count macroblocks
// that completed rowsCompleted rows.
void EndSliceCoding(int32_t count, int32_t rowsCompleted);
// Luma and chroma offsets of the macroblock at (column, row).
inline int32_t MacroblockLumaOffset(int32_t column, int32_t row) {
  return 16 * row * g_slice.pos.lumaStride + 16 * column;
}
inline int32_t MacroblockChromaOffset(int32_t column, int32_t row) {
  return 8 * row * g_slice.pos.chromaStride + 8 * column;
}

// --- the three passes of a P or B slice ----------------------------------------

// A macroblock of the slice being coded: its place in the slice, its
// PictureBlockBuffer entry, and (frame family) its column and row.
// The work copies and predictions its passes may use are the thread's.
struct SliceMacroblock {
  int32_t i;       // 0 .. count - 1
  int32_t m;       // the slice's first entry + i
  int32_t column;
  int32_t row;
  InterWork* work = &g_interWork;
  // The macroblock layer's state the vectors go into and come back from.
  MacroblockState* mb = &g_slice.mb;
};

// What sets the P and B slice encoders apart within their common shape.
class InterSliceCoder {
 public:
  virtual ~InterSliceCoder() = default;
  // The first pass: the macroblock's decision, its chosen source
  // transformed into its PictureBlockBuffer entry.
  virtual void Decide(const SliceMacroblock& at) = 0;
  // The second pass: the vectors and motion type the macroblock layer codes
  // it with (into g_slice.mb), its mode (macroblock_type row) and dct_type;
  // then what the layer kept of it.
  virtual void SetLayerVectors(const SliceMacroblock& at) = 0;
  virtual int32_t Mode(const SliceMacroblock& at) const = 0;
  virtual int32_t DctType(const SliceMacroblock& at) const = 0;
  virtual void Coded(const SliceMacroblock&) {}
  // The third pass, P slices only: the field records the inverse transform
  // reads from the slice's first entry on (null for frame DCT), and the
  // prediction added back to a macroblock's reconstruction (null for an
  // intra macroblock).
  virtual const int32_t* DctRecords(int32_t first) const = 0;
  virtual const int16_t* Prediction(const SliceMacroblock&) { return nullptr; }
};

// A P or B slice of count macroblocks from the slice position, in three
// passes: every macroblock's decision and forward transform; its coding
// through the macroblock layer; and, in a P slice (B pictures are not
// references), the reconstruction stored into the picture later pictures
// predict from. The slice starts with the slice quantiser held to
// lowestQuantiser..112.
void CodeInterSlice(InterSliceCoder& coder, int32_t pictureCodingType, int32_t lowestQuantiser, int32_t count);

// The three passes apart, for slices whose decisions are made ahead of the
// coding and whose reconstruction follows it on other threads. The first
// pass over count macroblocks from entry first at (column, row) with the
// work copies given.
void DecideInterSlice(InterSliceCoder& coder, int32_t first, int32_t column, int32_t row, int32_t count,
                      InterWork& work);
// The second pass over count macroblocks of the slice begun at entry first
// (the slice position; after StartSliceCoding): reconstruction entries from
// recon on, one per macroblock (none with a null recon); with deferred, one
// entry of it per macroblock and the dequantisation left to
// DequantiseDeferred.
void CodeSliceLayer(InterSliceCoder& coder, int32_t first, int32_t count, MacroblockBlocks* recon,
                    DeferredDequantisation* deferred);
// The third pass: recon's count entries (those of the slice from first on,
// at (column, row)) transformed back, their predictions added and stored at
// the luma and chroma offsets given.
void ReconstructInterSlice(InterSliceCoder& coder, int32_t first, int32_t column, int32_t row, int32_t count,
                           MacroblockBlocks* recon, int32_t lumaOffset, int32_t chromaOffset, InterWork& work);

// The frame family's P and B coders (slice_inter.cpp), and their
// per-macroblock storage fitted to a picture of the size given.
InterSliceCoder& FrameSliceCoder(int32_t pictureCodingType);
void FitFrameDecisions(int32_t macroblocks);

// One macroblock through the macroblock layer at the current position:
// coefficients and reconstruction entries, macroblock_type row (0 leaves it
// to the I coder), dct_type, last-of-slice flag; the quantiser comes from
// rate control and the bits go back to it. The vectors in g_slice.mb are the
// caller's. Advances the position. Returns the bits.
int32_t CodeSliceMacroblock(const MacroblockBlocks* coefficients, MacroblockBlocks* reconstruction,
                            int32_t typeIndex, int32_t dctType, bool last,
                            DeferredDequantisation* deferred = nullptr);

// What the slice encoders hand the macroblock layer for one macroblock.
struct MacroblockInputs {
  const MacroblockBlocks* coefficients;
  MacroblockBlocks* reconstruction;
  DeferredDequantisation* deferred;
  int32_t typeIndex;  // macroblock_type row (I: the coder's own)
  int32_t dctType;
  bool last;          // of the slice
};
// One macroblock through the macroblock layer with the context, state and
// quantiser_scale_code given (no rate control, no position); returns its bits.
int32_t CodeMacroblockWith(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockInputs& in,
                           int32_t quantiserCode, bool truncate);

}  // namespace venc
