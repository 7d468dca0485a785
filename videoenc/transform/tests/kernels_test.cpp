// Every SIMD transform kernel against its portable twin, bit for bit, on
// random and extreme blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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

// Source buffers of 384 words (a field kernel reads a block 128 words on).
std::vector<std::vector<int16_t>> Inputs(bool forward) {
  std::vector<std::vector<int16_t>> in;
  auto make = [&](std::function<int16_t(int)> f) {
    std::vector<int16_t> b(384);
    for (int i = 0; i < 384; ++i) b[i] = f(i);
    in.push_back(b);
  };
  make([](int) { return int16_t(255); });
  make([](int) { return int16_t(0); });
  make([](int i) { return int16_t(i % 2 ? 255 : 0); });
  make([](int i) { return int16_t((i / 8) % 2 ? -255 : 255); });
  make([](int i) { return int16_t(i % 2 ? 2047 : -2048); });
  make([](int) { return int16_t(2047); });
  make([](int) { return int16_t(-2048); });
  make([](int i) { return int16_t(i % 3 ? 32767 : -32768); });
  make([](int i) { return int16_t(i % 5 ? 4095 : -4095); });
  std::mt19937 rng(1234);
  for (int n = 0; n < 400; ++n) {
    int kind = n % 4;
    make([&](int) -> int16_t {
      switch (kind) {
        case 0: return int16_t(rng() % 256);                                  // intra samples
        case 1: return int16_t(static_cast<int>(rng() % 511) - 255);          // residuals
        case 2: return int16_t(static_cast<int>(rng() % 4096) - 2048);        // coefficients
        default: return int16_t(rng());                                       // anything
      }
    });
  }
  // Sparse coefficient blocks, as quantised data looks.
  for (int n = 0; n < 200; ++n) {
    std::vector<int16_t> b(384, 0);
    for (int k = 0; k < 1 + n % 10; ++k) b[rng() % 384] = int16_t(static_cast<int>(rng() % 4095) - 2047);
    in.push_back(b);
  }
  (void)forward;
  return in;
}

}  // namespace

TEST(TransformKernels, SimdEqualsPortableOnEveryKernel) {
  TransformKernels portable, sse2;
  InitTransformKernels(&portable, 0);
  InitTransformKernels(&sse2, ORV_CPU_MMX | ORV_CPU_MMXEXT | ORV_CPU_SSE | ORV_CPU_SSE2);
  int overridden = 0;
  for (const KernelSlot& s : kSlots) {
    SCOPED_TRACE(s.name);
    BlockKernelFn a = portable.*(s.slot), b = sse2.*(s.slot);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    if (a != b) ++overridden;
    for (const auto& in : Inputs(s.forward)) {
      std::vector<int16_t> outA(384, 0x1111), outB(384, 0x1111);
      a(in.data(), outA.data());
      b(in.data(), outB.data());
      ASSERT_EQ(outA, outB);
    }
  }
  EXPECT_EQ(overridden, 20);  // every kernel has an SSE2 version
}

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
  TransformKernels portable, sse2;
  InitTransformKernels(&portable, 0);
  InitTransformKernels(&sse2, ORV_CPU_SSE2);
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
            TransformMacroblockWith(sse2, forward, integer, alt, src.data(), b.data(), 24, rec);
            ASSERT_EQ(a, b);
            TransformMacroblockWith(portable, forward, integer, alt, ia.data(), ia.data(), 24, rec);
            TransformMacroblockWith(sse2, forward, integer, alt, ib.data(), ib.data(), 24, rec);
            ASSERT_EQ(ia, ib);
            ASSERT_EQ(ia, a);  // in place gives what out of place gives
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
