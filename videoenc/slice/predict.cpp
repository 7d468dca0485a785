/*
 * Forms predictions from 8-bit reference planes and applies them to 16-bit macroblock entries. The
 * Form functions split a half-sample vector into a whole-sample start and two half bits, which
 * choose a copy, two-sample or four-sample kernel. Other kernels subtract the predicted words to
 * get residuals, add them back to rebuild samples, or average two entries. The kernel table is
 * filled once from the processor features, and its portable and SSE2 routines are meant to be
 * interchangeable.
 */
#include "slice/predict.h"

#include "win32/win32.h"

namespace venc {

namespace {

int16_t Saturate16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Keeps the low 16 bits, as a wrapping SIMD subtraction does: 40000 becomes -25536.
int16_t Wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// The three members of a frame or field prediction, picked by the half-sample
// bits; below is the distance to the next row of the same frame or field.
void Predict(int32_t hx, int32_t hy, int16_t* dst, int32_t dstStep, const uint8_t* src,
             int32_t below, int32_t rows, const PredictKernels& k) {
  // Both bits must be tested first, since a diagonal vector would also pass the single-bit tests.
  // The two-sample kernel serves both directions: its partner sample is 1 byte away for a
  // horizontal half and one row away for a vertical half.
  if (hx && hy)
    k.predictAvg4(dst, dstStep, src, below, below, rows);
  else if (hx)
    k.predictAvg2(dst, dstStep, src, below, 1, rows);
  else if (hy)
    k.predictAvg2(dst, dstStep, src, below, below, rows);
  else
    k.predictCopy(dst, dstStep, src, below, rows);
}

}  // namespace

void PredictCopyC(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, dst += dstStep, src += srcStep)
    for (int c = 0; c < 8; ++c) dst[c] = src[c];
}

void PredictAvg2C(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep, int32_t other,
                  int32_t rows) {
  // The added 1 rounds halves up: samples 3 and 4 give 4. With other = 1 each row reads a ninth
  // sample.
  for (int32_t r = 0; r < rows; ++r, dst += dstStep, src += srcStep)
    for (int c = 0; c < 8; ++c) dst[c] = static_cast<int16_t>((src[c] + src[c + other] + 1) >> 1);
}

void PredictAvg4C(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep, int32_t below,
                  int32_t rows) {
  for (int32_t r = 0; r < rows; ++r, dst += dstStep, src += srcStep) {
    // q is the row below, so the call reads one row and one column beyond the block. Samples 1, 2,
    // 2, 2 give (7 + 2) >> 2 = 2.
    const uint8_t* q = src + below;
    for (int c = 0; c < 8; ++c)
      dst[c] = static_cast<int16_t>((src[c] + src[c + 1] + q[c] + q[c + 1] + 2) >> 2);
  }
}

// The four luma blocks as four block predictions: left and right halves of
// the top eight rows, then of the bottom eight.
void PredictLumaCopyC(int16_t* entry, const uint8_t* src, int32_t stride) {
  // Bit 0 of b moves 8 samples right and bit 1 moves 8 lines down: block 3 reads from src + 8 + 8
  // * stride into entry + 192.
  for (int b = 0; b < 4; ++b)
    PredictCopyC(entry + 64 * b, 8, src + (b & 1) * 8 + (b >> 1) * 8 * intptr_t(stride), stride, 8);
}

void PredictLumaAvg2C(int16_t* entry, const uint8_t* src, int32_t stride, int32_t other) {
  for (int b = 0; b < 4; ++b)
    PredictAvg2C(entry + 64 * b, 8, src + (b & 1) * 8 + (b >> 1) * 8 * intptr_t(stride), stride, other, 8);
}

void PredictLumaAvg4C(int16_t* entry, const uint8_t* src, int32_t stride) {
  for (int b = 0; b < 4; ++b)
    PredictAvg4C(entry + 64 * b, 8, src + (b & 1) * 8 + (b >> 1) * 8 * intptr_t(stride), stride, stride, 8);
}

void SubtractPredictionC(int16_t* entry, const int16_t* prediction) {
  for (int i = 0; i < kEntryWords; ++i) entry[i] = Wrap16(entry[i] - prediction[i]);
}

void SubtractBidirPredictionC(int16_t* rf, int16_t* rb, int16_t* ri, const int16_t* p1,
                              const int16_t* p2) {
  for (int i = 0; i < kEntryWords; ++i) {
    // The words are zero-extended so that the average equals the unsigned one of the SSE2 version.
    // Predictions 10 and 13 average to 12.
    const int32_t a = static_cast<uint16_t>(p1[i]), b = static_cast<uint16_t>(p2[i]);
    rf[i] = Wrap16(rf[i] - p1[i]);
    rb[i] = Wrap16(rb[i] - p2[i]);
    ri[i] = Wrap16(ri[i] - ((a + b + 1) >> 1));
  }
}

void AddPredictionC(int16_t* entry, const int16_t* prediction) {
  for (int i = 0; i < kEntryWords; ++i) {
    // The 16-bit saturation cannot change the final 0..255 result here; it mirrors the SIMD add.
    const int16_t sum = Saturate16(entry[i] + prediction[i]);
    entry[i] = static_cast<int16_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
  }
}

void AverageBidirBlocksC(const int16_t* a, const int16_t* b, int16_t* dst) {
  for (int i = 0; i < kEntryWords; ++i) {
    // Each add saturates on its own, as in the SSE2 version: 32767 + 32767 stays 32767 after the
    // second add, and the result is 16383.
    const int16_t sum = Saturate16(Saturate16(a[i] + b[i]) + 1);
    dst[i] = static_cast<int16_t>(sum >> 1);
  }
}

void InitPredictKernels(PredictKernels* k, uint32_t cpuFeatures) {
  k->predictCopy = PredictCopyC;
  k->predictAvg2 = PredictAvg2C;
  k->predictAvg4 = PredictAvg4C;
  k->subtractPrediction = SubtractPredictionC;
  k->subtractBidirPrediction = SubtractBidirPredictionC;
  k->addPrediction = AddPredictionC;
  k->averageBidirBlocks = AverageBidirBlocksC;
  k->predictLumaCopy = PredictLumaCopyC;
  k->predictLumaAvg2 = PredictLumaAvg2C;
  k->predictLumaAvg4 = PredictLumaAvg4C;
  if (cpuFeatures & ORV_CPU_SSE2) {
    k->predictCopy = PredictCopySse2;
    k->predictAvg2 = PredictAvg2Sse2;
    k->predictAvg4 = PredictAvg4Sse2;
    k->subtractPrediction = SubtractPredictionSse2;
    k->subtractBidirPrediction = SubtractBidirPredictionSse2;
    k->addPrediction = AddPredictionSse2;
    k->averageBidirBlocks = AverageBidirBlocksSse2;
    k->predictLumaCopy = PredictLumaCopySse2;
    k->predictLumaAvg2 = PredictLumaAvg2Sse2;
    k->predictLumaAvg4 = PredictLumaAvg4Sse2;
  }
}

const PredictKernels& ActivePredictKernels() {
  // A local static is initialised once, even when several threads make the first call together.
  static const PredictKernels kernels = [] {
    PredictKernels k;
    InitPredictKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

void FormFramePrediction(int32_t horizontal, int32_t vertical, int16_t* dst, const uint8_t* ref,
                         int32_t stride, const PredictKernels& k) {
  // The shift rounds down and the low bit adds the half back, for negative vectors too: -3 gives
  // start -2 plus a half, which is -1.5 samples.
  const uint8_t* start = ref + (horizontal >> 1) + static_cast<intptr_t>(vertical >> 1) * stride;
  Predict(horizontal & 1, vertical & 1, dst, 8, start, stride, 8, k);
}

void FormLumaFramePrediction(int32_t horizontal, int32_t vertical, int16_t* dst, const uint8_t* ref,
                             int32_t stride, const PredictKernels& k) {
  const uint8_t* start = ref + (horizontal >> 1) + static_cast<intptr_t>(vertical >> 1) * stride;
  const int32_t hx = horizontal & 1, hy = vertical & 1;
  if (hx && hy)
    k.predictLumaAvg4(dst, start, stride);
  else if (hx)
    k.predictLumaAvg2(dst, start, stride, 1);
  else if (hy)
    k.predictLumaAvg2(dst, start, stride, stride);
  else
    k.predictLumaCopy(dst, start, stride);
}

void FormFieldPrediction(int32_t horizontal, int32_t vertical, int16_t* dst, const uint8_t* ref,
                         int32_t frameStride, const PredictKernels& k) {
  // Frame lines to the first line: w >> 1, one more up for a negative odd w,
  // which keeps the start on a line of the same field.
  int32_t lines = vertical >> 1;
  // For w = -1 the shift gives -1, a line of the other field; the extra step gives -2, one field
  // line up. For w = 5 the shift already gives 2.
  if (vertical < 0 && (vertical & 1)) --lines;
  const uint8_t* start = ref + (horizontal >> 1) + static_cast<intptr_t>(lines) * frameStride;
  // Steps of 16 words and two frame lines fill every second row of dst from a single field.
  Predict(horizontal & 1, vertical & 1, dst, 16, start, 2 * frameStride, 4, k);
}

void SubtractPrediction(int16_t* entry, const int16_t* prediction) {
  ActivePredictKernels().subtractPrediction(entry, prediction);
}

void SubtractBidirPrediction(int16_t* rf, int16_t* rb, int16_t* ri, const int16_t* p1,
                             const int16_t* p2) {
  ActivePredictKernels().subtractBidirPrediction(rf, rb, ri, p1, p2);
}

void AverageBidirBlocks(const int16_t* a, const int16_t* b, int16_t* dst) {
  ActivePredictKernels().averageBidirBlocks(a, b, dst);
}

}  // namespace venc
