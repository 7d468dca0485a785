// Every SIMD kernel of the input conversion against its portable twin,
// byte for byte, on random and extreme rows of every length and alignment,
// with sources that end right at an unreadable page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "input/convert.h"
#include "win32/system.h"

using namespace venc::input;
using venc::RgbYuvCoefficients;

namespace {

// A source row placed so that its last byte is the last readable byte:
// a kernel that reads past the row faults.
class FencedRow {
 public:
  FencedRow() {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    base_ = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
  }
  ~FencedRow() { munmap(base_, 2 * page_); }
  // Copies the bytes so that they end at the fence.
  const uint8_t* Place(const std::vector<uint8_t>& bytes) {
    uint8_t* p = base_ + page_ - bytes.size();
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
  }
  // The same bytes at every alignment of a 16-byte boundary (start offsets
  // 0 to 15 in an aligned buffer), then ending at the fence.
  std::vector<const uint8_t*> EveryPlacement(const std::vector<uint8_t>& bytes) {
    aligned_.assign(16, std::vector<uint8_t>(bytes.size() + 64));
    std::vector<const uint8_t*> at;
    for (size_t offset = 0; offset < 16; ++offset) {
      auto& buffer = aligned_[offset];
      uint8_t* start = reinterpret_cast<uint8_t*>(
                           (reinterpret_cast<uintptr_t>(buffer.data()) + 15) & ~uintptr_t(15)) +
                       offset;
      std::memcpy(start, bytes.data(), bytes.size());
      at.push_back(start);
    }
    at.push_back(Place(bytes));
    return at;
  }

 private:
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
  std::vector<std::vector<uint8_t>> aligned_;
};

struct Kernels {
  InputKernels portable;
  InputKernels simd;
};

Kernels Both() {
  Kernels k;
  InitInputKernels(&k.portable, 0);
  InitInputKernels(&k.simd, ORV_CPU_MMX | ORV_CPU_MMXEXT | ORV_CPU_SSE | ORV_CPU_SSE2);
  return k;
}

enum class Fill { kRandom, kZero, kFull, kAlternate };
const Fill kFills[] = {Fill::kRandom, Fill::kZero, Fill::kFull, Fill::kAlternate};

std::vector<uint8_t> MakeBytes(size_t n, Fill fill, std::mt19937& rng) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (fill) {
      case Fill::kRandom:
        v[i] = uint8_t(rng());
        break;
      case Fill::kZero:
        v[i] = 0;
        break;
      case Fill::kFull:
        v[i] = 255;
        break;
      case Fill::kAlternate:
        v[i] = (i / 3) % 2 ? 255 : 0;
        break;
    }
  }
  return v;
}

std::vector<RgbYuvCoefficients> WeightSets(std::mt19937& rng) {
  std::vector<RgbYuvCoefficients> sets;
  for (int mode : {0, 1}) {
    for (int ratio : {1, 50, 100, 150, 199}) sets.push_back(MakeRgbYuvCoefficients(mode, ratio));
  }
  // Whole 16-bit range: the kernels must not depend on the weights being small.
  const RgbYuvCoefficients extreme = {32767, -32768, 32767, -32768, 32767, -32768,
                                      32767, -32768, 32767, -32768, 32767};
  sets.push_back(extreme);
  for (int i = 0; i < 6; ++i) {
    RgbYuvCoefficients w;
    int16_t* f = &w.lumaB;
    for (int j = 0; j < 11; ++j) f[j] = int16_t(rng());
    sets.push_back(w);
  }
  return sets;
}

std::vector<int> Widths() {
  std::vector<int> w;
  for (int i = 1; i <= 72; ++i) w.push_back(i);
  for (int i : {127, 352, 353, 704, 719, 720}) w.push_back(i);
  return w;
}

struct RowOut {
  std::vector<uint8_t> y, cb, cr;
  explicit RowOut(int width)
      : y(width + 48, 0xA5), cb(width / 2 + 48, 0x5A), cr(width / 2 + 48, 0x3C) {}
};

void CompareRgbRows(RgbRowFn InputKernels::*slot, int bytesPerPixel) {
  const Kernels k = Both();
  std::mt19937 rng(bytesPerPixel);
  FencedRow fence;
  const auto weights = WeightSets(rng);
  for (int width : Widths()) {
    for (Fill fill : kFills) {
      const auto bytes = MakeBytes(size_t(width) * bytesPerPixel, fill, rng);
      const auto placements = fence.EveryPlacement(bytes);
      for (size_t i = 0; i < weights.size(); ++i) {
        const RgbYuvCoefficients& w = weights[i];
        const uint8_t* src = placements[i % placements.size()];
        for (bool chroma : {true, false}) {
          const int offset = int(rng() % 16);
          RowOut a(width), b(width);
          (k.portable.*slot)(src, width, w, a.y.data() + offset,
                             chroma ? a.cb.data() + offset : nullptr,
                             chroma ? a.cr.data() + offset : nullptr);
          (k.simd.*slot)(src, width, w, b.y.data() + offset,
                         chroma ? b.cb.data() + offset : nullptr,
                         chroma ? b.cr.data() + offset : nullptr);
          ASSERT_EQ(a.y, b.y) << "width " << width << " chroma " << chroma;
          ASSERT_EQ(a.cb, b.cb) << "width " << width;
          ASSERT_EQ(a.cr, b.cr) << "width " << width;
        }
      }
    }
  }
}

TEST(InputKernels, Rgb24RowMatchesPortable) { CompareRgbRows(&InputKernels::rgb24Row, 3); }

TEST(InputKernels, Rgb32RowMatchesPortable) { CompareRgbRows(&InputKernels::rgb32Row, 4); }

TEST(InputKernels, SmoothRowMatchesPortable) {
  const Kernels k = Both();
  std::mt19937 rng(7);
  FencedRow fence;
  for (int n = 8; n <= 736; n += 8) {
    for (Fill fill : kFills) {
      const auto placements = fence.EveryPlacement(MakeBytes(size_t(n), fill, rng));
      for (const uint8_t* s : placements) {
        for (int weight = 0; weight <= 5; ++weight) {
          const int offset = int(rng() % 16);
          std::vector<uint8_t> a(n + 32, 0x77), b(n + 32, 0x77);
          uint8_t* endA = k.portable.smoothRow(n, s, a.data() + offset, weight);
          uint8_t* endB = k.simd.smoothRow(n, s, b.data() + offset, weight);
          ASSERT_EQ(endA, a.data() + offset + n);
          ASSERT_EQ(endB, b.data() + offset + n);
          ASSERT_EQ(a, b) << "n " << n << " k " << weight;
        }
      }
    }
  }
}

TEST(InputKernels, Rgb555RowMatchesPortable) {
  const Kernels k = Both();
  std::mt19937 rng(555);
  FencedRow fence;
  for (int width : Widths()) {
    for (Fill fill : kFills) {
      for (const uint8_t* src : fence.EveryPlacement(MakeBytes(size_t(width) * 2, fill, rng))) {
        const int offset = int(rng() % 16);
        std::vector<uint8_t> a(width * 3 + 40, 0x99), b(width * 3 + 40, 0x99);
        k.portable.rgb555Row(src, width, a.data() + offset);
        k.simd.rgb555Row(src, width, b.data() + offset);
        ASSERT_EQ(a, b) << "width " << width;
      }
    }
  }
}

// The whole picture routines over both families, on odd sizes.
TEST(InputKernels, PicturesMatchPortable) {
  const Kernels k = Both();
  std::mt19937 rng(11);
  const RgbYuvCoefficients w = MakeRgbYuvCoefficients(0, 137);
  for (auto [width, height] : {std::pair{16, 16}, {17, 19}, {45, 33}, {353, 241}, {720, 576}}) {
    const size_t picture = PictureBytes(width, height);
    for (int bits : {24, 32}) {
      const size_t stride = bits == 32 ? size_t(width) * 4 : size_t(Rgb24RowBytes(width));
      const auto src = MakeBytes(stride * height, Fill::kRandom, rng);
      for (int smoothing : {-1, 0, 3, 5}) {
        std::vector<uint8_t> a(picture, 0x42), b(picture, 0x42);
        std::vector<uint8_t> sa(LumaStride(width) * 2, 9), sb(LumaStride(width) * 2, 9);
        if (smoothing < 0) {
          auto fn = bits == 32 ? ConvertRgb32ToYuv420 : ConvertRgb24ToYuv420;
          fn(k.portable, width, height, src.data(), a.data(), w);
          fn(k.simd, width, height, src.data(), b.data(), w);
        } else {
          auto fn = bits == 32 ? ConvertRgb32ToYuv420Smoothed : ConvertRgb24ToYuv420Smoothed;
          fn(k.portable, width, height, src.data(), a.data(), sa.data(), w, smoothing);
          fn(k.simd, width, height, src.data(), b.data(), sb.data(), w, smoothing);
        }
        ASSERT_EQ(a, b) << width << "x" << height << " bits " << bits << " k " << smoothing;
      }
    }
  }
}

}  // namespace
