// vdeccmp: compares two raw planar 4:2:0 files frame by frame.
//   vdeccmp a.yuv b.yuv width height
// Prints per frame the PSNR of Y, U and V, the largest absolute and the mean
// signed difference (a - b); exits 1 when the frame counts differ.
#include <cstdio>
#include <algorithm>
#include <cstdlib>

#include "feeder.h"
#include "yuvcompare.h"

using namespace vdectools;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: vdeccmp a.yuv b.yuv width height\n");
    return 2;
  }
  std::vector<uint8_t> a, b;
  if (!ReadFile(argv[1], &a) || !ReadFile(argv[2], &b)) {
    std::fprintf(stderr, "vdeccmp: cannot read the inputs\n");
    return 2;
  }
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  const size_t frame = FrameBytes(w, h);
  const size_t na = a.size() / frame, nb = b.size() / frame;
  for (size_t i = 0; i < std::min(na, nb); ++i) {
    FrameDiff d = CompareFrames(a.data() + i * frame, b.data() + i * frame, w, h);
    std::printf("frame %zu: psnr Y %.2f U %.2f V %.2f, max %d, mean %+.4f\n", i, d.psnrY, d.psnrU, d.psnrV,
                d.maxAbs, d.meanSigned);
  }
  if (na != nb) {
    std::printf("frame counts differ: %zu and %zu\n", na, nb);
    return 1;
  }
  return 0;
}
