// The media types of the splitter's two outputs, filled from the streams'
// first headers: "Video" (MPEG-1 payload with an MPEG1VIDEOINFO, or MPEG-2
// video with an MPEG2VIDEOINFO) and "Audio" (MPEG-1 audio payload with an
// MPEG1WAVEFORMAT). The format block is CoTaskMemAlloc'd; FreeMediaTypeFormat
// releases it.
#pragma once

#include "dshow/formats.h"
#include "splitter.h"

namespace orv::splitter {

// False (and the type left empty) when the stream is not there or the
// block cannot be allocated.
bool FillVideoMediaType(const VideoStream& video, AM_MEDIA_TYPE* mt);
bool FillAudioMediaType(const AudioStream& audio, AM_MEDIA_TYPE* mt);
void FreeMediaTypeFormat(AM_MEDIA_TYPE* mt);

// The picture aspect ratio of an MPEG-2 aspect_ratio_information (2: 4:3,
// 3: 16:9, 4: 2.21:1; 1 and others: the picture's own proportions, reduced).
void PictureAspectRatio(const VideoStream& video, DWORD* x, DWORD* y);

}  // namespace orv::splitter
