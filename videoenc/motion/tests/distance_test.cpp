// The distance kernels: their exact values, early exits included, portable
// and SSE2 alike (the kernel check proves the two equal on random and
// extreme blocks at every alignment), and the table's choice.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "motion/distance.h"
#include "win32/system.h"

using namespace venc;

namespace {

// An odd pitch: successive rows start at every alignment.
constexpr int kPitch = 67;
constexpr int kRows = 40;

// Two planes of kPitch x kRows samples; blocks start at row 8 so that the
// half-sample kernels may reach one row up.
struct Planes {
  std::vector<uint8_t> ref = std::vector<uint8_t>(kPitch * kRows);
  std::vector<uint8_t> cur = std::vector<uint8_t>(kPitch * kRows);
  const uint8_t* R(int off) const { return ref.data() + 8 * kPitch + off; }
  const uint8_t* C(int off) const { return cur.data() + 8 * kPitch + off; }
};

DistanceKernels Portable() {
  DistanceKernels k;
  InitDistanceKernels(&k, 0);
  return k;
}

TEST(DistanceKernels, ExactValues) {
  const DistanceKernels p = Portable();
  DistanceKernels s;
  InitDistanceKernels(&s, ORV_CPU_MMX | ORV_CPU_MMXEXT | ORV_CPU_SSE | ORV_CPU_SSE2);
  for (const DistanceKernels* k : {&p, static_cast<const DistanceKernels*>(&s)}) {
    Planes z;
    std::fill(z.ref.begin(), z.ref.end(), 0);
    std::fill(z.cur.begin(), z.cur.end(), 255);
    EXPECT_EQ(k->sad16x16(kPitch, z.R(0), z.C(0)), 65280u);
    EXPECT_EQ(k->sadField16x8(kPitch, z.R(0), z.C(0)), 32640u);
    EXPECT_EQ(k->sadAltLines16x16(kPitch, z.R(0), z.C(0)), 16320u);
    EXPECT_EQ(k->sad16x16(kPitch, z.R(0), z.R(0)), 0u);
    EXPECT_EQ(k->sadAltLines16x16(kPitch, z.C(0), z.C(0)), 0u);
    EXPECT_EQ(k->sadHalfPel4(z.C(0), z.C(0), kPitch, 1u << 30), 0u);
    // Only the low 16 bits of the half-sample kernels' pitch count.
    EXPECT_EQ(k->sadHalfPel4(z.C(0), z.R(0), kPitch + 0x10000, 1u << 30), 65280u);
    EXPECT_EQ(k->sadFieldHalfPel2(z.C(0), z.R(0), z.R(1), kPitch - 0x10000, 1u << 30), 32640u);

    // Each row of the frame block differs by 10 in every sample: 160 a row.
    Planes d;
    std::fill(d.ref.begin(), d.ref.end(), 100);
    std::fill(d.cur.begin(), d.cur.end(), 110);
    EXPECT_EQ(k->sad16x16Bounded(kPitch, d.R(0), d.C(0), 2560), 2560u);  // fires after row 15
    EXPECT_EQ(k->sad16x16Bounded(kPitch, d.R(0), d.C(0), 2561), 2560u);
    EXPECT_EQ(k->sad16x16Bounded(kPitch, d.R(0), d.C(0), 0), 160u);      // after the first row
    EXPECT_EQ(k->sad16x16Bounded(kPitch, d.R(0), d.C(0), 161), 320u);
    EXPECT_EQ(k->sadField16x8Bounded(kPitch, d.R(0), d.C(0), 300), 320u);
    EXPECT_EQ(k->sadField16x8Bounded(kPitch, d.R(0), d.C(0), 5000), 1280u);
    // Raw total 320 after rows 0 and 2, tested against 2 x best.
    EXPECT_EQ(k->sadAltLines16x16Bounded(kPitch, d.R(0), d.C(0), 160), 160u);
    EXPECT_EQ(k->sadAltLines16x16Bounded(kPitch, d.R(0), d.C(0), 161), 320u);
    EXPECT_EQ(k->sadAltLines16x16Bounded(kPitch, d.R(0), d.C(0), 100000), 640u);
    // Samples of 10 and 11 average to 11; against 11 the distance is 0.
    Planes h;
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kPitch; ++x) h.ref[y * kPitch + x] = (x + y) % 2 ? 11 : 10;
    std::fill(h.cur.begin(), h.cur.end(), 11);
    EXPECT_EQ(k->sadHalfPel2(h.C(0), h.R(0), h.R(1), kPitch, 1), 0u);
    EXPECT_EQ(k->sadHalfPel4(h.C(0), h.R(0), kPitch, 1), 0u);
    EXPECT_EQ(k->sadFieldHalfPel4(h.C(0), h.R(0), kPitch, 1), 0u);
    // Half the samples predict 10 against 11: 8 in the first row; stopping
    // on a row whose total reaches best returns the total + 1.
    EXPECT_EQ(k->sadHalfPel2(h.C(0), h.R(0), h.R(0), kPitch, 0), 9u);
    Planes e;
    std::fill(e.ref.begin(), e.ref.end(), 10);
    std::fill(e.cur.begin(), e.cur.end(), 11);
    EXPECT_EQ(k->sadHalfPel2(e.C(0), e.R(0), e.R(0), kPitch, 32), 33u);
    EXPECT_EQ(k->sadFieldHalfPel2(e.C(0), e.R(0), e.R(0), kPitch, 48), 49u);
    EXPECT_EQ(k->sadHalfPel4(e.C(0), e.R(0), kPitch, 1000), 256u);
    EXPECT_EQ(k->sadFieldHalfPel4(e.C(0), e.R(0), kPitch, 1000), 128u);
    // Odd rows do not count for the field and alternate-line kernels.
    Planes o = e;
    for (int y = 1; y < 16; y += 2) std::memset(o.cur.data() + (8 + y) * kPitch, 255, kPitch);
    EXPECT_EQ(k->sadField16x8(kPitch, o.R(0), o.C(0)), 128u);
    EXPECT_EQ(k->sadAltLines16x16(kPitch, o.R(0), o.C(0)), 64u);
    EXPECT_EQ(k->sadAltLines16x16Bounded(kPitch, o.R(0), o.C(0), 1000), 64u);
    EXPECT_EQ(k->sadFieldHalfPel2(o.C(0), o.R(0), o.R(0), kPitch, 1000), 128u);
  }
}

TEST(DistanceKernels, TableFollowsProcessorFeatures) {
  const DistanceKernels p = Portable();
  DistanceKernels k;
  InitDistanceKernels(&k, ORV_CPU_MMX | ORV_CPU_MMXEXT | ORV_CPU_SSE);
  EXPECT_EQ(k.sad16x16, p.sad16x16);
  EXPECT_EQ(k.sadFieldHalfPel4, p.sadFieldHalfPel4);
  const bool sse2 = OrvCpuFeatures() & ORV_CPU_SSE2;
  EXPECT_EQ(ActiveDistanceKernels().sadAltLines16x16Bounded == p.sadAltLines16x16Bounded, !sse2);
}

}  // namespace
