// Frame input standing in for the conversion stage: planar IYUV is copied,
// 24- and 32-bit bitmaps (bottom-up for a positive height) are converted
// with the studio-range weights; the picture is extended to whole
// macroblocks by repeating its last column and row.
#include <algorithm>
#include <cstring>

#include "encoder/seams.h"

namespace venc {

namespace {

// Turns one caller frame into planar 4:2:0 in a frame-store entry. The plane shapes come from
// g.currentInput, so its geometry must be set before the first frame. The frame is cropped to the
// planes if larger, copied or converted by its format, and then each plane is padded out to its
// full size.
constexpr DWORD kFourccIyuv = MAKEFOURCC('I', 'Y', 'U', 'V');

// The width is also the distance between rows, as the planes have no row padding.
struct Plane {
  BYTE* data;
  DWORD width, height;  // of the plane in the frame store
};

// Columns are extended first, so that the rows copied downwards already carry their right edge.
// Both used sizes must be at least 1, since the last used column and row are read.
void ExtendPlane(const Plane& p, DWORD usedWidth, DWORD usedHeight) {
  for (DWORD y = 0; y < usedHeight; ++y) {
    BYTE* row = p.data + y * p.width;
    std::fill(row + usedWidth, row + p.width, row[usedWidth - 1]);
  }
  for (DWORD y = usedHeight; y < p.height; ++y)
    std::memcpy(p.data + y * p.width, p.data + (usedHeight - 1) * p.width, p.width);
}

BYTE Clip(int v) { return static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

// Being weak, this definition gives way to an ordinary one of the same name at link time.
__attribute__((weak)) void ConvertInputStandIn(const void* pixels, const BITMAPINFOHEADER* h,
                                               DWORD index) {
  if (!pixels || !h || index >= g.frameStoreCount) return;
  const PlaneSet& shape = g.currentInput;
  BYTE* y = g.frameStore[index].y;
  const Plane planes[3] = {{y, shape.plane[0].width, shape.plane[0].height},
                           {y + shape.plane[0].size, shape.plane[1].width, shape.plane[1].height},
                           {y + shape.plane[0].size + shape.plane[1].size, shape.plane[2].width,
                            shape.plane[2].height}};
  const DWORD width = std::min<DWORD>(static_cast<DWORD>(h->biWidth), planes[0].width);
  const LONG signedHeight = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  const DWORD height = std::min<DWORD>(static_cast<DWORD>(signedHeight), planes[0].height);
  // Chroma sizes round up, so an odd width of 5 still gets 3 chroma columns.
  const DWORD cw = (width + 1) / 2, ch = (height + 1) / 2;
  const BYTE* src = static_cast<const BYTE*>(pixels);

  if (h->biCompression == kFourccIyuv || h->biBitCount == 12) {
    const DWORD sw = static_cast<DWORD>(h->biWidth), sh = static_cast<DWORD>(signedHeight);
    const DWORD scw = (sw + 1) / 2, sch = (sh + 1) / 2;
    for (DWORD r = 0; r < height; ++r) std::memcpy(planes[0].data + r * planes[0].width, src + r * sw, width);
    // Source offsets use the frame's own uncropped size, or a cropped frame would find its chroma
    // in the wrong place.
    const BYTE* u = src + sw * sh;
    const BYTE* v = u + scw * sch;
    for (DWORD r = 0; r < ch; ++r) {
      std::memcpy(planes[1].data + r * planes[1].width, u + r * scw, cw);
      std::memcpy(planes[2].data + r * planes[2].width, v + r * scw, cw);
    }
  } else if (h->biBitCount == 24 || h->biBitCount == 32) {
    const DWORD bpp = h->biBitCount / 8;
    // Bitmap rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes, stored as 16.
    const DWORD stride = (static_cast<DWORD>(h->biWidth) * bpp + 3) & ~3u;
    const bool bottomUp = h->biHeight > 0;
    auto pixel = [&](DWORD x, DWORD r) {
      const DWORD row = bottomUp ? static_cast<DWORD>(signedHeight) - 1 - r : r;
      return src + row * stride + x * bpp;  // B, G, R
    };
    for (DWORD r = 0; r < height; ++r)
      for (DWORD x = 0; x < width; ++x) {
        const BYTE* p = pixel(x, r);
        // White gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235.
        planes[0].data[r * planes[0].width + x] = Clip(((66 * p[2] + 129 * p[1] + 25 * p[0] + 128) >> 8) + 16);
      }
    for (DWORD r = 0; r < ch; ++r)
      for (DWORD x = 0; x < cw; ++x) {
        int sb = 0, sg = 0, sr = 0;
        for (DWORD dy = 0; dy < 2; ++dy)
          for (DWORD dx = 0; dx < 2; ++dx) {
            // At an odd right or bottom edge the last pixel is counted twice, so there are always
            // four samples.
            const BYTE* p = pixel(std::min(2 * x + dx, width - 1), std::min(2 * r + dy, height - 1));
            sb += p[0];
            sg += p[1];
            sr += p[2];
          }
        // The sums hold four pixels, hence a shift of 10 instead of 8. The weights add up to zero,
        // so any grey gives 128.
        planes[1].data[r * planes[1].width + x] = Clip(((-38 * sr - 74 * sg + 112 * sb + 512) >> 10) + 128);
        planes[2].data[r * planes[2].width + x] = Clip(((112 * sr - 94 * sg - 18 * sb + 512) >> 10) + 128);
      }
  } else {
    // Other formats leave the entry as it was, without padding.
    return;
  }
  ExtendPlane(planes[0], width, height);
  ExtendPlane(planes[1], cw, ch);
  ExtendPlane(planes[2], cw, ch);
}

}  // namespace venc
