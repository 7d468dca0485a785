#include <cmath>

#include "bitstream/quantise.h"
#include "slice/inter_common.h"
#include "slice/pixels.h"
#include "slice/slice.h"
#include "transform/dct.h"

namespace venc {

SliceCoder g_slice;

namespace {

// 32-bit integer product, wrapping as the 32-bit arithmetic does.
int32_t Product32(int32_t a, int32_t b) {
  // Multiplying as unsigned makes overflow wrap instead of being undefined: 65536 * 65536 gives 0.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace

void ResetSlicePosition(int32_t mbColumns) {
  SlicePosition& p = g_slice.pos;
  p.column = 0;
  p.row = 0;
  p.lumaOffset = 0;
  p.chromaOffset = 0;
  p.lumaStride = 16 * mbColumns;
  p.chromaStride = 8 * mbColumns;
  g_slice.mb.previousCodedIndex = -1;
}

// Reads only the strides from g_slice.pos and takes the offsets as arguments, so a row ahead can
// load its own lines while the walk moves the position.
void LoadMacroblocksAt(int16_t* entries, const PlaneSet* set, int32_t count, int32_t lumaOffset,
                       int32_t chromaOffset) {
  const PlaneRecord& y = set->plane[0];
  // The planes lie back to back: Cb and Cr are found from the luma pointer and the plane sizes.
  const uint8_t* cb = y.data + y.size;
  const uint8_t* cr = cb + set->plane[1].size;
  const SlicePosition& p = g_slice.pos;
  ActivePixelKernels().loadMacroblocks(entries, y.data + lumaOffset, cb + chromaOffset, cr + chromaOffset,
                                       p.lumaStride, p.chromaStride, count);
}

void StoreMacroblocksAt(const int16_t* entries, PlaneSet* set, int32_t count, int32_t lumaOffset,
                        int32_t chromaOffset) {
  const PlaneRecord& y = set->plane[0];
  uint8_t* cb = y.data + y.size;
  uint8_t* cr = cb + set->plane[1].size;
  const SlicePosition& p = g_slice.pos;
  ActivePixelKernels().storeMacroblocks(entries, y.data + lumaOffset, cb + chromaOffset, cr + chromaOffset,
                                        p.lumaStride, p.chromaStride, count);
}

void LoadMacroblockRow(int16_t* entries, const PlaneSet* set, int32_t count) {
  LoadMacroblocksAt(entries, set, count, g_slice.pos.lumaOffset, g_slice.pos.chromaOffset);
}

void StoreMacroblocks(const int16_t* entries, PlaneSet* set, int32_t count) {
  StoreMacroblocksAt(entries, set, count, g_slice.pos.lumaOffset, g_slice.pos.chromaOffset);
}

void LoadPictureBlocksFrame(int32_t mbColumns) {
  SliceCoder& s = g_slice;
  SlicePosition& p = s.pos;
  p.mbIndex = 0;
  p.column = 0;
  p.row = 0;
  const int32_t rows = s.macroblocks / mbColumns;
  for (int32_t r = 0; r < rows; ++r) {
    LoadMacroblockRow(&s.pictureBlocks[p.mbIndex].block[0][0], s.current, mbColumns);
    // Steps down 16 luma lines: with 45 columns and a stride of 720, 720 + 15 * 720 = 11520
    // samples.
    p.lumaOffset += 16 * mbColumns + 15 * p.lumaStride;
    p.chromaOffset += 8 * mbColumns + 7 * p.chromaStride;
    p.mbIndex += mbColumns;
  }
  p.lumaOffset = 0;
  p.chromaOffset = 0;
  p.mbIndex = 0;
}

// Field DCT when the field lines correlate at most 0.5 (or either field is
// flat).
void DecideFieldDctOfSums(const int32_t* sums, int32_t* record) {
  const int32_t sx = sums[0], sy = sums[1], sxx = sums[2], syy = sums[3], sxy = sums[4];
  // Sum of squares less squared sum over 128, so a variance left unscaled. Sums 128, 128, 256,
  // 256, 224 give vx = vy = 128 and c = 96; q = 36864 exceeds w = 16384, so frame DCT.
  const double vx = sxx - Product32(sx, sx) / 128.0;
  const double vy = syy - Product32(sy, sy) / 128.0;
  const double w = vx * vy;
  if (w <= 0) {
    record[1] = 1;
    return;
  }
  const double c = sxy - Product32(sx, sy) / 128.0;
  // r = c / sqrt(w) against one half without the root where the square
  // decides with room to spare (far more than the rounding of either form):
  // the same answer as the root's.
  const double q = 4 * c * c;
  // The sign is tested first because squaring loses it: c = -96 would give the same q as 96.
  if (c <= 0 || q < w * (1 - 1e-9)) {
    record[1] = 1;
    return;
  }
  if (q > w * (1 + 1e-9)) {
    record[1] = 0;
    return;
  }
  // Reached only when q is within about 1e-9 of w, relatively; an exact half chooses field DCT.
  const double r = c / std::sqrt(w);
  record[1] = r <= 0.5 ? 1 : 0;
}

void DecideFieldDct(const int16_t* prediction, const int16_t* macroblock, int32_t* record) {
  int32_t sums[5];
  ActiveInterStatsKernels().fieldDctSums(prediction, macroblock, sums);
  DecideFieldDctOfSums(sums, record);
}

void DecideFieldDctOfResidual(const int16_t* residual, int32_t* record) {
  int32_t sums[5];
  ActiveInterStatsKernels().residualFieldDctSums(residual, sums);
  DecideFieldDctOfSums(sums, record);
}

void EncodeSliceI(int32_t count) {
  SliceCoder& s = g_slice;
  StartSliceCoding(kPictureI, 4);
  const int32_t first = s.pos.mbIndex;
  const int32_t startRow = s.pos.row;
  int32_t* records = s.fieldDct ? s.fieldRecords + 2 * first : nullptr;
  // Must precede the transform, which overwrites the samples these decisions read.
  if (s.fieldDct)
    for (int32_t i = 0; i < count; ++i)
      DecideFieldDct(s.intraReference, &s.pictureBlocks[first + i].block[0][0],
                     s.fieldRecords + 2 * (first + i));
  int16_t* blocks = &s.pictureBlocks[first].block[0][0];
  fnForwardDct(blocks, blocks, 6 * count, records);

  for (int32_t i = 0; i < count; ++i)
    CodeSliceMacroblock(&s.pictureBlocks[first + i], &s.sliceRecon[i], 0,
                        s.fieldDct ? s.fieldRecords[2 * (first + i) + 1] : 0, i == count - 1);

  int16_t* recon = &s.sliceRecon[0].block[0][0];
  // Takes the same records as the forward transform, so each macroblock is inverted with the DCT
  // type it was coded with.
  fnInverseDct(recon, recon, 6 * count, records);
  StoreMacroblocks(recon, s.reconstruction, count);
  EndSliceCoding(count, s.pos.row - startRow);
}

}  // namespace venc
