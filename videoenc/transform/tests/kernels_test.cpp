// The transform kernels' table and drivers: the processor mask's choice,
// the SSE2 drivers against the portable ones on whole macroblocks in place
// and out of place (the kernel check proves every kernel equal to its
// portable twin).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transform/dct.h"
#include "win32/system.h"

using namespace venc;

namespace {

struct KernelSlot {
  const char* name;
  BlockKernelFn TransformKernels::*slot;
  bool forward;
};

const KernelSlot kSlots[] = {
    {"fdctBlockZigzag", &TransformKernels::fdctBlockZigzag, true},
    {"fdctBlockAlt", &TransformKernels::fdctBlockAlt, true},
    {"fdctFieldBlockZigzag", &TransformKernels::fdctFieldBlockZigzag, true},
    {"fdctFieldBlockAlt", &TransformKernels::fdctFieldBlockAlt, true},
    {"idctBlockZigzag", &TransformKernels::idctBlockZigzag, false},
    {"idctBlockAlt", &TransformKernels::idctBlockAlt, false},
    {"idctFieldEvenZigzag", &TransformKernels::idctFieldEvenZigzag, false},
    {"idctFieldOddZigzag", &TransformKernels::idctFieldOddZigzag, false},
    {"idctFieldEvenAlt", &TransformKernels::idctFieldEvenAlt, false},
    {"idctFieldOddAlt", &TransformKernels::idctFieldOddAlt, false},
    {"fdctIntZigzag", &TransformKernels::fdctIntZigzag, true},
    {"fdctIntAlt", &TransformKernels::fdctIntAlt, true},
    {"fdctIntFieldZigzag", &TransformKernels::fdctIntFieldZigzag, true},
    {"fdctIntFieldAlt", &TransformKernels::fdctIntFieldAlt, true},
    {"idctIntZigzag", &TransformKernels::idctIntZigzag, false},
    {"idctIntAlt", &TransformKernels::idctIntAlt, false},
    {"idctIntFieldEvenZigzag", &TransformKernels::idctIntFieldEvenZigzag, false},
    {"idctIntFieldOddZigzag", &TransformKernels::idctIntFieldOddZigzag, false},
    {"idctIntFieldEvenAlt", &TransformKernels::idctIntFieldEvenAlt, false},
    {"idctIntFieldOddAlt", &TransformKernels::idctIntFieldOddAlt, false},
};

}  // namespace

TEST(TransformKernels, ProcessorMaskSelectsTheFamily) {
  TransformKernels none, mmx, sse2;
  InitTransformKernels(&none, 0);
  InitTransformKernels(&mmx, ORV_CPU_MMX | ORV_CPU_MMXEXT);
  InitTransformKernels(&sse2, ORV_CPU_SSE2);
  EXPECT_EQ(none.fdctBlockZigzag, mmx.fdctBlockZigzag);
  EXPECT_NE(none.fdctBlockZigzag, sse2.fdctBlockZigzag);
  EXPECT_NE(none.idctFieldOddAlt, sse2.idctFieldOddAlt);
}

TEST(TransformKernels, SimdDriversEqualPortableInPlaceAndOutOfPlace) {
  // Whole macroblocks through the drivers, both scans, frame and field DCT
  // mixed, transformed out of place and in place.
  // Each SIMD tier (the AVX2 one where the processor has it).
  TransformKernels portable;
  InitTransformKernels(&portable, 0);
  for (const DWORD tier : {DWORD{ORV_CPU_SSE2}, DWORD{ORV_CPU_SSE2 | ORV_CPU_AVX2}}) {
    if ((OrvCpuFeatures() & tier) != tier) continue;
    SCOPED_TRACE(tier);
    TransformKernels simd;
    InitTransformKernels(&simd, tier);
    std::mt19937 rng(77);
    const int32_t records[8] = {0, 1, 0, 0, 0, 1, 0, 2};
    for (int n = 0; n < 60; ++n) {
      std::vector<int16_t> src(384 * 4);
      for (auto& v : src) {
        switch (n % 3) {
          case 0: v = int16_t(rng() % 256); break;
          case 1: v = int16_t(static_cast<int>(rng() % 511) - 255); break;
          default: v = int16_t(static_cast<int>(rng() % 4096) - 2048); break;
        }
      }
      for (int alt = 0; alt < 2; ++alt)
        for (int forward = 0; forward < 2; ++forward)
          for (int integer = 0; integer < 2; ++integer)
            for (const int32_t* rec : {static_cast<const int32_t*>(nullptr), records}) {
              std::vector<int16_t> a(src.size()), b(src.size()), ia = src, ib = src;
              TransformMacroblockWith(portable, forward, integer, alt, src.data(), a.data(), 24, rec);
              TransformMacroblockWith(simd, forward, integer, alt, src.data(), b.data(), 24, rec);
              ASSERT_EQ(a, b);
              TransformMacroblockWith(portable, forward, integer, alt, ia.data(), ia.data(), 24, rec);
              TransformMacroblockWith(simd, forward, integer, alt, ib.data(), ib.data(), 24, rec);
              ASSERT_EQ(ia, ib);
              ASSERT_EQ(ia, a);  // in place gives what out of place gives
            }
    }
  }
}

TEST(TransformKernels, ActiveTableFollowsProcessorDetection) {
  // Under ORV_CPU_FEATURES= (no SIMD) the drivers run the portable kernels.
  TransformKernels expect;
  InitTransformKernels(&expect, OrvCpuFeatures());
  const TransformKernels& active = ActiveTransformKernels();
  for (const KernelSlot& s : kSlots) EXPECT_EQ(active.*(s.slot), expect.*(s.slot)) << s.name;
}
