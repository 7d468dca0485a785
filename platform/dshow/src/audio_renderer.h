// The platform's audio renderer (dshow/audio_renderer.h tells what it does).
#pragma once

#include "dshow/audio_renderer.h"

namespace orv::dshow {

// A new audio renderer with one reference (null when memory runs out).
IUnknown* NewAudioRenderer();

// Whether a media type is one the renderer plays: 16-bit PCM with a
// consistent wave format (then copied to *format when not null).
bool IsPlayablePcm(const AM_MEDIA_TYPE* type, WAVEFORMATEX* format);

}  // namespace orv::dshow
