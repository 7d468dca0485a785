// Start codes and the headers of ISO/IEC 11172-2 and 13818-2: what the
// decoder keeps, what it passes over and what it refuses.
#include <cstring>

#include "state.h"
#include "vlc.h"

namespace vdec {

void SyntaxFault() { Raise(g.pic.codingType == 3 ? BSyntaxFault : ReferenceSyntaxFault); }

namespace {

void LoadMatrix(uint8_t* m) {
  for (int i = 0; i < 64; ++i) m[kZigzagScan[i]] = uint8_t(g.reader.Get(8));
}

void DefaultIntraMatrix() { std::memcpy(g.intraMatrix, kDefaultIntraMatrix, 64); }
void DefaultNonIntraMatrix() { std::memset(g.nonIntraMatrix, 16, 64); }

void SequenceExtension() {
  BitReader& r = g.reader;
  SequenceState& s = g.seq;
  s.profileAndLevel = int32_t(r.Get(8));
  s.progressiveSequence = int32_t(r.Get(1));
  s.chromaFormat = int32_t(r.Get(2));
  s.horizontalSize = s.baseHorizontal | int32_t(r.Get(2) << 12);
  s.verticalSize = s.baseVertical | int32_t(r.Get(2) << 12);
  s.bitRateValue = s.baseBitRate | int32_t(r.Get(12) << 18);
  if (!r.Get(1)) Raise(Unsupported);
  s.vbvBufferSizeValue = s.baseVbv | int32_t(r.Get(8) << 10);
  s.lowDelay = int32_t(r.Get(1));
  s.frameRateExtN = int32_t(r.Get(2));
  s.frameRateExtD = int32_t(r.Get(5));
  s.mpeg2 = 1;
  // Every macroblock is decoded as 4:2:0; other formats are refused.
  if (s.chromaFormat != 1) Raise(Unsupported);
}

void SequenceDisplayExtension() {
  BitReader& r = g.reader;
  r.Skip(3);  // video_format
  if (r.Get(1)) r.Skip(24);
  r.Skip(14);
  if (!r.Get(1)) Raise(Unsupported);
  r.Skip(14);
}

void QuantMatrixExtension() {
  BitReader& r = g.reader;
  if (r.Get(1)) LoadMatrix(g.intraMatrix);
  if (r.Get(1)) LoadMatrix(g.nonIntraMatrix);
  uint8_t unused[64];
  if (r.Get(1)) LoadMatrix(unused);
  if (r.Get(1)) LoadMatrix(unused);
}

int FrameCentreOffsets() {
  const PictureState& p = g.pic;
  if (g.seq.progressiveSequence) {
    if (p.repeatFirstField) return p.topFieldFirst ? 3 : 2;
    return 1;
  }
  if (p.structure == 3) return p.repeatFirstField ? 3 : 2;
  return 1;
}

void PictureDisplayExtension() {
  BitReader& r = g.reader;
  int n = FrameCentreOffsets();
  for (int i = 0; i < n; ++i) {
    g.pic.centreX[i] = int16_t(r.Get(16));
    r.Skip(1);
    g.pic.centreY[i] = int16_t(r.Get(16));
    r.Skip(1);
  }
}

void PictureCodingExtension() {
  BitReader& r = g.reader;
  PictureState& p = g.pic;
  p.fCode[0][0] = int32_t(r.Get(4));
  p.fCode[0][1] = int32_t(r.Get(4));
  p.fCode[1][0] = int32_t(r.Get(4));
  p.fCode[1][1] = int32_t(r.Get(4));
  p.intraDcPrecision = int32_t(r.Get(2));
  p.structure = int32_t(r.Get(2));
  p.topFieldFirst = int32_t(r.Get(1));
  p.framePredFrameDct = int32_t(r.Get(1));
  p.concealmentVectors = int32_t(r.Get(1));
  p.qScaleType = int32_t(r.Get(1));
  p.intraVlcFormat = int32_t(r.Get(1));
  p.alternateScan = int32_t(r.Get(1));
  p.repeatFirstField = int32_t(r.Get(1));
  p.chroma420Type = int32_t(r.Get(1));
  p.progressiveFrame = int32_t(r.Get(1));
  p.compositeDisplay = int32_t(r.Get(1));
  if (p.compositeDisplay) {
    p.vAxis = int32_t(r.Get(1));
    p.fieldSequence = int32_t(r.Get(3));
    p.subCarrier = int32_t(r.Get(1));
    p.burstAmplitude = int32_t(r.Get(7));
    p.subCarrierPhase = int32_t(r.Get(8));
  }
  if (p.structure == 0) SyntaxFault();
}

bool FCodeUsable(int32_t f) { return f >= 1 && f <= 9; }

// Main Level's largest bit rate, in units of 400 bit/s.
constexpr int32_t kMainLevelBitRate = 37500;
// bit_rate_value all ones (and no extension bits): the rate is not given,
// as variable-rate encoders write it.
constexpr int32_t kBitRateNotGiven = 0x3FFFF;

bool BeyondMainLevel(const SequenceState& s) {
  const bool rateBeyond = s.bitRateValue > kMainLevelBitRate && s.bitRateValue != kBitRateNotGiven;
  return s.horizontalSize > 720 || s.verticalSize > 576 || s.frameRateCode > 5 || rateBeyond;
}

void CheckPictureLimits() {
  const SequenceState& s = g.seq;
  const PictureState& p = g.pic;
  if (p.codingType < 1 || p.codingType > 3) Raise(PictureFault);
  if (s.mpeg2) {
    if (s.profileAndLevel == 0x48 && BeyondMainLevel(s)) Raise(Unsupported);
    if (s.lowDelay && p.codingType == 3) Raise(PictureFault);
    if (s.progressiveSequence && (p.structure != 3 || !p.progressiveFrame)) SyntaxFault();
    if (p.structure != 3 && p.topFieldFirst) SyntaxFault();
    if (p.structure != 3 && p.framePredFrameDct) SyntaxFault();
  }
  // The directions a picture uses need f_codes of 1 to 9.
  bool forward = p.codingType != 1 || (s.mpeg2 && p.concealmentVectors);
  if (forward && !(FCodeUsable(p.fCode[0][0]) && FCodeUsable(p.fCode[0][1]))) SyntaxFault();
  if (p.codingType == 3 && !(FCodeUsable(p.fCode[1][0]) && FCodeUsable(p.fCode[1][1]))) SyntaxFault();
  // The frame stores keep the size they were given at VideoOpen.
  if (g.geo.width != g.storeGeo.width || g.geo.height != g.storeGeo.height) Raise(Unsupported);
}

// Reads the extensions and user data that follow a header, up to the next
// start code of another kind, which stays unread. `extension` is given each
// extension's identifier and reads the rest of it.
template <class OnExtension>
void ReadExtensions(OnExtension extension) {
  BitReader& r = g.reader;
  for (;;) {
    r.FindStartCode();
    const uint32_t code = r.Peek(32);
    if (code == kExtension) {
      r.Skip(32);
      extension(r.Get(4));
    } else if (code == kUserData) {
      r.Skip(32);
    } else {
      return;
    }
  }
}

// Macroblock rows of a frame: an interlaced frame holds whole field pairs.
int32_t MacroblockRows(const SequenceState& s) {
  return s.progressiveSequence ? (s.verticalSize + 15) / 16 : 2 * ((s.verticalSize + 31) / 32);
}

}  // namespace

void ComputeGeometry() {
  Geometry& q = g.geo;
  q.mbWidth = (g.seq.horizontalSize + 15) / 16;
  q.mbHeight = MacroblockRows(g.seq);
  q.width = 16 * q.mbWidth;
  q.height = 16 * q.mbHeight;
  q.chromaWidth = 8 * q.mbWidth;
  q.chromaHeight = 8 * q.mbHeight;
}

void ReadSequenceHeader() {
  BitReader& r = g.reader;
  SequenceState& s = g.seq;
  s.baseHorizontal = int32_t(r.Get(12));
  s.baseVertical = int32_t(r.Get(12));
  s.aspectRatio = int32_t(r.Get(4));
  s.frameRateCode = int32_t(r.Get(4));
  s.baseBitRate = int32_t(r.Get(18));
  if (!r.Get(1)) Raise(Unsupported);
  s.baseVbv = int32_t(r.Get(10));
  s.constrainedParameters = int32_t(r.Get(1));
  s.horizontalSize = s.baseHorizontal;
  s.verticalSize = s.baseVertical;
  s.bitRateValue = s.baseBitRate;
  s.vbvBufferSizeValue = s.baseVbv;
  if (r.Get(1)) LoadMatrix(g.intraMatrix);
  else DefaultIntraMatrix();
  if (r.Get(1)) LoadMatrix(g.nonIntraMatrix);
  else DefaultNonIntraMatrix();

  s.mpeg2 = 0;
  s.lowDelay = 0;
  s.progressiveSequence = 1;
  s.chromaFormat = 1;
  PictureState& p = g.pic;
  p.intraDcPrecision = 0;
  p.concealmentVectors = 0;
  p.qScaleType = 0;
  p.intraVlcFormat = 0;
  p.alternateScan = 0;
  p.framePredFrameDct = 1;
  p.progressiveFrame = 1;
  p.structure = 3;

  ReadExtensions([](uint32_t id) {
    if (id == 1) SequenceExtension();
    else if (id == 2) SequenceDisplayExtension();
  });
  for (int i = 0; i < 3; ++i) p.centreX[i] = p.centreY[i] = 0;
  // A picture the frame stores cannot hold is refused before anything is
  // sized or divided by it: an empty one, or one taller than the slice
  // start codes can address (the decoder reads no slice position
  // extension).
  if (s.horizontalSize == 0 || s.verticalSize == 0 || MacroblockRows(s) > int32_t(kSliceLast - kSliceFirst + 1))
    Raise(Unsupported);
  // A later header of another size must meet the size check of the next
  // picture, so the geometry follows every sequence header.
  ComputeGeometry();
}

void ParseGopHeader() {
  BitReader& r = g.reader;
  g.gop.timeCode = int32_t(r.Get(25));
  g.gop.closedGop = int32_t(r.Get(1));
  g.gop.brokenLink = int32_t(r.Get(1));
  for (;;) {
    r.FindStartCode();
    if (r.Peek(32) != kUserData) break;
    r.Skip(32);
  }
}

void ParsePictureHeader() {
  BitReader& r = g.reader;
  PictureState& p = g.pic;
  g.previousStructure = p.structure;
  g.previousTemporalReference = p.temporalReference;
  p.temporalReference = int32_t(r.Get(10));
  p.codingType = int32_t(r.Get(3));
  p.vbvDelay = int32_t(r.Get(16));
  if (p.codingType == 2 || p.codingType == 3) {
    p.fullPelForward = int32_t(r.Get(1));
    p.forwardFCode = int32_t(r.Get(3));
    p.fCode[0][0] = p.fCode[0][1] = p.forwardFCode;
  }
  if (p.codingType == 3) {
    p.fullPelBackward = int32_t(r.Get(1));
    p.backwardFCode = int32_t(r.Get(3));
    p.fCode[1][0] = p.fCode[1][1] = p.backwardFCode;
  }
  while (r.Get(1)) r.Skip(8);

  ReadExtensions([](uint32_t id) {
    if (id == 3) QuantMatrixExtension();
    else if (id == 7) PictureDisplayExtension();
    else if (id == 8) PictureCodingExtension();
    ComputeGeometry();
  });
  for (int s = 0; s < 2; ++s)
    for (int t = 0; t < 2; ++t) {
      p.fLimit[s][t] = 8 << (p.fCode[s][t] & 15);
      p.fRange[s][t] = 2 * p.fLimit[s][t];
    }
  CheckPictureLimits();
}

bool NextHeader() {
  BitReader& r = g.reader;
  for (;;) {
    r.FindStartCode();
    uint32_t code = r.Get(32);
    g.lastStartCode = code;
    if (code == kSequenceHeader) {
      ReadSequenceHeader();
    } else if (code == kGroupStart) {
      ParseGopHeader();
    } else if (code == kPictureStart) {
      ParsePictureHeader();
      return true;
    } else if (code == kSequenceEnd) {
      return false;
    }
  }
}

bool NextPicture() {
  if (!NextHeader()) return false;
  const bool field = g.pic.structure != 3;
  g.secondField =
      field && g.firstFieldPending && UnpairedSecondField(g.pic, g.previousStructure, g.previousTemporalReference);
  g.firstFieldPending = field && !g.secondField;
  return true;
}

ParseMemory Remember() {
  return ParseMemory{g.pic.structure, g.pic.temporalReference, g.fieldCount, g.firstFieldPending};
}

void PutBack(const ParseMemory& m) {
  g.pic.structure = m.structure;
  g.pic.temporalReference = m.temporalReference;
  g.fieldCount = m.fieldCount;
  g.firstFieldPending = m.firstFieldPending;
}

}  // namespace vdec
