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

// DownScale 3 and 5: `full` has 2h luma rows and h chroma rows; h output
// rows from its top field, averaged (frame) or as they are (field).
inline Rows Yuy2HalfHeight(const Picture& full, uint32_t h, bool frame) {
  Rows out;
  const uint32_t rows = h / 2 * 2;
  for (uint32_t j = 0; j < rows; ++j)
    out[j] = Yuy2Row(
        full.w,
        [&](uint32_t x) -> int {
          return frame && j + 1 < rows ? (full.Y(2 * j, x) + full.Y(2 * j + 2, x) + 1) / 2 : full.Y(2 * j, x);
        },
        [&](uint32_t x) { return full.C(2 * (j / 2), x); });
  return out;
}

// The letterbox: bars of h/12 rows around 2(h/4) rows of the top field.
inline Rows Yuy2Letterbox(const Picture& p, bool bars) {
  Rows out;
  const uint32_t bar = p.h / 12, picture = p.h / 4 * 2;
  auto black = [&] { return Yuy2Row(p.w, [](uint32_t) { return 0; }, [](uint32_t) { return 128; }); };
  for (uint32_t r = 0; bars && r < bar; ++r) out[r] = out[bar + picture + r] = black();
  for (uint32_t i = 0; i < picture; ++i)
    out[bar + i] = Yuy2Row(p.w, [&](uint32_t x) { return p.Y(2 * i, x); }, [&](uint32_t x) { return p.C(2 * (i / 2), x); });
  return out;
}

// Reduced by f: every f-th row pair's luma and every f-th macropixel.
inline Rows Yuy2Reduced(const Picture& p, uint32_t f) {
  Rows out;
  const uint32_t pixels = f == 8 ? p.w / 32 * 4 : p.w / f;
  for (uint32_t j = 0; j < p.h / (2 * f) * 2; ++j) {
    std::vector<uint8_t> row;
    for (uint32_t m = 0; m < pixels / 2; ++m) {
      const uint32_t source = f * 2 * m;  // the first pixel of source macropixel f*m
      row.push_back(p.Y(f * j, 2 * m * f));
      row.push_back(p.C(f * (j / 2), source));
      row.push_back(p.Y(f * j, (2 * m + 1) * f));
      row.push_back(p.C(f * (j / 2), source + 1));
    }
    out[j] = row;
  }
  return out;
}

// UYVY: Cb Y0 Cr Y1; the field conversion by its table.
inline std::vector<uint8_t> UyvyRow(uint32_t w, const std::vector<int>& luma, const std::vector<int>& chroma) {
  std::vector<uint8_t> row(2 * size_t(w));
  for (uint32_t x = 0; x < w; ++x) row[2 * x] = uint8_t(chroma[x]), row[2 * x + 1] = uint8_t(luma[x]);
  return row;
}
inline Rows UyvyFrame(const Picture& p) {
  Rows out;
  for (uint32_t r = 0; r < p.h / 2 * 2; ++r) {
    std::vector<int> y(p.w), c(p.w);
    for (uint32_t x = 0; x < p.w; ++x) y[x] = p.Y(r, x), c[x] = p.C(r / 2, x);
    out[r] = UyvyRow(p.w, y, c);
  }
  return out;
}
inline Rows UyvyField(const Picture& p) {
  Rows out;
  const uint32_t groups = p.h / 4, chromaRows = p.h / 2;
  for (uint32_t g = 0; g < groups; ++g) {
    const bool last = g + 1 == groups;
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t r = 4 * g + i;
      std::vector<int> y(p.w), c(p.w);
      for (uint32_t x = 0; x < p.w; ++x) {
        const bool lumaMedian = i == 1 || (i == 3 && !last);
        y[x] = lumaMedian ? Mid(p.Y(r - 1, x), p.Y(r, x), p.Y(r + 1, x)) : p.Y(r, x);
        if (i < 2) c[x] = p.C(2 * g, x);
        else if (i == 3 && last) c[x] = p.C(2 * g + 1, x);
        else c[x] = Mid(p.C(2 * g, x), p.C(2 * g + 1, x), p.C(std::min(2 * g + 2, chromaRows - 1), x));
      }
      out[r] = UyvyRow(p.w, y, c);
    }
  }
  return out;
}

// Planar pictures: luma h rows of w, U and V h/2 rows of w/2.
struct PlanarPicture {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
};
inline PlanarPicture RandomPlanar(uint32_t w, uint32_t h, uint32_t seed) {
  PlanarPicture p;
  p.w = w, p.h = h;
  std::mt19937 rng(seed);
  p.y.resize(size_t(w) * h);
  p.u.resize(size_t(w / 2) * (h / 2));
  p.v.resize(p.u.size());
  for (auto* plane : {&p.y, &p.u, &p.v})
    for (auto& b : *plane) b = uint8_t(rng());
  return p;
}

// Byte writes into a destination: (offset, bytes).
using Writes = std::vector<std::pair<size_t, std::vector<uint8_t>>>;

// YV12 at pitch: luma rows, then V and U rows pitch/2 apart. In field mode
// each odd luma row below 2(h/2 - 1) is the median of its neighbours.
inline Writes Planar(const PlanarPicture& p, int32_t pitch, bool field) {
  Writes out;
  const uint32_t tail = p.h >= 4 ? 2 * (p.h / 2 - 1) : 0;
  for (uint32_t r = 0; r < p.h; ++r) {
    std::vector<uint8_t> row(p.y.begin() + size_t(r) * p.w, p.y.begin() + size_t(r + 1) * p.w);
    if (field && r % 2 == 1 && r < tail)
      for (uint32_t x = 0; x < p.w; ++x)
        row[x] = uint8_t(Mid(p.y[(r - 1) * p.w + x], p.y[r * p.w + x], p.y[(r + 1) * p.w + x]));
    out.push_back({size_t(r) * pitch, row});
  }
  const size_t vBase = size_t(p.h) * pitch, uBase = vBase + size_t(p.h / 2) * (pitch / 2);
  const uint32_t cw = p.w / 2;
  for (uint32_t r = 0; r < p.h / 2; ++r) {
    out.push_back({vBase + size_t(r) * (pitch / 2), {p.v.begin() + size_t(r) * cw, p.v.begin() + size_t(r + 1) * cw}});
    out.push_back({uBase + size_t(r) * (pitch / 2), {p.u.begin() + size_t(r) * cw, p.u.begin() + size_t(r + 1) * cw}});
  }
  return out;
}

// A letterbox squeeze of one plane of n rows of `bytes` bytes.
inline std::vector<uint8_t> SqueezePlane(const std::vector<uint8_t>& src, uint32_t n, uint32_t bytes, uint32_t topBar,
                                         bool fromBottom, uint8_t bar) {
  std::vector<std::vector<uint8_t>> rows;
  for (uint32_t r = 0; r < topBar; ++r) rows.push_back(std::vector<uint8_t>(bytes, bar));
  for (uint32_t r = 0; r < n; ++r) {
    const uint32_t phase = (fromBottom ? n - r : r) % 4;
    if (phase == 3) continue;
    std::vector<uint8_t> row(src.begin() + size_t(r) * bytes, src.begin() + size_t(r + 1) * bytes);
    if (phase == 1)
      for (uint32_t x = 0; x < bytes; ++x) {
        const uint32_t a = r == 0 ? r : r - 1, c = r + 1 == n ? r : r + 1;
        row[x] = uint8_t(Mid(src[a * bytes + x], src[r * bytes + x], src[c * bytes + x]));
      }
    rows.push_back(row);
  }
  rows.resize(n, std::vector<uint8_t>(bytes, bar));  // the bottom bar, or the plane's end
  std::vector<uint8_t> out;
  for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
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
