// The frame-dropping policy of the video decoding engine: how the
// renderer's lateness reports choose the decoding mode (every picture,
// no B-pictures, or on to the next I-picture).
#pragma once

#include <cstdint>

#include "dshow/dshow.h"

namespace orv::videofilter {

// DecodeMode values.
enum DecodeModeValue : int {
  kModeSeekI = 1,    // skip to the next I-picture (B-pictures too)
  kModeSkipB = 3,    // decode I- and P-pictures only
  kModeDecodeAll = 7,
};

inline constexpr LONG kNormalRate = 10000;

// What a lateness report is judged against.
struct QualityInputs {
  REFERENCE_TIME late = 0;        // the renderer's lateness (100 ns)
  REFERENCE_TIME framePeriod = 0;
  bool ffMode = false;
  LONG rebaseRate = kNormalRate;  // the FFMode rebasing rate
  int picturesDecoded = 0;
  bool newSync = false;
  int gopLength = 15;
  int lastPictureType = 0;        // 1 I, 2 P, 3 B
  int decodeMode = kModeDecodeAll;
  int veryLateCount = 0;          // consecutive reports later than a GOP
};

struct QualityOutcome {
  int decodeMode;
  int veryLateCount;
  REFERENCE_TIME lastLate;  // kept for the decode step (scaled with FFMode below normal rate)
};

QualityOutcome JudgeLateness(const QualityInputs& in);

}  // namespace orv::videofilter
