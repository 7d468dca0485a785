// The frame input slot: the conversion stage fills the FrameStore entry; an
// 8-bit frame that names colours beyond the table its header declares is
// refused first, so the command can report it instead of coding a picture
// that was never converted.
#include "encoder/seams.h"
#include "input/convert.h"

namespace venc {

namespace {

bool g_refused = false;

bool NamesMissingColours(const void* pixels, const BITMAPINFOHEADER* h) {
  if (h->biBitCount != 8) return false;
  const int colours = input::DeclaredColours(h);
  const int width = h->biWidth;
  const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  const int stride = input::Palette8RowBytes(width);
  const BYTE* row = static_cast<const BYTE*>(pixels);
  for (int y = 0; y < height; ++y, row += stride)
    for (int x = 0; x < width; ++x)
      if (row[x] >= colours) return true;
  return false;
}

}  // namespace

void (*fnInputFrame)(const void*, const BITMAPINFOHEADER*, DWORD) = FrameStoreInput;

void FrameStoreInput(const void* pixels, const BITMAPINFOHEADER* header, DWORD index) {
  g_refused = !pixels || !header || index >= g.frameStoreCount || NamesMissingColours(pixels, header);
  if (!g_refused) ConvertInputStandIn(pixels, header, index);
}

bool InputFrameRefused() { return g_refused; }

}  // namespace venc
