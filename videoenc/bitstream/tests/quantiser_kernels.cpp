// The quantiser kernels for the kernel-check harness: blocks of extreme
// patterns, legal coefficients and any words, under flat, standard and
// random matrices at every quantiser scale code.
#include <algorithm>
#include <vector>

#include "bitstream/quantise.h"
#include "bitstream/vlc_tables.h"
#include "transform/scan.h"
#include "videoenc/tests/kernel_cases.h"
#include "win32/system.h"

namespace venc::test {

using namespace orv::test::kernels;

namespace {

// Flat 16, 255, 1 and 8, the default intra and the built-in non-intra
// matrices, and four of random weights 1..255.
const uint16_t* Matrix(Trial& t) {
  uint16_t* m = t.Buffer<uint16_t>("matrix", 64, Fill::kRandom, 1, 255);
  const int kind = t.Each(10);
  const uint16_t flat[4] = {16, 255, 1, 8};
  for (int i = 0; i < 64; ++i) {
    if (kind < 4) m[i] = flat[kind];
    else if (kind == 4) m[i] = kDefaultIntraMatrix[i];
    else if (kind == 5) m[i] = kBuiltinNonIntraMatrix[i];
  }
  return m;
}

// Blocks a trial quantises in turn at every scale code.
constexpr int kBlocks = 8, kCodes = 31;

// Source words of kBlocks blocks: flat, alternating and extreme patterns,
// then legal coefficients or any word at random.
const int16_t* Blocks(Trial& t, const char* name, int16_t low, int16_t high) {
  int16_t* b = t.Buffer<int16_t>(name, 64 * kBlocks, Fill::kRandom, low, high);
  const int kind = t.Each(8);
  for (int i = 0; i < 64 * kBlocks; ++i) {
    switch (kind) {
      case 0: b[i] = 2040; break;
      case 1: b[i] = 0; break;
      case 2: b[i] = int16_t(i % 2 ? 2047 : -2048); break;
      case 3: b[i] = int16_t(i % 2 ? high : low); break;
      case 4: b[i] = -1; break;
      case 5: b[i] = int16_t(i % 2 ? 255 * 8 : 0); break;
      case 6: b[i] = int16_t(t.Random(-2048, 2047)); break;
      default: break;  // anything in range
    }
  }
  return b;
}

// The matrix's reciprocal rows of every scale code (row c - 1 for code c).
const uint16_t* Reciprocals(Trial& t, const uint16_t* matrix) {
  uint16_t recip[32][64] = {};
  BuildQuantTable(recip, matrix, 0);
  uint16_t* rows = t.Buffer<uint16_t>("reciprocal", 64 * kCodes, Fill::kLow, 0, 0);
  std::copy(&recip[1][0], &recip[1][0] + 64 * kCodes, rows);
  return rows;
}

}  // namespace

KernelFamily QuantiserKernelFamily() {
  Family<QuantiserKernels> f("videoenc quantiser", InitQuantiserKernels);
  f.Active(ActiveQuantiserKernels);
  for (auto* slot : {&f.table.quantiseIntra, &f.table.quantiseNonIntra})
    f.Add(slot == &f.table.quantiseIntra ? "quantiseIntra" : "quantiseNonIntra", *slot,
          [](Trial& t, QuantiseBlockFn quantise) {
            const uint16_t* m = Matrix(t);
            const uint16_t* recip = Reciprocals(t, m);
            const int16_t* src = Blocks(t, "src", -32768, 32767);
            int16_t* levels = t.Output<int16_t>("levels", 64 * kBlocks * kCodes);
            uint64_t* masks = t.Output<uint64_t>("masks", kBlocks * kCodes);
            for (int c = 1; c <= kCodes; ++c)
              t.Call([&] {
                int16_t* out = levels + 64 * kBlocks * (c - 1);
                for (int b = 0; b < kBlocks; ++b)
                  masks[kBlocks * (c - 1) + b] =
                      quantise(src + 64 * b, out + 64 * b, recip + 64 * (c - 1), m, kNonLinearQuantiserScale[c]);
              });
          })
        .Simd(ORV_CPU_SSE2)
        .Repeat(40);
  // Levels of the whole range (the quantiser clamps to it).
  for (auto* slot : {&f.table.dequantiseIntra, &f.table.dequantiseNonIntra})
    f.Add(slot == &f.table.dequantiseIntra ? "dequantiseIntra" : "dequantiseNonIntra", *slot,
          [](Trial& t, DequantiseBlockFn dequantise) {
            const uint16_t* m = Matrix(t);
            const int16_t* levels = Blocks(t, "levels", -2048, 2047);
            int16_t* rec = t.Output<int16_t>("rec", 64 * kBlocks * kCodes);
            for (int c = 1; c <= kCodes; ++c)
              t.Call([&] {
                int16_t* out = rec + 64 * kBlocks * (c - 1);
                for (int b = 0; b < kBlocks; ++b) dequantise(levels + 64 * b, out + 64 * b, m, kNonLinearQuantiserScale[c]);
              });
          })
        .Simd(ORV_CPU_SSE2)
        .Repeat(40);
  // Six of the blocks at a time, with and without the large-level masks.
  for (auto* slot : {&f.table.quantiseIntraMb, &f.table.quantiseNonIntraMb})
    f.Add(slot == &f.table.quantiseIntraMb ? "quantiseIntraMb" : "quantiseNonIntraMb", *slot,
          [](Trial& t, QuantiseMacroblockFn quantise) {
            const uint16_t* m = Matrix(t);
            const uint16_t* recip = Reciprocals(t, m);
            const int16_t* src = Blocks(t, "src", -32768, 32767);
            const bool withLarge = t.Each(2) == 1;
            int16_t* levels = t.Output<int16_t>("levels", 384 * kCodes);
            uint64_t* nonZero = t.Output<uint64_t>("nonZero", 6 * kCodes);
            uint64_t* large = t.Output<uint64_t>("large", 6 * kCodes);
            for (int c = 1; c <= kCodes; ++c)
              t.Call([&] {
                const int i = c - 1;
                quantise(src + 64 * (i % 3), levels + 384 * i, nonZero + 6 * i, withLarge ? large + 6 * i : nullptr,
                         recip + 64 * i, m, kNonLinearQuantiserScale[c]);
              });
          })
        .Simd(ORV_CPU_SSE2)
        .Repeat(20);
  // Any coded_block_pattern, in place or into another buffer.
  for (auto* slot : {&f.table.dequantiseIntraMb, &f.table.dequantiseNonIntraMb})
    f.Add(slot == &f.table.dequantiseIntraMb ? "dequantiseIntraMb" : "dequantiseNonIntraMb", *slot,
          [](Trial& t, DequantiseMacroblockFn dequantise) {
            const uint16_t* m = Matrix(t);
            const int16_t* levels = Blocks(t, "levels", -2048, 2047);
            const bool inPlace = t.Each(2) == 1;
            int16_t* rec = t.Output<int16_t>("rec", 384 * kCodes);
            int32_t patterns[kCodes];
            for (int32_t& p : patterns) p = int32_t(t.Random(0, 63));
            for (int c = 1; c <= kCodes; ++c)
              t.Call([&] {
                const int i = c - 1;
                int16_t* out = rec + 384 * i;
                const int16_t* in = levels + 64 * (i % 3);
                if (inPlace) in = std::copy(in, in + 384, out) - 384;
                dequantise(in, out, m, kNonLinearQuantiserScale[c], patterns[i]);
              });
          })
        .Simd(ORV_CPU_SSE2)
        .Repeat(20);
  // Sparse, dense and extreme blocks: zeros and ones among the whole range
  // of words.
  for (auto* slot : {&f.table.levelMask, &f.table.largeLevelMask})
    f.Add(slot == &f.table.levelMask ? "levelMask" : "largeLevelMask", *slot, [](Trial& t, LevelMaskFn mask) {
       int16_t* levels = t.Buffer<int16_t>("levels", 64, t.Each(kFills), -2048, 2047, size_t(2 * t.Each(8)));
       const int zeros = t.Each({0, 1, 32, 60, 64});
       for (int i = 0; i < zeros; ++i) levels[t.Random(0, 63)] = 0;
       const int small = t.Each({0, 8, 40});
       for (int i = 0; i < small; ++i) levels[t.Random(0, 63)] = int16_t(t.Random(-2, 2));
       const int extreme = t.Each(3);
       if (extreme != 0) levels[t.Random(0, 63)] = int16_t(extreme == 1 ? -32768 : 32767);
       t.Call([&] { return mask(levels); });
     }).Simd(ORV_CPU_SSE2).Repeat(8);
  return f;
}

}  // namespace venc::test
