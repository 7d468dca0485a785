// Test helpers: caller bitmaps built from a colour per picture pixel, and
// reading back the planes of the 4:2:0 picture layout.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "input/convert.h"

namespace venc::input::test {

struct Bgr {
  uint8_t b, g, r;
};

// colour(x, y) of the picture pixel in column x of picture row y (0 = top).
using ColourFn = std::function<Bgr(int x, int y)>;

// A caller frame: BITMAPINFOHEADER, colour table for 8 bits, then pixels
// (bottom-up, stored rows padded as the bit count asks).
struct Bitmap {
  std::vector<uint8_t> header;  // header and colour table
  std::vector<uint8_t> pixels;

  const BITMAPINFOHEADER* info() const {
    return reinterpret_cast<const BITMAPINFOHEADER*>(header.data());
  }
  BITMAPINFOHEADER* info() { return reinterpret_cast<BITMAPINFOHEADER*>(header.data()); }
};

inline BITMAPINFOHEADER MakeHeader(int width, int height, int bits) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = WORD(bits);
  return h;
}

inline size_t StoredRowBytes(int width, int bits) {
  switch (bits) {
    case 8:
      return size_t(Palette8RowBytes(width));
    case 16:
      return size_t(Rgb555RowBytes(width));
    case 24:
      return size_t(Rgb24RowBytes(width));
    default:
      return size_t(width) * 4;
  }
}

// 16, 24 or 32 bits: the colour written directly (16 bits: each channel's
// top five bits). 8 bits: use MakePaletteBitmap.
inline Bitmap MakeBitmap(int width, int height, int bits, const ColourFn& colour) {
  Bitmap bm;
  const BITMAPINFOHEADER h = MakeHeader(width, height, bits);
  bm.header.resize(sizeof h);
  std::memcpy(bm.header.data(), &h, sizeof h);
  const size_t stride = StoredRowBytes(width, bits);
  bm.pixels.assign(stride * height, 0xCD);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bm.pixels.data() + size_t(height - 1 - y) * stride;
    for (int x = 0; x < width; ++x) {
      const Bgr c = colour(x, y);
      if (bits == 16) {
        const unsigned v = (c.b >> 3) | (c.g >> 3) << 5 | (c.r >> 3) << 10 | 0x8000u;
        row[2 * x] = uint8_t(v);
        row[2 * x + 1] = uint8_t(v >> 8);
      } else {
        const int n = bits / 8;
        row[n * x] = c.b;
        row[n * x + 1] = c.g;
        row[n * x + 2] = c.r;
        if (n == 4) row[n * x + 3] = 0x77;
      }
    }
  }
  return bm;
}

// An 8-bit bitmap: index(x, y) per pixel, the given colour table (its size
// is written into biClrUsed when `declare` is set, else biClrUsed is 0).
inline Bitmap MakePaletteBitmap(int width, int height, const std::vector<Bgr>& table,
                                const std::function<uint8_t(int, int)>& index,
                                bool declare = true) {
  Bitmap bm;
  BITMAPINFOHEADER h = MakeHeader(width, height, 8);
  h.biClrUsed = declare ? DWORD(table.size()) : 0;
  bm.header.resize(sizeof h + 4 * table.size());
  std::memcpy(bm.header.data(), &h, sizeof h);
  for (size_t i = 0; i < table.size(); ++i) {
    uint8_t* e = bm.header.data() + sizeof h + 4 * i;
    e[0] = table[i].b;
    e[1] = table[i].g;
    e[2] = table[i].r;
    e[3] = 0xEE;
  }
  const size_t stride = StoredRowBytes(width, 8);
  bm.pixels.assign(stride * height, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bm.pixels[size_t(height - 1 - y) * stride + x] = index(x, y);
  }
  return bm;
}

// Read access to a picture in the 4:2:0 layout.
struct PictureView {
  const uint8_t* base;
  int width, height;

  int stride() const { return LumaStride(width); }
  const uint8_t* cbPlane() const { return base + size_t(stride()) * PaddedRows(height); }
  const uint8_t* crPlane() const { return cbPlane() + size_t(stride()) * PaddedRows(height) / 4; }
  uint8_t Y(int x, int y) const { return base[size_t(y) * stride() + x]; }
  uint8_t Cb(int x, int y) const { return cbPlane()[size_t(y) * (stride() / 2) + x]; }
  uint8_t Cr(int x, int y) const { return crPlane()[size_t(y) * (stride() / 2) + x]; }
};

// A conversion setup over owned work buffers.
struct Workspace {
  std::vector<uint8_t> rgb, resize, scratch;
  ConversionSetup setup = {};

  Workspace(int width, int height, const InputKernels* kernels, RgbYuvCoefficients w)
      : rgb(size_t(LumaStride(width)) * PaddedRows(height) * 3 + 8),
        resize(rgb.size()),
        scratch(size_t(LumaStride(width)) * 2, 0) {
    setup.weights = w;
    setup.kernels = kernels;
    setup.rgbWork = rgb.data();
    setup.resizeWork = resize.data();
    setup.rowScratch = scratch.data();
    setup.outputWidth = width;
    setup.outputHeight = height;
  }
};

// A runner whose rows go to three threads, each taking every third piece
// of work from the last.
inline void OnThreeThreads(void*, uint32_t rows, RowRunner::Work work, const void* context) {
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 3; ++t)
    threads.emplace_back([=] {
      for (uint32_t r = rows; r-- > 0;)
        if (r % 3 == t) work(r, context);
    });
  for (std::thread& t : threads) t.join();
}

}  // namespace venc::input::test
