// The input of a sequence's frames, as the encoder runs it for every caller
// frame: the routes the parameters in effect choose, the pre-filter weights
// of the sequence's bit rate, the colour table carried from frame to frame,
// and the refusal of an 8-bit frame whose pixels name colours its table
// does not hold.
//
// The step takes what it reads explicitly (SequenceInputParams) and keeps
// what it carries from frame to frame in one record (SequenceInputState);
// the encoder keeps one per process (encoder/input_adapter.cpp).
#pragma once

#include <cstdint>

#include "base/picture_types.h"
#include "input/convert.h"
#include "input/prefilter.h"

namespace venc::input {

// The parameters, geometry and buffers in effect.
struct SequenceInputParams {
  bool resize = false;         // the output size differs from the input size
  int inputBitCount = 0;       // of the applied input format
  int preFilter = 0;           // PreFilter, 0 to 6
  uint32_t bitRate = 0;        // in effect
  uint32_t pictureRateCode = 0;
  RgbYuvCoefficients weights = {};
  int outputWidth = 0;         // the applied output format (height as the header gives it)
  int outputHeight = 0;
  uint32_t mbColumns = 0;
  uint32_t mbRows = 0;
  uint32_t macroblocks = 0;
  uint32_t lumaWidth = 0;      // 16 x columns
  uint32_t lumaHeight32 = 0;   // 16 x rows rounded up to 32
  const FrameStoreEntry* entries = nullptr;
  uint32_t entryCount = 0;
  const DWORD* identity = nullptr;  // frame identities, by FrameStore index
  DWORD picturesCoded = 0;          // pictures coded so far in this pass
  uint8_t* rgbWork = nullptr;       // RGB24 work buffer
  uint8_t* resizeWork = nullptr;    // input-size picture of the resize route
  // The pre-filter's block: the change map at its start rounded up to 8,
  // FilterReference a luma plane further on; null without a pre-filter.
  uint8_t* filterBlock = nullptr;
  // The copy of the first frame's header that the later frames of a
  // sequence come with (it has no colour table behind it).
  const BITMAPINFOHEADER* sequenceFormat = nullptr;
};

// An 8-bit format with its colour table right after it.
struct PaletteFormat {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};
static_assert(sizeof(PaletteFormat) == sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));

struct SequenceInputState {
  // The colour table of the last 8-bit frame that brought its own: the
  // frames that come with the sequence's header take it from here.
  PaletteFormat palette = {};
  bool refused = false;  // the last frame was refused
  // The frame being filled: the pre-filter's weights and change map, and
  // the size the resizer makes.
  PreFilterWeights weights = {};
  uint8_t* changeMap = nullptr;
  int outputWidth = 0;
  int outputHeight = 0;
  // Shares out the rows of the RGB conversions and of the pre-filters (the
  // caller alone unless the encoder installs its threads).
  RowRunner rows = {};
};

// True when an 8-bit frame's pixels name a colour beyond the table its
// header declares (other bit counts never do).
bool NamesMissingColours(const void* pixels, const BITMAPINFOHEADER* header);

// Fills FrameStore entry `index` from a caller frame. A null frame or
// header, an index past the frame store, or an 8-bit frame that names
// missing colours is refused (state.refused; the entry is left alone):
// false. A frame whose identity equals the previous entry's is a copy of it.
bool InputSequenceFrame(SequenceInputState& state, const SequenceInputParams& p, const void* pixels,
                        const BITMAPINFOHEADER* header, DWORD index);
// The same without the refusal check of the 8-bit frame's pixels (the
// conversion then refuses it on its own).
void ConvertSequenceFrame(SequenceInputState& state, const SequenceInputParams& p, const void* pixels,
                          const BITMAPINFOHEADER* header, DWORD index);

}  // namespace venc::input
