// The two passes (encoder/twopass_adapter.h) over the one TwoPassState of
// the process. The steps read the parameters, geometry, pictures and the
// segment of the encoder state; whether the first pass keeps its vectors is
// the encoder's flag (the second pass and the picture coder read it), which
// the steps work on in their own state in between.
#include "encoder/twopass_adapter.h"

#include <cstring>

#include "encoder/motion_adapter.h"
#include "encoder/picture.h"
#include "encoder/rate_adapter.h"

namespace venc {

TwoPassState g_twoPass;

namespace {

TwoPassParams ParamsInEffect() {
  const WorkingParams& w = g.params;
  TwoPassParams p;
  p.statsName = g.statsName;
  // A name that filled the Begin record's buffer may have been cut.
  p.statsNameCut = std::strlen(g.statsName) + 1 >= sizeof g.statsName;
  p.extraFreeBytes = g.extraFreeBytes;
  p.frames = w.frames;
  p.gopLength = w.gopLength;
  p.bCount = w.bCount;
  p.bitRate = w.bitRate;
  p.pictureRateCode = w.pictureRateCode;
  p.minRate = w.twoPassMinRate;
  p.maxRate = w.maxBitRate;
  p.fieldFamily = w.fieldPrediction != 0;
  p.mbColumns = g.geometry.mbColumns;
  p.mbRows = g.geometry.mbRows;
  p.macroblocks = g.geometry.macroblocks;
  p.lumaWidth = g.geometry.lumaWidth;
  p.lumaHeight = g.geometry.lumaHeight;
  return p;
}

TwoPassPictures PicturesInEffect() {
  TwoPassPictures p;
  p.frameStore = g.frameStore;
  p.motion = g.motion;
  p.fieldRecords = reinterpret_cast<int32_t*>(g.fieldRecords.block);
  p.intraReference = reinterpret_cast<const int16_t*>(g.intraReference);
  return p;
}

TwoPassSegment SegmentInEffect() {
  TwoPassSegment s;
  if (const SegmentRecord* r = g_coding.segment) {
    s.frames = r->frames;
    s.types = r->types;
  }
  s.first = (g_coding.flags & kSegmentFirst) != 0;
  return s;
}

void LoadStoredMotion() { g_twoPass.storedMotion = g.storedMotion != 0; }
void StoreStoredMotion() { g.storedMotion = g_twoPass.storedMotion ? 1 : 0; }

}  // namespace

DWORD BeginFirstPass() {
  const DWORD r = BeginFirstPass(g_twoPass, ParamsInEffect(), g_rateControl);
  StoreStoredMotion();
  return r;
}

DWORD BeginSecondPass() {
  // The stream and the encoder's counters start again.
  g.writer.streamBase = 0;
  g.writer.byteCount = 0;
  g.seq.rebasedBytes = 0.0;
  g.seq.picturesCoded = 0;
  g.seq.fullnessOffset = 0;
  g.seq.segmentBaseDisplay = 0;
  g.seq.gopStartDisplay = 0;
  LoadStoredMotion();
  return BeginSecondPass(g_twoPass, ParamsInEffect(), g_rateControl);
}

DWORD EndFirstPass() {
  const DWORD r = EndFirstPass(g_twoPass);
  g.twoPassMode = kOnePass;
  return r;
}

void EndSecondPass() { EndSecondPass(g_twoPass, ParamsInEffect(), g_rateControl); }

DWORD AnalyseSegmentFirstPass() {
  if (g.params.motionEstimation && g_coding.anchorChain) {
    EstimateSegmentMotionFwd();
    EstimateSegmentMotionBwd();
  }
  LoadStoredMotion();
  const DWORD r = AnalyseSegmentFirstPass(g_twoPass, ParamsInEffect(), PicturesInEffect(), SegmentInEffect());
  StoreStoredMotion();
  return r;
}

void AllocateTwoPassRate() {
  const int32_t bitCount = GetBitCount(g.writer);
  const double bytesWritten = static_cast<double>(bitCount >> 3) + g.seq.rebasedBytes;
  if (AllocateTwoPassRate(g_twoPass, ParamsInEffect(), g_rateControl, bitCount, bytesWritten))
    g.seq.fullnessOffset = g_rateControl.fullnessOffset;
}

int32_t SecondPassVbvSize() {
  return g.twoPassMode == kSecondPass ? g_twoPass.allocation.vbvSizeSecondPass : static_cast<int32_t>(g.vbvSize);
}

void LoadStoredVectors(DWORD entry, DWORD pictureCodingType, DWORD forwardFCode, DWORD backwardFCode) {
  LoadStoredMotion();
  LoadStoredVectors(g_twoPass, ParamsInEffect(), entry < kMaxFrameStore ? g.motion[entry] : nullptr,
                    pictureCodingType, forwardFCode, backwardFCode);
}

}  // namespace venc
