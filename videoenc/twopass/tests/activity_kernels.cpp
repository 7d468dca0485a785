// The two-pass analysis kernels for the kernel-check harness: entries of
// residuals and of any words, flat extremes and alternating extremes.
#include "twopass/twopass.h"
#include "videoenc/tests/kernel_cases.h"
#include "win32/system.h"

namespace venc::test {

using namespace orv::test::kernels;

namespace {

// Feeds the activity kernels with 384-word entries, six blocks of 64, for the harness to run.
// Entry picks one of eight kinds of content and an alignment offset, and every registered trial
// builds its input through it before calling the kernel. The three block activities share a
// signature and are added in a loop, while lumaStatistics returns a structure and is added by
// itself.
const int16_t* Entry(Trial& t) {
  const int kind = t.Each(8);
  const size_t align = size_t(2 * t.Each({0, 1, 4}));
  switch (kind) {
    case 0: return t.Buffer<int16_t>("entry", 384, Fill::kRandom, -255, 255, align);
    case 1: return t.Buffer<int16_t>("entry", 384, Fill::kRandom, -32768, 32767, align);
    case 2: return t.Buffer<int16_t>("entry", 384, Fill::kAlternate, -32768, 32767, align);
    default: {  // flat
      // Kinds 3 to 7 index this list from 0, so kind 5 fills the entry with -255. The same value
      // as lower and upper bound makes it constant.
      const int16_t flat[] = {0, 255, -255, 32767, -32768};
      return t.Buffer<int16_t>("entry", 384, Fill::kLow, flat[kind - 3], flat[kind - 3], align);
    }
  }
}

}  // namespace

KernelFamily ActivityKernelFamily() {
  Family<ActivityKernels> f("videoenc activity", InitActivityKernels);
  f.Active(ActiveActivityKernels);
  const struct {
    const char* name;
    uint32_t (*&fn)(const int16_t*);
  } blocks[] = {{"blockActivityLuma", f.table.blockActivityLuma},
                {"blockActivityChroma", f.table.blockActivityChroma},
                {"blockActivityLumaField", f.table.blockActivityLumaField}};
  for (const auto& s : blocks)
    f.Add(s.name, s.fn, [](Trial& t, uint32_t (*activity)(const int16_t*)) {
       const int16_t* e = Entry(t);
       t.Call([&] { return activity(e); });
     }).Simd(ORV_CPU_SSE2).Repeat(40);
  f.Add("lumaStatistics", f.table.lumaStatistics, [](Trial& t, LumaStatistics (*statistics)(const int16_t*)) {
     const int16_t* e = Entry(t);
     t.Call([&] { return statistics(e); });
   }).Simd(ORV_CPU_SSE2).Repeat(40);
  return f;
}

}  // namespace venc::test
