/*
 * Decides which captured packed-YUV formats are accepted and which converter turns them into the
 * coder's input. CheckPackedFormats is the broad gate of the parameter calls. ChooseConverter is
 * stricter, and a pair that passes the first can still be refused by the second. ChoosePackedInput
 * stores the chosen function in g_packedInput, which QzVideoPreEncode later calls through.
 */
#include "realtime/control/packed_input.h"

namespace rtvenc {

PackedInput g_packedInput;

namespace {

LumaSmoothing SmoothingOf(DWORD preFilter) {
  // Only 4 and 6 smooth; 5, like 0 to 3, converts without smoothing.
  return preFilter == 4 ? kSmoothFilter4 : preFilter == 6 ? kSmoothFilter6 : kSmoothNone;
}

}  // namespace

DWORD CheckPackedFormats(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
  if (!in || in->biPlanes != 1) return VENC_BAD_PARAM;
  switch (in->biCompression) {
    case RTV_FOURCC_YUY2: case RTV_FOURCC_UYVY: case RTV_FOURCC_Y41P: case 0: break;
    default: return VENC_BAD_PARAM;
  }
  switch (in->biBitCount) {
    case 24: case 12: case 16: case 8: break;
    default: return VENC_BAD_PARAM;
  }
  if (in->biWidth < 16 || in->biWidth > 720 || in->biHeight < 16 || in->biHeight > 576)
    return VENC_BAD_PARAM;
  // Without an output header only the input is judged.
  if (!out) return VENC_OK;
  if (out->biWidth == in->biWidth && out->biHeight == in->biHeight) return VENC_OK;
  if (in->biWidth == 640 && in->biHeight == 480 && out->biWidth == 320 && out->biHeight == 480)
    return VENC_OK;
  // Any output width passes here, but ChooseConverter doubles lines only at equal widths.
  if (out->biHeight == 2 * in->biHeight) return VENC_OK;
  return VENC_BAD_PARAM;
}

ResizeMode ResizeModeFor(const BITMAPINFOHEADER& in, const BITMAPINFOHEADER& out, DWORD preFilter) {
  if (in.biWidth == out.biWidth && in.biHeight == out.biHeight) return kResizeNone;
  // A 16-bit 640x480 frame into 320x480 fails this test, becomes kResizeOther and ends without a
  // converter.
  const bool halving = in.biWidth == 640 && in.biHeight == 480 && out.biWidth == 320 && out.biHeight == 480 &&
                       in.biBitCount == 24 && preFilter >= 4;
  return halving ? kResizeHalve : kResizeOther;
}

ConvertFn ChooseConverter(const BITMAPINFOHEADER& in, const BITMAPINFOHEADER& out, ResizeMode resizeMode,
                          DWORD preFilter) {
  PackedFormat format;
  switch (in.biCompression) {
    case RTV_FOURCC_YUY2: format = kFormatYuy2; break;
    case RTV_FOURCC_UYVY: format = kFormatUyvy; break;
    case RTV_FOURCC_Y41P: format = kFormatY41p; break;
    default: return nullptr;
  }
  // Y41P packs 8 pixels in 12 bytes: a line of another width has no whole
  // last group to read.
  if (format == kFormatY41p && in.biWidth % 8 != 0) return nullptr;
  // Line doubling has no resize mode of its own: 720x240 into 720x480 arrives as kResizeOther and
  // is recognised by its sizes.
  const bool lineDoubling = out.biWidth == in.biWidth && out.biHeight == 2 * in.biHeight;
  const ConvertKernels& k = ActiveConvertKernels();
  if (resizeMode == kResizeNone) return k.member[format][kWalkSameSize][SmoothingOf(preFilter)];
  if (lineDoubling) return k.member[format][kWalkLineDouble][SmoothingOf(preFilter)];  // null for Y41P
  if (resizeMode == kResizeHalve) return k.member[format][kWalkHalve][kSmoothNone];
  return nullptr;
}

DWORD ChoosePackedInput(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out, DWORD preFilter) {
  const ConvertFn converter = ChooseConverter(*in, *out, ResizeModeFor(*in, *out, preFilter), preFilter);
  if (!converter) return VENC_BAD_PARAM;
  g_packedInput.convert = converter;
  return VENC_OK;
}

}  // namespace rtvenc
