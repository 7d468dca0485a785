// The input of a sequence's frames. The routines are those a parameter set
// chooses (SelectInputRoutes); the choice is made from the applied
// parameters at every frame, which gives the same routine as a choice kept
// from the last successful apply. The resize route converts at the input
// size into the resize work buffer and resizes from there into the entry;
// the pre-filter then works on the entry with the weights of the
// sequence's bit rate.
#include "input/sequence_input.h"

#include <cstring>

#include "input/resize.h"

namespace venc::input {

namespace {

// The header the conversion reads: an 8-bit frame's with the colour table
// kept in the state behind it.
const BITMAPINFOHEADER* WithColourTable(SequenceInputState& s, const SequenceInputParams& p,
                                        const BITMAPINFOHEADER* header) {
  if (header->biBitCount != 8) return header;
  s.palette.header = *header;
  if (header != p.sequenceFormat) {
    const size_t entries = size_t(DeclaredColours(header));
    std::memcpy(s.palette.colours, header + 1, entries * sizeof(RGBQUAD));
  }
  return &s.palette.header;
}

SequenceInputState& StateOf(void* context) { return *static_cast<SequenceInputState*>(context); }

// The resizer of the resize route, to the output size. The source is the
// resize work buffer, which the reducing step of the mixed cases reuses in
// place.
void ResizeToOutput(void* context, const uint8_t* src, uint8_t* dst, int width, int height) {
  const SequenceInputState& s = StateOf(context);
  ResizePicture(const_cast<uint8_t*>(src), dst, width, height, s.outputWidth,
                s.outputHeight < 0 ? -s.outputHeight : s.outputHeight);
}

// The pre-filter of the frame being filled, with its weights and change map.
void SmoothHorizontal(void* context, uint8_t* copy, uint8_t* picture, int width, int height) {
  const SequenceInputState& s = StateOf(context);
  SmoothPictureHorizontal(copy, picture, width, height, s.weights.smoothing, s.rows);
}
void SmoothHorizontalFrom(void* context, uint8_t* copy, const uint8_t* source, uint8_t* picture, int width,
                          int height, size_t bytes) {
  const SequenceInputState& s = StateOf(context);
  SmoothPictureHorizontalFrom(copy, source, picture, width, height, s.weights.smoothing, bytes, s.rows);
}
void ApplyTemporalFilter(void* context, uint8_t* reference, uint8_t* picture, int width, int height) {
  const SequenceInputState& s = StateOf(context);
  TemporalNoiseFilter(reference, picture, s.changeMap, width, height, s.weights, s.rows);
}
void SmoothVertical(void* context, uint8_t* dst, const uint8_t* src, int width, int height) {
  SmoothPictureVertical(dst, src, width, height, StateOf(context).weights.smoothing);
}

}  // namespace

bool NamesMissingColours(const void* pixels, const BITMAPINFOHEADER* h) {
  if (h->biBitCount != 8) return false;
  const int colours = DeclaredColours(h);
  const int width = h->biWidth;
  const int height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
  const int stride = Palette8RowBytes(width);
  const BYTE* row = static_cast<const BYTE*>(pixels);
  for (int y = 0; y < height; ++y, row += stride)
    for (int x = 0; x < width; ++x)
      if (row[x] >= colours) return true;
  return false;
}

void ConvertSequenceFrame(SequenceInputState& s, const SequenceInputParams& p, const void* pixels,
                          const BITMAPINFOHEADER* header, DWORD index) {
  if (!pixels || !header || index >= p.entryCount) return;
  const InputRoutes routes = SelectInputRoutes(p.resize, p.inputBitCount, p.preFilter);
  // The weights follow from the parameters of the sequence: the same at
  // every frame of it.
  s.weights = SelectPreFilterWeights(p.bitRate, p.macroblocks, p.pictureRateCode, uint32_t(p.preFilter));
  s.changeMap = p.filterBlock ? reinterpret_cast<uint8_t*>(
                                    (reinterpret_cast<uintptr_t>(p.filterBlock) + 7) & ~uintptr_t(7))
                              : nullptr;
  s.outputWidth = p.outputWidth;
  s.outputHeight = p.outputHeight;
  uint8_t* filterReference = s.changeMap ? s.changeMap + size_t(p.lumaWidth) * p.lumaHeight32 : nullptr;

  ConversionSetup setup = {};
  setup.weights = p.weights;
  setup.rgbWork = p.rgbWork;
  setup.resizeWork = p.resizeWork;
  setup.rowScratch = filterReference;
  setup.smoothing = s.weights.smoothing;
  setup.outputWidth = p.outputWidth;
  setup.outputHeight = p.outputHeight;
  setup.resizePicture = ResizeToOutput;
  setup.resizeContext = &s;
  setup.rows = s.rows;

  InputFrameContext c = {};
  c.setup = &setup;
  c.convert = routes.convert;
  c.entries = p.entries;
  c.identity = p.identity;
  c.preFilter = p.preFilter;
  c.picturesCoded = p.picturesCoded;
  c.filterWidth = int(p.mbColumns * 16);
  c.filterHeight = int(p.mbRows * 16);
  c.filterReference = filterReference;
  c.rgbWork = p.rgbWork;
  if (filterReference) c.hooks = {SmoothHorizontal, SmoothHorizontalFrom, ApplyTemporalFilter, SmoothVertical, &s};
  routes.input(c, pixels, WithColourTable(s, p, header), index);
}

bool InputSequenceFrame(SequenceInputState& s, const SequenceInputParams& p, const void* pixels,
                        const BITMAPINFOHEADER* header, DWORD index) {
  s.refused = !pixels || !header || index >= p.entryCount || NamesMissingColours(pixels, header);
  if (!s.refused) ConvertSequenceFrame(s, p, pixels, header, index);
  return !s.refused;
}

}  // namespace venc::input
