// Sequence, GOP, picture and slice headers, the sequence end code and the
// stand-alone picture of skipped macroblocks.
#include "bitstream/headers.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "bitstream/macroblock.h"
#include "bitstream/quantise.h"
#include "bitstream/vlc_tables.h"

namespace venc {

namespace {

EncoderMessageObserver g_messageObserver = nullptr;

constexpr char kUserDataText[] = "Orv Video Encoder Ver 2.0";
static_assert(sizeof(kUserDataText) - 1 == 25, "the user data text is 25 characters");

// Pel aspect ratios (pel height / pel width) of the codes 1..14.
constexpr double kPelAspect[15] = {0,      1.0000, 0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                   0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};

}  // namespace

void SetEncoderMessageObserver(EncoderMessageObserver observer) { g_messageObserver = observer; }

void OnEncoderMessage(const char* format, ...) {
  EncoderMessageObserver observer = g_messageObserver;
  if (observer == nullptr) return;
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  observer(text);
}

uint32_t Mpeg2AspectCode(uint32_t aspectCode, int32_t width, int32_t height) {
  if (aspectCode >= 1 && aspectCode <= 4) return aspectCode;
  if (aspectCode < 5 || aspectCode > 14 || width <= 0 || height <= 0) return 1;
  double display = static_cast<double>(width) / (static_cast<double>(height) * kPelAspect[aspectCode]);
  const uint32_t order[4] = {2, 3, 4, 1};
  const double value[5] = {0, static_cast<double>(width) / height, 4.0 / 3.0, 16.0 / 9.0, 2.21};
  uint32_t best = 2;
  double bestDistance = 1e9;
  for (uint32_t code : order) {
    double distance = std::fabs(std::log(display / value[code]));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = code;
    }
  }
  return best;
}

int32_t TimeCodePicturesPerSecond(uint32_t frameRateCode) {
  static const int32_t kRate[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
  return frameRateCode <= 8 ? kRate[frameRateCode] : 0;
}

void WriteSequenceHeader(BitWriter& w, HeaderState& hs, const StreamSettings& s, int withUserData) {
  hs.sequenceEndWritten = false;
  AlignBitWriter(w);
  PutBits(w, 32, 0x000001B3);
  PutBits(w, 12, static_cast<uint32_t>(s.horizontalSize));
  PutBits(w, 12, static_cast<uint32_t>(s.verticalSize));
  PutBits(w, 4, Mpeg2AspectCode(s.aspectCode, s.horizontalSize, s.verticalSize));
  PutBits(w, 4, s.frameRateCode);
  uint32_t rate = s.secondPass ? s.maxBitRate : s.bitRate;
  uint32_t r = (rate + 399u) / 400u;
  hs.lastBitRateValue = r;
  PutBits(w, 18, s.rateControl && r != 0 ? r : 0x3FFFu);
  PutBit(w, 1);
  int32_t v = (s.secondPass ? s.vbvSizeSecondPass : s.vbvSize) / 16384;
  PutBits(w, 10, static_cast<uint32_t>(v));
  PutBit(w, 0);  // constrained_parameters_flag
  PutBit(w, s.loadIntraMatrix ? 1 : 0);
  if (s.loadIntraMatrix)
    for (int i = 0; i < 64; ++i) PutBits(w, 8, s.intraMatrixZigzag[i]);
  PutBit(w, s.loadNonIntraMatrix ? 1 : 0);
  if (s.loadNonIntraMatrix)
    for (int i = 0; i < 64; ++i) PutBits(w, 8, s.nonIntraMatrixZigzag[i]);

  // sequence_extension
  AlignBitWriter(w);
  PutBits(w, 32, 0x000001B5);
  PutBits(w, 4, 1);
  PutBits(w, 8, 0x48);  // Main Profile at Main Level
  PutBit(w, s.progressive ? 1 : 0);
  PutBits(w, 2, 1);     // 4:2:0
  PutBits(w, 2, static_cast<uint32_t>(s.horizontalSize) >> 12);
  PutBits(w, 2, static_cast<uint32_t>(s.verticalSize) >> 12);
  PutBits(w, 12, r >> 18);
  PutBit(w, 1);
  PutBits(w, 8, static_cast<uint32_t>(v) >> 10);
  PutBit(w, 0);         // low_delay
  PutBits(w, 2, 0);
  PutBits(w, 5, 0);

  // sequence_display_extension
  AlignBitWriter(w);
  PutBits(w, 32, 0x000001B5);
  PutBits(w, 4, 2);
  PutBits(w, 3, 2);     // video_format
  PutBit(w, 0);         // no colour description
  PutBits(w, 14, static_cast<uint32_t>(s.horizontalSize));
  PutBit(w, 1);
  PutBits(w, 14, static_cast<uint32_t>(s.verticalSize));

  if (withUserData & 0xFFFF) {
    AlignBitWriter(w);
    PutBits(w, 32, 0x000001B2);
    for (int i = 0; i < 25; ++i) PutBits(w, 8, static_cast<uint8_t>(kUserDataText[i]));
    uint32_t ru = (s.bitRate + 399u) / 400u;
    PutBits(w, 16, ru >> 16);
    PutBits(w, 8, 0xFF);
    PutBits(w, 16, ru & 0xFFFF);
    PutBits(w, 16, s.frameCount >> 16);
    PutBits(w, 8, 0xFF);
    PutBits(w, 16, s.frameCount & 0xFFFF);
  }
}

void WriteGopHeader(BitWriter& w, uint32_t timeCode, int closedGop, int brokenLink) {
  AlignBitWriter(w);
  PutBits(w, 32, 0x000001B8);
  PutBits(w, 25, timeCode);
  PutBit(w, static_cast<uint16_t>(closedGop & 1));
  PutBit(w, static_cast<uint16_t>(brokenLink & 1));
}

uint32_t ComputeTimeCode(const StreamSettings& s, int32_t n) {
  if (!s.timeCode) return 0;
  bool drop = s.frameRateCode == 4;
  int32_t hours, minutes, seconds, pictures;
  if (drop) {
    hours = (n / 107892) % 24;
    int32_t r = n % 107892;
    int32_t d = r / 17982, m = r % 17982, t;
    if (m >= 1800) {
      minutes = (m - 1800) / 1798 + 10 * d + 1;
      t = (m - 1800) % 1798 + 2;
    } else {
      minutes = 10 * d;
      t = m;
    }
    seconds = t / 30;
    pictures = t % 30;
  } else {
    int32_t p = TimeCodePicturesPerSecond(s.frameRateCode);
    if (p == 0) return 0;  // no picture rate: nothing to count in
    pictures = n % p;
    int32_t sec = n / p;
    seconds = sec % 60;
    minutes = (sec / 60) % 60;
    hours = (sec / 3600) % 24;
  }
  uint32_t tc = (drop ? 1u : 0u);
  tc = (tc << 5) | (static_cast<uint32_t>(hours) & 31u);
  tc = (tc << 6) | (static_cast<uint32_t>(minutes) & 63u);
  tc = (tc << 1) | 1u;
  tc = (tc << 6) | (static_cast<uint32_t>(seconds) & 63u);
  tc = (tc << 6) | (static_cast<uint32_t>(pictures) & 63u);
  return tc;
}

void WritePictureHeader(BitWriter& w, HeaderState& hs, const StreamSettings& s, const PictureSettings& p) {
  hs.intraVlcFormat = true;
  AlignBitWriter(w);
  PutBits(w, 32, 0x00000100);
  PutBits(w, 10, p.temporalReference);
  PutBits(w, 3, p.pictureCodingType);
  uint32_t delay = 0xFFFF;
  if (s.rateControl && !s.secondPass) {
    if (p.vbvDelay < 0) {
      delay = 0;
      OnEncoderMessage("Virtual decoder buffer fullness less than zero.\n");
    } else if (p.vbvDelay > 0xFFFF) {
      delay = 0xFFFF;
      OnEncoderMessage("Virtual decoder buffer fullness > 65536/90000 second.\n");
    } else {
      delay = static_cast<uint32_t>(p.vbvDelay);
    }
  }
  PutBits(w, 16, delay);
  if (p.pictureCodingType == kPictureP || p.pictureCodingType == kPictureB) {
    PutBit(w, 0);
    PutBits(w, 3, 7);
  }
  if (p.pictureCodingType == kPictureB) {
    PutBit(w, 0);
    PutBits(w, 3, 7);
  }
  PutBit(w, 0);  // extra_bit_picture

  // picture_coding_extension
  AlignBitWriter(w);
  PutBits(w, 32, 0x000001B5);
  PutBits(w, 4, 8);
  PutBits(w, 4, p.forwardFCode);
  PutBits(w, 4, p.forwardFCode);
  PutBits(w, 4, p.backwardFCode);
  PutBits(w, 4, p.backwardFCode);
  PutBits(w, 2, 0);  // intra_dc_precision: 8 bits
  PutBits(w, 2, 3);  // frame picture
  // A progressive sequence never sets top_field_first (repeat_first_field is 0).
  PutBit(w, !s.progressive && s.topFieldFirst != 0 ? 1 : 0);
  PutBit(w, s.progressive ? 1 : 0);  // frame_pred_frame_dct
  PutBit(w, 0);                      // concealment_motion_vectors
  PutBit(w, s.qScaleType ? 1 : 0);
  PutBit(w, 1);                      // intra_vlc_format
  PutBit(w, s.alternateScan ? 1 : 0);
  PutBit(w, 0);                      // repeat_first_field
  PutBit(w, s.progressive ? 1 : 0);  // chroma_420_type
  PutBit(w, s.progressive ? 1 : 0);  // progressive_frame
  PutBit(w, 0);                      // composite_display_flag
}

void PutZeroByte(BitWriter& w) { PutBits(w, 8, 0); }

void WriteSliceStart(BitWriter& w, MacroblockState& mb, const StreamSettings& s, int32_t sliceVerticalPosition,
                     int32_t quantiser, const SliceStuffing* stuffing) {
  mb.dcPredictor[0] = mb.dcPredictor[1] = mb.dcPredictor[2] = 128;
  AlignBitWriter(w);
  if (stuffing && stuffing->fullness && !s.firstPass && !s.secondPass && !stuffing->firstPicture) {
    while (!w.overflow && stuffing->fullness(stuffing->context) < stuffing->lowerBound) {
      PutZeroByte(w);
      if (stuffing->stuffingBytes) *stuffing->stuffingBytes += 1;
    }
  }
  int32_t q = quantiser < 0 ? 0 : (quantiser > 112 ? 112 : quantiser);
  uint32_t code = kQuantiserCodeTable[q];
  PutBits(w, 24, 0x000001);
  PutBits(w, 8, static_cast<uint32_t>(sliceVerticalPosition));
  PutBits(w, 5, code);
  PutBit(w, 0);  // extra_bit_slice
  // The decoder now holds this code.
  mb.rememberedCode = static_cast<int32_t>(code);
}

void WriteSequenceEnd(BitWriter& w, HeaderState& hs) {
  hs.sequenceEndWritten = true;
  AlignBitWriter(w);
  // The end code goes straight to the output: held bits go first.
  if (w.fill != 0) FlushBitWriter(w);
  PutWord32(w, 32, 0x000001B7);
}

namespace {

// The macroblock_address_increment n through the escape codes (built-in
// table: the skipped picture needs no begun sequence).
void PutAddressIncrement(BitWriter& w, const VlcTableDescriptor& mba, int32_t n) {
  while (n > 33) {
    PutVlcCode(w, 35, mba);
    n -= 33;
  }
  PutVlcCode(w, static_cast<int16_t>(n), mba);
}

void WriteSkippedPictureBody(BitWriter& w, int32_t c, int32_t r, uint32_t temporalReference, int32_t vbvDelay,
                             int32_t z, bool progressive) {
  const VlcTableDescriptor& mba = BuiltinVlcTables().mba;
  AlignBitWriter(w);
  PutBits(w, 32, 0x00000100);
  PutBits(w, 10, temporalReference);
  PutBits(w, 3, 3);
  PutBits(w, 16, static_cast<uint32_t>(vbvDelay < 0 ? 0 : (vbvDelay > 0xFFFF ? 0xFFFF : vbvDelay)));
  PutBit(w, 0);
  PutBits(w, 3, 7);
  PutBit(w, 0);
  PutBits(w, 3, 7);
  PutBit(w, 0);

  AlignBitWriter(w);
  PutBits(w, 32, 0x000001B5);
  PutBits(w, 4, 8);
  for (int i = 0; i < 4; ++i) PutBits(w, 4, 3);
  PutBits(w, 2, 0);
  PutBits(w, 2, 3);
  PutBit(w, progressive ? 0 : 1);  // top_field_first
  PutBit(w, 1);                    // frame_pred_frame_dct
  PutBit(w, 0);
  PutBit(w, 1);                    // q_scale_type
  PutBit(w, 1);                    // intra_vlc_format
  PutBit(w, 0);                    // alternate_scan
  PutBit(w, 0);
  PutBit(w, 1);                    // chroma_420_type
  PutBit(w, 1);                    // progressive_frame
  PutBit(w, 0);

  for (int32_t i = 0; i < r; ++i) {
    AlignBitWriter(w);
    for (int32_t k = 0; k < z; ++k) PutZeroByte(w);
    PutBits(w, 24, 0x000001);
    PutBits(w, 8, static_cast<uint32_t>(i + 1));
    PutBits(w, 5, kQuantiserCodeTable[10]);
    PutBit(w, 0);
    // First macroblock: backward, not coded, vector (0, 0).
    PutAddressIncrement(w, mba, 1);
    PutBits(w, 3, 0x2);  // macroblock_type 010
    PutBits(w, 1, 1);    // motion_code 0
    PutBits(w, 1, 1);
    if (c > 1) {
      PutAddressIncrement(w, mba, c - 1);
      PutBits(w, 3, 0x2);
      PutBits(w, 1, 1);
      PutBits(w, 1, 1);
    }
  }
  FlushBitWriter(w);
}

}  // namespace

int32_t WriteSkippedPicture(BitWriter& w, int32_t width, int32_t height, uint32_t temporalReference,
                            int32_t vbvDelay, int32_t requestedBytes, bool progressive) {
  int32_t c = (width + 15) / 16, r = (height + 15) / 16;
  if (c <= 0 || r <= 0) return 13;
  int32_t z = 0;
  if (requestedBytes > 0) {
    int32_t used = static_cast<int32_t>(w.byteCount);
    int32_t e = ((c / 33) * 11 + 56) * r / 8;
    z = (requestedBytes - used - (e + 1)) / r;
    if (z < 0) z = 0;
  }
  // Measure the bare picture without storing anything, then keep the
  // stuffing within the room the caller gave.
  BitWriter probe = w;
  probe.output = nullptr;
  probe.limit = nullptr;
  uint32_t before = probe.byteCount;
  WriteSkippedPictureBody(probe, c, r, temporalReference, vbvDelay, 0, progressive);
  size_t bare = probe.byteCount - before;
  size_t room = BitWriterRoom(w);
  if (bare > room) return 13;
  size_t maxStuffing = (room - bare) / static_cast<size_t>(r);
  if (static_cast<size_t>(z) > maxStuffing) z = static_cast<int32_t>(maxStuffing);
  WriteSkippedPictureBody(w, c, r, temporalReference, vbvDelay, z, progressive);
  return w.overflow ? 13 : 0;
}

}  // namespace venc
