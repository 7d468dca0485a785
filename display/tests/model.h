// The test side's own model of the conversions, written from their
// descriptions and sharing no code with the library: the bytes each written
// destination row must hold.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace model {

// A source picture: luma h rows of w bytes, interleaved chroma h/2 rows of
// w bytes (U at even, V at odd bytes).
struct Picture {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> luma, chroma;
  uint8_t Y(uint32_t r, uint32_t x) const { return luma.at(size_t(r) * w + x); }
  uint8_t C(uint32_t k, uint32_t x) const { return chroma.at(size_t(k) * w + x); }
};

inline Picture RandomPicture(uint32_t w, uint32_t h, uint32_t seed) {
  Picture p;
  p.w = w, p.h = h;
  std::mt19937 rng(seed);
  p.luma.resize(size_t(w) * h);
  p.chroma.resize(size_t(w) * (h / 2));
  for (auto& b : p.luma) b = uint8_t(rng());
  for (auto& b : p.chroma) b = uint8_t(rng());
  return p;
}

// Arithmetic of a processor class: "down" is the MMX class, "up" the 3DNow!
// and integer-SSE classes.
enum Rounding { kDown, kUp };

inline int Mid(int a, int b, int c) {
  int v[3] = {a, b, c};
  std::sort(v, v + 3);
  return v[1];
}
inline int Avg(Rounding r, int a, int b) { return r == kDown ? a / 2 + b / 2 : (a + b + 1) / 2; }
inline int Smooth(Rounding r, int a, int b, int c) {
  return r == kDown ? (a + 2 * b + c + 2) / 4 : Avg(kUp, b, Avg(kUp, a, c));
}

// Expected destination rows, by row number: 2w bytes each.
using Rows = std::map<uint32_t, std::vector<uint8_t>>;

// A YUY2 row from per-pixel luma and per-byte chroma functions.
template <class L, class Ch>
std::vector<uint8_t> Yuy2Row(uint32_t w, L luma, Ch chroma) {
  std::vector<uint8_t> row(2 * size_t(w));
  for (uint32_t x = 0; x < w; ++x) {
    row[2 * x] = uint8_t(luma(x));
    row[2 * x + 1] = uint8_t(chroma(x));
  }
  return row;
}

inline Rows Yuy2Frame(const Picture& p) {
  Rows out;
  for (uint32_t r = 0; r < p.h / 2 * 2; ++r)
    out[r] = Yuy2Row(p.w, [&](uint32_t x) { return p.Y(r, x); }, [&](uint32_t x) { return p.C(r / 2, x); });
  return out;
}

// The field conversions: median (smooth = false) or smooth filter.
inline Rows Yuy2Field(const Picture& p, Rounding rounding, bool smooth) {
  Rows out;
  const uint32_t groups = p.h / 4;
  const uint32_t last = 4 * groups - 1;
  for (uint32_t g = 0; g < groups; ++g) {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t r = 4 * g + i;
      auto luma = [&](uint32_t x) -> int {
        if (r == 0 || r == last) return p.Y(r, x);
        if (smooth) return Smooth(rounding, p.Y(r - 1, x), p.Y(r, x), p.Y(r + 1, x));
        return r % 2 ? Mid(p.Y(r - 1, x), p.Y(r, x), p.Y(r + 1, x)) : p.Y(r, x);
      };
      auto chroma = [&](uint32_t x) -> int {
        if (i < 2) return p.C(2 * g, x);
        if (g + 1 == groups) return p.C(2 * groups - 1, x);
        return Avg(rounding, p.C(2 * g, x), p.C(2 * g + 2, x));
      };
      out[r] = Yuy2Row(p.w, luma, chroma);
    }
  }
  return out;
}

// Studio-range BT.601 with the halved terms, computed in floating point
// and floored.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
inline Rgb YuvToRgb(int y, int u, int v) {
  const double luma = 149.0 * std::clamp(y - 16, 0, 219);
  const double cu = std::floor((u - 128) / 2.0), cv = std::floor((v - 128) / 2.0);
  auto level = [](double sum) { return std::clamp(int(std::floor(sum / 128.0)), 0, 255); };
  return {level(luma + 408 * cv), level(luma - 208 * cv - 100 * cu), level(luma + 516 * cu)};
}

}  // namespace model
