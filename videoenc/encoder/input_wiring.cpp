// The frame input slot over the conversion stage: the routes that the
// parameters in effect choose, with the encoder's frame store and work
// buffers. Resizing and the pre-filter's picture operations are left out
// until their stages exist (the converter's own row smoothing stays).
#include "encoder/seams.h"
#include "input/convert.h"

namespace venc {

namespace {

bool g_refused = false;

}  // namespace

void FrameStoreInput(const void* pixels, const BITMAPINFOHEADER* header, DWORD index) {
  g_refused = false;
  if (!pixels || !header || index >= g.frameStoreCount) {
    g_refused = true;
    return;
  }
  const WorkingParams& p = g.params;
  input::ConversionSetup setup{};
  setup.weights = p.rgbYuv;
  setup.kernels = nullptr;
  setup.rgbWork = g.rgbWork.start;
  setup.resizeWork = g.resizeWork.start;
  BYTE* filterReference =
      g.filterBlock.start ? g.filterBlock.start + SIZE_T{g.geometry.lumaWidth} * g.geometry.lumaHeight32 : nullptr;
  setup.rowScratch = filterReference;
  setup.smoothing = 0;
  setup.outputWidth = p.outputFormat.biWidth;
  setup.outputHeight = p.outputFormat.biHeight;
  setup.resizePicture = nullptr;

  const input::InputRoutes routes =
      input::SelectInputRoutes(p.resizeFlag != 0, p.inputFormat.biBitCount, static_cast<int>(p.preFilter));
  input::InputFrameContext c{};
  c.setup = &setup;
  c.convert = routes.convert;
  c.entries = g.frameStore;
  c.identity = g.seq.identity;
  c.preFilter = static_cast<int>(p.preFilter);
  c.picturesCoded = g.seq.picturesCoded;
  c.filterWidth = static_cast<int>(g.geometry.mbColumns * 16);
  c.filterHeight = static_cast<int>(g.geometry.mbRows * 16);
  c.filterReference = filterReference;
  c.rgbWork = g.rgbWork.start;
  c.hooks = input::PreFilterHooks{};
  g_refused = !routes.input(c, pixels, header, index);
}

bool InputFrameRefused() { return g_refused; }

}  // namespace venc
