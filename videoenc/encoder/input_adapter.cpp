// The input stage inside the encoder (encoder/input_adapter.h).
//
// The frame input that the sequence driver calls for every frame (through
// fnInputFrame) fills its FrameStore entry from the parameters and buffers
// in effect; an 8-bit frame that names colours beyond the table its header
// declares is refused first, so the command can report it instead of coding
// a picture that was never converted.
//
// The routines are those a parameter set chooses (SelectInputRoutes); the
// choice is made from the applied parameters at every frame, which gives
// the same routine as a choice kept from the last successful apply. The
// resize route converts at the input size into the resize work buffer and
// resizes from there into the entry; the pre-filter then works on the
// entry with the weights of the sequence's bit rate.
//
// The scene-change detector's state lives in the encoder's sequence state,
// which Begin resets.
#include "encoder/input_adapter.h"

#include <cstring>

#include "input/convert.h"
#include "input/prefilter.h"
#include "input/resize.h"
#include "input/scenecut.h"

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


// An 8-bit format with its colour table right after it. The frames after
// the first of a sequence come with the sequence's copy of the first
// frame's header, which has no colour table behind it: they take the table
// kept here from the last frame that brought its own.
struct PaletteFormat {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};
static_assert(sizeof(PaletteFormat) == sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
PaletteFormat g_palette;

const BITMAPINFOHEADER* WithColourTable(const BITMAPINFOHEADER* header) {
  if (header->biBitCount != 8) return header;
  g_palette.header = *header;
  if (header != &g.seq.firstFrameFormat) {
    const size_t entries = size_t(input::DeclaredColours(header));
    std::memcpy(g_palette.colours, header + 1, entries * sizeof(RGBQUAD));
  }
  return &g_palette.header;
}

// The resizer of the resize route: the output size is the kept output
// format's. The source is the resize work buffer, which the reducing step
// of the mixed cases reuses in place.
void ResizeToOutput(const uint8_t* src, uint8_t* dst, int width, int height) {
  const BITMAPINFOHEADER& out = g.params.outputFormat;
  input::ResizePicture(const_cast<uint8_t*>(src), dst, width, height, out.biWidth,
                       out.biHeight < 0 ? -out.biHeight : out.biHeight);
}

// The pre-filter of the frame being filled: its weights and change map.
input::PreFilterWeights g_weights;
uint8_t* g_changeMap;

void SmoothHorizontal(uint8_t* copy, uint8_t* picture, int width, int height) {
  input::SmoothPictureHorizontal(copy, picture, width, height, g_weights.smoothing);
}
void ApplyTemporalFilter(uint8_t* reference, uint8_t* picture, int width, int height) {
  input::TemporalNoiseFilter(reference, picture, g_changeMap, width, height, g_weights);
}
void SmoothVertical(uint8_t* dst, const uint8_t* src, int width, int height) {
  input::SmoothPictureVertical(dst, src, width, height, g_weights.smoothing);
}

}  // namespace

void ConvertInputStandIn(const void* pixels, const BITMAPINFOHEADER* header, DWORD index) {
  if (!pixels || !header || index >= g.frameStoreCount) return;
  const WorkingParams& p = g.params;
  const Geometry& geo = g.geometry;
  const input::InputRoutes routes =
      input::SelectInputRoutes(p.resizeFlag != 0, p.inputFormat.biBitCount, int(p.preFilter));
  // The weights follow from the parameters of the sequence: the same at
  // every frame of it.
  g_weights = input::SelectPreFilterWeights(p.bitRate, geo.macroblocks, p.pictureRateCode,
                                            p.preFilter);
  // The change map starts the filter block, rounded up to 8; FilterReference
  // follows it a luma plane further on.
  g_changeMap = g.filterBlock.start
                    ? reinterpret_cast<uint8_t*>(
                          (reinterpret_cast<uintptr_t>(g.filterBlock.start) + 7) & ~uintptr_t(7))
                    : nullptr;
  uint8_t* filterReference =
      g_changeMap ? g_changeMap + size_t(geo.lumaWidth) * geo.lumaHeight32 : nullptr;

  input::ConversionSetup setup = {};
  setup.weights = p.rgbYuv;
  setup.rgbWork = g.rgbWork.start;
  setup.resizeWork = g.resizeWork.start;
  setup.rowScratch = filterReference;
  setup.smoothing = g_weights.smoothing;
  setup.outputWidth = p.outputFormat.biWidth;
  setup.outputHeight = p.outputFormat.biHeight;
  setup.resizePicture = ResizeToOutput;

  input::InputFrameContext c = {};
  c.setup = &setup;
  c.convert = routes.convert;
  c.entries = g.frameStore;
  c.identity = g.seq.identity;
  c.preFilter = int(p.preFilter);
  c.picturesCoded = g.seq.picturesCoded;
  c.filterWidth = int(geo.mbColumns * 16);
  c.filterHeight = int(geo.mbRows * 16);
  c.filterReference = filterReference;
  c.rgbWork = g.rgbWork.start;
  if (filterReference) c.hooks = {SmoothHorizontal, ApplyTemporalFilter, SmoothVertical};
  routes.input(c, pixels, WithColourTable(header), index);
}


void (*fnInputFrame)(const void*, const BITMAPINFOHEADER*, DWORD) = FrameStoreInput;

void FrameStoreInput(const void* pixels, const BITMAPINFOHEADER* header, DWORD index) {
  g_refused = !pixels || !header || index >= g.frameStoreCount || NamesMissingColours(pixels, header);
  if (!g_refused) ConvertInputStandIn(pixels, header, index);
}

bool InputFrameRefused() { return g_refused; }


DWORD DetectSceneChange(DWORD width, DWORD height, const BYTE* previous, const BYTE* current) {
  SequenceState& s = g.seq;
  input::SceneDetector d{s.sceneRunning[0], s.sceneRunning[1], s.sceneThreshold};
  const uint32_t sum = input::PictureAbsDifference(int(width), int(height), previous, current);
  const DWORD cut = input::SceneCutStep(d, sum, (width / 16) * (height / 16));
  s.sceneRunning[0] = d.runningMean;
  s.sceneRunning[1] = d.warmUpCount;
  s.sceneThreshold = d.lastMeasure;
  return cut;
}

}  // namespace venc
