// Test pictures for the encoder's P and B pictures: a band-limited random
// texture moved by whole or half samples from frame to frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "peers.h"

namespace venc::test {

// A band-limited random texture: noise from a fixed seed, blurred over
// 7 x 7 samples, so that every place has detail of its own and block
// distances rise steadily away from the true displacement.
class TexturePlane {
 public:
  static constexpr int kSize = 512;
  TexturePlane() {
    std::vector<int> noise(kSize * kSize), pass(kSize * kSize);
    uint32_t seed = 12345;
    for (int& v : noise) {
      seed = seed * 1664525u + 1013904223u;
      v = int(seed >> 24);
    }
    auto blur = [](const std::vector<int>& in, std::vector<int>& out) {
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          int sum = 0;
          for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) sum += in[((y + dy) & (kSize - 1)) * kSize + ((x + dx) & (kSize - 1))];
          out[y * kSize + x] = sum / 49;
        }
    };
    blur(noise, pass);
    samples_.resize(pass.size());
    // Stretch the narrowed range of the blurred noise back to 24..232.
    for (size_t i = 0; i < pass.size(); ++i) samples_[i] = std::clamp(128 + (pass[i] - 128) * 6, 24, 232);
  }
  int At(int x, int y) const { return samples_[(y & (kSize - 1)) * kSize + (x & (kSize - 1))]; }

 private:
  std::vector<int> samples_;
};

inline int Texture(int x, int y) {
  static const TexturePlane plane;
  return plane.At(x, y);
}

// The texture moved by (k sx, k sy) half samples: frame k at sample (x, y)
// shows the texture at (x, y) - k (sx, sy) / 2, half positions averaged as a
// decoder's half-sample prediction averages them.
inline int Moved(int x, int y, int ox, int oy) {
  auto floorHalf = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  const int ix = x - floorHalf(ox + 1), iy = y - floorHalf(oy + 1);
  const bool hx = ox & 1, hy = oy & 1;
  auto t = [](int a, int b) { return Texture(a + 64, b + 64); };
  if (hx && hy) return (t(ix, iy) + t(ix + 1, iy) + t(ix, iy + 1) + t(ix + 1, iy + 1) + 2) >> 2;
  if (hx) return (t(ix, iy) + t(ix + 1, iy) + 1) >> 1;
  if (hy) return (t(ix, iy) + t(ix, iy + 1) + 1) >> 1;
  return t(ix, iy);
}

// Frames of the texture moving by (sx, sy) half samples a frame; chroma a
// slower pattern of its own. With numbered set, the top macroblock row
// carries the frame number as eight black or white bars.
inline orv::test::Yuv420Video MovingSource(int w, int h, int frames, int sx, int sy, bool numbered) {
  orv::test::Yuv420Video v;
  v.width = w;
  v.height = h;
  v.rateNum = 30;
  for (int k = 0; k < frames; ++k) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int s = Moved(x, y, k * sx, k * sy);
        if (numbered && y < 16) s = ((k >> (x * 8 / w)) & 1) ? 235 : 16;
        v.data.push_back(uint8_t(s));
      }
    for (int plane = 0; plane < 2; ++plane)
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
          v.data.push_back(uint8_t(128 + (plane ? -1 : 1) * (Moved(2 * x, 2 * y, k * sx, k * sy) - 128) / 3));
  }
  return v;
}

}  // namespace venc::test
