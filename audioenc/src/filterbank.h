// Analysis filter bank: 32 new PCM samples in, 32 Q20 subband samples out
// (negated with respect to the standard's filter, since the window table
// holds its coefficients negated).
#pragma once

#include <cstdint>

namespace orv::audioenc {

struct FilterBankKernels {
  // Reads 32 samples at *pcm and advances it, updates the history x and the
  // offset, fills the 512 windowed products z.
  void (*windowSubband)(const int32_t** pcm, int32_t* z, int32_t* x, int32_t* offset, const int32_t* window);
  // Folds and matrixes z into 32 subband samples.
  void (*matrixSubband)(const int32_t* z, const int32_t* cosines, int32_t* out);
};

// Portable kernels first, then the processor's overrides.
void InitFilterBankKernels(FilterBankKernels* k, uint32_t cpuFeatures);

void WindowSubbandPortable(const int32_t** pcm, int32_t* z, int32_t* x, int32_t* offset, const int32_t* window);
void MatrixSubbandPortable(const int32_t* z, const int32_t* cosines, int32_t* out);
#if defined(__x86_64__) || defined(__i386__)
void WindowSubbandSse2(const int32_t** pcm, int32_t* z, int32_t* x, int32_t* offset, const int32_t* window);
void MatrixSubbandSse2(const int32_t* z, const int32_t* cosines, int32_t* out);
#endif

}  // namespace orv::audioenc
