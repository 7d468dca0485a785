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
// A table entry in fixed point, held to +-2^29 (32 times the pixel range):
// the steep inverses of extreme Yuv Mode ratios would otherwise leave 32
// bits, and the kernels add three entries and the rounding half in 32 bits.
int32_t Entry(double value) {
  constexpr double kLimit = double(1 << 29);
  return int32_t(std::lround(std::clamp(value * (1 << kShift), -kLimit, kLimit - 1)));
}
constexpr int kYConvRatio = 100;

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

EncoderInverse::EncoderInverse(const venc::RgbYuvCoefficients& w) {
  // Y = ((lB B + lG G + lR R + rounding) >> 8) + offset; Cb and Cr =
  // ((b B + g G + r R) >> 8) + 128. The sums that give a sample s lie in
  // [(s - offset) * 256 - rounding, + 255] for luma and [(s - 128) * 256,
  // + 255] for chroma; each sample aims at the middle of its interval.
  const double m[3][3] = {{double(w.lumaB), double(w.lumaG), double(w.lumaR)},
                          {double(w.cbB), double(w.cbG), double(w.cbR)},
                          {double(w.crB), double(w.crG), double(w.crR)}};
  double inv[3][3];
  Invert(m, inv);
  tables_ = {};
  tables_.weights = w;
  // Rounding each colour moves a sum by up to half its weights.
  for (const auto& row : m) tables_.check |= std::abs(row[0]) + std::abs(row[1]) + std::abs(row[2]) >= 255;
  for (int s = 0; s < 256; ++s) {
    const double lumaSum = (s - w.lumaOffset) * 256.0 - w.lumaRounding + 127.5;
    const double chromaSum = (s - 128) * 256.0 + 127.5;
    for (int c = 0; c < 3; ++c) {
      tables_.fromY[s][c] = Entry(inv[c][0] * lumaSum) + kHalf;
      tables_.fromCb[s][c] = Entry(inv[c][1] * chromaSum);
      tables_.fromCr[s][c] = Entry(inv[c][2] * chromaSum);
    }
    tables_.fromY[s][3] = 1 << kShift;
  }
}

void EncoderInverse::Row(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* bgr,
                         bool carriesChroma) const {
  ActivePictureKernels().inverseRow(tables_, luma, cb, cr, width, bgr, carriesChroma);
}

void DibFromYuv420(const EncoderInverse& inverse, const uint8_t* frame, int width, int height,
                   std::vector<uint8_t>* dib) {
  const BITMAPINFOHEADER h = DibHeader(width, height);
  const size_t rowBytes = DibRowBytes(width), pixelBytes = size_t(width) * 3;
  // Every byte is written below: a picture of the same size reuses the
  // storage as it is.
  dib->resize(sizeof h + h.biSizeImage);
  std::memcpy(dib->data(), &h, sizeof h);
  const size_t cw = (size_t(width) + 1) / 2, ch = (size_t(height) + 1) / 2;
  const uint8_t* cb = frame + size_t(width) * size_t(height);
  const uint8_t* cr = cb + cw * ch;
  uint8_t* pixels = dib->data() + sizeof h;
  const PictureKernels& k = ActivePictureKernels();
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels + size_t(height - 1 - y) * rowBytes;
    k.inverseRow(inverse.Tables(), frame + size_t(y) * size_t(width), cb + size_t(y / 2) * cw,
                 cr + size_t(y / 2) * cw, width, row, (height - 1 - y) % 2 == 0);
    std::fill(row + pixelBytes, row + rowBytes, uint8_t{0});
  }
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
  const int cw = (w + 1) / 2, ch = (hh + 1) / 2;
  const size_t lumaBytes = size_t(w) * size_t(hh);
  frame->resize(lumaBytes + 2 * size_t(cw) * size_t(ch));
  uint8_t* luma = frame->data();
  uint8_t* cb = luma + lumaBytes;
  uint8_t* cr = cb + size_t(cw) * size_t(ch);
  const PictureKernels& k = ActivePictureKernels();
  for (int cy = 0; cy < ch; ++cy) {
    const int y = 2 * cy;
    const bool pair = y + 1 < hh;
    k.displayRows(row(y), pair ? row(y + 1) : nullptr, bytesPerPixel, w, luma + size_t(y) * size_t(w),
                  pair ? luma + size_t(y + 1) * size_t(w) : nullptr, cb + size_t(cy) * size_t(cw),
                  cr + size_t(cy) * size_t(cw));
  }
  *width = w;
  *height = hh;
  return true;
}

}  // namespace hoxhost
