// The encoder's rate-control steps (encoder/rate_adapter.h) over the one
// RateControlState of the process. They read the parameters, geometry,
// counters and bit writer of the encoder state and keep the counters the
// picture states own (PictureInfoTable entry, pictures coded) after every
// picture.
#include "encoder/rate_adapter.h"

#include "encoder/picture.h"
#include "slice/slice.h"

namespace venc {

RateControlState g_rateControl;

namespace {

RateControlStuffingSource g_stuffingSource;
SliceStuffing g_stuffing;
// Begin runs InitRateControl before the picture geometry is known; the
// values that need it are computed before the sequence's first picture.
bool g_initPending = false;

RateControlParams ParamsInEffect() {
  const WorkingParams& w = g.params;
  RateControlParams p;
  p.bitRate = w.bitRate;
  p.frameRateCode = w.pictureRateCode;
  p.frameCount = w.frames;
  p.bCount = w.bCount;
  p.gopLength = w.gopLength;
  p.intraSetup = w.intraSetup != 0;
  p.fieldFamily = w.fieldPrediction != 0;
  p.twoPassMode = g.twoPassMode;
  p.width = static_cast<uint32_t>(w.outputFormat.biWidth);
  p.height = static_cast<uint32_t>(w.outputFormat.biHeight);
  p.macroblockColumns = g.geometry.mbColumns;
  p.macroblockRows = g.geometry.mbRows;
  p.macroblocks = g.geometry.macroblocks;
  return p;
}

// The fullness offset and the rebased total live in the sequence state,
// which open resets; rate control works on its copies between the steps.
void LoadCounters() {
  g_rateControl.fullnessOffset = g.seq.fullnessOffset;
  g_rateControl.rebasedBytes = g.seq.rebasedBytes;
}

void StoreCounters() {
  g.seq.fullnessOffset = g_rateControl.fullnessOffset;
  g.seq.rebasedBytes = g_rateControl.rebasedBytes;
}

void CompletePendingInit() {
  if (!g_initPending) return;
  g_initPending = false;
  LoadCounters();
  InitRateControl(g_rateControl, ParamsInEffect());
  StoreCounters();
  g.vbvSize = static_cast<DWORD>(g_rateControl.vbvSize);
}

int32_t BitCount() { return GetBitCount(g.writer); }

// The coding type of the segment's type-list entry after this picture;
// entries beyond the list count as I.
uint32_t NextPictureType() {
  const CodingState& c = g_coding;
  const PictureTypeEntry* types = c.segment ? c.segment->types : nullptr;
  if (!types) return kPictureI;
  const DWORD position = c.picturesInSegment + 1;
  for (const PictureTypeEntry* list : {g.pictureTypes, g.sceneCuts}) {
    if (types >= list && types < list + kPictureTypeEntries) {
      const ptrdiff_t index = (types - list) + static_cast<ptrdiff_t>(position);
      return index < kPictureTypeEntries ? types[position].type : uint32_t{kPictureI};
    }
  }
  return kPictureI;
}

}  // namespace

void InitRateControl() {
  g_initPending = true;
  // The stream position rate control reads starts with the sequence: Begin
  // resets the sequence counters (offset, pictures coded) but not the bit
  // writer's base, which would otherwise carry an earlier sequence's bytes.
  g.writer.streamBase = 0;
}

void ComputeVbvSize() {
  ComputeVbvSize(g_rateControl);
  g.vbvSize = static_cast<DWORD>(g_rateControl.vbvSize);
}

void SetMacroblockBitTarget() {
  CompletePendingInit();
  SetMacroblockBitTarget(g_rateControl);
}

void PlanPictureRate() {
  CompletePendingInit();
  PlanPictureRate(g_rateControl, BitCount(), g_coding.picture.pictureCodingType, g.seq.picturesCoded,
                  g.seq.sceneCut != 0);
  g_stuffing = MakeSliceStuffing(g_rateControl, g_stuffingSource, g.writer);
  g_slice.stuffing = &g_stuffing;
}

int32_t PictureVbvDelay() { return g_rateControl.vbvDelay; }

int32_t ComputeSliceQuantiser(int32_t pictureCodingType, int32_t row) {
  return ComputeSliceQuantiser(g_rateControl, BitCount(), static_cast<uint32_t>(pictureCodingType),
                               static_cast<uint32_t>(row));
}

// The slice quantiser and the macroblock index are the ones rate control
// keeps (the slice's, and the macroblocks counted so far in the picture).
int32_t ComputeMacroblockQuantiser(int32_t pictureCodingType, int32_t, int32_t, bool* truncate) {
  const MacroblockQuantiser q =
      ComputeMacroblockQuantiser(g_rateControl, BitCount(), static_cast<uint32_t>(pictureCodingType));
  if (truncate) *truncate = q.truncate;
  return q.quantiser;
}

void UpdateRunningFullness(int32_t macroblockBits) {
  UpdateRunningFullness(g_rateControl, macroblockBits);
}

bool TakeCodedMacroblocks(int32_t pictureCodingType, int32_t quantiserCode, const int32_t* bits, int32_t count) {
  return TakeCodedMacroblocks(g_rateControl, BitCount(), static_cast<uint32_t>(pictureCodingType), quantiserCode,
                              bits, static_cast<uint32_t>(count));
}

void UpdateKeepCount() { UpdateKeepCount(g_rateControl); }

int32_t CurrentKeepCount() { return g_rateControl.keepCount; }

DWORD UpdatePictureRateControl() {
  CodingState& c = g_coding;
  const DWORD bytes = g.writer.byteCount - c.pictureStartBytes;
  PictureEnd end;
  end.bitCount = BitCount();
  end.pictureBytes = bytes;
  end.pictureCodingType = c.picture.pictureCodingType;
  end.sceneChange = g.seq.sceneCut != 0;
  end.picturesCoded = g.seq.picturesCoded;
  end.nextType = NextPictureType();
  end.outputCapacity = c.capacity;
  // Every command starts a new output buffer, and a command codes at most
  // one segment, whose writer starts at byte 0: the bytes of this call so
  // far are the writer's count before this picture.
  g_rateControl.bytesThisCall = g.writer.byteCount - bytes;
  const PictureRateResult r = UpdatePictureRateControl(g_rateControl, end);
  StoreCounters();

  PictureInfo& info = static_cast<PictureInfo*>(c.segment->pictureInfo)[c.picturesInSegment];
  info.temporalReference = c.temporalReference % 1024;
  info.typeMinusOne = c.picture.pictureCodingType - 1;
  info.bytes = bytes;
  info.underflow = r.underflow ? 1 : 0;
  c.picturesInSegment += 1;
  c.pictureStartBytes = g.writer.byteCount;
  g.seq.picturesCoded += 1;
  return static_cast<DWORD>(r.result);
}

void RebaseBitCounters(DWORD) {
  LoadCounters();
  RebaseBitCounters(g_rateControl, g.writer.streamBase);
  StoreCounters();
}

}  // namespace venc
