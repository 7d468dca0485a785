// The host's picture conversions between Y4M samples and the 24-bit
// pictures the plug-in exchanges, each the inverse of the conversion on the
// other side, so that the samples a user gives are the samples that are
// coded, and the samples decoded are the samples written out:
//  - to the encoder: Y4M 4:2:0 into the bottom-up DIB that the encoder turns
//    back into 4:2:0 with its RGB weights (Yuv Mode 0 or 1);
//  - from the readers: the DIB that the display library drew from decoded
//    4:2:0 back into Y4M samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosts/hoxhost/picture_kernels.h"
#include "videoenc/base/picture_types.h"

namespace hoxhost {

// Bytes of a 24-bit DIB row.
size_t DibRowBytes(int width);
// The header of a bottom-up 24-bit picture of that size.
BITMAPINFOHEADER DibHeader(int width, int height);

// The inverse of the encoder's RGB-to-YUV weights: for every sample value,
// its share of blue, green and red in 1/65536, summed and rounded. The
// targets are the middles of the encoder's rounding intervals, so that the
// encoder's conversion of the result gives the samples back.
class EncoderInverse {
 public:
  explicit EncoderInverse(const venc::RgbYuvCoefficients& weights);
  // One picture row: luma of `width` pixels and the chroma row whose
  // sample j belongs to pixels 2j and 2j + 1, into B, G, R triples.
  // `carriesChroma`: the encoder takes this row's chroma (the rows counted
  // from the bottom, every second one), so its even pixels must hit the
  // chroma samples exactly.
  void Row(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int width, uint8_t* bgr,
           bool carriesChroma = true) const;
  // What the row kernels work from (picture_kernels.h).
  const InverseTables& Tables() const { return tables_; }

 private:
  // Whether a colour rounded from the middle can miss a chroma sample (a
  // chroma row whose weights add up to more than its interval is wide):
  // then the pixels that carry chroma are checked and, when they missed,
  // moved to a neighbouring colour that hits (tables_.check).
  InverseTables tables_;
};

// The weights of the encoder's Yuv Mode (0 or 1; other values as 0) at its
// YConvRatio of 100, the ratio the plug-in's jobs use.
venc::RgbYuvCoefficients EncoderWeights(unsigned yuvMode);

// A 24-bit bottom-up DIB (header, then rows) of a tight 4:2:0 frame of
// width x height, each chroma sample on the pixels of its 2 x 2 square.
// The encoder takes a chroma sample from one pixel of its square, so the
// frame's samples come back from it exactly wherever no colour clips.
void DibFromYuv420(const EncoderInverse& inverse, const uint8_t* frame, int width, int height,
                   std::vector<uint8_t>* dib);

// A picture of the plug-in's readers (a BITMAPINFOHEADER followed by
// bottom-up or top-down rows of 24 or 32 bits) as tight planar 4:2:0
// samples: the inverse of the display library's studio-range conversion,
// luma from every pixel and the chroma of each 2 x 2 square, which the
// display drew from one chroma sample, from the mean of its pixels'
// inverses, each rounded to the nearest in exact arithmetic (a chroma mean
// exactly halfway away from grey). False for other pixel formats.
bool Yuv420FromDib(const void* dib, std::vector<uint8_t>* frame, int* width, int* height);

}  // namespace hoxhost
