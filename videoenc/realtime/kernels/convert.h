// Packed YUV input converters (the family ConvertPacked): one captured
// YUY2, UYVY or Y41P frame into the encoder's input picture, a luma plane
// of H32 lines of W16 bytes and, at W16 x H32 bytes, an interleaved chroma
// plane of H32 / 2 rows of W16 bytes (Cb,Cr pairs, Cb first). Chroma row k
// is the chroma of the first line of line pair k (the second line's chroma
// is dropped); luma may be smoothed along the line:
//   Filter4: avg(x, avg(avg(r, x), avg(l, x)))   (about (l + 6x + r) / 8)
//   Filter6: avg(x, avg(r, l))                   (about (l + 2x + r) / 4)
// with avg the byte average rounding up, l and r the unsmoothed left and
// right neighbours, a line's first and last pixel their own outer
// neighbour.
//
// Walks: same size; line doubling (output twice the frame's height, every
// line and chroma row written twice); halving (a 640x480 frame to a
// 320x480 picture: luma pixel 2x, the chroma of pixel 4p, no smoothing).
//
// Each line is read at the frame's own length (2 bytes a pixel, 3/2 for
// Y41P) and only the frame's own lines are read. Columns past the frame's
// width repeat its last pixel's luma and its last whole Cb,Cr pair (Y41P
// converts whole groups of 8 pixels); rows below the frame's last line
// repeat the last luma line and the last chroma row written.
#pragma once

#include <cstdint>

namespace rtvenc {

enum PackedFormat { kFormatYuy2, kFormatUyvy, kFormatY41p, kPackedFormatCount };
enum ConvertWalk { kWalkSameSize, kWalkLineDouble, kWalkHalve, kConvertWalkCount };
enum LumaSmoothing { kSmoothNone, kSmoothFilter4, kSmoothFilter6, kLumaSmoothingCount };

// The picture geometry fixed when a sequence begins: the three values taken
// from the output format and the frame's own size from the input format.
struct PictureGeometry {
  uint32_t mbAcross = 0;     // PictureMbAcross: W16 / 16
  uint32_t chromaRows = 0;   // PictureChromaRows: H32 / 2
  uint32_t lumaSize = 0;     // PictureLumaSize: W16 x H32, where the chroma plane starts
  uint32_t frameWidth = 0;   // the captured frame's width and height
  uint32_t frameHeight = 0;
};
PictureGeometry GeometryFor(uint32_t frameWidth, uint32_t frameHeight, uint32_t outputWidth, uint32_t outputHeight);

// The halving members' fixed picture: 320x480, chroma at 153600.
inline constexpr uint32_t kHalvedWidth = 320, kHalvedHeight = 480;

typedef void (*ConvertFn)(const uint8_t* source, uint8_t* destination, const PictureGeometry& geometry);

// member[format][walk][smoothing]: ConvertYuy2Filter4 is
// member[kFormatYuy2][kWalkSameSize][kSmoothFilter4],
// ConvertUyvyLineDouble member[kFormatUyvy][kWalkLineDouble][kSmoothNone],
// ConvertY41pHalve member[kFormatY41p][kWalkHalve][kSmoothNone]. Y41P has
// no line doubling and halving no smoothing: those slots stay null.
struct ConvertKernels {
  ConvertFn member[kPackedFormatCount][kConvertWalkCount][kLumaSmoothingCount];
};

void InitConvertKernels(ConvertKernels* k, uint32_t features);
const ConvertKernels& ActiveConvertKernels();

}  // namespace rtvenc
