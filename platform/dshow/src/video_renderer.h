// The platform's video renderer (dshow/video_renderer.h tells what it does).
#pragma once

#include <cstdint>

#include "dshow/video_renderer.h"

namespace orv::dshow {

// A new video renderer with one reference (null when memory runs out).
IUnknown* NewVideoRenderer();

// A picture format the renderer shows.
struct ShownFormat {
  bool yuy2 = false;
  LONG width = 0, height = 0;  // height > 0
  bool topDown = false;
  size_t stride = 0;  // bytes from one row to the next
  REFERENCE_TIME avgTimePerFrame = 0;
};
// Whether a media type is one the renderer shows (then described in
// *format when not null).
bool IsShowableVideo(const AM_MEDIA_TYPE* type, ShownFormat* format);

// One row of YUY2 (width pixels, even) into 0x00RRGGBB pixels.
void Yuy2RowToRgb32(const uint8_t* yuy2, LONG width, uint32_t* rgb);

}  // namespace orv::dshow
