// Input conversion: one caller frame (a bottom-up Windows bitmap of 8, 16,
// 24 or 32 bits per pixel, or planar IYUV) into the encoder's 4:2:0 picture.
//
// The 4:2:0 picture layout, at a destination address, for a picture of
// W x H pixels (W16 = W rounded up to 16, H32 = H rounded up to 32):
//   Y  at dst,                  stride W16,     H32 rows     (H rows written, W samples each)
//   Cb at dst + W16*H32,        stride W16 / 2, H32 / 2 rows ((H+1)/2 rows, (W+1)/2 samples)
//   Cr at Cb + W16*H32/4,       stride W16 / 2, H32 / 2 rows (as Cb)
// Row 0 of each plane is the top of the picture. The plain RGB routes leave
// the padding samples as they were; the smoothed routes write whole padded
// rows. A FrameStore entry holds exactly this layout from its Y pointer on;
// IYUV frames come in this layout and are copied as they are.
//
// The routines here read no module state: each is handed what it needs
// (weights, work buffers, the FrameStore entries and identities, the hooks
// of the resizer and the pre-filter). sequence_input.h puts them together
// for every frame of a sequence.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/picture_types.h"
#include "win32/win32.h"

namespace venc::input {

// Runs work(row, context) for rows 0 .. rows - 1, each row independent of
// the others: on the caller alone by default, or shared out on threads by
// `run` (handed `context` first).
struct RowRunner {
  using Work = void (*)(uint32_t row, const void* context);
  void (*run)(void* context, uint32_t rows, Work work, const void* workContext) = nullptr;
  void* context = nullptr;
  void Run(uint32_t rows, Work work, const void* workContext) const;
};

// ---------------------------------------------------------------------------
// Conversion weights: the encoder's RgbYuvCoefficients (luma weights B, G, R
// scaled by YConvRatio / 100, luma rounding 128, luma offset added after the
// shift, Cb and Cr weights B, G, R).

// The weights of Yuv Mode 0 or 1 at a YConvRatio percentage (1 to 199).
RgbYuvCoefficients MakeRgbYuvCoefficients(int yuvMode, int yConvRatio);

// ---------------------------------------------------------------------------
// Geometry of the 4:2:0 picture layout.

constexpr int LumaStride(int width) { return (width + 15) & ~15; }
constexpr int PaddedRows(int height) { return (height + 31) & ~31; }
constexpr size_t PictureBytes(int width, int height) {
  return size_t(LumaStride(width)) * size_t(PaddedRows(height)) * 3 / 2;
}
// Stored row lengths of the bottom-up bitmaps.
constexpr int Rgb24RowBytes(int width) { return (width * 3 + 3) & ~3; }
constexpr int Rgb555RowBytes(int width) { return (width * 2 + 3) & ~3; }
constexpr int Palette8RowBytes(int width) { return (width + 3) & ~3; }

// ---------------------------------------------------------------------------
// Pixel kernels: one family, portable versions first, SIMD overrides after.

// One picture row of RGB pixels (blue, green, red[, ignored]) to luma for
// `width` pixels and, when cb and cr are not null, chroma of the pixels in
// columns 0, 2, 4, ... ((width + 1) / 2 samples each).
typedef void (*RgbRowFn)(const uint8_t* src, int width, const RgbYuvCoefficients& w, uint8_t* y,
                         uint8_t* cb, uint8_t* cr);
// n smoothed samples of s into d with weight k (0 to 5, in 32nds); n is a
// multiple of 8 and at least 8. Returns d + n.
typedef uint8_t* (*SmoothRowFn)(int n, const uint8_t* s, uint8_t* d, int k);
// One row of RGB555 pixels to `width` 24-bit pixels.
typedef void (*Rgb555RowFn)(const uint8_t* src, int width, uint8_t* dst);
// n bytes of src to dst (not overlapping) for a copy that is read, if ever,
// long after (common/copy_aside.h): the SIMD twin's stores go around the
// cache and are ordered only by orv::FenceCopiesAside().
typedef void (*CopyAsideFn)(uint8_t* dst, const uint8_t* src, size_t n);
// The temporal filter's steps over n samples (prefilter.h): the reference
// moved towards the picture and, for luma, the size of each move.
typedef void (*TemporalLumaFn)(size_t n, uint8_t* reference, const uint8_t* picture, uint8_t* changes);
typedef void (*TemporalChromaFn)(size_t n, uint8_t* reference, const uint8_t* picture);
// A row smoothed with a weight per sample (SmoothRowWeighted).
typedef void (*SmoothRowWeightedFn)(int n, const uint8_t* s, uint8_t* d, const uint8_t* k);

struct InputKernels {
  RgbRowFn rgb24Row;
  RgbRowFn rgb32Row;
  SmoothRowFn smoothRow;
  Rgb555RowFn rgb555Row;
  CopyAsideFn copyAside;
  TemporalLumaFn temporalLuma;
  TemporalChromaFn temporalChroma;
  SmoothRowWeightedFn smoothRowWeighted;
};

// Fills k for the processor features given (ORV_CPU_* bits).
void InitInputKernels(InputKernels* k, uint32_t cpuFeatures);
// The family chosen from OrvCpuFeatures() on first use.
const InputKernels& ActiveInputKernels();

// ---------------------------------------------------------------------------
// Picture routines. Source bitmaps are bottom-up with their stored row
// lengths; destinations take the 4:2:0 picture layout of width x height.

// Bands of rows of each picture routine are shared out by `runner`; every
// row depends on its source row alone, so the result is the same whoever
// converts it.
void ConvertRgb24ToYuv420(const InputKernels& k, int width, int height, const uint8_t* src,
                          uint8_t* dst, const RgbYuvCoefficients& w, const RowRunner& runner = {});
void ConvertRgb32ToYuv420(const InputKernels& k, int width, int height, const uint8_t* src,
                          uint8_t* dst, const RgbYuvCoefficients& w, const RowRunner& runner = {});
// As above, each written row smoothed with weight `smoothing`. `scratch`
// holds one row of each plane: luma at its start, Cb W16 bytes further, Cr
// W16 + W16 / 2 bytes further (2 x W16 bytes in all); it serves the caller
// alone, the bands on threads have scratch rows of their own.
void ConvertRgb24ToYuv420Smoothed(const InputKernels& k, int width, int height, const uint8_t* src,
                                  uint8_t* dst, uint8_t* scratch, const RgbYuvCoefficients& w,
                                  int smoothing, const RowRunner& runner = {});
void ConvertRgb32ToYuv420Smoothed(const InputKernels& k, int width, int height, const uint8_t* src,
                                  uint8_t* dst, uint8_t* scratch, const RgbYuvCoefficients& w,
                                  int smoothing, const RowRunner& runner = {});

// Number of colour-table entries the header declares for an 8-bit picture:
// biClrUsed, or 256 when it is 0; never more than 256.
int DeclaredColours(const BITMAPINFOHEADER* header);
// The 8-bit picture (colour table right after the header) as a bottom-up
// 24-bit bitmap at dst. Returns false, writing nothing, when a pixel value
// has no entry in the colour table the header declares.
bool ExpandPalette8ToRgb24(const BITMAPINFOHEADER* header, const uint8_t* pixels, uint8_t* dst);
void ExpandRgb555ToRgb24(const InputKernels& k, int width, int height, const uint8_t* src,
                         uint8_t* dst);
// A 720 x 480 32-bit bitmap point-sampled to a 352 x 240 24-bit bitmap.
void DecimateRgb32To352x240(const uint8_t* src, uint8_t* dst);

// ---------------------------------------------------------------------------
// Frame converters (the choices of fnConvertInput).

// Resizer of the input-size picture at src into the output-size picture at
// dst (the picture-resizing stage); width and height are the input size.
// context: the setup's resizeContext.
typedef void (*ResizePictureFn)(void* context, const uint8_t* src, uint8_t* dst, int width, int height);

struct ConversionSetup {
  RgbYuvCoefficients weights;
  const InputKernels* kernels;  // null: ActiveInputKernels()
  uint8_t* rgbWork;             // RGB24 work buffer (8- and 16-bit input)
  uint8_t* resizeWork;          // input-size picture of the resize route
  uint8_t* rowScratch;          // FilterReference: row scratch of the smoothed kernels
  int smoothing;                // SmoothingWeight, 0 to 5
  int outputWidth, outputHeight;
  ResizePictureFn resizePicture;  // null: the resize route stops after converting
  void* resizeContext;            // handed to resizePicture
  RowRunner rows;                 // shares out the rows of the RGB conversions
};

// Each returns false when the frame is refused (an 8-bit pixel value with
// no colour-table entry, or a bit count that no route takes); the
// destination is then not written.
typedef bool (*ConvertInputFn)(const ConversionSetup& s, const void* pixels,
                               const BITMAPINFOHEADER* header, uint8_t* dst);
bool ConvertInputFrame(const ConversionSetup& s, const void* pixels, const BITMAPINFOHEADER* header,
                       uint8_t* dst);
bool ConvertInputFrameFiltered(const ConversionSetup& s, const void* pixels,
                               const BITMAPINFOHEADER* header, uint8_t* dst);
bool ConvertInputFrameResized(const ConversionSetup& s, const void* pixels,
                              const BITMAPINFOHEADER* header, uint8_t* dst);

// Bytes of an IYUV frame that ConvertInputFrame copies: biSizeImage, but
// never more than the picture layout holds (W16 x H32 x 3 / 2); 0 takes the
// whole picture.
size_t IyuvCopyBytes(const BITMAPINFOHEADER* header);

// ---------------------------------------------------------------------------
// Frame drivers (the choices of fnInputFrame).

// Bytes of the picture of a FrameStore entry: Y, Cb and Cr from its Y
// pointer on, luma width x H32 x 3 / 2. Whole-picture copies (the repeated
// frame, the save and restore around the first picture's smoothing) move
// this much: the entry's length field counts from the block's unrounded
// luma offset and reaches up to four bytes past the block once the Y
// pointer is rounded up to 8.
inline size_t EntryPictureBytes(const FrameStoreEntry& e) {
  return PictureBytes(int(e.width), int(e.height));
}

// Pre-filter operations of the pre-filter stage, each handed `context`; each
// may be null (the encoder leaves them out when it has no pre-filter
// reference), and the step that needs it is then left out.
struct PreFilterHooks {
  void (*smoothPictureHorizontal)(void* context, uint8_t* copy, uint8_t* picture, int width, int height);
  // The same smoothing of a picture given as `bytes` of source, which the
  // picture gets in the same pass (SmoothPictureHorizontalFrom).
  void (*smoothPictureHorizontalFrom)(void* context, uint8_t* copy, const uint8_t* source, uint8_t* picture,
                                      int width, int height, size_t bytes);
  void (*applyTemporalFilter)(void* context, uint8_t* reference, uint8_t* picture, int width, int height);
  void (*smoothPictureVertical)(void* context, uint8_t* dst, const uint8_t* src, int width, int height);
  void* context;
};

struct InputFrameContext {
  const ConversionSetup* setup;
  ConvertInputFn convert;          // fnConvertInput
  const FrameStoreEntry* entries;  // the FrameStore, by index
  const DWORD* identity;           // frame identities, by FrameStore index
  int preFilter;                   // PreFilter, 0 to 6
  DWORD picturesCoded;             // pictures coded so far in this pass
  int filterWidth, filterHeight;   // macroblock columns x 16, macroblock rows x 16
  uint8_t* filterReference;        // FilterReference
  uint8_t* rgbWork;                // RGB24 work buffer (save area of the first picture)
  PreFilterHooks hooks;
};

// Fills FrameStore entry `index` from the frame; false when it is refused.
typedef bool (*InputFrameFn)(const InputFrameContext& c, const void* pixels,
                             const BITMAPINFOHEADER* header, DWORD index);
bool InputFrame(const InputFrameContext& c, const void* pixels, const BITMAPINFOHEADER* header,
                DWORD index);
bool InputFrameFiltered(const InputFrameContext& c, const void* pixels,
                        const BITMAPINFOHEADER* header, DWORD index);

// The pair of routines a parameter set puts in effect.
struct InputRoutes {
  ConvertInputFn convert;
  InputFrameFn input;
};
InputRoutes SelectInputRoutes(bool resize, int inputBitCount, int preFilter);

}  // namespace venc::input
