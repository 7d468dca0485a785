/*
 * Turns one lateness report into the next decoding mode. JudgeLateness keeps no state of its own:
 * the mode and the count of very late reports come in through QualityInputs and go back in
 * QualityOutcome, so the caller must feed them into the next call.
 */
#include "filters/decoder/video/quality.h"

#include <cstdlib>

namespace orv::videofilter {

QualityOutcome JudgeLateness(const QualityInputs& in) {
  const REFERENCE_TIME F = in.framePeriod;
  QualityOutcome out{in.decodeMode, in.veryLateCount, in.late};
  if (in.ffMode && in.rebaseRate < kNormalRate) {
    // Fast or slow play: the lateness counts in stream time.
    const LONG rate = in.rebaseRate < 0 ? -in.rebaseRate : in.rebaseRate;
    // A rate of 5000 doubles the lateness; a rate of 0 leaves it unscaled, which avoids dividing
    // by zero.
    const REFERENCE_TIME scaled = rate == 0 ? in.late : in.late * kNormalRate / rate;
    out.lastLate = scaled;
    if (scaled <= 2 * F) out.decodeMode = kModeDecodeAll;
    else if (scaled > 4 * F) out.decodeMode = kModeSeekI;
    else out.decodeMode = kModeSkipB;
    return out;
  }
  REFERENCE_TIME late = in.late;
  // The first pictures of a stream come late while the graph settles.
  if (in.picturesDecoded <= 15) late -= 6 * F;
  if (in.newSync) late -= F;
  if (late <= 4 * F) {
    out.decodeMode = kModeDecodeAll;
    out.veryLateCount = 0;
  } else if (late > REFERENCE_TIME(in.gopLength) * F) {
    ++out.veryLateCount;
    if (out.veryLateCount > 1) out.decodeMode = kModeSeekI;
    else out.decodeMode = in.ffMode && in.rebaseRate < kNormalRate ? kModeSeekI : kModeSkipB;
  } else {
    out.veryLateCount = 0;
    // Between 4 F and a GOP: 5 F after a P-picture restores every picture, while 7 F drops
    // B-pictures.
    const REFERENCE_TIME m = late - 4 * F;
    if ((in.lastPictureType == 1 || in.lastPictureType == 2) && m <= F) out.decodeMode = kModeDecodeAll;
    else if (in.decodeMode == kModeDecodeAll) out.decodeMode = kModeSkipB;
    else if (m <= 2 * F) out.decodeMode = kModeDecodeAll;
    else out.decodeMode = kModeSkipB;
  }
  return out;
}

}  // namespace orv::videofilter
