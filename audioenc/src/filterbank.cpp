/*
 * Turns each block of 32 PCM samples into 32 subband samples. The window step stores the block in
 * a 512-word circular history and leaves 512 products, which the matrix step folds to 32 terms and
 * multiplies by cosines. History and offset carry over between calls, so each channel needs its
 * own pair and its blocks in order.
 */
#include "filterbank.h"

#include "win32/system.h"

namespace orv::audioenc {

void WindowSubbandPortable(const int32_t** pcm, int32_t* z, int32_t* x, int32_t* offset, const int32_t* window) {
  const int32_t* p = *pcm;
  // Must be a multiple of 32 from 0 to 480, or the store below leaves the 512 words; each call
  // steps it back by 32, modulo 512.
  int off = *offset;
  // The newest sample lands at x[off]; input reduced to 12 bits with rounding.
  for (int k = 0; k < 32; ++k) x[off + 31 - k] = (p[k] + 8) >> 4;
  *pcm = p + 32;
  for (int i = 0; i < 512; ++i)
    z[i] = static_cast<int32_t>(static_cast<int16_t>(x[(i + off) & 511])) * static_cast<int16_t>(window[i]);
  *offset = (off + 480) & 511;
}

namespace {

// The 32 folded terms of one block (each fits 16 bits).
void FoldTerms(const int32_t* z, int32_t* t) {
  int32_t y[64];
  for (int k = 0; k < 64; ++k) {
    int32_t s = 0;
    for (int j = 0; j < 8; ++j) s += z[k + 64 * j];
    y[k] = s;
  }
  // Cosine symmetry about entry 16 pairs the sums; y[48] is left out because its cosine in the
  // standard's matrix is zero.
  t[0] = y[16] >> 6;
  for (int m = 1; m <= 16; ++m) t[m] = (y[16 + m] + y[16 - m]) >> 6;
  for (int m = 17; m < 32; ++m) t[m] = (y[16 + m] - y[80 - m]) >> 6;
}

// Cosine symmetry again: outputs i and 31 - i differ only in the sign of the odd part, and the
// even parts of i and 15 - i only in the sign of e2.
void Outputs(const int32_t* e4, const int32_t* e2, const int32_t* odd, int32_t* out) {
  for (int i = 0; i < 16; ++i) {
    int32_t e = i < 8 ? (e4[i] >> 7) + (e2[i] >> 7) : (e4[15 - i] >> 7) - (e2[15 - i] >> 7);
    int32_t o = odd[i] >> 7;
    out[i] = (e + o) * 2;
    out[31 - i] = (e - o) * 2;
  }
}

}  // namespace

void MatrixSubbandPortable(const int32_t* z, const int32_t* cosines, int32_t* out) {
  int32_t t[32];
  FoldTerms(z, t);
  int32_t e4[16], e2[16], odd[16];
  for (int i = 0; i < 16; ++i) {
    const int32_t* c = cosines + 32 * i;
    int32_t a = 0, b = 0, o = 0;
    for (int m = 0; m < 32; m += 4) a += static_cast<int16_t>(t[m]) * static_cast<int16_t>(c[m]);
    for (int m = 2; m < 32; m += 4) b += static_cast<int16_t>(t[m]) * static_cast<int16_t>(c[m]);
    for (int m = 1; m < 32; m += 2) o += static_cast<int16_t>(t[m]) * static_cast<int16_t>(c[m]);
    e4[i] = a;
    e2[i] = b;
    odd[i] = o;
  }
  Outputs(e4, e2, odd, out);
}

void InitFilterBankKernels(FilterBankKernels* k, uint32_t cpuFeatures) {
  k->windowSubband = WindowSubbandPortable;
  k->matrixSubband = MatrixSubbandPortable;
#if defined(__x86_64__) || defined(__i386__)
  if (cpuFeatures & ORV_CPU_SSE2) {
    k->windowSubband = WindowSubbandSse2;
    k->matrixSubband = MatrixSubbandSse2;
  }
#else
  (void)cpuFeatures;
#endif
}

}  // namespace orv::audioenc
