// The library's entry points: each arms the error frame (a try block),
// runs the work and maps a DecodeError to its result code. No exception
// leaves an entry point.
#include <algorithm>
#include <cstring>

#include "state.h"
#include "win32/system.h"

namespace vdec {

Decoder g;

namespace {

int32_t ResultOf(int32_t code) {
  switch (code) {
    case NeedMoreData: return VIDEO_NEED_MORE_DATA;
    case Unsupported: return VIDEO_UNSUPPORTED;
    case PictureFault: return VIDEO_PICTURE_FAULT;
    case ReferenceSyntaxFault: return VIDEO_REFERENCE_SYNTAX;
    case BSyntaxFault: return VIDEO_B_SYNTAX;
    default: return VIDEO_FAILED;
  }
}

void ClearCounters(VideoStreamContext* ctx) {
  ctx->parsedTotal = 0;
  ctx->decodedTotal = 0;
  for (int i = 0; i < 3; ++i) ctx->parsedByType[i] = ctx->decodedByType[i] = 0;
}

void CountParsed(VideoStreamContext* ctx) {
  ctx->parsedTotal++;
  if (g.pic.codingType >= 1 && g.pic.codingType <= 3) ctx->parsedByType[g.pic.codingType - 1]++;
}

void CountDecoded(VideoStreamContext* ctx) {
  CountParsed(ctx);
  ctx->decodedTotal++;
  if (g.pic.codingType >= 1 && g.pic.codingType <= 3) ctx->decodedByType[g.pic.codingType - 1]++;
}

void ProcessorTest() {
  g.features = OrvCpuFeatures();
  // The SSE integer instructions, or the extended 3DNow! set.
  g.sseFlag = (g.features & (ORV_CPU_SSE | ORV_CPU_3DNOW)) != 0;
  InitIdctKernels(&g.idct, g.features);
  InitReconKernels(&g.recon, g.features);
  InitMcKernels(&g.mc, g.features);
  InitAddKernels(&g.add, g.features);
  InitReducedReconKernels(&g.reduced, g.features);
  g.idctFull = g.idctSparse = g.idctDc = nullptr;
}

void Commit(VideoStreamContext* ctx) { g.reader.Commit(ctx); }

// The parse memory taken with g.saveA and with g.saveB.
ParseMemory gMemoryA, gMemoryB;

void SaveA() {
  g.saveA = g.reader.Save();
  gMemoryA = Remember();
}

void RestoreA() {
  g.reader.Restore(g.saveA);
  PutBack(gMemoryA);
}

// A call that stops at the header it has just read leaves it for the next
// call: the reader goes back to where that header began.
int32_t StopAtSavedHeader(VideoStreamContext* ctx) {
  RestoreA();
  Commit(ctx);
  return VIDEO_OK;
}

// Out of data inside a picture: the next call starts again at its header.
int32_t InterruptAtSavedHeader(VideoStreamContext* ctx) {
  RestoreA();
  Commit(ctx);
  g.interrupted = true;
  return VIDEO_NEED_MORE_DATA;
}

// Restarting calls lose the bytes their reader held before readOffset, so
// after "more data" they resume at the first byte not yet consumed.
void CommitForRestart(VideoStreamContext* ctx, const ReaderState& s) {
  ctx->readOffset = g.reader.UnreadOffset(s);
}

void ReportError(int32_t code) {
  if (g.callbackOn && g.mcasInstalled) g.mcas.error(code);
}

int32_t PanValue(int32_t offset) { return offset / 16; }

// ---- Both paths -----------------------------------------------------------

// The stream ends where a picture header was looked for.
int32_t EndOfSequence(VideoStreamContext* ctx) {
  Commit(ctx);
  ShowNewestReference(ctx);
  return VIDEO_SEQUENCE_END;
}

// A fault in a picture of the frame path: the newest reference is shown
// when the picture is abandoned.
int32_t FrameFault(VideoStreamContext* ctx, int32_t code) {
  Commit(ctx);
  const int32_t rc = ResultOf(code);
  if (rc == VIDEO_PICTURE_FAULT || rc == VIDEO_REFERENCE_SYNTAX || rc == VIDEO_B_SYNTAX) ShowNewestReference(ctx);
  return rc;
}

void HoldPanScan() {
  g.heldPanX = PanValue(g.pic.centreX[0]);
  g.heldPanY = PanValue(g.pic.centreY[0]);
}

void OutputHeldPanScan(VideoFieldRequest* request) {
  request->panScanX = g.heldPanX;
  request->panScanY = g.heldPanY;
}

// Passes over the second field of the field pair whose first field has just
// been passed over (nothing after a frame picture). The request, where there
// is one, takes the field's repeat_first_field and, with `heldPan`, the held
// pan-scan offsets when the stream ends before the field. VIDEO_OK, or the
// result the call returns.
int32_t SkipSecondField(VideoStreamContext* ctx, VideoFieldRequest* request, bool heldPan) {
  if (g.pic.structure == 3) return VIDEO_OK;
  if (!NextPicture()) {
    if (heldPan) OutputHeldPanScan(request);
    return EndOfSequence(ctx);
  }
  if (request) request->repeatFirstField = g.pic.repeatFirstField;
  return SkipPicture(ctx) == VIDEO_SEQUENCE_END ? VIDEO_SEQUENCE_END : VIDEO_OK;
}

// Passes over the picture whose header has just been read, with the second
// field of its pair when `pair` holds, and counts it as parsed. VIDEO_OK, or
// the result the call returns.
int32_t SkipFrame(VideoStreamContext* ctx, bool pair, VideoFieldRequest* request, bool heldPan) {
  if (SkipPicture(ctx) == VIDEO_SEQUENCE_END) return VIDEO_SEQUENCE_END;
  if (pair) {
    const int32_t rc = SkipSecondField(ctx, request, heldPan);
    if (rc != VIDEO_OK) return rc;
  }
  CountParsed(ctx);
  return VIDEO_OK;
}

// The B-pictures after an I frame are dropped up to the next reference
// picture, where the reader is left. The field path (given a request) passes
// over a field pair per step, the frame path over one picture.
int32_t SkipBAfterI(VideoStreamContext* ctx, VideoFieldRequest* request) {
  const bool fields = request != nullptr;
  bool first = true;
  try {
    for (;; first = false) {
      SaveA();
      if (!NextPicture()) {
        if (fields) OutputHeldPanScan(request);
        if (first) return EndOfSequence(ctx);
        return StopAtSavedHeader(ctx);
      }
      if (fields) request->repeatFirstField = g.pic.repeatFirstField;
      if (g.pic.codingType != 3) {
        RestoreA();
        Commit(ctx);
        g.skipBAfterI = false;
        return VIDEO_OK;
      }
      const int32_t rc = SkipFrame(ctx, fields, request, fields);
      if (rc != VIDEO_OK) return rc;
    }
  } catch (const DecodeError& e) {
    if (e.code == NeedMoreData) {
      return InterruptAtSavedHeader(ctx);
    }
    if (e.code == Unsupported) {
      if (fields) Commit(ctx);
      return VIDEO_UNSUPPORTED;
    }
    if (e.code == PictureFault) {
      Commit(ctx);
      ShowNewestReference(ctx);
      return VIDEO_PICTURE_FAULT;
    }
    return VIDEO_FAILED;
  }
}

// The start calls: the state each begins with.
void BeginStart(VideoStreamContext* ctx, bool fieldPath) {
  g.started = false;
  g.fieldCount = 0;  // a frame begun before is abandoned
  ClearCounters(ctx);
  g.fieldPath = fieldPath;
  g.callbackOn = false;
}

// One step of a start call's search: the header about to be read becomes the
// saved one, and the one before it the point "more data" resumes at.
bool NextStartPicture() {
  g.saveB = g.saveA;
  gMemoryB = gMemoryA;
  SaveA();
  return NextPicture();
}

// No picture header before the sequence end: a start call that has found its
// I-picture leaves the sequence end for the next call.
int32_t StartReachedEnd(VideoStreamContext* ctx) {
  if (g.started) return StopAtSavedHeader(ctx);
  return EndOfSequence(ctx);
}

// "More data" in a start call: it resumes at the header before the one it was
// reading.
void ResumeBeforeSavedHeader(VideoStreamContext* ctx) {
  CommitForRestart(ctx, g.saveB);
  PutBack(gMemoryB);
}

// Seek for both paths: `fields` takes both fields of a field pair per step.
int32_t SeekToNextI(VideoStreamContext* ctx, VideoFieldRequest* request, bool fields) {
  bool firstMet = true;
  g.started = true;
  try {
    for (;; firstMet = false) {
      SaveA();
      if (!NextPicture()) return EndOfSequence(ctx);
      if (request) request->repeatFirstField = g.pic.repeatFirstField;
      // One field per step (the frame path): the second field of an I frame
      // is passed over with its first, not taken for the next I-picture.
      if (g.pic.codingType == 1 && (fields || !g.secondField) && (!firstMet || g.interrupted)) {
        g.interrupted = false;
        RestoreA();
        g.fieldCount = 0;  // the reader stands at the start of a frame: a frame begun before is abandoned
        g.skipBAfterI = true;
        Commit(ctx);
        return VIDEO_OK;
      }
      if (g.pic.codingType != 1) g.interrupted = false;
      const int32_t rc = SkipFrame(ctx, fields, request, false);
      if (rc != VIDEO_OK) return rc;
      g.started = false;
    }
  } catch (const DecodeError& e) {
    if (e.code == NeedMoreData) {
      return InterruptAtSavedHeader(ctx);
    }
    Commit(ctx);
    if (e.code == Unsupported) return VIDEO_UNSUPPORTED;
    if (e.code == PictureFault || e.code == ReferenceSyntaxFault || e.code == BSyntaxFault) {
      if (!fields && e.code != PictureFault) return VIDEO_FAILED;
      ShowNewestReference(ctx);
      return ResultOf(e.code);
    }
    return VIDEO_FAILED;
  }
}

// ---- Frame path -----------------------------------------------------------

// Type of the first field (or the frame picture) of the frame the frame
// path is decoding: an I frame may end with a P field.
int32_t gFrameType = 0;

int32_t FrameDecode(VideoStreamContext* ctx, VideoPanScanOffsets* pan) {
  if (!g.open) return VIDEO_FAILED;
  BitReader& r = g.reader;
  ClearCounters(ctx);
  g.fieldPath = false;
  g.callbackOn = false;
  try {
    r.SetupWindow(ctx);
    SaveA();
    if (ctx->seekToI == 1) return SeekToNextI(ctx, nullptr, false);
    if (!NextPicture()) return EndOfSequence(ctx);
    if (g.pic.codingType == 3 && ctx->skipB) {
      const int32_t rc = SkipFrame(ctx, pan != nullptr, nullptr, false);
      if (rc != VIDEO_OK) return rc;
      Commit(ctx);
      return VIDEO_OK;
    }
    if (pan) {
      if (g.pic.codingType == 3) {
        pan->panScanX = PanValue(g.pic.centreX[0]);
        pan->panScanY = PanValue(g.pic.centreY[0]);
      } else {
        pan->panScanX = g.framePanX;
        pan->panScanY = g.framePanY;
        g.framePanX = PanValue(g.pic.centreX[0]);
        g.framePanY = PanValue(g.pic.centreY[0]);
      }
    }
    if (g.fieldCount == 0) gFrameType = g.pic.codingType;
    SelectRoutines(g.sseFlag ? 100 : 0);
    DecodePicture(ctx);
    CountDecoded(ctx);
    // The B-pictures after an I frame (I/I or I/P) are dropped once it is
    // complete, after its second field when it is a field pair.
    if (gFrameType == 1 && g.skipBAfterI && g.fieldCount == 0) return SkipBAfterI(ctx, nullptr);
    Commit(ctx);
    return VIDEO_OK;
  } catch (const DecodeError& e) {
    if (e.code == NeedMoreData) {
      return InterruptAtSavedHeader(ctx);
    }
    return FrameFault(ctx, e.code);
  }
}

// ---- Field path -----------------------------------------------------------

void ReadColourOffsets() {
  static const char* const kNames[3] = {"YOffset", "UOffset", "VOffset"};
  for (int i = 0; i < 3; ++i) {
    uint32_t v;
    if (ReadDecoderSetting(kNames[i], &v)) g.colourOffset[i] = std::clamp(int32_t(v), -400, 400);
  }
}

void BuildPictureInfo() {
  McasPictureInfo& i = g.pictureInfo;
  i.horizontalSize = g.seq.horizontalSize;
  i.verticalSize = g.seq.verticalSize;
  i.temporalReference = g.pic.temporalReference;
  i.structureAndTopFirst = (g.pic.structure & 0xFF) | ((g.pic.topFieldFirst & 0xFF) << 8);
  i.pictureCodingType = g.pic.codingType;
  i.progressive = g.seq.progressiveSequence | g.pic.progressiveFrame;
  i.frameRateCode = g.seq.frameRateCode;
  i.closedGop = g.gop.closedGop;
}

void FieldPathPicture(VideoStreamContext* ctx, int32_t outputMode) {
  BuildPictureInfo();
  g.lastTopFieldFirst = g.pic.structure == 3 ? g.pic.topFieldFirst : 1;
  g.lastProgressive = g.seq.progressiveSequence | g.pic.progressiveFrame;
  g.callbackOn = false;
  if (g.mcasInstalled) {
    if (g.discontinuity) {
      g.mcas.sequenceStart(&g.pictureInfo);
      g.discontinuity = false;
    }
    uint32_t state = uint32_t(g.mcas.pictureStart(&g.pictureInfo));
    if (state <= 3) {
      g.callbackOn = true;
      g.callbackState = int32_t(state);
    }
  }
  SelectRoutines(outputMode + (g.sseFlag ? 100 : 0));
  DecodePicture(ctx);
  if (g.callbackOn) g.mcas.pictureEnd();
}

// Passes over the slices of a picture whose header has been read, up to the
// next start code of another kind, which stays unread.
void SkipSlices() {
  BitReader& r = g.reader;
  for (;;) {
    r.FindStartCode();
    const uint32_t code = r.Peek(32);
    if (code < kSliceFirst || code > kSliceLast) return;
    r.Skip(32);
  }
}

}  // namespace
}  // namespace vdec

using namespace vdec;

ORV_API int32_t WINAPI VideoOpen(VideoStreamContext* ctx, VideoSequenceInfo* info) {
  if (!ctx || !info) return VIDEO_FAILED;
  if (ctx->readOffset == ctx->writeOffset) return VIDEO_NEED_MORE_DATA;
  uint32_t downScale = 0;
  ReadDecoderSetting("DownScale", &downScale);
  g.downScale = int32_t(downScale);
  ProcessorTest();
  g.interrupted = false;
  g.skipBAfterI = false;
  g.firstFieldPending = g.secondField = false;
  ctx->parsedTotal = 0;
  if (g.open) {
    FreeFrameStores();
    g.open = false;
  }
  BitReader& r = g.reader;
  bool inHeader = false;
  ReaderState headerStart{};
  try {
    r.Restart(ctx);
    for (;;) {
      inHeader = false;
      r.FindStartCode();
      headerStart = r.Save();
      inHeader = true;
      uint32_t code = r.Get(32);
      if (code == kPictureStart) {
        ctx->parsedTotal++;
      } else if (code == kSequenceHeader) {
        ReadSequenceHeader();
        if (!PrepareDecoding()) return VIDEO_NO_MEMORY;
        info->kind = 1;
        info->horizontalSize = g.seq.horizontalSize;
        info->verticalSize = g.seq.verticalSize;
        info->aspectRatio = g.seq.aspectRatio;
        info->frameRateCode = g.seq.frameRateCode;
        info->bitRateValue = g.seq.bitRateValue;
        info->vbvBufferSizeValue = g.seq.vbvBufferSizeValue;
        info->constrainedParameters = g.seq.constrainedParameters;
        r.LeaveBehind(ctx);
        g.open = true;
        return VIDEO_OK;
      } else if (code == kSequenceEnd) {
        Commit(ctx);
        return VIDEO_END_BEFORE_SEQUENCE;
      }
    }
  } catch (const DecodeError& e) {
    if (e.code == NeedMoreData) {
      // Stay closed; resume the search at the first byte not consumed (the
      // start of a header that was cut short).
      ctx->readOffset = r.UnreadOffset(inHeader ? headerStart : r.Save());
      return VIDEO_NEED_MORE_DATA;
    }
    return e.code == Unsupported ? VIDEO_UNSUPPORTED : VIDEO_FAILED;
  } catch (...) {
    return VIDEO_FAILED;
  }
}

ORV_API int32_t WINAPI VideoClose() {
  if (!g.open) return VIDEO_NOT_OPEN;
  FreeFrameStores();
  g.open = false;
  return VIDEO_OK;
}

ORV_API int32_t WINAPI VideoGetFormat(VideoStreamContext* ctx, VideoFormatInfo* info) {
  if (!ctx || !info || !g.open) return VIDEO_FAILED;
  BitReader& r = g.reader;
  const ReaderState saved = r.Save();
  const int32_t savedOffset = ctx->readOffset;
  int32_t rc = VIDEO_OK;
  try {
    r.SetupWindow(ctx);
    uint32_t code = r.Get(32);
    if (code == kSequenceHeader) {
      info->formatKind = 1;
      info->word[0] = int32_t(r.Get(12));
      info->word[1] = int32_t(r.Get(12));
      info->word[2] = int32_t(r.Get(4));
      info->word[3] = int32_t(r.Get(4));
      info->word[4] = int32_t(r.Get(18));
      r.Skip(1);
      info->word[5] = int32_t(r.Get(10));
      info->word[6] = int32_t(r.Get(1));
    } else if (code == kGroupStart) {
      uint32_t drop = r.Get(1);
      uint8_t bytes[4];
      bytes[0] = uint8_t(r.Get(5));
      bytes[1] = uint8_t(r.Get(6));
      r.Skip(1);
      bytes[2] = uint8_t(r.Get(6));
      bytes[3] = uint8_t(r.Get(6));
      uint32_t closed = r.Get(1), broken = r.Get(1);
      info->formatKind = 2;
      std::memcpy(&info->word[0], bytes, 4);
      info->word[1] = int32_t(drop | (closed << 1) | (broken << 2));
    } else if (code == kPictureStart) {
      info->formatKind = 3;
      info->word[0] = int32_t(r.Get(10));
      info->word[1] = int32_t(r.Get(3));
      info->word[2] = int32_t(r.Get(16));
    } else {
      rc = VIDEO_NOT_A_HEADER;
    }
  } catch (const DecodeError& e) {
    rc = e.code == NeedMoreData ? VIDEO_NEED_MORE_DATA : VIDEO_FAILED;
  }
  r.Restore(saved);
  ctx->readOffset = savedOffset;
  return rc;
}

ORV_API int32_t WINAPI VideoSearchStartCode(VideoStreamContext* ctx) {
  if (!ctx || !g.open) return VIDEO_FAILED;
  BitReader& r = g.reader;
  try {
    r.SetupWindow(ctx);
    for (;;) {
      r.FindStartCode();
      uint32_t code = r.Peek(32);
      if (code == kPictureStart || code == kGroupStart || code == kSequenceHeader) {
        Commit(ctx);
        return VIDEO_OK;
      }
      if (code == kSequenceEnd) {
        Commit(ctx);
        return VIDEO_SEQUENCE_END_NEXT;
      }
      r.Skip(32);
    }
  } catch (const DecodeError& e) {
    if (e.code == NeedMoreData) {
      Commit(ctx);
      return VIDEO_NEED_MORE_DATA;
    }
    return VIDEO_FAILED;
  }
}

ORV_API int32_t WINAPI VideoDecode(VideoStreamContext* ctx) {
  if (!ctx) return VIDEO_FAILED;
  return FrameDecode(ctx, nullptr);
}

ORV_API int32_t WINAPI VideoDecodePanScan(VideoStreamContext* ctx, VideoPanScanOffsets* offsets) {
  if (!ctx || !offsets) return VIDEO_FAILED;
  return FrameDecode(ctx, offsets);
}

ORV_API int32_t WINAPI VideoDecodeStart(VideoStreamContext* ctx) {
  if (!ctx || !g.open) return VIDEO_FAILED;
  BitReader& r = g.reader;
  BeginStart(ctx, false);
  bool restarted = false;
  try {
    r.Restart(ctx);
    restarted = true;
    SaveA();
    for (;;) {
      if (!NextStartPicture()) return StartReachedEnd(ctx);
      if (g.pic.codingType == 1) {
        if (g.started) {
          return StopAtSavedHeader(ctx);
        }
        g.started = true;
        gFrameType = 1;
        // VideoDecodePanScan gives this picture's offsets when it shows it.
        g.framePanX = PanValue(g.pic.centreX[0]);
        g.framePanY = PanValue(g.pic.centreY[0]);
        SelectRoutines(g.sseFlag ? 100 : 0);
        DecodePicture(ctx);
        CountDecoded(ctx);
      } else if (g.started && g.pic.codingType == 2) {
        return StopAtSavedHeader(ctx);
      } else {
        const int32_t rc = SkipFrame(ctx, false, nullptr, false);
        if (rc != VIDEO_OK) return rc;
      }
    }
  } catch (const DecodeError& e) {
    if (e.code == NeedMoreData) {
      if (restarted) ResumeBeforeSavedHeader(ctx);
      return VIDEO_NEED_MORE_DATA;
    }
    return FrameFault(ctx, e.code);
  }
}

ORV_API int32_t WINAPI VideoDecodeStartField(VideoStreamContext* ctx, VideoFieldRequest* request) {
  if (!ctx || !request || !g.open) return VIDEO_FAILED;
  if (!OutputModeAccepted(request->outputMode)) return VIDEO_FAILED;
  if (ctx->readOffset == ctx->writeOffset) return VIDEO_NEED_MORE_DATA;
  BitReader& r = g.reader;
  BeginStart(ctx, true);
  const ParseMemory start = Remember();
  g.heldPanX = g.heldPanY = 0;
  g.zeroWord = 0;
  request->zeroWord = &g.zeroWord;
  g.colourOffset[0] = g.colourOffset[1] = g.colourOffset[2] = 0;
  bool restarted = false;
  try {
    r.Restart(ctx);
    restarted = true;
    SaveA();
    for (;;) {
      if (!NextStartPicture()) return StartReachedEnd(ctx);
      const int type = g.pic.codingType;
      if (type == 1) ReadColourOffsets();
      request->repeatFirstField = g.pic.repeatFirstField;
      if (g.secondField) {
        if (SkipPicture(ctx) == VIDEO_SEQUENCE_END) return VIDEO_SEQUENCE_END;
        continue;
      }
      if (type == 1 && g.started) {
        return StopAtSavedHeader(ctx);
      }
      if (type == 1) {
        g.started = true;
        HoldPanScan();
        if (g.mcasInstalled) {
          BuildPictureInfo();
          g.mcas.sequenceStart(&g.pictureInfo);
        }
        FieldPathPicture(ctx, request->outputMode);
        if (g.pic.structure != 3) {
          if (!NextPicture()) return EndOfSequence(ctx);
          request->repeatFirstField = g.pic.repeatFirstField;
          HoldPanScan();
          FieldPathPicture(ctx, request->outputMode);
        }
        CountDecoded(ctx);
        if (g.gop.closedGop) {
          Commit(ctx);
          ShowNewestReference(ctx);
          return VIDEO_OK;
        }
      } else if (type == 2 && g.started) {
        return StopAtSavedHeader(ctx);
      } else {
        const int32_t rc = SkipFrame(ctx, false, nullptr, false);
        if (rc != VIDEO_OK) return rc;
      }
    }
  } catch (const DecodeError& e) {
    ReportError(e.code);
    if (e.code == NeedMoreData) {
      if (restarted && ctx->parsedTotal != 0) {
        ResumeBeforeSavedHeader(ctx);
      } else {
        PutBack(start);
      }
      return VIDEO_NEED_MORE_DATA;
    }
    Commit(ctx);
    return ResultOf(e.code);
  }
}

ORV_API int32_t WINAPI VideoDecodeField(VideoStreamContext* ctx, VideoFieldRequest* request) {
  if (!ctx || !request || !g.open) return VIDEO_FAILED;
  if (!OutputModeAccepted(request->outputMode)) return VIDEO_FAILED;
  BitReader& r = g.reader;
  g.zeroWord = 0;
  request->zeroWord = &g.zeroWord;
  ClearCounters(ctx);
  g.callbackOn = false;
  g.fieldPath = true;
  bool headerReached = false;
  try {
    r.SetupWindow(ctx);
    SaveA();
    if (ctx->seekToI == 1) return SeekToNextI(ctx, request, true);
    if (!NextPicture()) {
      OutputHeldPanScan(request);
      return EndOfSequence(ctx);
    }
    headerReached = true;
    bool offsetChanged = false;
    if (g.pic.codingType == 1) {
      int32_t before[3] = {g.colourOffset[0], g.colourOffset[1], g.colourOffset[2]};
      ReadColourOffsets();
      for (int i = 0; i < 3; ++i) offsetChanged |= before[i] != g.colourOffset[i];
    }
    request->repeatFirstField = g.pic.repeatFirstField;
    if (g.secondField) {
      if (SkipPicture(ctx) == VIDEO_SEQUENCE_END) return VIDEO_SEQUENCE_END;
      Commit(ctx);
      return VIDEO_OK;
    }
    if (g.pic.codingType == 3 && ctx->skipB) {
      const int32_t rc = SkipFrame(ctx, true, request, true);
      if (rc != VIDEO_OK) return rc;
      Commit(ctx);
      return VIDEO_OK;
    }
    if (g.pic.codingType == 3) {
      request->panScanX = PanValue(g.pic.centreX[0]);
      request->panScanY = PanValue(g.pic.centreY[0]);
    } else {
      OutputHeldPanScan(request);
      HoldPanScan();
    }
    const int32_t frameType = g.pic.codingType;  // an I frame may end with a P field
    FieldPathPicture(ctx, request->outputMode);
    if (g.pic.structure != 3) {
      if (!NextPicture()) {
        if (g.callbackOn) g.mcas.error(0);
        OutputHeldPanScan(request);
        return EndOfSequence(ctx);
      }
      request->repeatFirstField = g.pic.repeatFirstField;
      const bool oneField = request->oneField == 1 || g.downScale == 3 || g.downScale == 5;
      if (oneField && g.pic.codingType == 3) {
        if (g.callbackOn) g.mcas.error(0);
        // The first field, of either parity, has been decoded.
        ShowFrame(g.current, ctx);
        g.fieldCount = 0;
        // Only the field's slices: a sequence end after them is left for
        // the next call, which shows the last reference; this call shows
        // the B frame.
        SkipSlices();
      } else {
        FieldPathPicture(ctx, request->outputMode);
      }
    }
    CountDecoded(ctx);
    if (frameType == 1 && (g.skipBAfterI || g.gop.brokenLink || offsetChanged)) return SkipBAfterI(ctx, request);
    Commit(ctx);
    return VIDEO_OK;
  } catch (const DecodeError& e) {
    ReportError(e.code);
    if (e.code == NeedMoreData) {
      RestoreA();
      Commit(ctx);
      if (!headerReached || g.pic.codingType == 3) ShowNewestReference(ctx);
      else if (g.pic.codingType == 2) ShowFrame(g.forward, ctx);
      g.interrupted = true;
      return VIDEO_NEED_MORE_DATA;
    }
    Commit(ctx);
    return ResultOf(e.code);
  }
}

ORV_API int32_t WINAPI VideoGetSequenceHeaderInfo(int* progressive) {
  if (!progressive) return VIDEO_FAILED;
  *progressive = (!g.seq.mpeg2 || g.seq.progressiveSequence) ? 1 : 0;
  return VIDEO_OK;
}

ORV_API int32_t WINAPI VideoSetMCASFunc(McasFuncTable* table) {
  if (!table || !table->sequenceStart || !table->pictureStart || !table->pictureEnd || !table->macroblock ||
      !table->error || !table->spare)
    return VIDEO_FAILED;
  g.mcas = *table;
  g.mcasInstalled = true;
  return VIDEO_OK;
}

ORV_API int32_t WINAPI VideoSetDiscontinuty() {
  g.discontinuity = true;
  return VIDEO_OK;
}

ORV_API int32_t WINAPI VideoGetPictureInfo(int* pictureCodingType, int* progressive, int* topFieldFirst,
                                           int* callbackState) {
  if (pictureCodingType) *pictureCodingType = g.pic.codingType;
  if (progressive) *progressive = g.lastProgressive;
  if (topFieldFirst) *topFieldFirst = g.lastTopFieldFirst;
  if (callbackState) *callbackState = g.callbackState;
  return VIDEO_OK;
}
