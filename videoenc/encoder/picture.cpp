/*
 * Codes the pictures of one GOP segment into the caller's output buffer. BeginCommandOutput has to
 * set the capacity first; EncodeSegment then copies the parameters in effect into g_coding and
 * g_slice, plans the segment and runs a chain of picture states through function pointers. A state
 * settles display position, references and headers, and hands its FrameStore entry to CodeEntry,
 * which leads through EncodePicture to the slice loop. The result of the rate-control step after
 * the last slice travels back up the chain and tells EncodeSegment whether to go on. Anchors are
 * coded before the B pictures displayed ahead of them.
 */
#include "encoder/picture.h"

#include <cstring>
#include <utility>

#include "bitstream/quantise.h"
#include "encoder/motion_adapter.h"
#include "encoder/params.h"
#include "encoder/rate_adapter.h"
#include "encoder/session.h"
#include "encoder/twopass_adapter.h"
#include "slice/slice.h"
#include "slice/slice_field.h"
#include "transform/dct.h"

namespace venc {

// One instance serves the whole process, so one segment is coded at a time. Its segment pointer
// refers to the caller's record, which has to stay valid while EncodeSegment runs.
CodingState g_coding;
// Set by PlanSegmentPictures and the picture states, and by the picture
// encoder before its slices.
DWORD (*fnPictureStateFirst)() = nullptr;
DWORD (*fnPictureStateNext)() = nullptr;
void (*fnEncodeSlice)(int32_t macroblocks) = nullptr;

namespace {

// The f_code of a direction a picture does not predict from.
constexpr DWORD kUnusedFCode = 15;

PictureInfo* InfoTable(SegmentRecord* record) { return static_cast<PictureInfo*>(record->pictureInfo); }

// The index is not checked here; it must lie below the segment's frame count.
DWORD ListType(DWORD i) { return g_coding.segment->types[i].type; }

// What the header writers read, from the parameters in effect.
void FillStreamSettings() {
  // These are copies taken at segment start: a parameter changed later reaches the headers with
  // the next segment, whereas EncodePicture reads the search range from g.params directly.
  StreamSettings& s = g_coding.stream;
  const WorkingParams& p = g.params;
  s.horizontalSize = p.outputFormat.biWidth;
  s.verticalSize = p.outputFormat.biHeight;
  s.aspectCode = p.aspectCode;
  s.frameRateCode = p.pictureRateCode;
  s.bitRate = p.bitRate;
  s.maxBitRate = p.maxBitRate;
  s.rateControl = p.rateControl != 0;
  s.vbvSize = static_cast<int32_t>(g.vbvSize);
  s.vbvSizeSecondPass = SecondPassVbvSize();
  s.loadIntraMatrix = g.quant.loadIntra != 0;
  s.loadNonIntraMatrix = g.quant.loadNonIntra != 0;
  for (int i = 0; i < 64; ++i) {
    s.intraMatrixZigzag[i] = g.quant.intraZigzag[i];
    s.nonIntraMatrixZigzag[i] = g.quant.nonIntraZigzag[i];
  }
  s.progressive = p.progressive != 0;
  s.alternateScan = p.alternateScan != 0;
  s.topFieldFirst = static_cast<int32_t>(p.topFieldFirst);
  s.qScaleType = true;
  s.frameCount = p.frames;
  s.timeCode = p.timeCode != 0;
  s.firstPass = g.twoPassMode == kFirstPass;
  s.secondPass = g.twoPassMode == kSecondPass;
}

void FillQuantiserTables() {
  QuantiserTables& q = g_coding.quant;
  // The sizes come from the destination, so the arrays in g.quant must be at least as large. The
  // matrices here are the scan versions; the headers get the zigzag ones through
  // FillStreamSettings.
  std::memcpy(q.intraReciprocal, g.quant.intraReciprocal, sizeof q.intraReciprocal);
  std::memcpy(q.nonIntraReciprocal, g.quant.nonIntraReciprocal, sizeof q.nonIntraReciprocal);
  std::memcpy(q.intraMatrix, g.quant.intraScan, sizeof q.intraMatrix);
  std::memcpy(q.nonIntraMatrix, g.quant.nonIntraScan, sizeof q.nonIntraMatrix);
}

// The slice coder's view of the sequence, set at every segment start.
void PrepareSliceCoder() {
  SliceCoder& s = g_slice;
  s.mbColumns = static_cast<int32_t>(g.geometry.mbColumns);
  s.mbRows = static_cast<int32_t>(g.geometry.mbRows);
  s.macroblocks = static_cast<int32_t>(g.geometry.macroblocks);
  s.fieldDct = g.params.progressive == 0;
  // The slice coder borrows these buffers and does not own them, so the pointers are taken afresh
  // at each segment start.
  s.pictureBlocks = reinterpret_cast<MacroblockBlocks*>(g.pictureBlocks.start);
  s.sliceRecon = reinterpret_cast<MacroblockBlocks*>(g.sliceRecon);
  s.fieldRecords = reinterpret_cast<int32_t*>(g.fieldRecords.block);
  s.intraReference = reinterpret_cast<const int16_t*>(g.intraReference);
  s.settings = &g_coding.stream;
  // PlanPictureRate installs the stuffing for each picture before its slices are coded.
  s.stuffing = nullptr;
  s.ctx.writer = &g.writer;
  s.ctx.tables = &g_vlcTables;
  s.ctx.quant = &g_coding.quant;
  s.ctx.alternateScan = static_cast<int32_t>(g.params.alternateScan);
  s.mb.progressive = g.params.progressive != 0;
  s.rate.sliceQuantiser = ComputeSliceQuantiser;
  s.rate.macroblockQuantiser = ComputeMacroblockQuantiser;
  s.rate.macroblockBits = UpdateRunningFullness;
  s.rate.codedMacroblocks = TakeCodedMacroblocks;
  g_alternateScan = static_cast<int>(g.params.alternateScan);
  SelectTransformPair(static_cast<int>(g.params.integerTransform));
}

void SwapReferences() {
  std::swap(g.forward, g.backward);
  g.reconstruction = g.backward;
}

DWORD CodeEntry(DWORD entry, DWORD pictureCodingType) {
  g_coding.entry = entry;
  SetPlanePointers(g.current, g.frameStore[entry].y);
  g_slice.motion = g.motion[entry];
  g_coding.picture.pictureCodingType = pictureCodingType;
  // The stream field counts modulo 1024, so position 1025 is written as 1.
  g_coding.picture.temporalReference = g_coding.temporalReference % 1024;
  if (g.params.fieldPrediction != 0) return EncodePictureField();
  return EncodePictureFrame();
}

// Has to run before any sequence or GOP header of the picture, because UpdatePictureRateControl
// takes the picture's size as the bytes written since this mark, headers included.
void NotePictureStart() { g_coding.pictureStartBytes = g.writer.byteCount; }

void WriteGop(DWORD gopStart, int closed) {
  // The second pass fixes the GOP's rate and bits before its header.
  if (g.twoPassMode == kSecondPass) AllocateTwoPassRate();
  WriteGopHeader(g.writer, ComputeTimeCode(g_coding.stream, static_cast<int32_t>(gopStart)), closed, 0);
}

// The sequence header without user data before every GOP after the first.
void RepeatSequenceHeader() {
  // StartSequence raises the counter to at least 1, so the next GOP writes the header, resets the
  // counter to 0 and leaves it at 1 again, which makes the test hold for the GOP after it too.
  if (g.seq.gopHeaderCounter >= 1) {
    WriteSequenceHeader(g.writer, g.headers, g_coding.stream, 0);
    g.seq.gopHeaderCounter = 0;
  }
  g.seq.gopHeaderCounter += 1;
}

// The first picture of the sequence: the macroblock bit target, the
// sequence header with its user data and a closed GOP at the segment's
// first display position.
void StartSequence() {
  CodingState& c = g_coding;
  // Also completes the initialisation that InitRateControl only marks as pending, so it comes
  // before the rest of the sequence start.
  SetMacroblockBitTarget();
  WriteSequenceHeader(g.writer, g.headers, c.stream, 1);
  g.seq.gopHeaderCounter += 1;
  c.currentDisplay = g.seq.gopStartDisplay = g.seq.segmentBaseDisplay;
  c.temporalReference = 0;
  WriteGop(g.seq.gopStartDisplay, 1);
}

}  // namespace

void BeginCommandOutput(DWORD capacity) {
  // EncodeSegment passes this capacity to the bit writer, and EncodeSlices tests the bytes of the
  // command against it.
  g_coding.capacity = capacity;
  g_coding.bytesThisCommand = 0;
}

DWORD MotionFCode(DWORD v, DWORD searchRange) {
  // Finds the highest set bit of v; with v = 0 it stays -1, which gives the smallest f_code, 1.
  int i = -1;
  for (int bit = 6; bit >= 0; --bit)
    if (v & (1u << bit)) {
      i = bit;
      break;
    }
  // Example: pictures 3 apart give v = 2, highest bit 1, so f starts at 3. A search range of 16
  // passes one limit and gives 4, a range of 32 passes two and gives 5, and larger ranges stay at
  // the cap of 5.
  DWORD f = static_cast<DWORD>(i + 2);
  for (DWORD limit : {16u, 32u, 64u, 128u})
    if (searchRange >= limit) f += 1;
  return f > 5 ? 5 : f;
}

DWORD CheckSegmentRecord(const SegmentRecord* record) {
  if (CheckVideoFormats(record->format, record->outputFormat) != VENC_OK) return VENC_BAD_PARAM;
  // PlanSegmentPictures reads entry frames - 1, so a count of 0 must not get past this test.
  if (record->frames == 0 || !record->types || !record->pictureInfo || !record->output)
    return VENC_BAD_PARAM;
  return VENC_OK;
}

DWORD PlanSegmentPictures(HANDLE, SegmentRecord* record) {
  const DWORD c = record->frames;
  auto t = [record](DWORD i) { return record->types[i].type; };
  // The first and last entries serve as the references of the B pictures between them, so neither
  // may be a B picture itself.
  if (t(0) == kPictureB || t(c - 1) == kPictureB) return VENC_BAD_PARAM;
  DWORD bs = 0, anchors = 0, ps = 0;
  for (DWORD i = 1; i + 1 < c; ++i) {
    if (t(i) == kPictureB) ++bs;
    else ++anchors;
    if (t(i) == kPictureP) ++ps;
  }
  // The entries between the two ends must be all B pictures or contain none. I B B P passes and
  // gives afterFirst = 3, the index of the closing anchor; I B P P is refused.
  if (bs && anchors) return VENC_BAD_PARAM;
  g_coding.afterFirst = bs + 1;
  if (t(0) == kPictureP) ++ps;
  if (c > 1 && t(c - 1) == kPictureP) ++ps;

  const DWORD* id = g.seq.identity;
  DWORD* repeat = g_coding.repeat;
  // Covers B entries alone, so with none between the ends it stays true and the last P picture is
  // judged by its own identity.
  bool allSameAsFirst = true;
  for (DWORD k = 0; k < c; ++k) {
    repeat[k] = 0;
    if (k == 0 || k == c - 1 || t(k) != kPictureB) continue;
    // 1 marks a picture with the same identity as the first entry, 2 one with the same identity as
    // the last; the first entry wins when both match.
    if (id[k] == id[0]) repeat[k] = 1;
    else if (id[k] == id[c - 1]) repeat[k] = 2;
    if (id[k] != id[0]) allSameAsFirst = false;
  }
  if (c > 1 && t(c - 1) == kPictureP && allSameAsFirst && id[c - 1] == id[0]) repeat[c - 1] = 1;

  // Both families share their picture states; CodeEntry codes each picture
  // with the family's picture encoder.
  if (ps == 0 && bs == 0) {
    fnPictureStateFirst = StartIntraOnlyFrame;
    fnPictureStateNext = StartIntraOnlyFrame;
    g_coding.anchorChain = false;
  } else {
    fnPictureStateFirst = StartSegmentFrame;
    fnPictureStateNext = NextAnchorFrame;
    g_coding.anchorChain = true;
  }
  return VENC_OK;
}

void FinishSequence(HANDLE, SegmentRecord* record) {
  // EncodeSegment gets here before CheckSegmentRecord, so even a record with no frames must bring
  // its output, pictureInfo and outputFormat.
  SetBitWriterOutput(g.writer, record->output, g_coding.capacity);
  ResetBitWriter(g.writer);
  WriteSequenceEnd(g.writer, g.headers);
  InfoTable(record)[0].bytes = 4;
  record->outputFormat->biSizeImage = 4;
  record->pictures = 0;
  // The end code takes 4 bytes, and the stream base moves on by the same amount that was reported
  // to the caller.
  g.writer.streamBase += 4;
}

DWORD EncodeSegment(HANDLE handle, SegmentRecord* record, DWORD flags) {
  // Ownership outlasts a successful call, so another handle is refused until the owner is
  // released.
  if (g.owner && g.owner != handle) return VENC_OTHER_OWNER;
  if (record->frames == 0) {
    if (flags & kSegmentLast) {
      if (!GlobalLock(handle)) return VENC_NOT_OPEN;
      FinishSequence(handle, record);
      GlobalUnlock(handle);
    }
    return VENC_OK;
  }
  DWORD r = CheckSegmentRecord(record);
  if (r != VENC_OK) return r;
  // The owner keeps its one lock from segment to segment.
  if (g.owner != handle && !GlobalLock(handle)) return VENC_NOT_OPEN;
  SetWorkFramePointer();

  SetBitWriterOutput(g.writer, record->output, g_coding.capacity);
  // The writer's byte count starts at 0 for each segment; streamBase carries the bytes of earlier
  // ones.
  ResetBitWriter(g.writer);
  g.owner = handle;
  g_coding.handle = handle;
  g_coding.segment = record;
  g_coding.flags = flags;
  FillStreamSettings();
  FillQuantiserTables();
  PrepareSliceCoder();

  // Drops the lock and the ownership together. Clearing only one would make the next call either
  // skip a lock it needs or take a second one.
  auto release = [handle]() {
    GlobalUnlock(handle);
    g.owner = nullptr;
  };
  r = PlanSegmentPictures(handle, record);
  if (r != VENC_OK) {
    release();
    return r;
  }
  if (g.twoPassMode == kFirstPass) return AnalyseSegmentFirstPass();
  // A second pass that has the first pass's vectors reads them instead.
  // The frame family searches by rows with the pictures that read the
  // vectors; the field family searches the segment first.
  g_coding.motionRows = g_coding.backwardRowsDue = false;
  // Motion is searched only for segments with P or B pictures, and not when stored vectors replace
  // it. If PlanSegmentMotionRows declines, the forward search of the whole segment runs here and
  // the backward one is started, to be awaited before the first B picture.
  if (!(g.twoPassMode == kSecondPass && g.storedMotion) && g.params.motionEstimation && g_coding.anchorChain) {
    g_coding.motionRows = g_coding.backwardRowsDue = PlanSegmentMotionRows();
    if (!g_coding.motionRows) {
      EstimateSegmentMotionFwd();
      StartSegmentMotionBwd();
    }
  }
  // The backward pass is done whichever way the segment ends.
  struct BackwardPassDone {
    ~BackwardPassDone() { WaitSegmentMotionBwd(); }
  } backwardPassDone;

  r = fnPictureStateFirst();
  // These three results end the segment at once, VENC_OK included; any other value means go on
  // with the next picture. An early end leaves record->pictures and biSizeImage as they were.
  auto ends = [](DWORD v) { return v == VENC_OK || v == VENC_VBV_UNDERFLOW || v == VENC_OUTPUT_FULL; };
  if (ends(r)) {
    release();
    return r;
  }
  // For I B B P the first segment codes entry 0, then 3, 1 and 2 as pictureIndex runs from 0 to 3.
  // A later segment starts at index 1 and codes entries 3, 1 and 2.
  for (;;) {
    g_coding.pictureIndex += 1;
    if (g_coding.pictureIndex >= record->frames) break;
    r = fnPictureStateNext();
    if (ends(r)) {
      release();
      return r;
    }
  }
  // The closing anchor is also entry 0 of the next segment, so the base moves by afterFirst and
  // not by the frame count: 3 for I B B P.
  if (g_coding.anchorChain) g.seq.segmentBaseDisplay += g_coding.afterFirst;
  PictureInfo* info = InfoTable(record);
  if (flags & kSegmentLast) {
    WriteSequenceEnd(g.writer, g.headers);
    // The end code is charged to the last coded picture, so that the table still accounts for its
    // 4 bytes; the test guards the index when no picture was coded.
    if (g_coding.picturesInSegment) info[g_coding.picturesInSegment - 1].bytes += 4;
  }
  // Tested after the end code, so an overflow caused by that code is caught as well.
  if (g.writer.overflow) {
    release();
    return VENC_OUTPUT_FULL;
  }
  record->pictures = g_coding.picturesInSegment;
  record->outputFormat->biSizeImage = g.writer.byteCount;
  // Must precede RebaseBitCounters, which ignores its argument and reads the new streamBase.
  g.writer.streamBase += g.writer.byteCount;
  RebaseBitCounters(g.writer.byteCount);
  // The segment is complete and accounted for by now; an underflow noted in the table is only
  // reported, and the handle keeps its lock and ownership.
  if (g.twoPassMode != kFirstPass)
    for (DWORD i = 0; i < g_coding.picturesInSegment; ++i)
      if (info[i].underflow) return VENC_VBV_UNDERFLOW;
  return VENC_OK;
}

// ---------------------------------------------------------------------
// Picture states of the frame-prediction family.

DWORD StartSegmentFrame() {
  CodingState& c = g_coding;
  NotePictureStart();
  c.pictureIndex = 0;
  c.picturesInSegment = 0;
  fnPictureStateNext = NextAnchorFrame;
  if (!(c.flags & kSegmentFirst)) {
    c.pictureIndex = 1;
    return NextAnchorFrame();
  }
  StartSequence();
  SwapReferences();
  return CodeEntry(0, kPictureI);
}

DWORD NextAnchorFrame() {
  CodingState& c = g_coding;
  NotePictureStart();
  fnPictureStateNext = NextBPictureFrame;
  const DWORD d = c.afterFirst;
  c.currentDisplay = g.seq.segmentBaseDisplay + d;
  // Has to be set before CodeEntry, so that the forward search rows go with this anchor.
  if (c.motionRows) SetNextPicturePrelude(ForwardMotionRow);
  if (ListType(d) == kPictureP) {
    c.temporalReference = c.currentDisplay - g.seq.gopStartDisplay;
    // A P picture predicts from the anchor d pictures back, and its f_code is derived from this
    // distance.
    c.bDistance = d;
    SwapReferences();
    return CodeEntry(d, kPictureP);
  }
  RepeatSequenceHeader();
  g.seq.gopStartDisplay = g.seq.segmentBaseDisplay + 1;
  c.temporalReference = c.currentDisplay - g.seq.gopStartDisplay;
  WriteGop(g.seq.gopStartDisplay, 0);
  SwapReferences();
  return CodeEntry(d, kPictureI);
}

DWORD NextBPictureFrame() {
  CodingState& c = g_coding;
  // The backward vectors must be finished before a B picture uses them.
  WaitSegmentMotionBwd();
  NotePictureStart();
  const DWORD i = c.pictureIndex;
  // The anchor took index 1, so index 2 codes entry 1, one picture after the segment's base.
  c.currentDisplay = g.seq.segmentBaseDisplay + i - 1;
  c.bDistance = i - 1;
  c.temporalReference = c.currentDisplay - g.seq.gopStartDisplay;
  // A separate buffer keeps both anchors intact for the B pictures still to come.
  g.reconstruction = &g.bReconstruction;
  if (!c.backwardRowsDue) return CodeEntry(i - 1, kPictureB);
  // Cleared first, so that just one B picture of the segment carries the backward rows; the rest
  // take the plain path above.
  c.backwardRowsDue = false;
  InstallBackwardRowSearch();
  SetNextPicturePrelude(BackwardMotionRow);
  const DWORD r = CodeEntry(i - 1, kPictureB);
  // The result is held back so that the normal row search returns even when coding failed.
  RestoreRowSearch();
  return r;
}

DWORD StartIntraOnlyFrame() {
  g_coding.pictureIndex = 0;
  g_coding.picturesInSegment = 0;
  fnPictureStateNext = NextIntraOnlyFrame;
  return NextIntraOnlyFrame();
}

DWORD NextIntraOnlyFrame() {
  CodingState& c = g_coding;
  NotePictureStart();
  if (c.flags & kSegmentFirst) {
    // Only the copy in g_coding changes: the next picture of the segment then repeats headers
    // instead of starting the sequence again.
    c.flags &= ~DWORD{kSegmentFirst};
    StartSequence();
  } else {
    RepeatSequenceHeader();
    c.currentDisplay = g.seq.gopStartDisplay = g.seq.picturesCoded + c.pictureIndex;
    c.temporalReference = 0;
    WriteGop(g.seq.gopStartDisplay, 0);
  }
  SwapReferences();
  return CodeEntry(c.pictureIndex, kPictureI);
}

// ---------------------------------------------------------------------
// The picture encoder and its slice loop.

namespace {

// What sets the two families of picture encoder apart: their slice encoders
// for I, P and B pictures and the loader of the picture's samples into the
// PictureBlockBuffer (the field family walks it on its own index).
struct PictureFamily {
  // The two constants below fill these by position, and the three slice encoders share one
  // signature, so a swapped pair would still compile.
  void (*sliceI)(int32_t count);
  void (*sliceP)(int32_t count);
  void (*sliceB)(int32_t count);
  void (*loadBlocks)(int32_t mbColumns);
};

// The frame family's rows are decided ahead of the coding walk and
// reconstructed behind it on the encoder's threads.
constexpr PictureFamily kFrameFamily{EncodeSliceIRows, EncodeSlicePRows, EncodeSliceBRows, BeginFrameRows};
constexpr PictureFamily kFieldFamily{EncodeSliceIField, EncodeSlicePField, EncodeSliceBField,
                                     LoadPictureBlocksField};

DWORD EncodePicture(const PictureFamily& family) {
  CodingState& c = g_coding;
  const Geometry& geo = g.geometry;
  ResetSlicePosition(static_cast<int32_t>(geo.mbColumns));
  c.macroblocksLeft = geo.macroblocks;
  // A slice is one macroblock row.
  c.sliceLength = geo.mbColumns;
  g.params.macroblockColumnsCoded = geo.mbColumns;  // GetParam's word 6 from now on
  // Needs the coding type that CodeEntry has set, and runs before PictureVbvDelay and the slices,
  // which use the rate-control state.
  PlanPictureRate();

  PictureSettings& p = c.picture;
  const DWORD range = g.params.searchRange;
  switch (p.pictureCodingType) {
    case kPictureP:
      fnEncodeSlice = family.sliceP;
      p.forwardFCode = MotionFCode(c.bDistance - 1, range);
      p.backwardFCode = kUnusedFCode;
      break;
    case kPictureB:
      fnEncodeSlice = family.sliceB;
      p.forwardFCode = MotionFCode(c.bDistance - 1, range);
      // With d = 3 the first B picture is 1 from the forward anchor and 2 from the backward one,
      // so the two calls get 0 and 1; for the second B picture the values change places.
      p.backwardFCode = MotionFCode(c.afterFirst - c.bDistance - 1, range);
      break;
    default:
      fnEncodeSlice = family.sliceI;
      p.forwardFCode = kUnusedFCode;
      p.backwardFCode = kUnusedFCode;
      break;
  }
  // A second pass with the first pass's vectors: the picture's record into
  // its motion arrays (the words of its family and type).
  if (g.twoPassMode == kSecondPass && g.storedMotion && p.pictureCodingType != kPictureI)
    LoadStoredVectors(c.entry, p.pictureCodingType, p.forwardFCode, p.backwardFCode);
  // Taken anew for each picture, since the states swap the anchors and send B pictures to their
  // own buffer. All of it must be in place before loadBlocks, as the frame family's rows are
  // decided ahead of the coding walk.
  g_slice.current = g.current;
  g_slice.reconstruction = g.reconstruction;
  g_slice.forwardReference = g.forward;
  g_slice.backwardReference = g.backward;
  g_slice.mb.pictureCodingType = static_cast<int32_t>(p.pictureCodingType);
  g_slice.mb.forwardFCode = static_cast<int32_t>(p.forwardFCode);
  g_slice.mb.backwardFCode = static_cast<int32_t>(p.backwardFCode);
  family.loadBlocks(static_cast<int32_t>(geo.mbColumns));

  p.vbvDelay = PictureVbvDelay();
  WritePictureHeader(g.writer, g.headers, c.stream, p);
  g_slice.ctx.intraVlcFormat = g.headers.intraVlcFormat;
  return EncodeSlices();
}

}  // namespace

DWORD EncodePictureFrame() { return EncodePicture(kFrameFamily); }

// The field-prediction family: its own slice encoders and macroblock index.
DWORD EncodePictureField() { return EncodePicture(kFieldFamily); }

DWORD EncodeSlices() {
  CodingState& c = g_coding;
  // Adjusted once, before the loop, so the count must be a whole number of slices: 1620
  // macroblocks in rows of 45 reach 0 after 36 slices, while a remainder would wrap the unsigned
  // count.
  if (c.macroblocksLeft < c.sliceLength) c.sliceLength = c.macroblocksLeft;
  while (c.macroblocksLeft > 0) {
    const DWORD before = g.writer.byteCount;
    g_slice.mb.keepCount = CurrentKeepCount();
    fnEncodeSlice(static_cast<int32_t>(c.sliceLength));
    const DWORD s = g.writer.byteCount - before;
    c.bytesThisCommand += s;
    // The total already includes this slice, and adding s again keeps room for another of the same
    // size. With a capacity of 10000, a total of 9600 and a last slice of 500, 10100 exceeds the
    // capacity and coding stops early.
    if (g.twoPassMode != kFirstPass && (c.capacity < c.bytesThisCommand + s || g.writer.overflow)) {
      FinishPictureRows();
      return VENC_OUTPUT_FULL;
    }
    UpdateKeepCount();
    c.macroblocksLeft -= c.sliceLength;
  }
  // Reconstruction runs behind the coding walk on other threads, so it has to finish before the
  // callback reads the picture or a later one predicts from it.
  FinishPictureRows();
  // B pictures are not shown to the callback, and its failure is logged without stopping the
  // encoding.
  if (c.picture.pictureCodingType != kPictureB && g.callBack) {
    if (g.callBack(c.handle, g.seq.picturesCoded, g.reconstruction->plane[0].data) != 0)
      OutputDebugStringA("VideoCallBack Error\n");
  }
  // The flush comes before the rate-control step, which reads the writer's byte count as the end
  // of this picture.
  FlushBitWriter(g.writer);
  // Also fills the picture's table record and advances the picture counters, so it runs once per
  // completed picture; a picture cut off by full output never gets here.
  return UpdatePictureRateControl();
}

}  // namespace venc
