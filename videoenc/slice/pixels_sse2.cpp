// SSE2 versions of the load and store kernels: eight samples per step.
#include <emmintrin.h>

#include "slice/pixels.h"

namespace venc {

namespace {

// Widens eight samples by interleaving them with zero bytes, which become the high halves of the
// words. The load reads just 8 bytes, and neither pointer needs alignment.
inline void LoadRow(int16_t* dst, const uint8_t* src, __m128i zero) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(bytes, zero));
}

// Signed saturation to 0..255 is exactly what the packing instruction does.
inline void StoreRow(uint8_t* dst, const int16_t* src) {
  const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  // Both halves of the packed result are the same; only the low 8 bytes are stored, so pixels to
  // the right of the row stay untouched.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(words, words));
}

}  // namespace

void LoadMacroblocksSse2(int16_t* dst, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                         int32_t lumaStride, int32_t chromaStride, int32_t count) {
  const __m128i zero = _mm_setzero_si128();
  for (int32_t m = 0; m < count; ++m, dst += 384, y += 16, cb += 8, cr += 8) {
    for (int line = 0; line < 16; ++line) {
      int16_t* left = dst + (line >> 3) * 128 + (line & 7) * 8;
      const uint8_t* src = y + line * lumaStride;
      LoadRow(left, src, zero);
      LoadRow(left + 64, src + 8, zero);
    }
    for (int line = 0; line < 8; ++line) {
      LoadRow(dst + 256 + line * 8, cb + line * chromaStride, zero);
      LoadRow(dst + 320 + line * 8, cr + line * chromaStride, zero);
    }
  }
}

void StoreMacroblocksSse2(const int16_t* src, uint8_t* y, uint8_t* cb, uint8_t* cr,
                          int32_t lumaStride, int32_t chromaStride, int32_t count) {
  for (int32_t m = 0; m < count; ++m, src += 384, y += 16, cb += 8, cr += 8) {
    for (int line = 0; line < 16; ++line) {
      // Same offsets as in LoadMacroblocksSse2, so a load followed by a store gives back the same
      // pixels.
      const int16_t* left = src + (line >> 3) * 128 + (line & 7) * 8;
      uint8_t* out = y + line * lumaStride;
      StoreRow(out, left);
      StoreRow(out + 8, left + 64);
    }
    for (int line = 0; line < 8; ++line) {
      StoreRow(cb + line * chromaStride, src + 256 + line * 8);
      StoreRow(cr + line * chromaStride, src + 320 + line * 8);
    }
  }
}

namespace {

inline void StoreSumRow(uint8_t* dst, const int16_t* src, const int16_t* prediction) {
  // The add must saturate: 32767 + 1 stays 32767 and packs to 255, while a wrapping add would turn
  // it into -32768 and store 0.
  const __m128i sum = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(sum, sum));
}

}  // namespace

// Adds and packs each row in registers, so unlike the portable version it needs no temporary entry
// and writes only to the planes.
void StorePredictedMacroblockSse2(const int16_t* src, const int16_t* prediction, uint8_t* y, uint8_t* cb,
                                  uint8_t* cr, int32_t lumaStride, int32_t chromaStride) {
  for (int line = 0; line < 16; ++line) {
    const int left = (line >> 3) * 128 + (line & 7) * 8;
    uint8_t* out = y + line * lumaStride;
    StoreSumRow(out, src + left, prediction + left);
    StoreSumRow(out + 8, src + left + 64, prediction + left + 64);
  }
  for (int line = 0; line < 8; ++line) {
    StoreSumRow(cb + line * chromaStride, src + 256 + line * 8, prediction + 256 + line * 8);
    StoreSumRow(cr + line * chromaStride, src + 320 + line * 8, prediction + 320 + line * 8);
  }
}

}  // namespace venc
