// The prediction, residual and reconstruction kernels, portable and SSE2:
// the decoder's half-sample formulas checked sample by sample, the worked
// cases, the exact reference area a prediction reads (the kernel check
// proves every SSE2 kernel equal to its portable twin).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "slice/predict.h"
#include "win32/win32.h"

namespace venc {
namespace {

PredictKernels Portable() {
  PredictKernels k;
  InitPredictKernels(&k, 0);
  return k;
}

PredictKernels Sse2() {
  PredictKernels k;
  InitPredictKernels(&k, ORV_CPU_SSE2);
  return k;
}

int FloorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// One predicted sample from first principles: the sample at (x, y) + vector
// (vx, vy) in half samples of a plane of lines; a half step averages with the
// neighbour, a diagonal half takes the four neighbours with rounding.
int HalfSample(const uint8_t* plane, int lineStride, int x, int y, int vx, int vy) {
  const int ix = x + FloorHalf(vx), iy = y + FloorHalf(vy);
  auto at = [&](int cx, int cy) { return int(plane[cy * lineStride + cx]); };
  const bool hx = vx & 1, hy = vy & 1;
  if (hx && hy) return (at(ix, iy) + at(ix + 1, iy) + at(ix, iy + 1) + at(ix + 1, iy + 1) + 2) / 4;
  if (hx) return (at(ix, iy) + at(ix + 1, iy) + 1) / 2;
  if (hy) return (at(ix, iy) + at(ix, iy + 1) + 1) / 2;
  return at(ix, iy);
}

// The vertical argument the field slice encoder hands over for a vector of v
// field half-lines.
int FieldArgument(int v) {
  const int base = 4 * (v / 2);
  return v % 2 == 0 ? base : (v > 0 ? base + 1 : base - 1);
}

std::vector<uint8_t> RandomPlane(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(size);
  for (auto& s : p) s = static_cast<uint8_t>(rng());
  return p;
}

class PredictFamilies : public testing::TestWithParam<bool> {
 protected:
  PredictKernels k = GetParam() ? Sse2() : Portable();
};

TEST_P(PredictFamilies, FramePredictionIsTheDecodersHalfSampleSum) {
  constexpr int kStride = 40, kLines = 40, kX = 16, kY = 16;
  const std::vector<uint8_t> plane = RandomPlane(kStride * kLines, 11);
  const uint8_t* block = plane.data() + kY * kStride + kX;
  for (int vy = -9; vy <= 9; ++vy)
    for (int vx = -9; vx <= 9; ++vx) {
      int16_t out[64];
      FormFramePrediction(vx, vy, out, block, kStride, k);
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
          ASSERT_EQ(out[r * 8 + c], HalfSample(plane.data(), kStride, kX + c, kY + r, vx, vy))
              << "vector (" << vx << ", " << vy << ") row " << r << " column " << c;
    }
}

TEST_P(PredictFamilies, FieldPredictionIsTheDecodersHalfSampleSumWithinTheField) {
  constexpr int kStride = 40, kLines = 48, kX = 16, kY = 20;
  const std::vector<uint8_t> plane = RandomPlane(kStride * kLines, 12);
  for (int parity = 0; parity < 2; ++parity) {
    // The lines of one field: a plane of half the lines at twice the stride.
    const uint8_t* field = plane.data() + parity * kStride;
    const uint8_t* block = field + kY * kStride + kX;
    for (int v = -7; v <= 7; ++v)
      for (int vx = -5; vx <= 5; ++vx)
        for (int destRow = 0; destRow < 2; ++destRow) {
          int16_t out[64];
          std::fill(out, out + 64, int16_t(-1));
          FormFieldPrediction(vx, FieldArgument(v), out + destRow * 8, block, kStride, k);
          for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
              const int expected = (r & 1) == destRow
                                       ? HalfSample(field, 2 * kStride, kX + c, kY / 2 + r / 2, vx, v)
                                       : -1;
              ASSERT_EQ(out[r * 8 + c], expected) << "field vector (" << vx << ", " << v
                                                  << ") parity " << parity << " row " << r;
            }
        }
  }
}

// The worked cases: where the prediction starts and which neighbours it
// averages, on a plane whose samples carry their own position.
TEST_P(PredictFamilies, WorkedCasesOfTheVectorArguments) {
  constexpr int kStride = 32;
  std::vector<uint8_t> plane(kStride * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < kStride; ++x) plane[y * kStride + x] = static_cast<uint8_t>(4 * y + x);
  const uint8_t* block = plane.data() + 8 * kStride + 8;  // block at (8, 8): sample 40
  const struct {
    bool field;
    int h, v;
    int16_t first, second;  // out[0] and out[1] (frame) or out[0] and out[2 * 8] (field)
  } cases[] = {
      // (-1, -1): one up and left, with the right and lower neighbours:
      // (35 + 36 + 39 + 40 + 2) >> 2 = 38 (4 per line, 1 per column).
      {false, -1, -1, 38, 39},
      // (1, 1): (40 + 41 + 44 + 45 + 2) >> 2 = 43.
      {false, 1, 1, 43, 44},
      {false, 0, 0, 40, 41},
      {false, 2, -2, 37, 38},
      // w = -1: two frame lines up (32), averaged with the line two below (40).
      {true, 0, -1, 36, 44},
      // w = 1: line 0 (40) with line 2 (48).
      {true, 0, 1, 44, 52},
      {true, 0, -4, 32, 40},
  };
  for (const auto& c : cases) {
    int16_t out[64] = {};
    if (c.field) {
      FormFieldPrediction(c.h, c.v, out, block, kStride, k);
      EXPECT_EQ(out[0], c.first) << "field " << c.h << ", " << c.v;
      EXPECT_EQ(out[16], c.second) << "field " << c.h << ", " << c.v;
      EXPECT_EQ(out[8], 0) << "odd rows untouched";
    } else {
      FormFramePrediction(c.h, c.v, out, block, kStride, k);
      EXPECT_EQ(out[0], c.first) << "frame " << c.h << ", " << c.v;
      EXPECT_EQ(out[1], c.second) << "frame " << c.h << ", " << c.v;
    }
  }
}

// The diagonal half rounds the four-sample sum once: p = 0, p' = 1, q = 0,
// q' = 0 predicts 0, where averaging two rounded averages would give 1.
TEST_P(PredictFamilies, DiagonalHalfRoundsOnce) {
  const struct { uint8_t p, pr, q, qr; int16_t out; } cases[] = {
      {0, 1, 0, 0, 0}, {0, 1, 0, 1, 1}, {1, 1, 1, 0, 1}, {255, 255, 255, 254, 255},
      {0, 0, 0, 1, 0}, {0, 1, 1, 0, 1}, {255, 0, 0, 0, 64}, {255, 255, 255, 255, 255}};
  for (const auto& c : cases) {
    uint8_t area[9 * 9];
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) area[y * 9 + x] = (y & 1) ? ((x & 1) ? c.qr : c.q) : ((x & 1) ? c.pr : c.p);
    int16_t out[64];
    FormFramePrediction(1, 1, out, area, 9, k);
    EXPECT_EQ(out[0], c.out) << int(c.p) << " " << int(c.pr) << " " << int(c.q) << " " << int(c.qr);
  }
}

// A prediction reads its 8 (or 9) columns and 8 (or 9) rows and nothing more:
// each reference area below is a heap block of exactly that size, so any
// read outside it is an overflow the address sanitizer reports.
TEST_P(PredictFamilies, ReadsStayInsideTheReferenceArea) {
  for (int hy = 0; hy < 2; ++hy)
    for (int hx = 0; hx < 2; ++hx) {
      const int cols = 8 + hx, rows = 8 + hy;
      for (int sign = -1; sign <= 1; sign += 2) {
        // Vector of one half sample (or none) up-left or down-right: the area
        // is the rectangle the prediction covers; the block sits inside it.
        std::vector<uint8_t> area = RandomPlane(size_t(cols) * rows, 20 + hx + 2 * hy);
        const int vx = sign * hx, vy = sign * hy;
        const uint8_t* block = area.data() + (vx < 0 ? 1 : 0) + (vy < 0 ? cols : 0);
        int16_t out[64];
        FormFramePrediction(vx, vy, out, block, cols, k);
        EXPECT_EQ(out[63], HalfSample(area.data(), cols, 7 + (vx < 0), 7 + (vy < 0), vx, vy));
      }
      // A field prediction: 4 (or 5) lines of one field, every other frame line.
      std::vector<uint8_t> area = RandomPlane(size_t(cols) * (2 * (4 + hy) - 1), 30);
      int16_t out[64];
      FormFieldPrediction(hx, hy, out, area.data(), cols, k);
      EXPECT_EQ(out[6 * 8 + 7], HalfSample(area.data(), 2 * cols, 7, 3, hx, hy));
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PredictFamilies, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Sse2" : "Portable"; });

class EntryFamilies : public testing::TestWithParam<bool> {
 protected:
  PredictKernels k = GetParam() ? Sse2() : Portable();
};

TEST_P(EntryFamilies, ReconstructionSaturatesToSamples) {
  const struct { int16_t residual, prediction, out; } cases[] = {
      {-3, 0, 0},     {45, 255, 255},       {-100, 97, 0},      {100, 155, 255}, {0, 128, 128},
      {-128, 128, 0}, {32767, 255, 255},    {-32768, 0, 0},     {32767, 32767, 255},
      {-32768, -32768, 0}, {200, 100, 255}, {-1, 1, 0}};
  for (const auto& c : cases) {
    std::vector<int16_t> entry(kEntryWords, c.residual), prediction(kEntryWords, c.prediction);
    k.addPrediction(entry.data(), prediction.data());
    for (int i = 0; i < kEntryWords; ++i)
      ASSERT_EQ(entry[i], c.out) << c.residual << " + " << c.prediction << " at " << i;
  }
}

TEST_P(EntryFamilies, ResidualsAndAverages) {
  std::vector<int16_t> src(kEntryWords), p1(kEntryWords), p2(kEntryWords);
  for (int i = 0; i < kEntryWords; ++i) {
    src[i] = static_cast<int16_t>((i * 37) % 256);
    p1[i] = static_cast<int16_t>((i * 11) % 256);
    p2[i] = static_cast<int16_t>(255 - (i * 5) % 256);
  }
  std::vector<int16_t> rf = src, rb = src, ri = src, plain = src, avg(kEntryWords);
  const std::vector<int16_t> p1Before = p1, p2Before = p2;
  k.subtractBidirPrediction(rf.data(), rb.data(), ri.data(), p1.data(), p2.data());
  k.subtractPrediction(plain.data(), p1.data());
  k.averageBidirBlocks(p1.data(), p2.data(), avg.data());
  EXPECT_EQ(p1, p1Before);
  EXPECT_EQ(p2, p2Before);
  for (int i = 0; i < kEntryWords; ++i) {
    const int mean = (p1[i] + p2[i] + 1) / 2;
    ASSERT_EQ(rf[i], src[i] - p1[i]) << i;
    ASSERT_EQ(rb[i], src[i] - p2[i]) << i;
    ASSERT_EQ(ri[i], src[i] - mean) << i;
    ASSERT_EQ(plain[i], rf[i]) << i;
    ASSERT_EQ(avg[i], mean) << i;
  }
  // A residual added back to its prediction is the source again.
  k.addPrediction(plain.data(), p1.data());
  EXPECT_EQ(plain, src);
}

TEST_P(EntryFamilies, WordArithmeticAtTheLimits) {
  const struct { int16_t a, b, difference, average; } cases[] = {
      {-32768, 1, 32767, -16383},      // the difference wraps; the sum does not
      {32767, -1, -32768, 16383},
      {32767, 32767, 0, 16383},        // saturated sum, + 1 saturates again, then >> 1
      {-32768, -32768, 0, -16384},
      {-3, 0, -3, -1}, {-4, 0, -4, -2}  // arithmetic shift rounds toward minus infinity
  };
  for (const auto& c : cases) {
    std::vector<int16_t> e(kEntryWords, c.a), b(kEntryWords, c.b), avg(kEntryWords);
    k.subtractPrediction(e.data(), b.data());
    k.averageBidirBlocks(std::vector<int16_t>(kEntryWords, c.a).data(), b.data(), avg.data());
    EXPECT_EQ(e[kEntryWords - 1], c.difference) << c.a << " - " << c.b;
    EXPECT_EQ(avg[kEntryWords - 1], c.average) << c.a << ", " << c.b;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, EntryFamilies, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Sse2" : "Portable"; });

// Samples of a reference plane: random, then the extremes.
enum class Fill { kRandom, kZero, kFull, kAlternate };

uint8_t SampleFor(Fill f, std::mt19937& rng, size_t i) {
  switch (f) {
    case Fill::kZero: return 0;
    case Fill::kFull: return 255;
    case Fill::kAlternate: return (i & 1) ? 255 : 0;
    default: return static_cast<uint8_t>(rng());
  }
}

constexpr Fill kFills[] = {Fill::kRandom, Fill::kZero, Fill::kFull, Fill::kAlternate};

// The four luma blocks in one call are four block predictions, whatever
// the alignment of the area, the stride and the vector, and the call
// writes nothing else.
TEST(PredictKernels, LumaPredictionIsFourBlockPredictions) {
  const PredictKernels c = Portable();
  std::mt19937 rng(5);
  for (Fill f : kFills)
    for (int stride : {17, 32, 45, 64})
      for (int offset = 0; offset < 16; ++offset) {
        std::vector<uint8_t> plane(32 + size_t(stride) * 24);
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = SampleFor(f, rng, i);
        const uint8_t* area = plane.data() + offset + 2 * stride + 1;
        for (int vy = -2; vy <= 3; ++vy)
          for (int vx = -2; vx <= 3; ++vx) {
            int16_t blocks[256], portable[256 + 8];
            for (int b = 0; b < 4; ++b)
              FormFramePrediction(vx, vy, blocks + 64 * b, area + (b & 1) * 8 + (b >> 1) * 8 * stride, stride, c);
            std::memset(portable, 0x55, sizeof portable);
            int16_t* pc = portable + offset % 8;
            FormLumaFramePrediction(vx, vy, pc, area, stride, c);
            ASSERT_EQ(0, std::memcmp(pc, blocks, sizeof blocks)) << vx << "," << vy << " stride " << stride;
            for (int i = 0; i < 256 + 8; ++i) {
              if (i < offset % 8 || i >= offset % 8 + 256) {
                ASSERT_EQ(portable[i], 0x5555) << i;
              }
            }
          }
      }
}

TEST(PredictKernels, ActiveTableFollowsTheProcessor) {
  const PredictKernels& active = ActivePredictKernels();
  const bool sse2 = (OrvCpuFeatures() & ORV_CPU_SSE2) != 0;
  EXPECT_EQ(active.predictAvg4, sse2 ? &PredictAvg4Sse2 : &PredictAvg4C);
  EXPECT_EQ(active.addPrediction, sse2 ? &AddPredictionSse2 : &AddPredictionC);
  EXPECT_EQ(active.predictLumaAvg4, sse2 ? &PredictLumaAvg4Sse2 : &PredictLumaAvg4C);
}

}  // namespace
}  // namespace venc
