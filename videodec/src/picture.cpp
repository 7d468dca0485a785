// Picture decoding: frame stores and their roles, the routine choice per
// picture, the slice loop and the macroblock destinations (full size).
#include <cstdlib>
#include <cstring>
#include <utility>

#include "state.h"
#include "vlc.h"

namespace vdec {

namespace {

uint8_t* Aligned32(void* p) { return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31)); }

void ResetReferences() {
  g.forward = &g.stores[0];
  g.backward = &g.stores[1];
  g.current = &g.stores[2];
  g.trForward = g.trBackward = -1;
}

bool AllocateFrameStores() {
  const Geometry& q = g.geo;
  g.sx = DownScaleShiftX(g.downScale);
  g.sy = DownScaleShiftY(g.downScale);
  const size_t lumaBytes = ((size_t(q.height + 20) * size_t(q.width)) >> g.sx) >> g.sy;
  const size_t chromaBytes = ((size_t(q.chromaHeight + 12) * size_t(q.chromaWidth) * 2) >> g.sx) >> g.sy;
  for (FrameStore& s : g.stores) {
    s.lumaAlloc = std::calloc(1, lumaBytes + 32);
    s.chromaAlloc = std::calloc(1, chromaBytes + 32);
    if (!s.lumaAlloc || !s.chromaAlloc) return false;
    s.luma = Aligned32(s.lumaAlloc);
    s.chroma = Aligned32(s.chromaAlloc);
  }
  g.predictionAlloc = std::calloc(1, 416 + 32);
  if (!g.predictionAlloc) return false;
  g.predictionArea = Aligned32(g.predictionAlloc);
  g.cbToCr = q.chromaWidth * q.chromaHeight;
  g.lumaStoreStride = q.width >> g.sx;
  g.lumaStoreBytes = lumaBytes;
  g.chromaStoreBytes = chromaBytes;
  g.storeGeo = q;
  return true;
}

// Moves the destination set to the next macroblock of the picture: the
// full-size rule with horizontal steps shifted right by sx and vertical ones
// by sy.
void AdvanceMacroblock(int dctType) {
  Destination& d = g.dest;
  const int32_t W = g.geo.width, sx = g.sx, sy = g.sy;
  const int32_t Ws = g.lumaStoreStride, Ks = g.chromaStoreStride;
  const int32_t cw = g.chromaMbWidth >> sx;
  const bool frame = g.pic.structure == 3;
  d.lumaX += 16;
  d.chromaX += 8;
  d.lumaTop += 16 >> sx;
  d.lumaOffset += 16 >> sx;
  d.chroma += cw;
  d.chromaOffset += cw;
  if (d.lumaX >= W) {
    const int32_t lines = frame ? 16 : 32;
    const int32_t lumaDown = (lines >> sy) * Ws - Ws;
    const int32_t chromaDown = ((lines / 2) >> sy) * Ks - g.geo.mbWidth * cw;
    d.lumaX = 0;
    d.chromaX = 0;
    d.lumaY += lines;
    d.chromaY += lines / 2;
    d.lumaTop += lumaDown;
    d.lumaOffset += lumaDown;
    d.chroma += chromaDown;
    d.chromaOffset += chromaDown;
  }
  if (frame) {
    if (dctType) {
      d.lumaBottom = d.lumaTop + Ws;
      d.lumaStride = 2 * Ws;
      d.predBottomOffset = 16;
      d.predLumaStride = 32;
    } else {
      d.lumaBottom = d.lumaTop + (8 >> sy) * Ws;
      d.lumaStride = Ws;
      d.predBottomOffset = 128 >> sy;
      d.predLumaStride = 16;
    }
  } else {
    d.lumaBottom = d.lumaTop + (16 >> sy) * Ws;
  }
}

void SetupPicture() {
  Destination& d = g.dest;
  const int32_t Ws = g.lumaStoreStride, Ks = g.chromaStoreStride;
  const int32_t cw = g.chromaMbWidth >> g.sx;
  const bool frame = g.pic.structure == 3;
  g.lastParsed = g.lastProcessed = -1;
  d.lumaX = -16;
  d.chromaX = -8;
  d.lumaY = d.chromaY = 0;
  d.lumaTop = g.current->luma - (16 >> g.sx);
  d.chroma = g.current->chroma - cw;
  d.lumaOffset = -(16 >> g.sx);
  d.chromaOffset = -cw;
  if (g.pic.structure == 2) {
    d.lumaTop += Ws;
    d.chroma += Ks;
  }
  d.lumaStride = frame ? Ws : 2 * Ws;
  d.chromaStride = frame ? Ks : 2 * Ks;
  d.predChromaStride = g.planar ? 8 : 16;
  d.skipLumaStride = d.lumaStride;
  d.skipChromaStride = d.chromaStride;
  d.rowLumaStride = d.lumaStride;
  // Field pictures: blocks 2 and 3 are the lower half of the field macroblock.
  d.predBottomOffset = 128 >> g.sy;
  d.predLumaStride = 16;
  g.mbLimit = g.geo.mbWidth * (frame ? g.geo.mbHeight : g.geo.mbHeight / 2);
  SetupReferenceLimits();
  ScanOrderWeights();
}

void MacroblockCallback(MacroblockRecord* rec) {
  McasMacroblockInfo info{};
  info.address = int16_t(rec->address);
  info.codedBlockPattern = int16_t(rec->codedBlockPattern);
  info.dctType = int16_t(rec->dctType);
  info.direction = int16_t(rec->direction);
  info.motionType = int16_t(rec->motionType);
  info.macroblock = rec;
  info.vectors = g.vectors;
  info.dualPrime = rec->dualPrime;
  info.fieldSelects = rec->fieldSelect;
  g.mcas.macroblock(&info);
}

// Vectors as the prediction uses them: full-sample MPEG-1 vectors doubled.
void PredictionVectors(const int32_t* in, int32_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = in[i];
  if (!g.seq.mpeg2) {
    if (g.pic.fullPelForward)
      for (int i = 0; i < 4; ++i) out[i] *= 2;
    if (g.pic.fullPelBackward)
      for (int i = 4; i < 8; ++i) out[i] *= 2;
  }
}

void PredictCoded(const MacroblockRecord* rec) {
  int32_t v[8];
  PredictionVectors(g.vectors, v);
  g.predictMacroblock(g.predictionArea, g.forward, g.backward, g.current, rec->direction, rec->motionType, v,
                      rec->fieldSelect, rec->dualPrime[0], rec->dualPrime[1]);
}

// A skipped macroblock: P pictures predict from the same place of the
// forward reference, B pictures repeat the previous direction with the
// predictors; field pictures read the field of their own parity.
void PredictSkipped() {
  const bool frame = g.pic.structure == 3;
  const int32_t parity = g.pic.structure == 2 ? 1 : 0;
  int32_t in[8] = {};
  int32_t fs[4] = {parity, parity, parity, parity};
  int32_t direction = 1;
  if (g.pic.codingType == 3) {
    direction = g.lastDirection;
    // Field pictures hold the vertical predictors doubled.
    const int vs = frame ? 0 : 1;
    in[0] = g.pmv[0];
    in[1] = g.pmv[1] >> vs;
    in[4] = g.pmv[4];
    in[5] = g.pmv[5] >> vs;
  }
  int32_t v[8];
  PredictionVectors(in, v);
  g.predictMacroblock(g.predictionArea, g.forward, g.backward, g.current, direction, frame ? 2 : 1, v, fs, 0, 0);
}

const MacroblockRecord kZeroRecord{};

void ProcessMacroblock(MacroblockRecord* rec) {
  const int32_t a = rec->address;
  for (int32_t s = g.lastProcessed + 1; s < a; ++s) {
    if (g.pic.codingType == 1) Raise(PictureFault);
    if (!g.callbackOn) AdvanceMacroblock(0);
    SkippedVectors();
    if (!g.callbackOn) {
      PredictSkipped();
      g.reconSkipped(&kZeroRecord, g.predictionArea, 0);
    }
  }
  if (rec->direction) {
    ReconstructVectors(rec);
    if (g.callbackOn) {
      MacroblockCallback(rec);
    } else {
      AdvanceMacroblock(rec->dctType);
      PredictCoded(rec);
      g.reconInter(rec, g.predictionArea, rec->codedBlockPattern);
    }
  } else {
    IntraVectors(rec);
    if (g.callbackOn) {
      MacroblockCallback(rec);
    } else {
      AdvanceMacroblock(rec->dctType);
      g.reconIntra(rec, g.predictionArea, rec->codedBlockPattern);
    }
  }
  g.lastProcessed = a;
}

void DecodeSliceData() {
  int32_t a = MacroblockAddressIncrement();
  if (g.endOfSlice || a != g.lastParsed + 1) SyntaxFault();
  ResetDcPredictors();
  std::memset(g.pmv, 0, sizeof(g.pmv));
  g.firstInSlice = true;
  g.mb.address = a;
  ParseMacroblock(&g.mb);
  g.lastParsed = a;
  g.firstInSlice = false;
  ProcessMacroblock(&g.mb);
  for (;;) {
    a = MacroblockAddressIncrement();
    if (g.endOfSlice) break;
    if (a > g.lastParsed + 1) ResetDcPredictors();
    g.mb.address = a;
    ParseMacroblock(&g.mb);
    g.lastParsed = a;
    ProcessMacroblock(&g.mb);
  }
}

void ParseSliceHeader(uint32_t code) {
  BitReader& r = g.reader;
  int32_t row = int32_t(code & 0xFF) - 1;
  int32_t rows = g.mbLimit / g.geo.mbWidth;
  if (row >= rows) SyntaxFault();
  g.quantCode = int32_t(r.Get(5));
  while (r.Get(1)) r.Skip(8);
  g.sliceBase = g.geo.mbWidth * row - 1;
}

}  // namespace

void SetupReferenceLimits() {
  SetupPrediction();
  // At half height the store keeps the two fields on alternate lines, so
  // the last start line the full-size limit allows (H - 15, the bottom-field
  // line below the last macroblock row's top line H - 16) becomes line
  // (H - 16) / 2 + 1, one line below the plainly halved limit: a bottom-field
  // block of the last macroblock row (field prediction, the lower half of a
  // 16x8 prediction) starts there. The block with its neighbours still lies
  // inside the store, which keeps 10 lines below the picture.
  if (g.sy) g.referenceOffsetLimit += g.lumaStoreStride;
}

bool PrepareDecoding() {
  FreeFrameStores();
  ResetReferences();
  g.fieldCount = 0;
  g.swapped = false;
  ComputeGeometry();
  if (!AllocateFrameStores()) {
    FreeFrameStores();
    return false;
  }
  return true;
}

void FreeFrameStores() {
  for (FrameStore& s : g.stores) {
    std::free(s.lumaAlloc);
    std::free(s.chromaAlloc);
    s = FrameStore{};
  }
  std::free(g.predictionAlloc);
  g.predictionAlloc = nullptr;
  g.predictionArea = nullptr;
  g.storeGeo = Geometry{};
}

bool OutputModeAccepted(int32_t mode) {
  if (mode < 0 || mode > 15 || (mode > 5 && mode < 10)) return false;
  // The reduced geometries hold interleaved chroma only.
  return mode < 10 || (g.sx == 0 && g.sy == 0);
}

void SelectRoutines(int mode) {
  g.sseRoutines = false;
  if (mode >= 100) {
    g.sseRoutines = true;
    mode -= 100;
  }
  // Refused at the entry points; never decode with empty or foreign slots.
  if (!OutputModeAccepted(mode)) Raise(InternalFault);
  const int32_t W = g.geo.width;
  g.planar = mode >= 10;
  if (g.planar) mode -= 10;
  g.chromaMbWidth = g.planar ? 8 : 16;
  g.chromaLineStride = g.planar ? W / 2 : W;
  g.chromaStoreStride = g.chromaLineStride >> g.sx;
  SelectReconRoutines(g.planar ? 0 : 1);

  // Inverse transforms and prediction by output mode and picture type: the
  // cheaper modes round up or truncate, average B pictures with the
  // two-point diagonal, and modes 3 and 4 form only top-field lines of B
  // frame pictures; mode 5 is exact.
  const int type = g.pic.codingType;
  const bool b = type == 3;
  static const int kIdctSet[6][3] = {{1, 1, 1}, {1, 2, 2}, {1, 2, 2}, {1, 2, 2}, {3, 3, 3}, {5, 5, 5}};
  static const int kPredictionSet[6][3] = {{1, 1, 2}, {1, 1, 2}, {1, 1, 3}, {3, 3, 3}, {3, 3, 3}, {0, 0, 0}};
  const int column = type == 2 ? 1 : b ? 2 : 0;
  SelectIdctRoutines(kIdctSet[mode][column], 0);
  const int set = kPredictionSet[mode][column] + (g.planar ? 4 : 0);
  if (g.sx || g.sy) SelectPredictionReduced();
  else if ((mode == 0 || mode == 5) && g.sseRoutines) SelectPredictionSse(set);
  else SelectPredictionMmx(set);
}

void ShowFrame(const FrameStore* store, VideoStreamContext* ctx) {
  ctx->showLuma = store->luma;
  ctx->showChroma = store->chroma;
}

void DecodePicture(VideoStreamContext* ctx) {
  BitReader& r = g.reader;
  const bool frame = g.pic.structure == 3;
  if (frame || g.fieldCount == 0) {
    g.fieldCount = frame ? 1 : 2;
    g.firstField = frame ? 0 : 1;
    if (g.pic.codingType != 3 && !g.swapped) {
      std::swap(g.forward, g.backward);
      g.trForward = g.trBackward;
      g.swapped = true;
    }
  } else {
    g.firstField = 0;
  }
  SetupPicture();

  for (;;) {
    uint32_t code = r.Get(32);
    g.lastStartCode = code;
    if (code < kSliceFirst || code > kSliceLast) SyntaxFault();
    ParseSliceHeader(code);
    DecodeSliceData();
    g.endOfSlice = false;
    r.FindStartCode();
    uint32_t next = r.Peek(32);
    if (next == kPictureStart || next == kGroupStart || next == kSequenceHeader || next == kSequenceEnd) break;
  }

  if (--g.fieldCount == 0) {
    g.swapped = false;
    if (g.pic.codingType == 3) {
      ShowFrame(g.current, ctx);
    } else {
      if (g.trForward != -1) ShowFrame(g.forward, ctx);
      std::swap(g.backward, g.current);
      g.trBackward = g.pic.temporalReference;
    }
  }
}

int32_t SkipPicture(VideoStreamContext* ctx) {
  BitReader& r = g.reader;
  for (;;) {
    r.FindStartCode();
    uint32_t code = r.Peek(32);
    if (code == kPictureStart) return 0;
    r.Skip(32);
    if (code == kSequenceHeader) {
      ReadSequenceHeader();
    } else if (code == kGroupStart) {
      ParseGopHeader();
    } else if (code == kSequenceEnd) {
      r.Commit(ctx);
      ShowNewestReference(ctx);
      return 8;
    }
  }
}

}  // namespace vdec
