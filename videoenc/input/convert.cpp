// Input conversion of one frame into the 4:2:0 picture layout: the picture
// routines over the kernel family, the frame converters and the per-frame
// drivers with the repeated-frame copy and the pre-filter steps.
#include "input/convert.h"

#include <algorithm>
#include <cstring>

#include "input/convert_internal.h"
#include "input/prefilter.h"

namespace venc::input {

namespace {

// bytes / 4 four-byte words, as every whole-picture copy of the encoder.
void CopyDwords(void* dst, const void* src, size_t bytes) {
  std::memmove(dst, src, bytes & ~size_t(3));
}

struct PlanePointers {
  uint8_t* y;
  uint8_t* cb;
  uint8_t* cr;
  int stride;  // luma; chroma rows are half as long
};

PlanePointers PlanesAt(uint8_t* dst, int width, int height) {
  PlanePointers p;
  p.stride = LumaStride(width);
  const size_t luma = size_t(p.stride) * size_t(PaddedRows(height));
  p.y = dst;
  p.cb = dst + luma;
  p.cr = p.cb + luma / 4;
  return p;
}

// The walk shared by every RGB route: stored rows from the last (the top of
// the picture) back to the first; chroma on the rows whose distance from
// the bottom row is even. With a scratch row each row is converted there
// and smoothed into the picture with whole padded rows.
//
// Each row reads its source row and writes its own rows of the planes, so
// bands of rows go to the runner. A band smooths through scratch rows of
// its own, starting from the caller's scratch as it was (the samples past
// the converted width come from there), and the band that ends with the
// last row leaves its scratch in the caller's, as a walk by one thread
// would.
constexpr int kConvertBandRows = 16;
constexpr int kBandScratchBytes = 2 * 4096;  // the widest picture whose bands have scratch of their own

struct RgbPictureWalk {
  const InputKernels* k;
  RgbRowFn row;
  PlanePointers p;
  int width, height;
  const uint8_t* src;
  size_t srcStride;
  uint8_t* scratch;             // the caller's; null when rows are not smoothed
  const uint8_t* scratchStart;  // a copy of the caller's scratch before the walk
  const RgbYuvCoefficients* w;
  int smoothing;
};

void ConvertRgbRows(const RgbPictureWalk& c, int first, int end, uint8_t* scratch) {
  const int chromaStride = c.p.stride / 2;
  // The chroma rows above `first`: those at an even distance from the bottom.
  int chromaRow = (first + 1 - ((c.height - 1) & 1)) / 2;
  for (int r = first; r < end; ++r) {
    const uint8_t* s = c.src + size_t(c.height - 1 - r) * c.srcStride;
    const bool chroma = ((c.height - 1 - r) & 1) == 0;
    uint8_t* y = c.p.y + size_t(r) * c.p.stride;
    uint8_t* cb = c.p.cb + size_t(chromaRow) * chromaStride;
    uint8_t* cr = c.p.cr + size_t(chromaRow) * chromaStride;
    if (!scratch) {
      c.row(s, c.width, *c.w, y, chroma ? cb : nullptr, chroma ? cr : nullptr);
    } else {
      uint8_t* sy = scratch;
      uint8_t* scb = scratch + c.p.stride;
      uint8_t* scr = scb + chromaStride;
      c.row(s, c.width, *c.w, sy, chroma ? scb : nullptr, chroma ? scr : nullptr);
      c.k->smoothRow(c.p.stride, sy, y, c.smoothing);
      if (chroma) {
        c.k->smoothRow(chromaStride, scr, cr, c.smoothing);
        c.k->smoothRow(chromaStride, scb, cb, c.smoothing);
      }
    }
    if (chroma) ++chromaRow;
  }
}

void ConvertRgbBand(uint32_t band, const void* context) {
  const RgbPictureWalk& c = *static_cast<const RgbPictureWalk*>(context);
  const int first = int(band) * kConvertBandRows;
  const int end = std::min(first + kConvertBandRows, c.height);
  if (!c.scratch) {
    ConvertRgbRows(c, first, end, nullptr);
    return;
  }
  alignas(32) uint8_t scratch[kBandScratchBytes];
  const size_t bytes = 2 * size_t(c.p.stride);
  std::memcpy(scratch, c.scratchStart, bytes);
  ConvertRgbRows(c, first, end, scratch);
  if (end == c.height) std::memcpy(c.scratch, scratch, bytes);
}

void ConvertRgbPicture(const InputKernels& k, RgbRowFn row, int bytesPerPixel, int width,
                       int height, const uint8_t* src, uint8_t* dst, uint8_t* scratch,
                       const RgbYuvCoefficients& w, int smoothing, const RowRunner& runner) {
  RgbPictureWalk c{&k, row, PlanesAt(dst, width, height), width, height, src,
                   bytesPerPixel == 4 ? size_t(width) * 4 : size_t(Rgb24RowBytes(width)),
                   scratch, nullptr, &w, smoothing};
  const size_t scratchBytes = 2 * size_t(c.p.stride);
  if (!runner.run || height <= kConvertBandRows || (scratch && scratchBytes > kBandScratchBytes)) {
    ConvertRgbRows(c, 0, height, scratch);
    return;
  }
  alignas(32) uint8_t start[kBandScratchBytes];
  if (scratch) {
    std::memcpy(start, scratch, scratchBytes);
    c.scratchStart = start;
  }
  runner.Run(uint32_t((height + kConvertBandRows - 1) / kConvertBandRows), ConvertRgbBand, &c);
}

// A copy of a whole picture in pieces of kCopyPieceBytes, shared out by the
// runner.
constexpr size_t kCopyPieceBytes = size_t(64) << 10;

struct PieceCopy {
  uint8_t* dst;
  const uint8_t* src;
  size_t bytes;
};

void CopyPiece(uint32_t piece, const void* context) {
  const PieceCopy& c = *static_cast<const PieceCopy*>(context);
  const size_t at = size_t(piece) * kCopyPieceBytes;
  std::memcpy(c.dst + at, c.src + at, std::min(kCopyPieceBytes, c.bytes - at));
}

void CopyInPieces(const RowRunner& runner, uint8_t* dst, const uint8_t* src, size_t bytes) {
  const PieceCopy c{dst, src, bytes};
  runner.Run(uint32_t((bytes + kCopyPieceBytes - 1) / kCopyPieceBytes), CopyPiece, &c);
}

const InputKernels& KernelsOf(const ConversionSetup& s) {
  return s.kernels ? *s.kernels : ActiveInputKernels();
}

bool SaneSize(const BITMAPINFOHEADER* h) { return h->biWidth > 0 && h->biHeight > 0; }

// Both frame converters: plain or smoothed kernels by `smoothed`.
bool ConvertFrame(const ConversionSetup& s, const void* pixels, const BITMAPINFOHEADER* header,
                  uint8_t* dst, bool smoothed) {
  if (!SaneSize(header)) return false;
  const InputKernels& k = KernelsOf(s);
  const int w = header->biWidth;
  const int h = header->biHeight;
  const uint8_t* src = static_cast<const uint8_t*>(pixels);
  uint8_t* scratch = smoothed ? s.rowScratch : nullptr;
  switch (header->biBitCount) {
    case 8:
      if (!ExpandPalette8ToRgb24(header, src, s.rgbWork)) return false;
      ConvertRgbPicture(k, k.rgb24Row, 3, w, h, s.rgbWork, dst, scratch, s.weights, s.smoothing, s.rows);
      return true;
    case 12:
      CopyInPieces(s.rows, dst, src, IyuvCopyBytes(header));
      return true;
    case 16:
      ExpandRgb555ToRgb24(k, w, h, src, s.rgbWork);
      ConvertRgbPicture(k, k.rgb24Row, 3, w, h, s.rgbWork, dst, scratch, s.weights, s.smoothing, s.rows);
      return true;
    case 24:
      ConvertRgbPicture(k, k.rgb24Row, 3, w, h, src, dst, scratch, s.weights, s.smoothing, s.rows);
      return true;
    case 32:
      ConvertRgbPicture(k, k.rgb32Row, 4, w, h, src, dst, scratch, s.weights, s.smoothing, s.rows);
      return true;
    default:
      return false;
  }
}

bool RepeatedFrame(const InputFrameContext& c, DWORD index) {
  if (index == 0 || c.identity[index] != c.identity[index - 1]) return false;
  CopyDwords(c.entries[index].y, c.entries[index - 1].y, EntryPictureBytes(c.entries[index - 1]));
  return true;
}

}  // namespace

RgbYuvCoefficients MakeRgbYuvCoefficients(int yuvMode, int yConvRatio) {
  static const int16_t kLuma[2][3] = {{28, 144, 74}, {25, 129, 66}};
  static const int16_t kOffset[2] = {1, 16};
  static const int16_t kCb[2][3] = {{130, -83, -43}, {112, -74, -38}};
  static const int16_t kCr[2][3] = {{-21, -108, 129}, {-18, -94, 113}};
  const int m = yuvMode ? 1 : 0;
  RgbYuvCoefficients w;
  w.lumaB = int16_t(kLuma[m][0] * yConvRatio / 100);
  w.lumaG = int16_t(kLuma[m][1] * yConvRatio / 100);
  w.lumaR = int16_t(kLuma[m][2] * yConvRatio / 100);
  w.lumaRounding = 128;
  w.lumaOffset = kOffset[m];
  w.cbB = kCb[m][0];
  w.cbG = kCb[m][1];
  w.cbR = kCb[m][2];
  w.crB = kCr[m][0];
  w.crG = kCr[m][1];
  w.crR = kCr[m][2];
  return w;
}

void ConvertRgb24ToYuv420(const InputKernels& k, int width, int height, const uint8_t* src,
                          uint8_t* dst, const RgbYuvCoefficients& w, const RowRunner& runner) {
  ConvertRgbPicture(k, k.rgb24Row, 3, width, height, src, dst, nullptr, w, 0, runner);
}

void ConvertRgb32ToYuv420(const InputKernels& k, int width, int height, const uint8_t* src,
                          uint8_t* dst, const RgbYuvCoefficients& w, const RowRunner& runner) {
  ConvertRgbPicture(k, k.rgb32Row, 4, width, height, src, dst, nullptr, w, 0, runner);
}

void ConvertRgb24ToYuv420Smoothed(const InputKernels& k, int width, int height, const uint8_t* src,
                                  uint8_t* dst, uint8_t* scratch, const RgbYuvCoefficients& w,
                                  int smoothing, const RowRunner& runner) {
  ConvertRgbPicture(k, k.rgb24Row, 3, width, height, src, dst, scratch, w, smoothing, runner);
}

void ConvertRgb32ToYuv420Smoothed(const InputKernels& k, int width, int height, const uint8_t* src,
                                  uint8_t* dst, uint8_t* scratch, const RgbYuvCoefficients& w,
                                  int smoothing, const RowRunner& runner) {
  ConvertRgbPicture(k, k.rgb32Row, 4, width, height, src, dst, scratch, w, smoothing, runner);
}

int DeclaredColours(const BITMAPINFOHEADER* header) {
  const DWORD used = header->biClrUsed;
  return used == 0 || used > 256 ? 256 : int(used);
}

bool ExpandPalette8ToRgb24(const BITMAPINFOHEADER* header, const uint8_t* pixels, uint8_t* dst) {
  const int w = header->biWidth;
  const int h = header->biHeight;
  const size_t srcStride = size_t(Palette8RowBytes(w));
  const size_t dstStride = size_t(Rgb24RowBytes(w));
  const int colours = DeclaredColours(header);
  if (colours < 256) {
    // A value past the declared table would read beyond what the caller
    // gave: the frame is refused before anything is written.
    for (int r = 0; r < h; ++r) {
      const uint8_t* s = pixels + size_t(r) * srcStride;
      for (int x = 0; x < w; ++x) {
        if (s[x] >= colours) return false;
      }
    }
  }
  const uint8_t* table = reinterpret_cast<const uint8_t*>(header + 1);
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = pixels + size_t(r) * srcStride;
    uint8_t* d = dst + size_t(r) * dstStride;
    for (int x = 0; x < w; ++x) {
      const uint8_t* entry = table + 4 * s[x];
      d[3 * x] = entry[0];
      d[3 * x + 1] = entry[1];
      d[3 * x + 2] = entry[2];
    }
  }
  return true;
}

void ExpandRgb555ToRgb24(const InputKernels& k, int width, int height, const uint8_t* src,
                         uint8_t* dst) {
  const size_t srcStride = size_t(Rgb555RowBytes(width));
  const size_t dstStride = size_t(Rgb24RowBytes(width));
  for (int r = 0; r < height; ++r) k.rgb555Row(src + r * srcStride, width, dst + r * dstStride);
}

void DecimateRgb32To352x240(const uint8_t* src, uint8_t* dst) {
  constexpr size_t kSrcStride = 720 * 4;
  constexpr size_t kDstStride = 352 * 3;
  for (int j = 0; j < 240; ++j) {
    const uint8_t* s = src + size_t(2 * j) * kSrcStride;
    uint8_t* d = dst + size_t(j) * kDstStride;
    for (int b = 0; b < 8; ++b) {
      for (int i = 0; i < 44; ++i) {
        const uint8_t* p = s + (90 * b + 2 * i) * 4;
        uint8_t* q = d + (44 * b + i) * 3;
        q[0] = p[0];
        q[1] = p[1];
        q[2] = p[2];
      }
    }
  }
}

size_t IyuvCopyBytes(const BITMAPINFOHEADER* header) {
  const size_t picture = PictureBytes(header->biWidth, header->biHeight);
  const size_t given = header->biSizeImage;
  return given == 0 || given > picture ? picture : given;
}

bool ConvertInputFrame(const ConversionSetup& s, const void* pixels, const BITMAPINFOHEADER* header,
                       uint8_t* dst) {
  return ConvertFrame(s, pixels, header, dst, false);
}

bool ConvertInputFrameFiltered(const ConversionSetup& s, const void* pixels,
                               const BITMAPINFOHEADER* header, uint8_t* dst) {
  return ConvertFrame(s, pixels, header, dst, true);
}

bool ConvertInputFrameResized(const ConversionSetup& s, const void* pixels,
                              const BITMAPINFOHEADER* header, uint8_t* dst) {
  if (header->biBitCount == 32 && header->biWidth == 720 && header->biHeight == 480 &&
      s.outputWidth == 352 && s.outputHeight == 240) {
    DecimateRgb32To352x240(static_cast<const uint8_t*>(pixels), s.resizeWork);
    ConvertRgb24ToYuv420(KernelsOf(s), 352, 240, s.resizeWork, dst, s.weights, s.rows);
    return true;
  }
  if (!ConvertInputFrame(s, pixels, header, s.resizeWork)) return false;
  if (s.resizePicture) s.resizePicture(s.resizeContext, s.resizeWork, dst, header->biWidth, header->biHeight);
  return true;
}

bool InputFrame(const InputFrameContext& c, const void* pixels, const BITMAPINFOHEADER* header,
                DWORD index) {
  if (RepeatedFrame(c, index)) return true;
  uint8_t* entry = c.entries[index].y;
  const PreFilterHooks& f = c.hooks;
  // An IYUV frame that covers every row the smoothing reads goes from the
  // caller's pixels through the smoothing into the entry in one pass.
  if (c.preFilter >= 4 && f.smoothPictureHorizontalFrom && c.convert == ConvertInputFrame && SaneSize(header) &&
      header->biBitCount == 12 &&
      IyuvCopyBytes(header) >= HorizontalSmoothingReach(c.filterWidth, c.filterHeight)) {
    f.smoothPictureHorizontalFrom(f.context, c.filterReference, static_cast<const uint8_t*>(pixels), entry,
                                  c.filterWidth, c.filterHeight, IyuvCopyBytes(header));
    return true;
  }
  if (!c.convert(*c.setup, pixels, header, entry)) return false;
  if (c.preFilter >= 4) {
    if (f.smoothPictureHorizontal) {
      f.smoothPictureHorizontal(f.context, c.filterReference, entry, c.filterWidth, c.filterHeight);
    }
  } else if (c.preFilter >= 1) {
    if (index > 0 || c.picturesCoded > 0) {
      if (f.applyTemporalFilter) {
        f.applyTemporalFilter(f.context, c.filterReference, entry, c.filterWidth, c.filterHeight);
      }
    } else if (f.smoothPictureVertical) {
      // The first picture of the stream: the entry gets the smoothed
      // picture, FilterReference keeps the unfiltered one for the temporal
      // filter of the next frame.
      const size_t length = EntryPictureBytes(c.entries[index]);
      CopyDwords(c.rgbWork, entry, length);
      f.smoothPictureVertical(f.context, c.filterReference, entry, c.filterWidth, c.filterHeight);
      CopyDwords(entry, c.filterReference, length);
      CopyDwords(c.filterReference, c.rgbWork, length);
    }
  }
  return true;
}

bool InputFrameFiltered(const InputFrameContext& c, const void* pixels,
                        const BITMAPINFOHEADER* header, DWORD index) {
  if (RepeatedFrame(c, index)) return true;
  return ConvertInputFrameFiltered(*c.setup, pixels, header, c.entries[index].y);
}

InputRoutes SelectInputRoutes(bool resize, int inputBitCount, int preFilter) {
  if (resize) return {ConvertInputFrameResized, InputFrame};
  if (inputBitCount != 12 && preFilter >= 4) return {ConvertInputFrameFiltered, InputFrameFiltered};
  return {ConvertInputFrame, InputFrame};
}

}  // namespace venc::input
