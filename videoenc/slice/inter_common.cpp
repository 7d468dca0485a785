/*
 * Decides, codes and reconstructs the macroblocks of P and B slices, and supplies the energy and
 * sum kernels those decisions can draw on. CodeInterSlice drives the path: it opens the slice,
 * lets the InterSliceCoder decide every macroblock, writes the macroblock layer, and for P
 * pictures transforms the coefficients back and stores the result. Its steps share g_slice, whose
 * row and column move with each coded macroblock while the plane offsets and the macroblock index
 * stay at the slice start until EndSliceCoding. The kernels sit in a table filled once, with the
 * portable versions replaced by SSE2 ones where the CPU has them.
 */
#include "slice/inter_common.h"

#include <cstdint>

#include "bitstream/quantise.h"
#include "slice/pixels.h"
#include "slice/predict.h"
#include "slice/slice.h"
#include "transform/dct.h"
#include "win32/win32.h"

namespace venc {

// The work area CodeInterSlice hands to the decision and the reconstruction. Both take it as a
// parameter, so what the first leaves there for the second must stay untouched in between.
InterWork g_interWork;

// --- statistics kernels ------------------------------------------------------

uint32_t LumaEnergyC(const int16_t* entry) {
  // A single square is at most 2^30 and fits int32_t, but 256 of them can pass 2^32, so the total
  // is unsigned and wraps. Differences of 8-bit samples stay far below that: 256 * 255^2 is
  // 16,646,400.
  uint32_t total = 0;
  for (int i = 0; i < 256; ++i) {
    const int32_t v = entry[i];
    total += static_cast<uint32_t>(v * v);
  }
  return total;
}

void LumaSumsC(const int16_t* entry, int32_t* sum, uint32_t* sumSquares) {
  int32_t s = 0;
  uint32_t ss = 0;
  for (int i = 0; i < 256; ++i) {
    const int32_t v = entry[i];
    s += v;
    ss += static_cast<uint32_t>(v * v);
  }
  *sum = s;
  *sumSquares = ss;
}

namespace {

// The five sums over the 128 pairs (x, y) of even and odd lines of the four
// luma blocks, x and y as pair(top) gives them.
template <class Pair>
void SumFieldPairs(Pair pair, int32_t* sums) {
  // Unsigned sums make overflow wrap instead of being undefined, and negative values still come
  // out right modulo 2^32: -3 becomes 4294967293, whose square wraps to 9.
  uint32_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int b = 0; b < 4; ++b)
    for (int line = 0; line < 4; ++line)
      for (int c = 0; c < 8; ++c) {
        int32_t x, y;
        // The index addresses an even line of a block, and the word 8 further on is the odd line
        // below it. For b = 1, line = 2, c = 3 it is 64 + 32 + 3 = 99, which is row 4, column 3 of
        // block 1; its partner 107 is in row 5.
        pair(b * 64 + line * 16 + c, &x, &y);
        sx += uint32_t(x);
        sy += uint32_t(y);
        sxx += uint32_t(x) * uint32_t(x);
        syy += uint32_t(y) * uint32_t(y);
        sxy += uint32_t(x) * uint32_t(y);
      }
  // The order is part of the interface: sum x, sum y, sum xx, sum yy, sum xy.
  const uint32_t all[5] = {sx, sy, sxx, syy, sxy};
  for (int i = 0; i < 5; ++i) sums[i] = int32_t(all[i]);
}

}  // namespace

void FieldDctSumsC(const int16_t* prediction, const int16_t* macroblock, int32_t* sums) {
  // Differences saturate to 16 bits here, while the residual writers below wrap. The two ways to
  // the field sums therefore agree only as long as the differences fit int16_t.
  const auto difference = [](int16_t a, int16_t b) {
    const int32_t d = int32_t{a} - int32_t{b};
    return d < -32768 ? -32768 : (d > 32767 ? 32767 : d);
  };
  SumFieldPairs(
      [&](int top, int32_t* x, int32_t* y) {
        *x = difference(macroblock[top], prediction[top]);
        *y = difference(macroblock[top + 8], prediction[top + 8]);
      },
      sums);
}

void ResidualFieldDctSumsC(const int16_t* residual, int32_t* sums) {
  SumFieldPairs(
      [&](int top, int32_t* x, int32_t* y) {
        *x = residual[top];
        *y = residual[top + 8];
      },
      sums);
}

namespace {
// Keeps the low 16 bits, so 32768 turns into -32768 rather than being held at 32767.
int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
}  // namespace

uint32_t ResidualEnergyC(const int16_t* s, const int16_t* p, int16_t* r) {
  // The residual covers the whole entry, chroma included, but the energy returned counts only its
  // first 256 words, the luma.
  for (int i = 0; i < kEntryWords; ++i) r[i] = Wrap16(s[i] - p[i]);
  return LumaEnergyC(r);
}

void BidirResidualsC(const int16_t* s, const int16_t* p1, const int16_t* p2, int16_t* rf, int16_t* rb,
                     int16_t* ri, uint32_t* sums) {
  for (int i = 0; i < kEntryWords; ++i) {
    // The predictions are averaged as unsigned words with halves rounded up, so 3 and 4 give 4.
    const int32_t a = static_cast<uint16_t>(p1[i]), b = static_cast<uint16_t>(p2[i]);
    rf[i] = Wrap16(s[i] - p1[i]);
    rb[i] = Wrap16(s[i] - p2[i]);
    ri[i] = Wrap16(s[i] - ((a + b + 1) >> 1));
  }
  // Forward, backward and interpolated energy come first, then the sum and the sum of squares of
  // the source luma, which IntraEnergyOfSums can turn into the intra measure. SampleEnergiesC
  // fills the same five places.
  sums[0] = LumaEnergyC(rf);
  sums[1] = LumaEnergyC(rb);
  sums[2] = LumaEnergyC(ri);
  int32_t sum = 0;
  LumaSumsC(s, &sum, &sums[4]);
  sums[3] = static_cast<uint32_t>(sum);
}

namespace {

// Word i of an entry from the samples of a macroblock in its picture.
struct SampleAt {
  const uint8_t *y, *cb, *cr;
  int32_t lumaStride, chromaStride;
  int32_t operator()(int i) const {
    // Words 256 to 319 are Cb and those from 320 on Cr, each an 8 x 8 block. Word 330 gives w = 74
    // % 64 = 10, so row 1, column 2 of Cr.
    if (i >= 256) {
      const uint8_t* plane = i >= 320 ? cr : cb;
      const int w = (i - 256) % 64;
      return plane[(w >> 3) * intptr_t(chromaStride) + (w & 7)];
    }
    // Blocks 0 and 1 hold lines 0-7, blocks 2 and 3 lines 8-15.
    const int block = i >> 6, line = (block >> 1) * 8 + ((i >> 3) & 7), column = (block & 1) * 8 + (i & 7);
    return y[line * intptr_t(lumaStride) + column];
  }
};

int32_t AverageOfWords(int16_t a, int16_t b) {
  return (static_cast<uint16_t>(a) + static_cast<uint16_t>(b) + 1) >> 1;
}

}  // namespace

void SampleEnergiesC(const uint8_t* y, int32_t lumaStride, const int16_t* p1, const int16_t* p2, uint32_t* sums) {
  // The chroma pointers may be null because the loop stays below word 256.
  const SampleAt s{y, nullptr, nullptr, lumaStride, 0};
  uint32_t e[3] = {0, 0, 0}, sum = 0, squares = 0;
  for (int i = 0; i < 256; ++i) {
    const int32_t v = s(i);
    const int32_t r[3] = {Wrap16(v - p1[i]), Wrap16(v - p2[i]), Wrap16(v - AverageOfWords(p1[i], p2[i]))};
    for (int j = 0; j < 3; ++j) e[j] += static_cast<uint32_t>(r[j] * r[j]);
    sum += static_cast<uint32_t>(v);
    squares += static_cast<uint32_t>(v * v);
  }
  sums[0] = e[0];
  sums[1] = e[1];
  sums[2] = e[2];
  sums[3] = sum;
  sums[4] = squares;
}

void SampleResidualC(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                     int32_t chromaStride, const int16_t* p1, const int16_t* p2, int16_t* r) {
  const SampleAt s{y, cb, cr, lumaStride, chromaStride};
  // Giving the same prediction as p1 and p2 yields the plain residual of that one, since (p + p +
  // 1) >> 1 is p.
  for (int i = 0; i < kEntryWords; ++i) r[i] = Wrap16(s(i) - AverageOfWords(p1[i], p2[i]));
}

void SampleResidualFieldSumsC(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                              int32_t chromaStride, const int16_t* p1, const int16_t* p2, int16_t* r,
                              int32_t* sums) {
  // The residual has to be complete first, because the field sums are read back from r.
  SampleResidualC(y, cb, cr, lumaStride, chromaStride, p1, p2, r);
  ResidualFieldDctSumsC(r, sums);
}

void InitInterStatsKernels(InterStatsKernels* k, uint32_t cpuFeatures) {
  // The portable versions go in first, so these entries are set even without SSE2. A kernel added
  // here needs its portable assignment as well, or it stays unset on such a CPU.
  k->lumaEnergy = LumaEnergyC;
  k->lumaSums = LumaSumsC;
  k->fieldDctSums = FieldDctSumsC;
  k->residualEnergy = ResidualEnergyC;
  k->bidirResiduals = BidirResidualsC;
  k->residualFieldDctSums = ResidualFieldDctSumsC;
  k->sampleEnergies = SampleEnergiesC;
  k->sampleResidual = SampleResidualC;
  k->sampleResidualFieldSums = SampleResidualFieldSumsC;
  if (cpuFeatures & ORV_CPU_SSE2) {
    k->lumaEnergy = LumaEnergySse2;
    k->lumaSums = LumaSumsSse2;
    k->fieldDctSums = FieldDctSumsSse2;
    k->residualEnergy = ResidualEnergySse2;
    k->bidirResiduals = BidirResidualsSse2;
    k->residualFieldDctSums = ResidualFieldDctSumsSse2;
    k->sampleEnergies = SampleEnergiesSse2;
    k->sampleResidual = SampleResidualSse2;
    k->sampleResidualFieldSums = SampleResidualFieldSumsSse2;
  }
}

const InterStatsKernels& ActiveInterStatsKernels() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together.
  static const InterStatsKernels kernels = [] {
    InterStatsKernels k;
    InitInterStatsKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

int32_t LumaEnergy(const int16_t* entry) {
  return static_cast<int32_t>(ActiveInterStatsKernels().lumaEnergy(entry));
}

int32_t IntraEnergy(const int16_t* samples) {
  int32_t s = 0;
  uint32_t ss = 0;
  ActiveInterStatsKernels().lumaSums(samples, &s, &ss);
  return IntraEnergyOfSums(s, ss);
}

// Gives 256 times the variance of the 256 samples. With half of them 100 and half 102, s is 25856
// and ss is 2611712, and the result is 2611712 - 25856^2 / 256 = 256; a flat block gives 0.
int32_t IntraEnergyOfSums(int32_t s, uint32_t ss) {
  // With a sum this small every step below is exact in double precision:
  // the value is (256 SS - S^2) / 256, truncated toward zero as integer
  // division truncates.
  if (s >= -(1 << 20) && s <= (1 << 20)) {
    // The sum of squares is read as signed, just as in the double path, so both treat a large ss
    // alike. Sums of 8-bit samples are at most 65280 and take this branch.
    const int64_t v = (int64_t{static_cast<int32_t>(ss)} * 256 - int64_t{s} * s) / 256;
    if (v >= INT32_MIN && v <= INT32_MAX) return static_cast<int32_t>(v);
  }
  const double mean = s / 256.0;
  const double meanSquare = static_cast<int32_t>(ss) / 256.0;
  const double v = 256.0 * (meanSquare - mean * mean);
  return static_cast<int32_t>(v);
}

// --- mode decisions ----------------------------------------------------------

int32_t DecidePMacroblock(int32_t e0, int32_t em, int32_t vi) {
  // Intra needs a prediction energy strictly above the intra energy and at or above the floor, so
  // a tie or a small residual stays predicted.
  if (em > vi && em >= kPredictionEnergyFloor) return MacroblockTypeP::kIntraQuant;
  // Motion must pay for its vector: e0 has to exceed em by more than a quarter. With em = 1000, an
  // e0 of 1250 still goes without motion, while 1251 takes it if it also reaches the floor. The
  // 64-bit products cannot overflow.
  if (int64_t{4} * e0 > int64_t{5} * em && e0 >= kPredictionEnergyFloor) return MacroblockTypeP::kMotionCodedQuant;
  return MacroblockTypeP::kNoMotionCodedQuant;
}

int32_t DecideBMacroblock(int32_t ef, int32_t eb, int32_t ei, int32_t vi) {
  int32_t mode, e;
  // Forward wins its ties, and backward wins a tie with interpolation: ef = 900 with eb = ei = 800
  // chooses backward.
  if (ef <= eb && ef <= ei) {
    mode = MacroblockTypeB::kForwardCodedQuant;
    e = ef;
  } else if (ei < eb) {
    mode = MacroblockTypeB::kInterpolatedCodedQuant;
    e = ei;
  } else {
    mode = MacroblockTypeB::kBackwardCodedQuant;
    e = eb;
  }
  if (vi < e && e >= kPredictionEnergyFloor) return MacroblockTypeB::kIntraQuant;
  return mode;
}

// --- prediction of a whole macroblock -----------------------------------------

void FormMacroblockPrediction(int32_t x, int32_t y, int16_t* dst, const PlaneSet* ref,
                              int32_t lumaOffset, int32_t chromaOffset, int32_t lumaStride,
                              int32_t chromaStride) {
  const PredictKernels& k = ActivePredictKernels();
  // The three planes are addressed as one block of memory, Cb directly after the luma plane and Cr
  // after Cb.
  const uint8_t* luma = ref->plane[0].data + lumaOffset;
  const uint8_t* cb = ref->plane[0].data + ref->plane[0].size + chromaOffset;
  const uint8_t* cr = ref->plane[0].data + ref->plane[0].size + ref->plane[1].size + chromaOffset;
  FormLumaFramePrediction(x, y, dst, luma, lumaStride, k);
  // Division truncates toward zero, as MPEG-2 halves luma vectors for 4:2:0 chroma: -3 becomes -1,
  // where a right shift would give -2.
  const int32_t cx = x / 2, cy = y / 2;
  FormFramePrediction(cx, cy, dst + 256, cb, chromaStride, k);
  FormFramePrediction(cx, cy, dst + 320, cr, chromaStride, k);
}

namespace {
int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : (v > high ? high : v); }
}  // namespace

void CopyMacroblockEntry(int16_t* dst, const int16_t* src) {
  CopyDwords(dst, src, sizeof(MacroblockBlocks));
}

// --- the slice frame -----------------------------------------------------------

void StartSliceCoding(int32_t pictureCodingType, int32_t lowestQuantiser) {
  SliceCoder& s = g_slice;
  // Without a rate control callback the slice uses a scale of 8, still subject to the limits
  // below.
  int32_t q = s.rate.sliceQuantiser ? s.rate.sliceQuantiser(pictureCodingType, s.pos.row) : 8;
  q = SnapQuantiserScale(Clamp(q, lowestQuantiser, 112));
  s.sliceQuantiser = q;
  // The slice number is the row plus one, as MPEG-2 counts slice rows from 1.
  WriteSliceStart(*s.ctx.writer, s.mb, *s.settings, s.pos.row + 1, q, s.stuffing);
  BeginSliceState(s.mb, pictureCodingType, s.pos.row * s.mbColumns + s.pos.column);
  // After the last macroblock of a picture the index starts over. Callers must therefore read
  // mbIndex after this call, as CodeInterSlice does.
  if (s.pos.mbIndex >= s.macroblocks) s.pos.mbIndex = 0;
}

void BeginSliceState(MacroblockState& mb, int32_t pictureCodingType, int32_t macroblockIndex) {
  // Points just before the first macroblock of the row, wherever the slice starts in it. With 20
  // columns and index 47 this is 47 - 7 - 1 = 39.
  mb.previousCodedIndex = macroblockIndex - macroblockIndex % g_slice.mbColumns - 1;
  mb.macroblockIndex = macroblockIndex;
  mb.firstInSlice = true;
  mb.lastInSlice = false;
  mb.pictureCodingType = pictureCodingType;
  if (pictureCodingType != kPictureI) ResetMotionPredictors(mb);
}

void AdvanceMacroblock() {
  // Moves only column and row; the offsets and mbIndex wait for EndSliceCoding, so the
  // reconstruction can still find the start of the slice.
  SlicePosition& p = g_slice.pos;
  if (++p.column == g_slice.mbColumns) {
    p.column = 0;
    ++p.row;
  }
}

void EndSliceCoding(int32_t count, int32_t rowsCompleted) {
  SlicePosition& p = g_slice.pos;
  // Moving right by a full row of macroblocks already amounts to one line when the stride is 16
  // times the columns, so 15 more lines finish the row. With 20 columns and stride 320, 320 + 15 *
  // 320 = 5120, which is 16 lines.
  p.lumaOffset += 16 * count + 15 * p.lumaStride * rowsCompleted;
  p.chromaOffset += 8 * count + 7 * p.chromaStride * rowsCompleted;
  p.mbIndex += count;
}

namespace {
void NextColumn(SliceMacroblock& at, int32_t mbColumns) {
  if (++at.column == mbColumns) {
    at.column = 0;
    ++at.row;
  }
}
}  // namespace

void DecideInterSlice(InterSliceCoder& coder, int32_t first, int32_t column, int32_t row, int32_t count,
                      InterWork& work) {
  // Walks a position of its own and leaves g_slice.pos alone, since the coding pass goes over the
  // same macroblocks again from there.
  SliceMacroblock at{0, first, column, row, &work};
  for (; at.i < count; ++at.i, ++at.m) {
    coder.Decide(at);
    NextColumn(at, g_slice.mbColumns);
  }
}

void CodeSliceLayer(InterSliceCoder& coder, int32_t first, int32_t count, MacroblockBlocks* recon,
                    DeferredDequantisation* deferred) {
  SliceCoder& s = g_slice;
  SliceMacroblock at{0, first, s.pos.column, s.pos.row};
  for (; at.i < count; ++at.i, ++at.m) {
    // The vectors must be in place before the macroblock is written, and Coded follows once it has
    // been. Coefficients are indexed by the macroblock's place in the picture, but recon and
    // deferred by its place in the slice.
    coder.SetLayerVectors(at);
    CodeSliceMacroblock(&s.pictureBlocks[at.m], recon ? &recon[at.i] : nullptr, coder.Mode(at), coder.DctType(at),
                        at.i == count - 1, deferred ? &deferred[at.i] : nullptr);
    coder.Coded(at);
    NextColumn(at, s.mbColumns);
  }
}

void ReconstructInterSlice(InterSliceCoder& coder, int32_t first, int32_t column, int32_t row, int32_t count,
                           MacroblockBlocks* recon, int32_t lumaOffset, int32_t chromaOffset, InterWork& work) {
  int16_t* const words = &recon[0].block[0][0];
  // Transforms all six blocks of every macroblock in place in one call, so the entries of recon
  // must be contiguous and already dequantised.
  fnInverseDct(words, words, 6 * count, coder.DctRecords(first));
  const PixelKernels& k = ActivePixelKernels();
  const PlaneSet& set = *g_slice.reconstruction;
  uint8_t* y = set.plane[0].data + lumaOffset;
  uint8_t* cb = set.plane[0].data + set.plane[0].size + chromaOffset;
  uint8_t* cr = cb + set.plane[1].size;
  const int32_t lumaStride = g_slice.pos.lumaStride, chromaStride = g_slice.pos.chromaStride;
  SliceMacroblock at{0, first, column, row, &work};
  // Each macroblock stored with its prediction added on the way.
  for (; at.i < count; ++at.i, ++at.m, y += 16, cb += 8, cr += 8) {
    const int16_t* const entry = &recon[at.i].block[0][0];
    // A null prediction means the block values are the samples themselves and are stored without
    // adding anything.
    if (const int16_t* prediction = coder.Prediction(at))
      k.storePredictedMacroblock(entry, prediction, y, cb, cr, lumaStride, chromaStride);
    else
      k.storeMacroblocks(entry, y, cb, cr, lumaStride, chromaStride, 1);
    NextColumn(at, g_slice.mbColumns);
  }
}

void CodeInterSlice(InterSliceCoder& coder, int32_t pictureCodingType, int32_t lowestQuantiser, int32_t count) {
  SliceCoder& s = g_slice;
  StartSliceCoding(pictureCodingType, lowestQuantiser);
  const int32_t first = s.pos.mbIndex;
  // Saved because CodeSliceLayer advances the position; the reconstruction needs the old row, and
  // the difference gives the rows completed.
  const int32_t column = s.pos.column, row = s.pos.row;
  DecideInterSlice(coder, first, column, row, count, g_interWork);
  // B pictures are not references: their coefficients are not dequantised.
  CodeSliceLayer(coder, first, count, pictureCodingType == kPictureP ? s.sliceRecon : nullptr, nullptr);
  // The reconstruction of a reference picture.
  if (pictureCodingType == kPictureP)
    ReconstructInterSlice(coder, first, first % s.mbColumns, row, count, s.sliceRecon, s.pos.lumaOffset,
                          s.pos.chromaOffset, g_interWork);
  EndSliceCoding(count, s.pos.row - row);
}

int32_t CodeSliceMacroblock(const MacroblockBlocks* coefficients, MacroblockBlocks* reconstruction,
                            int32_t typeIndex, int32_t dctType, bool last, DeferredDequantisation* deferred) {
  SliceCoder& s = g_slice;
  int32_t q = s.sliceQuantiser;
  bool truncate = false;
  // The callback may replace the slice's scale and ask for truncation. It is given the current
  // position, so the advance has to come after it.
  if (s.rate.macroblockQuantiser)
    q = s.rate.macroblockQuantiser(s.mb.pictureCodingType, s.sliceQuantiser,
                                   s.pos.row * s.mbColumns + s.pos.column, &truncate);
  // The clamp keeps the table index within 1 to 112 whatever the callback returned.
  const int32_t bits = CodeMacroblockWith(s.ctx, s.mb, {coefficients, reconstruction, deferred, typeIndex, dctType, last},
                                          kQuantiserCodeTable[Clamp(q, 1, 112)], truncate);
  if (s.rate.macroblockBits) s.rate.macroblockBits(bits);
  AdvanceMacroblock();
  return bits;
}

int32_t CodeMacroblockWith(const MacroblockContext& ctx, MacroblockState& mb, const MacroblockInputs& in,
                           int32_t quantiserCode, bool truncate) {
  mb.coefficients = in.coefficients;
  mb.reconstruction = in.reconstruction;
  mb.deferred = in.deferred;
  mb.dctType = in.dctType;
  mb.lastInSlice = in.last;
  if (mb.pictureCodingType != kPictureI) mb.typeIndex = in.typeIndex;
  mb.quantiserCode = quantiserCode;
  mb.truncate = truncate;
  return EncodeMacroblockLayer(ctx, mb);
}

}  // namespace venc
