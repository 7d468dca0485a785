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
  size_t lumaSize = size_t(q.height + 20) * size_t(q.width) + 32;
  size_t chromaSize = size_t(q.chromaHeight + 12) * size_t(q.chromaWidth) * 2 + 32;
  for (FrameStore& s : g.stores) {
    s.lumaAlloc = std::calloc(1, lumaSize);
    s.chromaAlloc = std::calloc(1, chromaSize);
    if (!s.lumaAlloc || !s.chromaAlloc) return false;
    s.luma = Aligned32(s.lumaAlloc);
    s.chroma = Aligned32(s.chromaAlloc);
  }
  g.predictionAlloc = std::calloc(1, 416 + 32);
  if (!g.predictionAlloc) return false;
  g.predictionArea = Aligned32(g.predictionAlloc);
  g.cbToCr = q.chromaWidth * q.chromaHeight;
  g.storeGeo = q;
  return true;
}

// Moves the destination set to the next macroblock of the picture.
void AdvanceMacroblock(int dctType) {
  Destination& d = g.dest;
  const int32_t W = g.geo.width;
  const bool frame = g.pic.structure == 3;
  d.lumaX += 16;
  d.chromaX += 8;
  d.lumaTop += 16;
  d.lumaOffset += 16;
  d.chroma += g.chromaMbWidth;
  d.chromaOffset += g.chromaMbWidth;
  if (d.lumaX >= W) {
    const int32_t rowChroma = g.geo.mbWidth * g.chromaMbWidth;
    const int lines = frame ? 16 : 32;
    d.lumaX = 0;
    d.chromaX = 0;
    d.lumaY += lines;
    d.chromaY += lines / 2;
    d.lumaTop += lines * W - W;
    d.lumaOffset += lines * W - W;
    d.chroma += (lines / 2) * g.chromaLineStride - rowChroma;
    d.chromaOffset += (lines / 2) * g.chromaLineStride - rowChroma;
  }
  if (frame) {
    if (dctType) {
      d.lumaBottom = d.lumaTop + W;
      d.lumaStride = 2 * W;
      d.predBottomOffset = 16;
      d.predLumaStride = 32;
    } else {
      d.lumaBottom = d.lumaTop + 8 * W;
      d.lumaStride = W;
      d.predBottomOffset = 128;
      d.predLumaStride = 16;
    }
  } else {
    d.lumaBottom = d.lumaTop + 16 * W;
  }
}

void SetupPicture() {
  Destination& d = g.dest;
  const int32_t W = g.geo.width;
  const bool frame = g.pic.structure == 3;
  g.lastParsed = g.lastProcessed = -1;
  d.lumaX = -16;
  d.chromaX = -8;
  d.lumaY = d.chromaY = 0;
  d.lumaTop = g.current->luma - 16;
  d.chroma = g.current->chroma - g.chromaMbWidth;
  d.lumaOffset = -16;
  d.chromaOffset = -g.chromaMbWidth;
  if (g.pic.structure == 2) {
    d.lumaTop += W;
    d.chroma += g.chromaLineStride;
  }
  d.lumaStride = frame ? W : 2 * W;
  d.chromaStride = frame ? g.chromaLineStride : 2 * g.chromaLineStride;
  d.predChromaStride = g.planar ? 8 : 16;
  d.skipLumaStride = d.lumaStride;
  d.skipChromaStride = d.chromaStride;
  d.rowLumaStride = d.lumaStride;
  d.predBottomOffset = frame ? 128 : 16;
  d.predLumaStride = frame ? 16 : 32;
  g.mbLimit = g.geo.mbWidth * (frame ? g.geo.mbHeight : g.geo.mbHeight / 2);
  SetupPrediction();
}

void ReconIntra(MacroblockRecord* rec) {
  const Destination& d = g.dest;
  if (g.planar) {
    g.recon.storeLumaFull(rec->blocks[0], d.lumaTop, d.lumaStride);
    g.recon.storeLumaFull(rec->blocks[1], d.lumaTop + 8, d.lumaStride);
    g.recon.storeLumaFull(rec->blocks[2], d.lumaBottom, d.lumaStride);
    g.recon.storeLumaFull(rec->blocks[3], d.lumaBottom + 8, d.lumaStride);
    g.recon.storeLumaFull(rec->blocks[4], d.chroma, d.chromaStride);
    g.recon.storeLumaFull(rec->blocks[5], d.chroma + g.cbToCr, d.chromaStride);
  } else {
    g.recon.storeLumaMacroblockFull(rec->blocks[0], d.lumaTop, d.lumaBottom, d.lumaStride);
    g.recon.storeChromaFull(rec->blocks[4], rec->blocks[5], d.chroma, d.chromaStride);
  }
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

// Adds the coded blocks' residual to the prediction in the area and stores
// the macroblock; blocks that are not coded take the prediction as it is.
void ReconInter(const MacroblockRecord* rec, int32_t cbp, int32_t dctType) {
  static const int16_t zero[64] = {};
  const Destination& d = g.dest;
  const uint8_t* area = g.predictionArea;
  const bool fieldDct = g.pic.structure == 3 && dctType;
  const int32_t predBottom = fieldDct ? 16 : 128, predStride = fieldDct ? 32 : 16;
  for (int b = 0; b < 4; ++b) {
    const int16_t* res = (cbp & (32 >> b)) ? rec->blocks[b] : zero;
    g.add.addBlock(res, area + (b & 1) * 8 + (b >= 2 ? predBottom : 0), predStride,
                   (b < 2 ? d.lumaTop : d.lumaBottom) + (b & 1) * 8, d.lumaStride);
  }
  const int16_t* cb = (cbp & 2) ? rec->blocks[4] : zero;
  const int16_t* cr = (cbp & 1) ? rec->blocks[5] : zero;
  if (g.planar) {
    g.add.addBlock(cb, area + 256, 8, d.chroma, d.chromaStride);
    g.add.addBlock(cr, area + 320, 8, d.chroma + g.cbToCr, d.chromaStride);
  } else {
    g.add.addChroma(cb, cr, area + 256, d.chroma, d.chromaStride);
  }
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

void ProcessMacroblock(MacroblockRecord* rec) {
  const int32_t a = rec->address;
  for (int32_t s = g.lastProcessed + 1; s < a; ++s) {
    if (g.pic.codingType == 1) Raise(PictureFault);
    if (!g.callbackOn) AdvanceMacroblock(0);
    SkippedVectors();
    if (!g.callbackOn) {
      PredictSkipped();
      ReconInter(rec, 0, 0);
    }
  }
  if (rec->direction) {
    ReconstructVectors(rec);
    if (g.callbackOn) {
      MacroblockCallback(rec);
    } else {
      AdvanceMacroblock(rec->dctType);
      PredictCoded(rec);
      ReconInter(rec, rec->codedBlockPattern, rec->dctType);
    }
  } else {
    IntraVectors(rec);
    if (g.callbackOn) {
      MacroblockCallback(rec);
    } else {
      AdvanceMacroblock(rec->dctType);
      ReconIntra(rec);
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

void SelectIdctRoutines(int set) {
  g.skipBottomFieldBlocks = false;
  switch (set) {
    case 0:
    case 5:
      g.idctFull = g.idct.precise;
      g.idctSparse = g.idct.preciseLow;
      g.idctDc = g.idct.preciseLow;
      break;
    case 1:
    case 2:
      g.idctFull = g.idct.fast;
      g.idctSparse = g.idct.fastLow;
      g.idctDc = g.idct.dc;
      break;
    case 3:
      g.idctFull = g.idctSparse = g.idctDc = g.idct.fastLow;
      break;
    default:
      break;
  }
}

void SelectRoutines(int mode) {
  g.sseRoutines = false;
  if (mode >= 100) {
    g.sseRoutines = true;
    mode -= 100;
  }
  if (mode < 10) {
    g.planar = false;
    g.chromaMbWidth = 16;
    g.chromaLineStride = g.geo.width;
  } else {
    g.planar = true;
    g.chromaMbWidth = 8;
    g.chromaLineStride = g.geo.width / 2;
    mode -= 10;
  }
  const int type = g.pic.codingType;
  int set = -1;
  switch (mode) {
    case 0: set = 1; break;
    case 1:
    case 2:
    case 3: set = type == 1 ? 1 : 2; break;
    case 4: set = 3; break;
    case 5: set = 5; break;
    default: break;  // no routine choice for the other modes
  }
  if (set >= 0) SelectIdctRoutines(set);
  if (!g.idctFull) SelectIdctRoutines(1);

  // Prediction routines: the rounding of the output mode, the exact
  // arithmetic for mode 5; B pictures of the cheaper modes average with the
  // two-point diagonal, and modes 3 and 4 form only top-field lines there.
  const bool b = type == 3;
  int pset = -1;
  switch (mode) {
    case 5: pset = 0; break;
    case 0:
    case 1: pset = b ? 2 : 1; break;
    case 2: pset = b ? 3 : 1; break;
    case 3:
    case 4: pset = 3; break;
    default: break;
  }
  if (pset >= 0) {
    if (g.planar) pset += 4;
    if ((mode == 0 || mode == 5) && g.sseRoutines) SelectPredictionSse(pset);
    else SelectPredictionMmx(pset);
  }
  else SelectPredictionDriver();
  // A first picture in a mode without a routine set takes the exact one.
  if (!g.putLuma) SelectPredictionMmx(g.planar ? 4 : 0);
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
