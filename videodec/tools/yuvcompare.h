// Comparison of two sequences of planar 4:2:0 frames: PSNR per plane,
// largest absolute and mean signed difference per frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vdectools {

struct FrameDiff {
  double psnrY = 0, psnrU = 0, psnrV = 0;  // 99 for identical planes
  int maxAbs = 0;                          // over all three planes
  double meanSigned = 0;                   // mean of (a - b) over all samples
};

inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n, int* maxAbs, long long* sum) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = int(a[i]) - int(b[i]);
    se += double(d) * d;
    *sum += d;
    if (std::abs(d) > *maxAbs) *maxAbs = std::abs(d);
  }
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

inline FrameDiff CompareFrames(const uint8_t* a, const uint8_t* b, int width, int height) {
  FrameDiff d;
  const size_t ny = size_t(width) * height;
  const size_t nc = size_t((width + 1) / 2) * ((height + 1) / 2);
  long long sum = 0;
  d.psnrY = Psnr(a, b, ny, &d.maxAbs, &sum);
  d.psnrU = Psnr(a + ny, b + ny, nc, &d.maxAbs, &sum);
  d.psnrV = Psnr(a + ny + nc, b + ny + nc, nc, &d.maxAbs, &sum);
  d.meanSigned = double(sum) / double(ny + 2 * nc);
  return d;
}

inline size_t FrameBytes(int width, int height) {
  return size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
}

}  // namespace vdectools
