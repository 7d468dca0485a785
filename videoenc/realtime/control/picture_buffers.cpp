/*
 * Moves the shared slice walk on to the next macroblock row; when n fills the row, 16 * n is the
 * width, so at 720 the luma offset gains 10800 + 720 = 16 lines.
 */
#include "realtime/control/picture_buffers.h"

namespace rtvenc {

PictureBuffers g_pictureBuffers;

void AdvanceSliceWalk(SliceWalkState& w, uint32_t& counter, int32_t n, bool intraSlice) {
  const int32_t width = w.width, chromaWidth = w.chromaWidth;
  w.mbColumn = 0;
  w.mbRow += 1;
  w.rowInputY += 16 * width;
  w.rowInputChroma += 16 * chromaWidth;  // 8 interleaved lines of W bytes
  if (intraSlice) {
    w.rowReconY += 16 * width;
    w.rowReconCb += 8 * chromaWidth;
    w.rowReconCr += 8 * chromaWidth;
  }
  w.rowLumaOffset += 15 * width + 16 * n;
  w.rowChromaOffset += 7 * chromaWidth + 8 * n;
  counter += static_cast<uint32_t>(n);
}

}  // namespace rtvenc
