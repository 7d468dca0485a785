// Pictures and a checking kernel table for the tests of the searches.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "motion/distance.h"
#include "motion/motion.h"

namespace venc::mtest {

// A luma plane of exactly width x height samples (no margin, so a sanitiser
// sees any read outside it) in frame-store entry form.
struct Picture {
  std::vector<uint8_t> pixels;
  FrameStoreEntry entry{};
  Picture(int w, int h) : pixels(size_t(w) * h) {
    entry.width = DWORD(w);
    entry.height = DWORD(h);
    entry.y = pixels.data();
  }
  uint8_t& at(int x, int y) { return pixels[size_t(y) * entry.width + x]; }
};

// One kernel call on the reference side: which kernel and where.
enum class Kernel { kSad, kSadBounded, kField, kFieldBounded, kAlt, kAltBounded, kHalf2, kHalf4, kFieldHalf2, kFieldHalf4 };
struct Call {
  Kernel kernel;
  int x, y;  // position of the first reference pointer in its picture
};

// Kernels that check that every sample a call reads lies inside one of the
// registered pictures (rows and columns), record the calls and compute with
// the portable kernels. While they are installed the passes search on the
// calling thread alone, so the calls are recorded in their order.
class CheckedKernels {
 public:
  explicit CheckedKernels(std::vector<const Picture*> pictures) {
    SetMotionThreads(1);
    pictures_ = std::move(pictures);
    InitDistanceKernels(&base_, 0);
    self_ = this;
    DistanceKernels k = base_;
    k.sad16x16 = [](int32_t pitch, const uint8_t* r, const uint8_t* c) {
      self_->Check(Kernel::kSad, r, pitch, 15, 15);
      return self_->base_.sad16x16(pitch, r, c);
    };
    k.sad16x16Bounded = [](int32_t pitch, const uint8_t* r, const uint8_t* c, uint32_t b) {
      self_->Check(Kernel::kSadBounded, r, pitch, 15, 15);
      return self_->base_.sad16x16Bounded(pitch, r, c, b);
    };
    k.sadField16x8 = [](int32_t pitch, const uint8_t* r, const uint8_t* c) {
      self_->Check(Kernel::kField, r, pitch, 14, 15);
      return self_->base_.sadField16x8(pitch, r, c);
    };
    k.sadField16x8Bounded = [](int32_t pitch, const uint8_t* r, const uint8_t* c, uint32_t b) {
      self_->Check(Kernel::kFieldBounded, r, pitch, 14, 15);
      return self_->base_.sadField16x8Bounded(pitch, r, c, b);
    };
    k.sadAltLines16x16 = [](int32_t pitch, const uint8_t* r, const uint8_t* c) {
      self_->Check(Kernel::kAlt, r, pitch, 14, 15);
      return self_->base_.sadAltLines16x16(pitch, r, c);
    };
    k.sadAltLines16x16Bounded = [](int32_t pitch, const uint8_t* r, const uint8_t* c, uint32_t b) {
      self_->Check(Kernel::kAltBounded, r, pitch, 14, 15);
      return self_->base_.sadAltLines16x16Bounded(pitch, r, c, b);
    };
    k.sadHalfPel2 = [](const uint8_t* c, const uint8_t* p, const uint8_t* q, int32_t pitch, uint32_t b) {
      self_->Check(Kernel::kHalf2, p, pitch, 15, 15);
      self_->Check(Kernel::kHalf2, q, pitch, 15, 15, false);
      return self_->base_.sadHalfPel2(c, p, q, pitch, b);
    };
    k.sadHalfPel4 = [](const uint8_t* c, const uint8_t* p, int32_t pitch, uint32_t b) {
      self_->Check(Kernel::kHalf4, p, pitch, 16, 16);
      return self_->base_.sadHalfPel4(c, p, pitch, b);
    };
    k.sadFieldHalfPel2 = [](const uint8_t* c, const uint8_t* p, const uint8_t* q, int32_t pitch, uint32_t b) {
      self_->Check(Kernel::kFieldHalf2, p, pitch, 14, 15);
      self_->Check(Kernel::kFieldHalf2, q, pitch, 14, 15, false);
      return self_->base_.sadFieldHalfPel2(c, p, q, pitch, b);
    };
    k.sadFieldHalfPel4 = [](const uint8_t* c, const uint8_t* p, int32_t pitch, uint32_t b) {
      self_->Check(Kernel::kFieldHalf4, p, pitch, 16, 16);
      return self_->base_.sadFieldHalfPel4(c, p, pitch, b);
    };
    table_ = k;
    OverrideDistanceKernels(&table_);
  }
  ~CheckedKernels() {
    OverrideDistanceKernels(nullptr);
    self_ = nullptr;
    SetMotionThreads(0);
  }

  std::vector<Call> calls;
  bool recording = true;
  int outside = 0;

 private:
  void Check(Kernel kind, const uint8_t* p, int32_t pitch, int lastRow, int lastColumn, bool record = true) {
    // The picture whose plane holds the first sample, else the nearest one
    // of the same pitch (for the report).
    const Picture* owner = nullptr;
    ptrdiff_t ownerDistance = 0;
    for (const Picture* pic : pictures_) {
      if (ptrdiff_t(pic->entry.width) != pitch) continue;
      const uint8_t* base = pic->entry.y;
      const ptrdiff_t size = ptrdiff_t(pic->entry.width) * pic->entry.height;
      const ptrdiff_t off = p - base;
      const ptrdiff_t distance = off < 0 ? -off : (off >= size ? off - size + 1 : 0);
      if (!owner || distance < ownerDistance) owner = pic, ownerDistance = distance;
    }
    if (!owner) {
      ++outside;
      ADD_FAILURE() << "read with a pitch no picture has";
      return;
    }
    const ptrdiff_t w = owner->entry.width, h = owner->entry.height;
    const ptrdiff_t off = p - owner->entry.y;
    // Floor division: a pointer just before the plane is a row above it.
    const ptrdiff_t y = off >= 0 ? off / w : -((-off + w - 1) / w);
    const ptrdiff_t x = off - y * w;
    if (record && recording) calls.push_back({kind, int(x), int(y)});
    if (x < 0 || x + lastColumn >= w || y < 0 || y + lastRow >= h) {
      ++outside;
      ADD_FAILURE() << "read outside the picture at (" << x << ", " << y << ")";
    }
  }

  static inline CheckedKernels* self_ = nullptr;
  std::vector<const Picture*> pictures_;
  DistanceKernels base_{};
  DistanceKernels table_{};
};

// A smooth texture on an unbounded canvas: white noise under an isotropic
// blur (the binomial filter 1 4 6 4 1, twice in each direction) and scaled
// back to a wide range, so that distances grow with the displacement alike
// in every direction and have one minimum.
class Texture {
 public:
  explicit Texture(uint32_t seed, int passes = 1, double deviation = 50, int size = 512)
      : size_(size), v_(size_t(size) * size) {
    std::mt19937 rng(seed);
    std::vector<double> a(v_.size()), b(v_.size());
    for (auto& r : a) r = double(rng() % 256);
    static const double kTaps[5] = {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0};
    for (int pass = 0; pass < passes; ++pass) {
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          double s = 0;
          for (int k = -2; k <= 2; ++k) s += kTaps[k + 2] * a[size_t(y) * size + Wrap(x + k)];
          b[size_t(y) * size + x] = s;
        }
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          double s = 0;
          for (int k = -2; k <= 2; ++k) s += kTaps[k + 2] * b[size_t(Wrap(y + k)) * size + x];
          a[size_t(y) * size + x] = s;
        }
    }
    double mean = 0, var = 0;
    for (double v : a) mean += v;
    mean /= double(a.size());
    for (double v : a) var += (v - mean) * (v - mean);
    const double scale = deviation / std::sqrt(var / double(a.size()));
    for (size_t i = 0; i < v_.size(); ++i)
      v_[i] = uint8_t(std::clamp(int(std::lround(128 + (a[i] - mean) * scale)), 0, 255));
  }
  int At(int x, int y) const { return v_[size_t(Wrap(y)) * size_ + Wrap(x)]; }
  // The sample at (x + hx / 2, y + hy / 2) in half samples, interpolated as
  // the half-sample kernels do.
  int Shifted(int x, int y, int hx, int hy) const {
    const int fx = x + (hx >> 1), fy = y + (hy >> 1);
    const bool ox = hx & 1, oy = hy & 1;
    if (ox && oy) return (At(fx, fy) + At(fx + 1, fy) + At(fx, fy + 1) + At(fx + 1, fy + 1) + 2) >> 2;
    if (ox) return (At(fx, fy) + At(fx + 1, fy) + 1) >> 1;
    if (oy) return (At(fx, fy) + At(fx, fy + 1) + 1) >> 1;
    return At(fx, fy);
  }
  // Fills a picture with the texture displaced by (hx, hy) half samples:
  // the block at (x, y) of the picture is best predicted by a picture with
  // displacement 0 at (x + hx / 2, y + hy / 2).
  void Paint(Picture& p, int hx, int hy, int ox = 64, int oy = 64) const {
    for (int y = 0; y < int(p.entry.height); ++y)
      for (int x = 0; x < int(p.entry.width); ++x) p.at(x, y) = uint8_t(Shifted(x + ox, y + oy, hx, hy));
  }

 private:
  int Wrap(int v) const { return ((v % size_) + size_) % size_; }
  int size_;
  std::vector<uint8_t> v_;
};

inline void FillRandom(Picture& p, uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& v : p.pixels) v = uint8_t(rng());
}

}  // namespace venc::mtest
