/*
 * Keeps one parameter model, built on first use, and derives the current encode type from it.
 */
#include "model.h"

#include "encfront/encfront.h"

namespace encfront {

ParamModel& Model() {
  static ParamModel model;
  return model;
}

DWORD CurrentEncodeType() {
  const ParamModel& m = Model();
  // The whole flag word is returned, not just the coded bits.
  if (m.typeFlags & (ENCODE_TYPE_VIDEO_CODED | ENCODE_TYPE_AUDIO_CODED)) return m.typeFlags;
  return m.streamMode;
}

}  // namespace encfront
