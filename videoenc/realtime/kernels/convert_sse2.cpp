// Packed YUV input converters, SSE2: sixteen pixels a step. Luma and chroma
// come apart by masking and shifting the 16-bit units and packing them to
// bytes; the smoothing runs over the line's unsmoothed luma, padded with
// its edge pixels, with pavgb (the byte average that rounds up).
#include <emmintrin.h>

#include "realtime/kernels/convert_internal.h"
#include "realtime/kernels/convert_walk.h"

namespace rtvenc::convert {

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreLow(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

inline __m128i LowBytes(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
inline __m128i HighBytes(__m128i v) { return _mm_srli_epi16(v, 8); }

// The longest line the stack buffer of the smoothing takes; longer lines
// (which no accepted format has) go pixel by pixel.
constexpr uint32_t kLongestLine = 2048;

// Y41P: the 12 bytes of 8-pixel group g as the low bytes of a register,
// never read past the line's end (the last group is read 4 bytes early).
inline __m128i LoadGroup(const uint8_t* line, uint32_t g, size_t lineBytes) {
  const size_t at = size_t(g) * 12;
  if (at + 16 <= lineBytes) return Load(line + at);
  return _mm_srli_si128(Load(line + at - 4), 4);
}
// Its luma as words Y0..Y7, and its chroma bytes Cb0 Cr0 Cb4 Cr4 as words.
inline __m128i GroupLuma(__m128i g) {
  return _mm_unpacklo_epi64(HighBytes(g), _mm_unpacklo_epi8(_mm_srli_si128(g, 8), _mm_setzero_si128()));
}
inline __m128i GroupChroma(__m128i g) { return LowBytes(g); }

struct Sse2Ops {
  // Luma bytes of the first `pixels` pixels; returns how many it wrote
  // (whole 16-pixel steps), the rest is done pixel by pixel.
  template <PackedFormat F>
  static uint32_t LumaSteps(const uint8_t* line, uint8_t* out, uint32_t pixels) {
    uint32_t x = 0;
    if constexpr (F == kFormatY41p) {
      const size_t lineBytes = size_t(pixels) / 8 * 12;
      for (; x + 16 <= pixels; x += 16) {
        const __m128i a = GroupLuma(LoadGroup(line, x / 8, lineBytes));
        const __m128i b = GroupLuma(LoadGroup(line, x / 8 + 1, lineBytes));
        Store(out + x, _mm_packus_epi16(a, b));
      }
    } else {
      for (; x + 16 <= pixels; x += 16) {
        const __m128i a = Load(line + 2 * x), b = Load(line + 2 * x + 16);
        Store(out + x, F == kFormatYuy2 ? _mm_packus_epi16(LowBytes(a), LowBytes(b))
                                        : _mm_packus_epi16(HighBytes(a), HighBytes(b)));
      }
    }
    return x;
  }

  template <PackedFormat F, LumaSmoothing S>
  static void Luma(const uint8_t* line, uint8_t* out, uint32_t pixels) {
    if (pixels == 0) return;
    if constexpr (S == kSmoothNone) {
      for (uint32_t x = LumaSteps<F>(line, out, pixels); x < pixels; ++x) out[x] = Layout<F>::Luma(line, x);
    } else {
      if (pixels > kLongestLine) return PortableOps::Luma<F, S>(line, out, pixels);
      alignas(16) uint8_t buffer[16 + kLongestLine + 32];
      uint8_t* raw = buffer + 16;
      for (uint32_t x = LumaSteps<F>(line, raw, pixels); x < pixels; ++x) raw[x] = Layout<F>::Luma(line, x);
      raw[-1] = raw[0];
      std::memset(raw + pixels, raw[pixels - 1], 32);
      for (uint32_t x = 0; x < pixels; x += 16) {
        const __m128i c = Load(raw + x), l = Load(raw + x - 1), r = Load(raw + x + 1);
        const __m128i v = S == kSmoothFilter4 ? _mm_avg_epu8(c, _mm_avg_epu8(_mm_avg_epu8(r, c), _mm_avg_epu8(l, c)))
                                              : _mm_avg_epu8(c, _mm_avg_epu8(r, l));
        Store(out + x, v);
      }
    }
  }

  template <PackedFormat F>
  static void Chroma(const uint8_t* line, uint8_t* out, uint32_t pairs) {
    uint32_t p = 0;
    if constexpr (F == kFormatY41p) {
      const size_t lineBytes = size_t(pairs) / 4 * 12;
      for (; p + 8 <= pairs; p += 8) {
        const __m128i bytes = _mm_packus_epi16(GroupChroma(LoadGroup(line, p / 4, lineBytes)),
                                               GroupChroma(LoadGroup(line, p / 4 + 1, lineBytes)));
        // Cb0 Cr0 Cb4 Cr4 | Cb0' Cr0' ...: each sample for two pairs.
        Store(out + 2 * p, _mm_unpacklo_epi16(_mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 1, 2, 0)),
                                              _mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 1, 2, 0))));
      }
    } else {
      for (; p + 8 <= pairs; p += 8) {
        const __m128i a = Load(line + 4 * p), b = Load(line + 4 * p + 16);
        Store(out + 2 * p, F == kFormatYuy2 ? _mm_packus_epi16(HighBytes(a), HighBytes(b))
                                            : _mm_packus_epi16(LowBytes(a), LowBytes(b)));
      }
    }
    for (; p < pairs; ++p) {
      out[2 * p] = line[Layout<F>::ChromaAt(p)];
      out[2 * p + 1] = line[Layout<F>::ChromaAt(p) + 2];
    }
  }

  // Even pixels of a 640-pixel line: 16 a step.
  template <PackedFormat F>
  static void HalveLuma(const uint8_t* line, uint8_t* out) {
    const __m128i dword = _mm_set1_epi32(0xFFFF);
    for (uint32_t x = 0; x < kHalvedWidth; x += 16) {
      __m128i w[4];
      for (int i = 0; i < 4; ++i) {
        if constexpr (F == kFormatY41p) {
          w[i] = _mm_and_si128(GroupLuma(LoadGroup(line, 2 * x / 8 + i, 960)), dword);
        } else {
          const __m128i v = Load(line + 4 * x + 16 * i);
          w[i] = F == kFormatYuy2 ? _mm_and_si128(v, _mm_set1_epi32(0xFF))
                                  : _mm_and_si128(_mm_srli_epi32(v, 8), _mm_set1_epi32(0xFF));
        }
      }
      Store(out + x, _mm_packus_epi16(_mm_packs_epi32(w[0], w[1]), _mm_packs_epi32(w[2], w[3])));
    }
  }

  // The Cb,Cr of pixels 0, 4, 8, ... of a 640-pixel line: 8 pairs a step.
  template <PackedFormat F>
  static void HalveChroma(const uint8_t* line, uint8_t* out) {
    for (uint32_t p = 0; p < kHalvedWidth / 2; p += 8) {
      if constexpr (F == kFormatY41p) {
        // Each group holds two samples (4 chroma bytes): 4 groups a step.
        __m128i c[2];
        for (int i = 0; i < 2; ++i)
          c[i] = _mm_unpacklo_epi64(GroupChroma(LoadGroup(line, p / 2 + 2 * i, 960)),
                                    GroupChroma(LoadGroup(line, p / 2 + 2 * i + 1, 960)));
        Store(out + 2 * p, _mm_packus_epi16(c[0], c[1]));
      } else {
        // Pixel pairs 0-1 and 4-5 of every 8 pixels: dwords 0 and 2.
        __m128i d[4];
        for (int i = 0; i < 4; ++i) d[i] = _mm_shuffle_epi32(Load(line + 8 * p + 16 * i), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i ab = _mm_unpacklo_epi64(d[0], d[1]), cd = _mm_unpacklo_epi64(d[2], d[3]);
        Store(out + 2 * p, F == kFormatYuy2 ? _mm_packus_epi16(HighBytes(ab), HighBytes(cd))
                                            : _mm_packus_epi16(LowBytes(ab), LowBytes(cd)));
      }
    }
  }
};

}  // namespace

void InstallSse2ConvertKernels(ConvertKernels* k) { FillConvertKernels<Sse2Ops>(k); }

}  // namespace rtvenc::convert
