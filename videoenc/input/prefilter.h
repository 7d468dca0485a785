// The pre-filter: noise and detail removal on the converted picture of a
// FrameStore entry, stronger the fewer bits a macroblock gets.
//
// Pictures have the 4:2:0 picture layout of convert.h at width W and
// height H (macroblock columns x 16, macroblock rows x 16): luma rows W
// bytes apart, Cb after H32 luma rows, Cr a quarter of the luma plane after
// Cb, chroma rows W / 2 bytes apart and H / 2 rows. The spare rows between
// the planes (H mod 32 = 16) are neither read nor written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/convert.h"

namespace venc::input {

// Longest picture row the filters take (the widest coded picture is 720).
constexpr int kMaxRow = 4096;

struct PreFilterWeights {
  int smoothing;  // SmoothingWeight, 0 to 5 (32nds)
  int motion;     // MotionWeight, 2 to 9 (32nds)
};

// Pictures per second of a PictureRate code (1 to 8); 0 for other codes.
int PicturesPerSecond(uint32_t pictureRateCode);

// The weights of a level (PreFilter, 0 to 6) at a bit rate in effect (the
// nominal rate when rate control is off) for a picture of `macroblocks`.
PreFilterWeights SelectPreFilterWeights(uint32_t bitRate, uint32_t macroblocks,
                                        uint32_t pictureRateCode, uint32_t level);

// The luma and chroma steps of the temporal filter for a difference d
// (picture - reference) inside their ranges (-14..14, -9..9).
int LumaTemporalStep(int d);
int ChromaTemporalStep(int d);
// The temporal stage over n samples: each reference sample moves by its
// step towards the picture's when their difference is inside the range,
// else takes the picture's; luma writes the size of each move to changes.
void TemporalLumaRow(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t* changes);
void TemporalChromaRow(size_t n, uint8_t* reference, const uint8_t* picture);

// Vertical smoothing of src into dst (all three planes), weight k.
void SmoothPictureVertical(uint8_t* dst, const uint8_t* src, int W, int H, int k);
// Copies picture into copy, then smooths every row of copy back into
// picture with weight k; the rows shared out by `runner`.
void SmoothPictureHorizontal(uint8_t* copy, uint8_t* picture, int W, int H, int k,
                             const RowRunner& runner = {});
// Bytes from the start of a picture to the end of the last row the
// horizontal smoothing reads (the end of its Cr plane).
size_t HorizontalSmoothingReach(int W, int H);
// The same result as copying the first `bytes` of source into picture and
// then SmoothPictureHorizontal(copy, picture, ...), in one pass: each row
// goes from source to copy and is smoothed from there into picture, and the
// spare rows between the planes and the bytes past the last plane, up to
// `bytes`, go straight to picture. bytes >= HorizontalSmoothingReach(W, H).
void SmoothPictureHorizontalFrom(uint8_t* copy, const uint8_t* source, uint8_t* picture, int W, int H, int k,
                                 size_t bytes, const RowRunner& runner = {});
// The temporal filter: moves reference towards picture, writes the luma
// change map, then smooths the new reference into picture row by row with
// w.motion where the change map exceeds 9 and w.smoothing elsewhere; each
// macroblock row (16 luma rows) is one piece of work of `runner`.
void TemporalNoiseFilter(uint8_t* reference, uint8_t* picture, uint8_t* changeMap, int W, int H,
                         const PreFilterWeights& w, const RowRunner& runner = {});

// One row of n samples (a multiple of 8) smoothed with a weight per output
// sample, k[i] (the row rule of the smoothing kernels).
void SmoothRowWeighted(int n, const uint8_t* s, uint8_t* d, const uint8_t* k);

}  // namespace venc::input
