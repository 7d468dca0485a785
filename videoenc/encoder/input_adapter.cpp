// The input stage inside the encoder (encoder/input_adapter.h): the frame
// input of the sequence driver over the one SequenceInputState of the
// process, with the parameters, geometry, frame store and work buffers of
// the encoder state.
#include "encoder/input_adapter.h"

namespace venc {

input::SequenceInputState g_input;

input::SequenceInputParams InputParamsInEffect() {
  const WorkingParams& w = g.params;
  const Geometry& geo = g.geometry;
  input::SequenceInputParams p;
  p.resize = w.resizeFlag != 0;
  p.inputBitCount = w.inputFormat.biBitCount;
  p.preFilter = int(w.preFilter);
  p.bitRate = w.bitRate;
  p.pictureRateCode = w.pictureRateCode;
  p.weights = w.rgbYuv;
  p.outputWidth = w.outputFormat.biWidth;
  p.outputHeight = w.outputFormat.biHeight;
  p.mbColumns = geo.mbColumns;
  p.mbRows = geo.mbRows;
  p.macroblocks = geo.macroblocks;
  p.lumaWidth = geo.lumaWidth;
  p.lumaHeight32 = geo.lumaHeight32;
  p.entries = g.frameStore;
  p.entryCount = g.frameStoreCount;
  p.identity = g.seq.identity;
  p.picturesCoded = g.seq.picturesCoded;
  p.rgbWork = g.rgbWork.start;
  p.resizeWork = g.resizeWork.start;
  p.filterBlock = g.filterBlock.start;
  p.sequenceFormat = &g.seq.firstFrameFormat;
  return p;
}

void (*fnInputFrame)(const void*, const BITMAPINFOHEADER*, DWORD) = FrameStoreInput;

void FrameStoreInput(const void* pixels, const BITMAPINFOHEADER* header, DWORD index) {
  input::InputSequenceFrame(g_input, InputParamsInEffect(), pixels, header, index);
}

bool InputFrameRefused() { return g_input.refused; }

void ConvertFrameStoreInput(const void* pixels, const BITMAPINFOHEADER* header, DWORD index) {
  input::ConvertSequenceFrame(g_input, InputParamsInEffect(), pixels, header, index);
}

}  // namespace venc
