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

enum PictureType : DWORD { kPictureI = 0, kPictureP = 1, kPictureB = 2 };

struct PictureTypeEntry {
  DWORD displayNumber;  // 1-based
  DWORD type;           // PictureType
};

}  // namespace venc
