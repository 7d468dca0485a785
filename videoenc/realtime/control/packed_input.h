// The captured frames of the real-time libraries: the packed-YUV format
// check of their parameter calls, the resize mode and converter an apply
// chooses, and the converter slot and picture geometry that
// QzVideoPreEncode runs with (set by the apply and by Begin). Shared by
// every real-time library that takes packed YUV frames.
#pragma once

#include "realtime/kernels/convert.h"
#include "videoenc/rtvideoenc.h"

namespace rtvenc {

// Resize mode of an apply.
enum ResizeMode : DWORD { kResizeNone = 0, kResizeOther = 1, kResizeHalve = 2 };

// The input and the output format a parameter call names: 0, or 6 for a
// refused format or size pair (the converter choice is stricter still).
DWORD CheckPackedFormats(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out);

// 0 for equal sizes; 2 for a 24-bit 640x480 frame into 320x480 with a
// pre-filter of at least 4; 1 for any other pair.
ResizeMode ResizeModeFor(const BITMAPINFOHEADER& in, const BITMAPINFOHEADER& out, DWORD preFilter);

// The converter of a FourCC and size relation; null when none covers it.
ConvertFn ChooseConverter(const BITMAPINFOHEADER& in, const BITMAPINFOHEADER& out, ResizeMode resizeMode,
                          DWORD preFilter);

// An apply's converter into g_packedInput: 0, or 6 when none covers the
// formats (the slot then keeps the last accepted one).
DWORD ChoosePackedInput(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out, DWORD preFilter);

// What QzVideoPreEncode converts with.
struct PackedInput {
  ConvertFn convert = nullptr;  // fnConvertInput, stored by an accepted apply
  PictureGeometry geometry;     // the run's, stored by Begin
};
extern PackedInput g_packedInput;

}  // namespace rtvenc
