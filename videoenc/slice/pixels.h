// Pixel kernels between the 8-bit planes of a picture and the 16-bit
// macroblock layout of the slice encoders (six blocks of 64 words: luma
// top-left, top-right, bottom-left, bottom-right, Cb, Cr), and the memory
// utilities of the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace venc {

// count macroblocks, left to right, from the given plane positions: every
// sample zero-extended into a word.
typedef void (*LoadMacroblocksFn)(int16_t* dst, const uint8_t* y, const uint8_t* cb,
                                  const uint8_t* cr, int32_t lumaStride, int32_t chromaStride,
                                  int32_t count);
// The reverse: every word saturated to 0..255 and stored as a byte.
typedef void (*StoreMacroblocksFn)(const int16_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr,
                                   int32_t lumaStride, int32_t chromaStride, int32_t count);

// One macroblock stored with its prediction added: every word of src plus
// the prediction's word (the sum saturated to 16 bits), saturated to 0..255.
typedef void (*StorePredictedMacroblockFn)(const int16_t* src, const int16_t* prediction, uint8_t* y,
                                           uint8_t* cb, uint8_t* cr, int32_t lumaStride, int32_t chromaStride);

// One family of pixel kernels: portable versions first, then the SIMD
// overrides the processor features allow.
struct PixelKernels {
  LoadMacroblocksFn loadMacroblocks;
  StoreMacroblocksFn storeMacroblocks;
  StorePredictedMacroblockFn storePredictedMacroblock;
};

void InitPixelKernels(PixelKernels* k, uint32_t cpuFeatures);
// The table the slice encoders use, filled from OrvCpuFeatures() on first use.
const PixelKernels& ActivePixelKernels();

// Portable versions (also the reference of the kernel test).
void LoadMacroblocksC(int16_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                      int32_t lumaStride, int32_t chromaStride, int32_t count);
void StoreMacroblocksC(const int16_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr,
                       int32_t lumaStride, int32_t chromaStride, int32_t count);
void StorePredictedMacroblockC(const int16_t* src, const int16_t* prediction, uint8_t* y, uint8_t* cb,
                               uint8_t* cr, int32_t lumaStride, int32_t chromaStride);
// SSE2 versions (pixels_sse2.cpp).
void LoadMacroblocksSse2(int16_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                         int32_t lumaStride, int32_t chromaStride, int32_t count);
void StoreMacroblocksSse2(const int16_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr,
                          int32_t lumaStride, int32_t chromaStride, int32_t count);
void StorePredictedMacroblockSse2(const int16_t* src, const int16_t* prediction, uint8_t* y, uint8_t* cb,
                                  uint8_t* cr, int32_t lumaStride, int32_t chromaStride);

// byteCount / 4 whole 32-bit words; a remainder below 4 bytes is not copied.
void CopyDwords(void* dst, const void* src, uint32_t byteCount);
// count bytes set to value (two names for one routine).
void SetBytes(void* dst, uint8_t value, uint32_t count);
void FillBytes(void* dst, uint8_t value, uint32_t count);

}  // namespace venc
