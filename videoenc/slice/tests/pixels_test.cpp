// The pixel kernels: layout of a loaded macroblock, saturation of a store,
// and the memory utilities (the kernel check proves every SIMD kernel equal
// to its portable twin).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "slice/pixels.h"
#include "win32/win32.h"

namespace venc {
namespace {

constexpr int kCount = 3;  // macroblocks per call
// Strides of 64 and 32 bytes leave one spare macroblock column past the three in use, so a kernel
// that steps lines by the coded width instead of the stride lands on the wrong samples.
constexpr int kLumaStride = 16 * kCount + 16, kChromaStride = 8 * kCount + 8;

// The vectors start zeroed, which the store tests rely on to recognise bytes that were not
// written.
struct Planes {
  std::vector<uint8_t> y = std::vector<uint8_t>(kLumaStride * 16),
                       cb = std::vector<uint8_t>(kChromaStride * 8),
                       cr = std::vector<uint8_t>(kChromaStride * 8);
};

TEST(PixelKernels, LoadPlacesEachSampleInItsBlock) {
  Planes p;
  // The pattern repeats every 16 columns, so each macroblock expects the same values; the largest,
  // 15 * 16 + 15 = 255, still fits a byte.
  for (int line = 0; line < 16; ++line)
    for (int x = 0; x < kLumaStride; ++x) p.y[line * kLumaStride + x] = static_cast<uint8_t>(line * 16 + x % 16);
  for (int line = 0; line < 8; ++line)
    for (int x = 0; x < kChromaStride; ++x) {
      p.cb[line * kChromaStride + x] = static_cast<uint8_t>(line * 8 + x % 8);
      // Cb stays at or below 63 and Cr starts at 200, so swapped chroma planes cannot pass.
      p.cr[line * kChromaStride + x] = static_cast<uint8_t>(200 + line);
    }
  // A macroblock takes 384 words: four luma blocks of 64, then Cb, then Cr.
  std::vector<int16_t> mb(384 * kCount);
  LoadMacroblocksC(mb.data(), p.y.data(), p.cb.data(), p.cr.data(), kLumaStride, kChromaStride, kCount);
  for (int m = 0; m < kCount; ++m) {
    const int16_t* e = mb.data() + 384 * m;
    // Block 0 is lines 0-7, columns 0-7; block 1 columns 8-15; block 3 lines 8-15, columns 8-15.
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[64 + 0], 8);
    EXPECT_EQ(e[128 + 7 * 8 + 7], 15 * 16 + 7);
    EXPECT_EQ(e[192 + 7 * 8 + 7], 255);
    EXPECT_EQ(e[256 + 3 * 8 + 5], 3 * 8 + 5);
    EXPECT_EQ(e[320 + 6 * 8 + 1], 206);
  }
}

TEST(PixelKernels, StoreSaturatesToBytes) {
  // 256 and -3 tell saturation from truncation, which would store 0 and 253.
  const struct { int16_t word; uint8_t stored; } cases[] = {
      {-3, 0}, {300, 255}, {0, 0}, {255, 255}, {128, 128}, {-32768, 0}, {32767, 255}, {256, 255}};
  for (const auto& c : cases) {
    std::vector<int16_t> mb(384, c.word);
    Planes p;
    StoreMacroblocksC(mb.data(), p.y.data(), p.cb.data(), p.cr.data(), kLumaStride, kChromaStride, 1);
    EXPECT_EQ(p.y[15 * kLumaStride + 15], c.stored) << c.word;
    EXPECT_EQ(p.cr[7 * kChromaStride + 7], c.stored) << c.word;
    // With a count of 1, column 16 belongs to the next macroblock and must keep its initial zero.
    EXPECT_EQ(p.y[16], 0) << "nothing beyond the macroblock";
  }
}

TEST(PixelKernels, StoreIsTheReverseOfLoad) {
  std::mt19937 rng(5);
  Planes a, b;
  for (auto* v : {&a.y, &a.cb, &a.cr})
    for (auto& s : *v) s = static_cast<uint8_t>(rng());
  std::vector<int16_t> mb(384 * kCount);
  LoadMacroblocksC(mb.data(), a.y.data(), a.cb.data(), a.cr.data(), kLumaStride, kChromaStride, kCount);
  StoreMacroblocksC(mb.data(), b.y.data(), b.cb.data(), b.cr.data(), kLumaStride, kChromaStride, kCount);
  // Only the 48 coded columns are compared: the spare ones are random in a but still zero in b.
  for (int line = 0; line < 16; ++line)
    EXPECT_EQ(0, std::memcmp(&a.y[line * kLumaStride], &b.y[line * kLumaStride], 16 * kCount));
  for (int line = 0; line < 8; ++line) {
    EXPECT_EQ(0, std::memcmp(&a.cb[line * kChromaStride], &b.cb[line * kChromaStride], 8 * kCount));
    EXPECT_EQ(0, std::memcmp(&a.cr[line * kChromaStride], &b.cr[line * kChromaStride], 8 * kCount));
  }
}

TEST(PixelKernels, CopyDwordsCopiesWholeWordsOnly) {
  // The count is rounded down to a multiple of four: 13 bytes copy 12, and 3 copy none.
  const struct { uint32_t bytes, copied; } cases[] = {{7, 4}, {8, 8}, {3, 0}, {0, 0}, {13, 12}};
  for (const auto& c : cases) {
    uint8_t src[16], dst[16];
    // Source bytes start at 1, so a copied byte always differs from the cleared destination.
    for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(i + 1);
    std::memset(dst, 0, sizeof dst);
    CopyDwords(dst, src, c.bytes);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(dst[i], i < c.copied ? src[i] : 0) << c.bytes;
  }
  uint8_t buf[8] = {};
  // Value comes before count in both calls; the last byte must stay 0, showing that neither runs
  // over.
  FillBytes(buf, 128, 5);
  SetBytes(buf + 5, 7, 2);
  const uint8_t expected[8] = {128, 128, 128, 128, 128, 7, 7, 0};
  EXPECT_EQ(0, std::memcmp(buf, expected, 8));
}

}  // namespace
}  // namespace venc
