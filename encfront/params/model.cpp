/*
 * Holds the single parameter model of the process, built on the first call of Model(), and
 * translates between encode type flags and stream mode bits.
 */
#include "params/model.h"

#include "base/build.h"

namespace encfront {

ParamModel& Model() {
  static ParamModel model;
  return model;
}

bool HasVideo(DWORD typeMask) { return (typeMask & (ENCODE_TYPE_VIDEO | ENCODE_TYPE_VIDEO_CODED)) != 0; }
bool HasAudio(DWORD typeMask) { return (typeMask & (ENCODE_TYPE_AUDIO | ENCODE_TYPE_AUDIO_CODED)) != 0; }

DWORD StreamModeFromType(DWORD typeFlags) {
  DWORD mode = 0;
  if (HasVideo(typeFlags)) mode |= STREAM_VIDEO;
  if (HasAudio(typeFlags)) mode |= STREAM_AUDIO;
  if (typeFlags & ENCODE_TYPE_SYSTEM) mode |= STREAM_SYSTEM;
  return mode;
}

DWORD CurrentEncodeType(const ParamModel& m) {
  // Returned unreduced, because a stream mode has no bits for coded input: StreamModeFromType
  // folds 8 into 1 and 16 into 2.
  if (m.typeFlags & (ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED)) return m.typeFlags;
  return m.streamMode;
}

}  // namespace encfront
