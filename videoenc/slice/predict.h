// Prediction, residual and reconstruction kernels of the slice encoders.
//
// Predictions are formed from the 8-bit reference planes into blocks of 16-bit
// words (8 rows of 8, samples 0..255). A macroblock entry is six such blocks
// (384 words: four luma blocks, Cb, Cr); residuals and reconstructions work on
// whole entries.
//
// Half-sample interpolation is the one the decoder uses: horizontal or
// vertical halves are (a + b + 1) >> 1, the diagonal half is
// (p + p' + q + q' + 2) >> 2 with p, p' a row and its right neighbours and q,
// q' the row below. A prediction reads exactly the samples it needs: 8 per row
// and 8 rows for an integer vector, one more column for a horizontal half and
// one more row for a vertical half, nothing else.
#pragma once

#include <cstdint>

namespace venc {

constexpr int kEntryWords = 384;  // one macroblock entry: six blocks of 64 words

// rows rows of 8 predicted words; the destination advances by dstStep words a
// row and the source by srcStep bytes.
// Copy: out = p.
typedef void (*PredictCopyFn)(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep,
                              int32_t rows);
// Two-sample average: out = (p + p[other] + 1) >> 1, where other is 1 for a
// horizontal half and the distance to the row below for a vertical half.
typedef void (*PredictAvg2Fn)(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep,
                              int32_t other, int32_t rows);
// Four-sample average: out = (p + p' + q + q' + 2) >> 2, q = p[below].
typedef void (*PredictAvg4Fn)(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep,
                              int32_t below, int32_t rows);

// entry[i] -= prediction[i] over one entry (16-bit, wrapping).
typedef void (*SubtractPredictionFn)(int16_t* entry, const int16_t* prediction);
// rf -= p1, rb -= p2, ri -= (p1 + p2 + 1) >> 1 over one entry each; the
// average is taken on the words as unsigned 16-bit values (exact for the
// 0..255 of a prediction). p1 and p2 are not changed.
typedef void (*SubtractBidirPredictionFn)(int16_t* rf, int16_t* rb, int16_t* ri,
                                          const int16_t* p1, const int16_t* p2);
// entry[i] = clamp(entry[i] + prediction[i], 0, 255), the sum saturating at
// 16 bits first.
typedef void (*AddPredictionFn)(int16_t* entry, const int16_t* prediction);
// dst[i] = (a[i] + b[i] + 1) >> 1: saturating 16-bit adds, arithmetic shift.
typedef void (*AverageBidirBlocksFn)(const int16_t* a, const int16_t* b, int16_t* dst);

// The four luma blocks of a macroblock (words 0..255 of an entry: top-left,
// top-right, bottom-left, bottom-right) predicted in one call from the
// 16 x 16 area at src: the same words as four block predictions, 16 samples
// of a row at a time.
typedef void (*PredictLumaCopyFn)(int16_t* entry, const uint8_t* src, int32_t stride);
typedef void (*PredictLumaAvg2Fn)(int16_t* entry, const uint8_t* src, int32_t stride, int32_t other);
typedef void (*PredictLumaAvg4Fn)(int16_t* entry, const uint8_t* src, int32_t stride);

// One family of prediction kernels: portable versions first, then the SIMD
// overrides the processor features allow.
struct PredictKernels {
  PredictCopyFn predictCopy;
  PredictAvg2Fn predictAvg2;
  PredictAvg4Fn predictAvg4;
  SubtractPredictionFn subtractPrediction;
  SubtractBidirPredictionFn subtractBidirPrediction;
  AddPredictionFn addPrediction;
  AverageBidirBlocksFn averageBidirBlocks;
  PredictLumaCopyFn predictLumaCopy;
  PredictLumaAvg2Fn predictLumaAvg2;
  PredictLumaAvg4Fn predictLumaAvg4;
};

void InitPredictKernels(PredictKernels* k, uint32_t cpuFeatures);
// The table the slice encoders use, filled from OrvCpuFeatures() on first use.
const PredictKernels& ActivePredictKernels();

// 8 x 8 prediction of one block for a frame vector in half samples. ref is
// the block's top-left sample in the reference plane; the start sample is
// ref + (horizontal >> 1) + (vertical >> 1) x stride (arithmetic shifts).
void FormFramePrediction(int32_t horizontal, int32_t vertical, int16_t* dst, const uint8_t* ref,
                         int32_t stride, const PredictKernels& k = ActivePredictKernels());
// The four luma blocks of a macroblock for a frame vector: what four
// FormFramePrediction calls at ref, ref + 8, ref + 8 lines and ref + 8 lines
// + 8 give, into words 0..255 of dst.
void FormLumaFramePrediction(int32_t horizontal, int32_t vertical, int16_t* dst, const uint8_t* ref,
                             int32_t stride, const PredictKernels& k = ActivePredictKernels());
// 4 lines of one field into rows 0, 2, 4, 6 of dst (point dst at row 1 for the
// bottom field). vertical is w = 4 x (v / 2) +/- 1 for an odd field half-line
// vector v (4 x (v / 2) for an even one): the start is floor(v / 2) lines of
// the field away, and the row below is two frame lines lower.
void FormFieldPrediction(int32_t horizontal, int32_t vertical, int16_t* dst, const uint8_t* ref,
                         int32_t frameStride, const PredictKernels& k = ActivePredictKernels());

// Entry-point forms of the residual and reconstruction kernels, through the
// active table.
void SubtractPrediction(int16_t* entry, const int16_t* prediction);
void SubtractBidirPrediction(int16_t* rf, int16_t* rb, int16_t* ri, const int16_t* p1,
                             const int16_t* p2);
void AverageBidirBlocks(const int16_t* a, const int16_t* b, int16_t* dst);

// Portable versions (also the reference of the kernel test).
void PredictCopyC(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep, int32_t rows);
void PredictAvg2C(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep, int32_t other,
                  int32_t rows);
void PredictAvg4C(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep, int32_t below,
                  int32_t rows);
void SubtractPredictionC(int16_t* entry, const int16_t* prediction);
void SubtractBidirPredictionC(int16_t* rf, int16_t* rb, int16_t* ri, const int16_t* p1,
                              const int16_t* p2);
void AddPredictionC(int16_t* entry, const int16_t* prediction);
void AverageBidirBlocksC(const int16_t* a, const int16_t* b, int16_t* dst);
void PredictLumaCopyC(int16_t* entry, const uint8_t* src, int32_t stride);
void PredictLumaAvg2C(int16_t* entry, const uint8_t* src, int32_t stride, int32_t other);
void PredictLumaAvg4C(int16_t* entry, const uint8_t* src, int32_t stride);

// SSE2 versions (predict_sse2.cpp).
void PredictCopySse2(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep,
                     int32_t rows);
void PredictAvg2Sse2(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep,
                     int32_t other, int32_t rows);
void PredictAvg4Sse2(int16_t* dst, int32_t dstStep, const uint8_t* src, int32_t srcStep,
                     int32_t below, int32_t rows);
void SubtractPredictionSse2(int16_t* entry, const int16_t* prediction);
void SubtractBidirPredictionSse2(int16_t* rf, int16_t* rb, int16_t* ri, const int16_t* p1,
                                 const int16_t* p2);
void AddPredictionSse2(int16_t* entry, const int16_t* prediction);
void AverageBidirBlocksSse2(const int16_t* a, const int16_t* b, int16_t* dst);
void PredictLumaCopySse2(int16_t* entry, const uint8_t* src, int32_t stride);
void PredictLumaAvg2Sse2(int16_t* entry, const uint8_t* src, int32_t stride, int32_t other);
void PredictLumaAvg4Sse2(int16_t* entry, const uint8_t* src, int32_t stride);

}  // namespace venc
