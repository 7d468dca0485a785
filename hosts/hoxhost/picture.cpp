#include "hosts/hoxhost/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "videoenc/input/convert.h"
#include "win32/win32.h"

namespace hoxhost {
namespace {

constexpr int kShift = 16;
constexpr int32_t kHalf = 1 << (kShift - 1);
constexpr int kYConvRatio = 100;

uint8_t ClipByte(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

// The inverse of a 3 x 3 matrix (rows: the sums; columns: B, G, R).
void Invert(const double m[3][3], double inverse[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // The cofactor of (c, r), transposed.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
    }
}

}  // namespace

size_t DibRowBytes(int width) { return (size_t(width) * 3 + 3) & ~size_t{3}; }

BITMAPINFOHEADER DibHeader(int width, int height) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  h.biSizeImage = DWORD(DibRowBytes(width) * size_t(height));
  return h;
}

venc::RgbYuvCoefficients EncoderWeights(unsigned yuvMode) {
  return venc::input::MakeRgbYuvCoefficients(yuvMode == 1 ? 1 : 0, kYConvRatio);
}

EncoderInverse::EncoderInverse(const venc::RgbYuvCoefficients& w) : weights_(w) {
  // Y = ((lB B + lG G + lR R + rounding) >> 8) + offset; Cb and Cr =
  // ((b B + g G + r R) >> 8) + 128. The sums that give a sample s lie in
  // [(s - offset) * 256 - rounding, + 255] for luma and [(s - 128) * 256,
  // + 255] for chroma; each sample aims at the middle of its interval.
  const double m[3][3] = {{double(w.lumaB), double(w.lumaG), double(w.lumaR)},
                          {double(w.cbB), double(w.cbG), double(w.cbR)},
                          {double(w.crB), double(w.crG), double(w.crR)}};
  double inv[3][3];
  Invert(m, inv);
  // Rounding each colour moves a sum by up to half its weights.
  for (const auto& row : m) check_ |= std::abs(row[0]) + std::abs(row[1]) + std::abs(row[2]) >= 255;
  for (int s = 0; s < 256; ++s) {
    const double lumaSum = (s - w.lumaOffset) * 256.0 - w.lumaRounding + 127.5;
    const double chromaSum = (s - 128) * 256.0 + 127.5;
    for (int c = 0; c < 3; ++c) {
      fromY_[s][c] = int32_t(std::lround(inv[c][0] * lumaSum * (1 << kShift)));
      fromCb_[s][c] = int32_t(std::lround(inv[c][1] * chromaSum * (1 << kShift)));
      fromCr_[s][c] = int32_t(std::lround(inv[c][2] * chromaSum * (1 << kShift)));
    }
  }
}

bool EncoderInverse::GivesBack(const int c[3], int y, int cb, int cr) const {
  const venc::RgbYuvCoefficients& w = weights_;
  const int luma = ((w.lumaB * c[0] + w.lumaG * c[1] + w.lumaR * c[2] + w.lumaRounding) >> 8) + w.lumaOffset;
  const int u = ((w.cbB * c[0] + w.cbG * c[1] + w.cbR * c[2]) >> 8) + 128;
  const int v = ((w.crB * c[0] + w.crG * c[1] + w.crR * c[2]) >> 8) + 128;
  return std::clamp(luma, 0, 255) == y && std::clamp(u, 0, 255) == cb && std::clamp(v, 0, 255) == cr;
}

void EncoderInverse::Row(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* bgr,
                         bool carriesChroma) const {
  const bool check = check_ && carriesChroma;
  for (int x = 0; x < width; x += 2) {
    // The chroma share of the pair, and the rounding.
    const int32_t* u = fromCb_[cb[x / 2]];
    const int32_t* v = fromCr_[cr[x / 2]];
    const int32_t shared[3] = {u[0] + v[0] + kHalf, u[1] + v[1] + kHalf, u[2] + v[2] + kHalf};
    for (int p = x; p < x + 2 && p < width; ++p) {
      const int32_t* y = fromY_[luma[p]];
      int c[3] = {(y[0] + shared[0]) >> kShift, (y[1] + shared[1]) >> kShift, (y[2] + shared[2]) >> kShift};
      if (check && p == x && !GivesBack(c, luma[p], cb[x / 2], cr[x / 2])) {
        // The nearest colours around it, the first that gives the samples back.
        for (int step = 1; step < 27; ++step) {
          const int t[3] = {c[0] + step % 3 - 1, c[1] + step / 3 % 3 - 1, c[2] + step / 9 - 1};
          if (step == 13 || std::min({t[0], t[1], t[2]}) < 0 || std::max({t[0], t[1], t[2]}) > 255) continue;
          if (GivesBack(t, luma[p], cb[x / 2], cr[x / 2])) {
            std::copy(t, t + 3, c);
            break;
          }
        }
      }
      uint8_t* out = bgr + 3 * p;
      out[0] = ClipByte(c[0]);
      out[1] = ClipByte(c[1]);
      out[2] = ClipByte(c[2]);
    }
  }
}

void DibFromYuv420(const EncoderInverse& inverse, const uint8_t* frame, int width, int height,
                   std::vector<uint8_t>* dib) {
  const BITMAPINFOHEADER h = DibHeader(width, height);
  const size_t rowBytes = DibRowBytes(width);
  dib->assign(sizeof h + h.biSizeImage, 0);
  std::memcpy(dib->data(), &h, sizeof h);
  const size_t cw = (size_t(width) + 1) / 2, ch = (size_t(height) + 1) / 2;
  const uint8_t* cb = frame + size_t(width) * size_t(height);
  const uint8_t* cr = cb + cw * ch;
  uint8_t* pixels = dib->data() + sizeof h;
  for (int y = 0; y < height; ++y)
    inverse.Row(frame + size_t(y) * size_t(width), cb + size_t(y / 2) * cw, cr + size_t(y / 2) * cw, width,
                pixels + size_t(height - 1 - y) * rowBytes, (height - 1 - y) % 2 == 0);
}

bool Yuv420FromDib(const void* dib, std::vector<uint8_t>* frame, int* width, int* height) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  const int bytesPerPixel = h.biBitCount / 8;
  if ((h.biBitCount != 24 && h.biBitCount != 32) || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN)
    return false;
  const int w = h.biWidth, hh = std::abs(h.biHeight);
  const size_t stride = (size_t(w) * bytesPerPixel + 3) & ~size_t(3);
  const uint8_t* pixels = static_cast<const uint8_t*>(dib) + h.biSize;
  auto row = [&](int y) { return pixels + stride * size_t(h.biHeight > 0 ? hh - 1 - y : y); };
  // The display draws R = (L + 408 cv) >> 7, G = (L - 208 cv - 100 cu) >> 7,
  // B = (L + 516 cu) >> 7 with L = 149 (Y - 16), cu = (Cb - 128) >> 1 and
  // cv = (Cr - 128) >> 1. Each colour stands for the middle of its
  // interval, 128 c + 63.5; solved for L, cu and cv.
  constexpr double kR = 208.0 / 408.0, kB = 100.0 / 516.0;
  constexpr double kLuma = 149.0 * (1.0 + kR + kB);
  struct Sample {
    double y, cu, cv;
  };
  auto sample = [&](int x, int y) {
    const uint8_t* p = row(y) + size_t(x) * bytesPerPixel;
    const double b = 128.0 * p[0] + 63.5, g = 128.0 * p[1] + 63.5, r = 128.0 * p[2] + 63.5;
    const double l = (g + kR * r + kB * b) / (1.0 + kR + kB);
    return Sample{(g + kR * r + kB * b) / kLuma + 16.0, (b - l) / 516.0, (r - l) / 408.0};
  };
  const int cw = (w + 1) / 2, ch = (hh + 1) / 2;
  const size_t lumaBytes = size_t(w) * size_t(hh);
  frame->assign(lumaBytes + 2 * size_t(cw) * size_t(ch), 0);
  uint8_t* luma = frame->data();
  uint8_t* cb = luma + lumaBytes;
  uint8_t* cr = cb + size_t(cw) * size_t(ch);
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx) {
      double cu = 0, cv = 0;
      int n = 0;
      for (int dy = 0; dy < 2 && 2 * cy + dy < hh; ++dy)
        for (int dx = 0; dx < 2 && 2 * cx + dx < w; ++dx, ++n) {
          const int x = 2 * cx + dx, y = 2 * cy + dy;
          const Sample s = sample(x, y);
          luma[size_t(y) * size_t(w) + size_t(x)] = ClipByte(int32_t(std::lround(s.y)));
          cu += s.cu;
          cv += s.cv;
        }
      // The display halved the chroma differences: an even difference is
      // the nearer guess, and keeps neutral grey neutral.
      cb[size_t(cy) * size_t(cw) + size_t(cx)] = ClipByte(128 + 2 * int32_t(std::lround(cu / n)));
      cr[size_t(cy) * size_t(cw) + size_t(cx)] = ClipByte(128 + 2 * int32_t(std::lround(cv / n)));
    }
  *width = w;
  *height = hh;
  return true;
}

}  // namespace hoxhost
