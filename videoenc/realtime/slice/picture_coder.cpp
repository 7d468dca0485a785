/*
 * Codes one picture at a time into the bit stream, either intra or as a B picture whose
 * macroblocks are predicted from a single reference. EncodePicture starts the rate model, writes
 * the header and runs CodeSlices, which for each row stuffs the stream if the buffer is low,
 * settles the slice quantiser, then transforms, quantises and writes the macroblocks.
 * Reconstructing pictures also rebuild each row into a reference that B pictures read later. Start
 * must have succeeded first, since it sizes the buffers and picks the kernels for the width. The
 * rate model, the references and the last quantiser codes carry over from picture to picture.
 */
#include "realtime/slice/picture_coder.h"

#include <algorithm>
#include <cstring>

#include "bitstream/macroblock.h"
#include "bitstream/quantise.h"
#include "realtime/bitstream/coefficients.h"
#include "win32/win32.h"

namespace rtvenc {

// Both entry functions at the end of the file work on this one instance, so the two kinds of
// picture share references and rate model, and two pictures cannot be coded at the same time.
PictureCoder g_coder;

namespace {

using venc::MacroblockTypeB;
using venc::MacroblockTypeI;

constexpr int kMarginLines = 16;
constexpr int kMarginBytes = 64;
constexpr int32_t kSkippedPictureZeroBytes = 2048;
constexpr int32_t kSkippedSliceQuantiser = 10;
constexpr int32_t kLowestIntra = 3, kLowestB = 5, kLowestBWide = 6;
constexpr int32_t kSliceFloorIntraOnly = 2, kSliceFloorI320 = 3, kSliceFloor = 4, kSliceFloorB = 7;
constexpr int32_t kOverloadQuantiser = 112;

bool IsWide(WidthGroup g) { return g == kGroup640 || g == kGroup720; }

// B quantiser of the slice value (a convex map that spends fewer bits on
// pictures nothing is predicted from).
int32_t BQuantiserOf(int32_t q) { return (75 * q * q) / (4 * q + 125) * 368 / 1000; }

// One store holds the three planes with margins on both sides of each: margin, Y, margin, then
// margin, Cb, two margins, Cr, margin. Prediction that reads a little past a plane stays inside
// the store. At width 640 the luma margin is 16 x 640 + 64 = 10304 bytes. The plane pointers point
// into the store, so it must not be resized without setting them again.
void AllocReference(ReferencePicture& ref, int width, int height) {
  const size_t luma = size_t(width) * size_t(height), chroma = luma / 4;
  const size_t lumaMargin = size_t(kMarginLines) * size_t(width) + kMarginBytes;
  const size_t chromaMargin = size_t(kMarginLines / 2) * size_t(width / 2) + kMarginBytes;
  ref.store.assign(luma + chroma * 2 + 2 * lumaMargin + 4 * chromaMargin, 0);
  ref.y = ref.store.data() + lumaMargin;
  ref.cb = ref.y + luma + lumaMargin + chromaMargin;
  ref.cr = ref.cb + chroma + 2 * chromaMargin;
}

// The kept coefficients of an overloaded macroblock: the first `kept`
// scan positions of every block.
void Truncate(int16_t* blocks, int32_t kept) {
  for (int b = 0; b < kBlocksPerMacroblock; ++b)
    std::fill(blocks + b * kBlockWords + std::clamp(kept, 0, kBlockWords), blocks + (b + 1) * kBlockWords, 0);
}

}  // namespace

// Chroma residual of one 8x8 block: the interleaved input chroma (every
// other byte from `input`) minus the reference predicted with the chroma
// vector (vx, vy) in chroma half samples, half positions averaged with
// rounding up as decoders do.
void ChromaResidual(const uint8_t* input, int inputLine, const uint8_t* reference, int line, int vx, int vy,
                    int16_t* destination) {
  // The shift rounds toward minus infinity and the low bit is the half step, so negative vectors
  // work too: -3 gives position -2 plus a half, which is -1.5 samples.
  const uint8_t* p = reference + (vy >> 1) * line + (vx >> 1);
  const int hx = vx & 1, hy = vy & 1;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const uint8_t* s = p + r * line + c;
      int pred;
      if (hx && hy) pred = (s[0] + s[1] + s[line] + s[line + 1] + 2) >> 2;
      else if (hx) pred = (s[0] + s[1] + 1) >> 1;
      else if (hy) pred = (s[0] + s[line] + 1) >> 1;
      else pred = s[0];
      destination[8 * r + c] = int16_t(int(input[r * inputLine + 2 * c]) - pred);
    }
  }
}

// ---- Row and macroblock transforms ----------------------------------------

namespace {

template <bool Pruned>
void IntraRowOfGroup(WidthGroup group, bool own, const uint8_t* rowY, const uint8_t* rowChroma, int16_t* d,
                     int count, int line) {
  const FdctKernels& k = ActiveFdctKernels();
  for (int i = 0; i < count; ++i, d += kBlockSetWords) {
    const uint8_t* y = rowY + 16 * i;
    const uint8_t* c = rowChroma + 16 * i;
    const int16_t* unused = nullptr;
    (void)unused;
    // With the group's own width the kernels need no line length; otherwise it is passed in. In
    // both cases blocks 0 and 1 start on the first line and blocks 2 and 3 one line lower, because
    // the luma is coded as field blocks.
    if (own) {
      const FdctIntraFn fy = Pruned ? k.fieldYAlt[group] : k.fieldY[group];
      fy(y, d);
      fy(y + 8, d + 64);
      fy(y + line, d + 128);
      fy(y + line + 8, d + 192);
      k.cb[group](c, d + 256);
      k.cr[group](c, d + 320);
    } else {
      const FdctIntraAtWidthFn fy = Pruned ? k.fieldYAltAtWidth[group] : k.fieldYAtWidth[group];
      fy(y, d, line);
      fy(y + 8, d + 64, line);
      fy(y + line, d + 128, line);
      fy(y + line + 8, d + 192, line);
      k.cbAtWidth[group](c, d + 256, line);
      k.crAtWidth[group](c, d + 320, line);
    }
  }
}

// The source keeps the fields interleaved in its own layout, while the destination takes the six
// blocks in coding order, 64 words apart. The source offsets have to match what the fetch kernels
// write.
template <bool Pruned>
void ResidualMb(const int16_t* s, int16_t* d) {
  const FdctKernels& k = ActiveFdctKernels();
  const FdctResidualFn y = Pruned ? k.residualYAlt : k.residualY;
  const FdctResidualFn c = Pruned ? k.residualCAlt : k.residualC;
  y(s, d);            // top field, left half
  y(s + 64, d + 64);  // top field, right half
  y(s + 8, d + 128);  // bottom field, left half
  y(s + 72, d + 192); // bottom field, right half
  c(s + 256, d + 256);
  c(s + 320, d + 320);
}

}  // namespace

// The row functions for the 640 group always use the kernels built for the group's own width, so
// here the line length only places the bottom field's blocks.
void FdctIntraRow640(const uint8_t* rowY, const uint8_t* rowChroma, int16_t* destination, int count, int line) {
  IntraRowOfGroup<false>(kGroup640, true, rowY, rowChroma, destination, count, line);
}
void FdctIntraRowAlt640(const uint8_t* rowY, const uint8_t* rowChroma, int16_t* destination, int count,
                        int line) {
  IntraRowOfGroup<true>(kGroup640, true, rowY, rowChroma, destination, count, line);
}
void FdctResidualMb(const int16_t* source, int16_t* destination) { ResidualMb<false>(source, destination); }
void FdctResidualMbAlt(const int16_t* source, int16_t* destination) { ResidualMb<true>(source, destination); }

// Transforms a whole row before any of it is coded. CodeSlices passes its reconstruction flag as
// pruned: the 640 group then takes the row function from the kernel table, the 288 group takes the
// pruned luma kernels, and the remaining groups use the full transform either way.
void PictureCoder::IntraRowTransform(const uint8_t* rowY, const uint8_t* rowChroma, int16_t* destination,
                                     bool pruned) {
  const int w = setup_.width, n = setup_.mbColumns;
  if (group_ == kGroup640) {
    // Intra-only pictures keep every coded position: the full transform.
    (pruned ? state_.kernels.fdctIntraRow640 : FdctIntraRow640)(rowY, rowChroma, destination, n, w);
  } else if (group_ == kGroup288 && pruned) {
    IntraRowOfGroup<true>(group_, groupWidth_, rowY, rowChroma, destination, n, w);
  } else {
    IntraRowOfGroup<false>(group_, groupWidth_, rowY, rowChroma, destination, n, w);
  }
}

// Rebuilds one row from the coefficients and group counts that CodeIntraMacroblock left for each
// column. Both buffers hold a single row, so this has to run after the row's last macroblock and
// before the next row overwrites them. The output goes to the reference at past_ ^ 1, the one
// backward prediction reads.
void PictureCoder::ReconstructRow(int32_t row) {
  const IdctKernels& k = ActiveIdctKernels();
  const int w = setup_.width;
  ReferencePicture& target = ref_[past_ ^ 1];
  uint8_t* y = target.y + 16 * row * w;
  uint8_t* cb = target.cb + 8 * row * (w / 2);
  uint8_t* cr = target.cr + 8 * row * (w / 2);
  for (int i = 0; i < setup_.mbColumns; ++i) {
    const int16_t* s = reconRow_.data() + i * kBlockSetWords;
    const IdctClass cls = IdctClassForGroupCount(rowGroups_[size_t(i)]);
    uint8_t* const dst[6] = {y + 16 * i, y + 16 * i + 8, y + 16 * i + w, y + 16 * i + w + 8, cb + 8 * i, cr + 8 * i};
    for (int b = 0; b < 6; ++b) {
      const IdctPlane plane = b < 4 ? kIdctLuma : kIdctChroma;
      if (groupWidth_) k.store[group_][cls][plane](s + 64 * b, dst[b]);
      else k.storeAtWidth[cls][plane](s + 64 * b, dst[b], w);
    }
  }
}

// ---- Set-up ------------------------------------------------------------------

bool PictureCoder::Start(const CoderSetup& setup) {
  setup_ = setup;
  group_ = GroupForWidth(setup.width, setup.kernelOption);
  search_ = SelectMotionSearch(setup.mbColumns, setup.kernelOption);
  // Kernels with a built-in line length fit only the exact group width; every other width has to
  // take the variants that receive the length.
  groupWidth_ = setup.width == kGroupWidth[group_];
  const int height = 16 * setup.mbRows;
  const size_t macroblocks = size_t(setup.mbColumns) * size_t(setup.mbRows);
  try {
    for (ReferencePicture& r : ref_) AllocReference(r, setup.width, height);
    blocks_.assign(macroblocks * kBlockSetWords, 0);
    reconRow_.assign(size_t(setup.mbColumns) * kBlockSetWords, 0);
    rowGroups_.assign(size_t(setup.mbColumns), 0);
    complexity_.assign(macroblocks, 0);
  } catch (...) {
    // A failed allocation leaves nothing half set up: Stop releases whatever was already assigned
    // before the failure is reported.
    Stop();
    return false;
  }
  past_ = 0;
  runBytes_ = 0;
  picturesCoded = 0;
  previousCode_ = previousCodeWide_ = 0;
  return true;
}

void PictureCoder::Stop() {
  for (ReferencePicture& r : ref_) r = ReferencePicture{};
  blocks_ = {};
  reconRow_ = {};
  rowGroups_ = {};
  complexity_ = {};
  motion_.mb = {};
}

int64_t PictureCoder::BitsInRun() const {
  // Earlier bytes of the run, the writer's bytes and its pending bits, widened before the
  // multiplication so a long run does not wrap. It reads through state_, so the picture's state
  // must be stored before this is called.
  const venc::BitWriter& w = *state_.writer;
  return (int64_t(runBytes_) + w.byteCount) * 8 + w.fill;
}

// ---- Headers ---------------------------------------------------------------

void PictureCoder::PictureHeader(const PictureJob& job, int32_t vbvDelay) {
  venc::PictureSettings p;
  p.temporalReference = job.temporalReference;
  p.pictureCodingType = uint32_t(job.type);
  p.vbvDelay = vbvDelay;
  p.forwardFCode = uint32_t(job.forwardFCode);
  p.backwardFCode = uint32_t(job.backwardFCode);
  venc::WritePictureHeader(Writer(), *state_.headers, setup_.stream, p);
}

void PictureCoder::WriteSliceStart(int32_t row, int32_t quantiser) {
  venc::BitWriter& w = Writer();
  // Decoders reset their DC predictors at each slice, so the coder has to do the same or the first
  // intra differences would be wrong.
  coding_.dcPredictor[0] = coding_.dcPredictor[1] = coding_.dcPredictor[2] = kDcPredictorReset;
  venc::AlignBitWriter(w);
  // The start code must begin on a byte boundary, hence the alignment above. The slice number
  // counts from 1, so row 0 is written as 1, and the closing zero bit says that no extra slice
  // information follows.
  venc::PutBits(w, 24, 1);
  venc::PutBits(w, 8, uint32_t(row + 1));
  venc::PutBits(w, 5, venc::kQuantiserCodeTable[std::clamp(quantiser, 1, 112)]);
  venc::PutBits(w, 1, 0);
}

// The run's first picture is stuffed too: at a high rate a small first
// picture would leave the buffer above its size when the next one is due.
void PictureCoder::PadToBitTarget(int32_t row) {
  if (!setup_.stream.rateControl) return;
  const int64_t fullness = Fullness(rate_, BitsInRun(), row * setup_.mbColumns);
  if (fullness >= rate_.bufferLowerBound) return;
  venc::BitWriter& w = Writer();
  // The zero bytes below go straight to the output, past the bit writer, so its pending bits have
  // to be out first. The shortfall is rounded up to bytes: 20 bits missing give 3 bytes. Zero
  // bytes are legal before a start code, which is why the callers pad just before a slice start.
  venc::FlushBitWriter(w);
  // Never more than the output holds.
  const size_t n = std::min<size_t>(size_t((rate_.bufferLowerBound - fullness + 7) >> 3), venc::BitWriterRoom(w));
  std::memset(w.output, 0, n);
  w.output += n;
  w.byteCount += uint32_t(n);
  stuffingBytes_ += int32_t(n);
}

// ---- Macroblock coders -------------------------------------------------------

namespace {

struct HeaderValues {
  int32_t pictureType, typeIndex, increment, code, pattern;
  int32_t vector[2] = {0, 0};
  // Null means the macroblock has no vector, as for intra ones. Otherwise WriteHeader updates the
  // pair it points to.
  int32_t* predictor = nullptr;  // the direction's predictor pair
  int32_t fCode = 1;
  bool backward = false;
};

void WriteHeader(venc::BitWriter& w, const venc::VlcTables& tables, const HeaderValues& v) {
  venc::MacroblockState mb;
  mb.pictureCodingType = v.pictureType;
  mb.typeIndex = v.typeIndex;
  mb.progressive = false;
  mb.frameMotionType = venc::kFrameMotion;
  mb.dctType = 1;  // field DCT: the luma blocks are field blocks
  mb.codedBlockPattern = v.pattern;
  mb.quantiserCode = v.code;
  mb.headerIncrement = v.increment;
  const int s = v.backward ? 1 : 0;
  if (v.predictor) {
    mb.vector[0][s][0] = v.vector[0];
    mb.vector[0][s][1] = v.vector[1];
    // The old predictor is copied for the header before the caller's pair moves on to the new
    // vector, because the stream carries the difference between the two. Swapping these steps
    // would make every difference zero.
    mb.pmv[0][s][0] = v.predictor[0];
    mb.pmv[0][s][1] = v.predictor[1];
    v.predictor[0] = v.vector[0];
    v.predictor[1] = v.vector[1];
  }
  mb.forwardFCode = mb.backwardFCode = v.fCode;
  venc::MacroblockContext ctx;
  ctx.writer = &w;
  ctx.tables = &tables;
  venc::WriteMacroblockHeader(ctx, mb);
}

}  // namespace

// Chooses the quantiser, writes the header, then quantises and codes the six blocks. The
// complexity record read here comes from the last time this position was coded as intra, since B
// macroblocks read the records but do not write them.
void PictureCoder::CodeIntraMacroblock(int32_t row, int32_t column, int16_t* blocks, bool recon) {
  venc::BitWriter& w = Writer();
  const bool wide = IsWide(group_);
  const int32_t index = row * setup_.mbColumns + column;
  bool overload = false;
  int32_t q = MacroblockQuantiser(rate_, sliceQuantiser_, complexity_[size_t(index)], Fullness(rate_, BitsInRun(), index),
                                  index, false, kLowestIntra, &overload);
  // On overload the quantiser is already at the maximum of 112, so coefficients are dropped as
  // well. Otherwise it is snapped to a value the scale can express, so that the complexity below
  // uses what is really coded.
  if (overload) Truncate(blocks, rate_.keptCoefficients);
  else q = venc::SnapQuantiserScale(q);
  const int32_t code = venc::kQuantiserCodeTable[q];
  // Reconstructing pictures compute a slice quantiser only for row 0. In the wide groups the value
  // reached under buffer feedback is carried on from here, into the following macroblocks and the
  // next slice headers.
  if (wide && recon && rate_.feedbackUsed) sliceQuantiser_ = q;
  int32_t& previous = wide ? previousCodeWide_ : previousCode_;
  // The code of an earlier slice can still be in previous, so the first macroblock of a slice
  // always carries its own quantiser, even when the two codes are equal.
  const int32_t type = !firstInSlice_ && code == previous ? MacroblockTypeI::kIntra : MacroblockTypeI::kIntraQuant;
  previous = code;
  const int32_t b0 = venc::GetBitCount(w);
  HeaderValues h{kRtPictureI, type, index - previousAddress_, code, 63};
  previousAddress_ = index;
  firstInSlice_ = false;
  WriteHeader(w, *state_.vlcTables, h);
  coding_.writer = &w;
  if (recon) {
    // The Wide coders keep the largest count of the run.
    coding_.groupCount = wide ? wideGroupCount_ : 0;
    state_.kernels.quantiseIntraMb(blocks, reconRow_.data() + column * kBlockSetWords, &state_.intraTable[code],
                                   coding_);
    if (wide) wideGroupCount_ = coding_.groupCount;
    rowGroups_[size_t(column)] = coding_.groupCount;
  } else {
    state_.kernels.quantiseIntraMbNoRecon(blocks, &state_.intraTable[code], coding_);
  }
  const int32_t bits = venc::GetBitCount(w) - b0;
  rate_.macroblockBitReserve += rate_.macroblockBitAllowance - bits;
  // Bits times quantiser stays roughly steady when the quantiser changes: 120 bits at 10 are
  // recorded as 1200. The record guides this position in later pictures, and the sum gives
  // UpdatePictureRate its average.
  const uint32_t c = uint32_t(bits) * uint32_t(q);
  complexity_[size_t(index)] = c;
  rate_.complexitySum += c;
  rate_.complexityCount += 1;
}

// Fetches the samples or their difference from the reference, transforms them, and codes the
// result as intra, predicted or skipped. Forward prediction reads the reference at past_, backward
// prediction the one ReconstructRow writes. The motion field must already hold this picture's
// vectors.
void PictureCoder::CodeBMacroblock(int32_t row, int32_t column, const uint8_t* input, const MotionField& field,
                                   bool forward) {
  venc::BitWriter& w = Writer();
  const int wd = setup_.width;
  const bool wide = IsWide(group_);
  const int32_t index = row * setup_.mbColumns + column;
  const MacroblockVector& v = field.mb[size_t(index)];
  const ReferencePicture& ref = forward ? ref_[past_] : ref_[past_ ^ 1];
  const uint8_t* srcY = input + 16 * row * wd + 16 * column;
  // Chroma follows the luma with Cb and Cr bytes interleaved, so a chroma line is as long as a
  // luma line and a macroblock is 16 bytes wide in both.
  const uint8_t* srcC = input + setup_.lumaSize + 8 * row * wd + 16 * column;
  const FetchKernels& fk = ActiveFetchKernels();
  int16_t* blocks = blocks_.data() + size_t(index) * kBlockSetWords;
  const bool intra = v.mode == kModeIntra;
  const ResidualTransformFn transform =
      group_ == kGroup288 ? FdctResidualMbAlt : wide && group_ == kGroup640 ? state_.kernels.fdctResidualMbWide
                                                                            : FdctResidualMb;
  if (intra) {
    if (groupWidth_) {
      fk.intra[group_][kPlaneY](srcY, fetch_);
      fk.intra[group_][kPlaneCb](srcC, fetch_ + 256);
      fk.intra[group_][kPlaneCr](srcC, fetch_ + 320);
    } else {
      fk.intraAtWidth[kPlaneY](srcY, fetch_, wd);
      fk.intraAtWidth[kPlaneCb](srcC, fetch_ + 256, wd);
      fk.intraAtWidth[kPlaneCr](srcC, fetch_ + 320, wd);
    }
  } else {
    // Vectors are in luma half samples and even, so halving gives whole luma samples. The same
    // number read in chroma half samples is the chroma vector: 6 means 3 luma samples and 1.5
    // chroma samples.
    const int dx = v.x / 2, dy = v.y / 2;
    const uint8_t* refY = ref.y + (16 * row + dy) * wd + 16 * column + dx;
    if (groupWidth_) fk.diff[group_][kPlaneY](srcY, refY, fetch_);
    else fk.diffAtWidth[kPlaneY](srcY, refY, fetch_, wd);
    // Chroma vectors are half the luma ones, in chroma half samples.
    const int cvx = v.x / 2, cvy = v.y / 2;
    const int line = wd / 2;
    const int offset = 8 * row * line + 8 * column;
    ChromaResidual(srcC, wd, ref.cb + offset, line, cvx, cvy, fetch_ + 256);
    ChromaResidual(srcC + 1, wd, ref.cr + offset, line, cvx, cvy, fetch_ + 320);
  }
  transform(fetch_, blocks);

  bool overload = false;
  const int32_t lowest = wide ? kLowestBWide : kLowestB;
  int32_t q = MacroblockQuantiser(rate_, bSliceQuantiser_, complexity_[size_t(index)], Fullness(rate_, BitsInRun(), index),
                                  index, true, lowest, &overload);
  if (overload) Truncate(blocks, rate_.keptCoefficients);
  const int32_t code = venc::kQuantiserCodeTable[q];
  int32_t& previous = wide ? previousCodeWide_ : previousCode_;
  const bool last = column == setup_.mbColumns - 1;
  const int32_t b0 = venc::GetBitCount(w);
  coding_.writer = &w;
  if (intra) {
    const int32_t type = !firstInSlice_ && code == previous ? MacroblockTypeB::kIntra : MacroblockTypeB::kIntraQuant;
    previous = code;
    // Decoders drop their vector predictors after an intra macroblock, so the next predicted one
    // must be coded against zero.
    std::memset(pmv_, 0, sizeof pmv_);
    HeaderValues h{kRtPictureB, type, index - previousAddress_, code, 63};
    previousAddress_ = index;
    firstInSlice_ = false;
    WriteHeader(w, *state_.vlcTables, h);
    state_.kernels.quantiseIntraMbNoRecon(blocks, &state_.intraTable[code], coding_);
    previousType_ = type;
  } else {
    const bool quantChanged = firstInSlice_ || code != previous;
    int32_t type = forward ? (quantChanged ? MacroblockTypeB::kForwardCodedQuant : MacroblockTypeB::kForwardCoded)
                           : (quantChanged ? MacroblockTypeB::kBackwardCodedQuant : MacroblockTypeB::kBackwardCoded);
    coding_.codedBlockPattern = 0;
    std::memset(coding_.interGroupCount, 0, sizeof coding_.interGroupCount);
    // Quantising comes before the header because the type, the pattern and the choice to skip all
    // depend on whether a coefficient is left.
    state_.kernels.quantiseInterMb(blocks, &quantised_[0][0], &state_.nonIntraTable[code], coding_);
    int32_t* predictor = pmv_[forward ? 0 : 1];
    if (coding_.codedBlockPattern == 0)
      type = forward ? MacroblockTypeB::kForwardNotCoded : MacroblockTypeB::kBackwardNotCoded;
    // A decoder repeats the previous direction and vector for a skipped macroblock, so both must
    // match, and a slice's first and last macroblock must be written. The type test also demands
    // that the one before had no coefficients. A skip leaves previousAddress_ alone, so the next
    // header counts it: after writing index 10 and skipping 11 and 12, index 13 gets increment 3.
    const bool skipped = coding_.codedBlockPattern == 0 && previousType_ == type && predictor[0] == v.x &&
                         predictor[1] == v.y && !firstInSlice_ && !last;
    if (skipped) {
      coding_.dcPredictor[0] = coding_.dcPredictor[1] = coding_.dcPredictor[2] = kDcPredictorReset;
    } else {
      const venc::MacroblockTypeFlags f = venc::TypeFlags(kRtPictureB, type);
      HeaderValues h{kRtPictureB, type, index - previousAddress_, code, f.pattern ? coding_.codedBlockPattern : 0};
      h.vector[0] = v.x;
      h.vector[1] = v.y;
      h.predictor = predictor;
      h.backward = !forward;
      h.fCode = forward ? forwardFCode_ : backwardFCode_;
      previousAddress_ = index;
      firstInSlice_ = false;
      WriteHeader(w, *state_.vlcTables, h);
      // Only a type that carries a quantiser changes what the decoder holds. Storing the code in
      // other cases would make a later macroblock leave out a change the decoder never saw.
      if (f.quant) previous = code;
      if (f.pattern) CodeInterBlocks(w, quantised_, coding_.interGroupCount, coding_.dcPredictor);
      else coding_.dcPredictor[0] = coding_.dcPredictor[1] = coding_.dcPredictor[2] = kDcPredictorReset;
    }
    previousType_ = type;
  }
  rate_.macroblockBitReserve += rate_.macroblockBitAllowance - (venc::GetBitCount(w) - b0);
}

// ---- Pictures ------------------------------------------------------------------

int32_t PictureCoder::CodeSlices(const PictureJob& job) {
  venc::BitWriter& w = Writer();
  const int wd = setup_.width;
  const bool bPicture = job.type == kRtPictureB;
  const bool recon = !bPicture && job.reconstruct;
  if (bPicture) {
    forwardFCode_ = job.forwardFCode;
    backwardFCode_ = job.backwardFCode;
    // The vectors come from the captured pictures themselves.
    EstimatePictureMotion(job.input, job.anchor, wd, setup_.mbColumns, setup_.mbRows,
                          job.forward ? kModeForward : kModeBackward, search_, motion_);
  }
  const bool wide = IsWide(group_);
  for (int32_t row = 0; row < setup_.mbRows; ++row) {
    // A suspension of the worker takes effect here, between slices.
    Sleep(0);
    PadToBitTarget(row);
    venc::FlushBitWriter(w);
    // Taken after padding and flushing, so putting it back removes the whole slice but keeps the
    // stuffing. It also restores the writer's overflow flag to its value before the slice.
    const venc::BitWriter before = w;
    // The slice quantiser: every row of intra-only pictures of the narrow
    // groups, the first row otherwise.
    const int64_t fullness = Fullness(rate_, BitsInRun(), row * setup_.mbColumns);
    if (bPicture) {
      if (row == 0) {
        // With the flag set, SliceQuantiser would skip the limits on its reaction near the buffer
        // bounds. It is cleared for this call only, because UpdatePictureRate still needs the real
        // value.
        const bool first = rate_.firstPicture;
        rate_.firstPicture = false;
        sliceQuantiser_ = SliceQuantiser(rate_, fullness, row, kSliceFloorB);
        rate_.firstPicture = first;
        // A slice value of 10 becomes 45 x 368 / 1000 = 16. This is only the base for the
        // macroblocks; the slice header still carries the unmapped value.
        bSliceQuantiser_ = BQuantiserOf(sliceQuantiser_);
      }
    } else if (!job.reconstruct) {
      // Without reconstruction only the 640 group keeps the value of row 0. The others follow the
      // buffer on every row and may go down to 2 instead of 4.
      if (row == 0 || group_ != kGroup640) sliceQuantiser_ = SliceQuantiser(rate_, fullness, row, group_ == kGroup640 ? kSliceFloor : kSliceFloorIntraOnly);
    } else if (row == 0) {
      sliceQuantiser_ = SliceQuantiser(rate_, fullness, row, group_ == kGroup320 ? kSliceFloorI320 : kSliceFloor);
    }
    WriteSliceStart(row, sliceQuantiser_);
    // One before the row's first macroblock, so that the first header of the slice gets increment
    // 1.
    previousAddress_ = row * setup_.mbColumns - 1;
    firstInSlice_ = true;
    previousType_ = -1;
    std::memset(pmv_, 0, sizeof pmv_);
    const uint8_t* rowY = job.input + 16 * row * wd;
    const uint8_t* rowC = job.input + setup_.lumaSize + 8 * row * wd;
    int16_t* slots = blocks_.data() + size_t(row) * size_t(setup_.mbColumns) * kBlockSetWords;
    if (!bPicture) IntraRowTransform(rowY, rowC, slots, recon);
    for (int32_t c = 0; c < setup_.mbColumns; ++c) {
      if (bPicture) CodeBMacroblock(row, c, job.input, motion_, job.forward);
      else CodeIntraMacroblock(row, c, slots + c * kBlockSetWords, recon);
    }
    if (recon) ReconstructRow(row);
    (void)wide;
    venc::FlushBitWriter(w);
    if (w.overflow) {
      // The slice does not fit: it is taken back and the picture ends here.
      w = before;
      return row == 0 ? kPictureEmpty : kPictureCut;
    }
    // Fewer coefficients kept the emptier the reserve.
    const int32_t p = int32_t(int64_t(rate_.macroblockBitReserve) * 100 / std::max(1, rate_.vbv));
    rate_.keptCoefficients = p >= 30 ? 36 : p < 5 ? 3 : p < 10 ? 6 : p < 15 ? 10 : p < 20 ? 15 : p < 25 ? 21 : 28;
  }
  return kPictureCoded;
}

int32_t PictureCoder::EncodePicture(const PictureState& state, const PictureJob& job, int32_t framesLeft,
                                    int32_t* bytes) {
  // Stored before anything else, because the fullness and the writer used below are reached
  // through it.
  state_ = state;
  venc::BitWriter& w = Writer();
  pictureType_ = job.type;
  const uint32_t start = w.byteCount;
  stuffingBytes_ = 0;
  const int64_t fullness = Fullness(rate_, BitsInRun(), 0);
  StartPictureRate(rate_, job.type == kRtPictureB ? kRtPictureB : kRtPictureI, fullness, framesLeft, gopLength, bCount);
  if (job.type != kRtPictureB) sliceQuantiser_ = std::max(2, setup_.fixedQuantiser / 2);
  PictureHeader(job, VbvDelay(rate_, fullness));
  const int32_t r = CodeSlices(job);
  venc::FlushBitWriter(w);
  *bytes = int32_t(w.byteCount - start);
  underflow_ = false;
  // A cut or empty picture returns with its byte count set but without updating the rate model, so
  // the buffer base still stands where it was before the picture.
  if (r != kPictureCoded) return r;
  // The caller sees every picture that others are predicted from.
  if (job.type != kRtPictureB && state_.callBack &&
      state_.callBack(state_.handle, DWORD(picturesCoded), ref_[past_ ^ 1].y) != 0)
    OutputDebugStringA("VideoCallBack Error\n");
  underflow_ =
      UpdatePictureRate(rate_, job.type, *bytes, stuffingBytes_, false, bCount, picturesCoded, BitsInRun());
  return kPictureCoded;
}

// Writes a B picture without residual that makes the decoder repeat one reference. Each slice
// holds only its first and last macroblock, both with a zero vector and no coefficients, and the
// decoder fills in the skipped ones between them.
int32_t PictureCoder::WriteSkippedPicture(const PictureState& state, const PictureJob& job, int32_t* bytes) {
  state_ = state;
  venc::BitWriter& w = Writer();
  pictureType_ = kRtPictureB;
  const uint32_t start = w.byteCount;
  const int64_t fullness = Fullness(rate_, BitsInRun(), 0);
  // StartPictureRate is not called for a skipped picture, so the reserve that the underflow test
  // compares with is set here.
  rate_.macroblockBitReserve = rate_.macroblockBitReserve0 = rate_.reserveStart;
  PictureHeader(job, VbvDelay(rate_, fullness));
  const int32_t type = job.forward ? MacroblockTypeB::kForwardNotCoded : MacroblockTypeB::kBackwardNotCoded;
  const int32_t fCode = job.forward ? job.forwardFCode : job.backwardFCode;
  rate_.quantiserSum = rate_.quantiserCount = 1;
  // The zero bytes are shared evenly among the slices: with 30 rows each gets 2048 / 30 = 68.
  const int32_t zeroBytes = kSkippedPictureZeroBytes / std::max(1, setup_.mbRows);
  stuffingBytes_ = 0;
  for (int32_t row = 0; row < setup_.mbRows; ++row) {
    // A picture this small would otherwise let the channel overfill the
    // decoder's buffer: it is stuffed like a coded one.
    PadToBitTarget(row);
    venc::FlushBitWriter(w);
    for (int32_t i = 0; i < zeroBytes; ++i) venc::PutBits(w, 8, 0);
    WriteSliceStart(row, kSkippedSliceQuantiser);
    int32_t predictor[2] = {0, 0};
    HeaderValues first{kRtPictureB, type, 1, 0, 0};
    first.predictor = predictor;
    first.backward = !job.forward;
    first.fCode = fCode;
    WriteHeader(w, *state_.vlcTables, first);
    if (setup_.mbColumns > 1) {
      HeaderValues lastMb = first;
      // The increment spans the skipped macroblocks: with 45 columns the first sits in column 0
      // and an increment of 44 leads to column 44.
      lastMb.increment = setup_.mbColumns - 1;
      WriteHeader(w, *state_.vlcTables, lastMb);
    }
  }
  venc::FlushBitWriter(w);
  *bytes = int32_t(w.byteCount - start);
  underflow_ = false;
  if (w.overflow) return kPictureCut;
  // Marked as repeated, so its size drains the buffer model but does not enter the B complexity
  // estimate.
  underflow_ = UpdatePictureRate(rate_, kRtPictureB, *bytes, 0, true, bCount, picturesCoded, BitsInRun());
  return kPictureCoded;
}

// The job is taken by value, so setting the flag here leaves the caller's copy as it was.
int32_t EncodePictureRt(const PictureState& state, PictureJob job, int32_t framesLeft, int32_t* bytes) {
  job.reconstruct = true;
  return g_coder.EncodePicture(state, job, framesLeft, bytes);
}

int32_t EncodePictureRtIntra(const PictureState& state, PictureJob job, int32_t framesLeft, int32_t* bytes) {
  job.reconstruct = false;
  return g_coder.EncodePicture(state, job, framesLeft, bytes);
}

}  // namespace rtvenc
