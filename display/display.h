// OrvKxDisp.dll: converts one decoded 4:2:0 picture into a renderer's
// buffer (packed 4:2:2 in two byte orders, planar 4:2:0, RGB), with
// letterbox, black bars, reduced sizes and field handling, and probes
// whether a YUY2 overlay can be shown. Each loaded copy keeps one state.
#pragma once

#include <cstdint>

#include "win32/types.h"

// The source picture of the drawing calls: the luma plane, then the chroma
// plane. Chroma is interleaved (U0 V0 U1 V1 ..., height/2 rows of width
// bytes) for the packed and RGB outputs, and planar (a U plane of height/2
// rows of width/2 bytes, the V plane right after it) for the planar output
// and the letterbox pass. dvDSDispDraw may point the record at the
// library's own work planes.
struct DvPlanes {
  BYTE* luma;
  BYTE* chroma;
};

// The output type of dvDSDispInit.
enum DisplayOutputType : int32_t {
  DISP_OUTPUT_GPU_FIRST = 0,  // 0 to 5: the GPU assistance libraries; nothing is drawn
  DISP_OUTPUT_GPU_LAST = 5,
  DISP_OUTPUT_YUY2 = 6,  // packed 4:2:2, Y0 U Y1 V
  DISP_OUTPUT_UYVY = 7,  // packed 4:2:2, U Y0 V Y1
  DISP_OUTPUT_YV12 = 8,  // planar 4:2:0: luma, V, U
};

// The output type of dvDSDispDrawRGB.
enum RgbOutputType : int32_t {
  RGB_OUTPUT_32 = 2,          // bytes B, G, R, 0
  RGB_OUTPUT_24 = 3,          // bytes B, G, R
  RGB_OUTPUT_565 = 4,         // little-endian word R5 G6 B5
  RGB_OUTPUT_555 = 5,         // little-endian word 0 R5 G5 B5
  RGB_OUTPUT_8_DITHERED = 6,  // index = luma level * 16 + U level * 4 + V level
};

// Results.
enum : int32_t {
  DISP_OK = 0,
  DISP_PLANAR_OK = 1,      // dvDSDispInit for the planar output
  DISP_NO_MEMORY = 3,      // the work planes could not be allocated
  DISP_REFUSED = 10,       // a type above 8, a mode that does not suit the type, no work planes
};

// dvDSDispDraw modes and flags.
enum : int32_t {
  DISP_MODE_PACKED = 0,  // types 6 and 7
  DISP_MODE_PLANAR = 1,  // type 8; with the letterbox on, the letterbox pass for every type
};
enum : uint32_t {
  DISP_FLAG_FIELD = 0x00100010u,      // either bit asks for the field conversion
  DISP_FLAG_REDUCE_MASK = 0xF0000000u,  // reduced size for type 6
  DISP_FLAG_REDUCE_HALF = 0x20000000u,
  DISP_FLAG_REDUCE_QUARTER = 0x40000000u,
  DISP_FLAG_REDUCE_EIGHTH = 0x80000000u,  // so is every other non-zero value
};

// dvSetFilterType values that choose the smoothing field conversion.
enum : int32_t {
  DISP_FILTER_SMOOTH_A = 17,
  DISP_FILTER_SMOOTH_B = 18,
  DISP_FILTER_SMOOTH_C = 19,  // not in the integer-SSE class
};

// Entry points (all exported by name).
typedef int32_t(WINAPI* DvDSDispInitFn)(int32_t type, int32_t pitch, uint32_t width, uint32_t height);
typedef int32_t(WINAPI* DvDSDispFiniFn)();
typedef int32_t(WINAPI* DvDSDispDrawFn)(DvPlanes* source, uint32_t ignored1, uint32_t ignored2, BYTE* destination,
                                        int32_t mode, uint32_t flags);
typedef int32_t(WINAPI* DvDSDispLetterFn)(int32_t on);
typedef int32_t(WINAPI* DvIsLetterFn)();
typedef int32_t(WINAPI* DvSetBlackSkipFn)(int32_t count);
typedef int32_t(WINAPI* DvSetFilterTypeFn)(int32_t filterType);
typedef int32_t(__cdecl* DvDSCanUpdateOverlayFn)();
typedef int32_t(__cdecl* DvDSDispDrawRGBFn)(DvPlanes* source, BYTE* destination, int32_t width, int32_t height,
                                            uint32_t ignored1, uint32_t ignored2, int32_t pitch, int32_t flip,
                                            int32_t type);

extern "C" {
ORV_EXPORT int32_t WINAPI dvDSDispInit(int32_t type, int32_t pitch, uint32_t width, uint32_t height);
ORV_EXPORT int32_t WINAPI dvDSDispFini();
ORV_EXPORT int32_t WINAPI dvDSDispDraw(DvPlanes* source, uint32_t ignored1, uint32_t ignored2, BYTE* destination,
                                       int32_t mode, uint32_t flags);
ORV_EXPORT int32_t WINAPI dvDSDispLetter(int32_t on);
ORV_EXPORT int32_t WINAPI dvIsLetter();
ORV_EXPORT int32_t WINAPI dvSetBlackSkip(int32_t count);
ORV_EXPORT int32_t WINAPI dvSetFilterType(int32_t filterType);
ORV_EXPORT int32_t __cdecl dvDSCanUpdateOverlay();
ORV_EXPORT int32_t __cdecl dvDSDispDrawRGB(DvPlanes* source, BYTE* destination, int32_t width, int32_t height,
                                           uint32_t ignored1, uint32_t ignored2, int32_t pitch, int32_t flip,
                                           int32_t type);
}
