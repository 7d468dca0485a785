// The types every stage of the encoder shares, below all of them: the
// planes of a picture, the frame-store entries that hold the buffered
// frames, the picture-type list entries of a GOP, the conversion weights
// and the size limits. Nothing here knows the encoder's own state.
#pragma once

#include <cstdint>

#include "win32/types.h"

namespace venc {

// One plane of a picture.
struct PlaneRecord {
  HGLOBAL handle;  // the allocation (plane 0 of a set only)
  DWORD size;      // width x height rounded up to 32 (luma) or 16 (chroma) rows
  DWORD width;     // samples per row
  DWORD height;    // rows
  BYTE* data;      // first sample (top-left)
};

struct PlaneSet {
  PlaneRecord plane[3];  // Y, Cb, Cr back to back in one block
};

// Geometry of the three planes of a picture of mbColumns x mbRows
// macroblocks (no memory): luma 16 samples a macroblock with its rows
// rounded up to 32, chroma 8 with its rows rounded up to 16.
inline void SetPlaneGeometry(PlaneSet& set, DWORD mbColumns, DWORD mbRows) {
  auto roundUp = [](DWORD v, DWORD m) { return (v + m - 1) / m * m; };
  set.plane[0] = PlaneRecord{nullptr, 16 * mbColumns * roundUp(16 * mbRows, 32), 16 * mbColumns,
                             16 * mbRows, nullptr};
  for (int i = 1; i < 3; ++i)
    set.plane[i] = PlaneRecord{nullptr, 8 * mbColumns * roundUp(8 * mbRows, 16), 8 * mbColumns,
                               8 * mbRows, nullptr};
}

// Aims the planes of a set at one block from y on: Cb right after the luma
// plane, Cr right after Cb.
inline void SetPlanePointers(PlaneSet* set, BYTE* y) {
  for (PlaneRecord& plane : set->plane) {
    plane.data = y;
    y += plane.size;
  }
}

// One buffered input frame: a whole 4:2:0 picture in one block.
struct FrameStoreEntry {
  HGLOBAL handle;
  DWORD copyLength;  // bytes from the Y pointer to the end of the block
  DWORD width;       // luma width
  DWORD height;      // luma height
  BYTE* y;           // block + width + 4, rounded up to a multiple of 8
};

// Weights of the RGB to YUV conversion (built by every successful apply).
struct RgbYuvCoefficients {
  int16_t lumaB, lumaG, lumaR;
  int16_t lumaRounding;
  int16_t lumaOffset;
  int16_t cbB, cbG, cbR;
  int16_t crB, crG, crR;
};

constexpr int kMaxBCount = 8;
constexpr int kMaxFrameStore = kMaxBCount + 2;
constexpr int kPictureTypeEntries = 100;
constexpr int kMotionArraysPerEntry = 16;

// Picture coding types, as picture_coding_type carries them in the stream.
enum PictureCodingType : int32_t { kPictureI = 1, kPictureP = 2, kPictureB = 3 };

// One entry of a GOP's picture-type list (and of the scene-cut list).
struct PictureTypeEntry {
  DWORD displayNumber;  // 1-based
  DWORD type;           // PictureCodingType
};

// The passes of a sequence: one pass, or the first or second of two-pass
// variable bit rate.
enum CodingPass : int32_t { kOnePass = 0, kFirstPass = 1, kSecondPass = 2 };

}  // namespace venc
