/*
 * Converts macroblocks between 8-bit Y, Cb and Cr planes and the 384-word block layout, and wraps
 * a few memory routines. The load kernel widens samples into words; the store kernels clamp words
 * back to bytes, one of them after adding a prediction. InitPixelKernels picks portable or SSE2
 * routines, and ActivePixelKernels builds that table once and then returns the same one.
 */
#include "slice/pixels.h"

#include <cstring>

#include "slice/predict.h"
#include "win32/win32.h"

namespace venc {

namespace {

int16_t* BlockRow(int16_t* mb, int line, int column) {
  // Lines 0-7 go to blocks 0 and 1, lines 8-15 to blocks 2 and 3.
  const int block = (line >> 3) * 2 + (column >> 3);
  return mb + block * 64 + (line & 7) * 8;
}

uint8_t Saturate(int16_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

void LoadMacroblocksC(int16_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                      int32_t lumaStride, int32_t chromaStride, int32_t count) {
  for (int32_t m = 0; m < count; ++m, dst += 384, y += 16, cb += 8, cr += 8) {
    for (int line = 0; line < 16; ++line)
      for (int half = 0; half < 2; ++half) {
        int16_t* row = BlockRow(dst, line, half * 8);
        const uint8_t* src = y + line * lumaStride + half * 8;
        for (int c = 0; c < 8; ++c) row[c] = src[c];
      }
    for (int line = 0; line < 8; ++line)
      for (int c = 0; c < 8; ++c) {
        // The four luma blocks fill words 0 to 255, so Cb starts at 256 and Cr at 320.
        dst[256 + line * 8 + c] = cb[line * chromaStride + c];
        dst[320 + line * 8 + c] = cr[line * chromaStride + c];
      }
  }
}

void StoreMacroblocksC(const int16_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr,
                       int32_t lumaStride, int32_t chromaStride, int32_t count) {
  for (int32_t m = 0; m < count; ++m, src += 384, y += 16, cb += 8, cr += 8) {
    for (int line = 0; line < 16; ++line)
      for (int half = 0; half < 2; ++half) {
        // The cast only lets BlockRow serve both directions; the row is read, not written.
        const int16_t* row = BlockRow(const_cast<int16_t*>(src), line, half * 8);
        uint8_t* out = y + line * lumaStride + half * 8;
        for (int c = 0; c < 8; ++c) out[c] = Saturate(row[c]);
      }
    for (int line = 0; line < 8; ++line)
      for (int c = 0; c < 8; ++c) {
        cb[line * chromaStride + c] = Saturate(src[256 + line * 8 + c]);
        cr[line * chromaStride + c] = Saturate(src[320 + line * 8 + c]);
      }
  }
}

void StorePredictedMacroblockC(const int16_t* src, const int16_t* prediction, uint8_t* y, uint8_t* cb,
                               uint8_t* cr, int32_t lumaStride, int32_t chromaStride) {
  // The sum is built in a local copy because AddPredictionC works in place and src is const. It
  // already clamps to 0..255, so 200 + 100 is stored as 255.
  int16_t sum[kEntryWords];
  std::memcpy(sum, src, sizeof sum);
  AddPredictionC(sum, prediction);
  StoreMacroblocksC(sum, y, cb, cr, lumaStride, chromaStride, 1);
}

void InitPixelKernels(PixelKernels* k, uint32_t cpuFeatures) {
  k->loadMacroblocks = LoadMacroblocksC;
  k->storeMacroblocks = StoreMacroblocksC;
  k->storePredictedMacroblock = StorePredictedMacroblockC;
  if (cpuFeatures & ORV_CPU_SSE2) {
    k->loadMacroblocks = LoadMacroblocksSse2;
    k->storeMacroblocks = StoreMacroblocksSse2;
    k->storePredictedMacroblock = StorePredictedMacroblockSse2;
  }
}

const PixelKernels& ActivePixelKernels() {
  static const PixelKernels kernels = [] {
    PixelKernels k;
    InitPixelKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

void CopyDwords(void* dst, const void* src, uint32_t byteCount) {
  // memmove allows the ranges to overlap. A byteCount of 7 copies 4 bytes, and 3 copies none.
  std::memmove(dst, src, static_cast<size_t>(byteCount / 4) * 4);
}

void SetBytes(void* dst, uint8_t value, uint32_t count) { std::memset(dst, value, count); }

void FillBytes(void* dst, uint8_t value, uint32_t count) { std::memset(dst, value, count); }

}  // namespace venc
