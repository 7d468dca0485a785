// The AVX2 tier's kernels of the temporal filter (prefilter.h): the SSE2
// kernels' blocks (prefilter_sse2.h) with the step sizes looked up by a
// byte shuffle, compiled for that processor alone; each gives exactly the
// results of its portable twin.
#include <immintrin.h>

#include "input/convert_internal.h"
#include "input/prefilter.h"
#include "input/prefilter_sse2.h"

namespace venc::input {

using namespace sse2;

namespace {

// The sizes of a range as a table by size of difference (0 to 15), for the
// AVX2 tier's byte shuffle.
template <size_t N>
struct StepTable {
  alignas(16) int8_t size[16] = {};
  explicit constexpr StepTable(const StepRise (&rises)[N]) {
    for (int d = 0; d < 16; ++d)
      for (const StepRise& r : rises) size[d] = int8_t(size[d] + (d >= r.at ? r.by : 0));
  }
};
constexpr StepTable kLumaTable(kLumaRises);
constexpr StepTable kChromaTable(kChromaRises);

}  // namespace

__attribute__((target("avx2"))) void TemporalLumaRowAvx2(size_t n, uint8_t* reference, const uint8_t* picture,
                                                         uint8_t* changes) {
  const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(kLumaTable.size));
  TemporalRow<14>(
      n, reference, picture, changes,
      [table](__m128i d) __attribute__((target("avx2"))) { return _mm_shuffle_epi8(table, d); }, LumaRest);
}

__attribute__((target("avx2"))) void TemporalChromaRowAvx2(size_t n, uint8_t* reference, const uint8_t* picture) {
  const __m128i table = _mm_load_si128(reinterpret_cast<const __m128i*>(kChromaTable.size));
  TemporalRow<9>(
      n, reference, picture, nullptr,
      [table](__m128i d) __attribute__((target("avx2"))) { return _mm_shuffle_epi8(table, d); }, ChromaRest);
}

}  // namespace venc::input
