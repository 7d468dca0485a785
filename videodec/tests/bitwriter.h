// Writes bit strings and small synthetic MPEG video streams for tests: every
// macroblock intra with DC coefficients only, so the expected picture is a
// known flat value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdectest {

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  // '0'/'1' characters; anything else is ignored.
  void Put(const std::string& s) {
    for (char c : s)
      if (c == '0' || c == '1') Bit(c == '1');
  }
  void Align() {
    while (count_ % 8) Bit(0);
  }
  void StartCode(uint32_t code) {
    Align();
    Put(0x000001, 24);
    Put(code & 0xFF, 8);
  }
  const std::vector<uint8_t>& Bytes() {
    Align();
    return bytes_;
  }

 private:
  void Bit(bool b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

struct Synthetic {
  int width = 64, height = 32;
  bool mpeg2 = true;
  int profileLevel = 0x48;
  int progressiveSequence = 1;
  int chromaFormat = 1;
  int frameRateCode = 3;
  int bitRate = 5000;  // units of 400 bit/s
  int sequenceMarker = 1;
  int lowDelay = 0;
  int closedGop = 1;
  // Group of pictures header: time code and flags.
  int hours = 1, minutes = 2, seconds = 3, pictures = 4;
  int dropFrame = 0, brokenLink = 0;
  // Picture.
  int pictureType = 1;
  int fCode[2][2] = {{15, 15}, {15, 15}};
  int forwardFCode = 7, backwardFCode = 7;  // picture header (MPEG-1 meaning)
  int dcPrecision = 0;
  int structure = 3;
  int topFieldFirst = 0;
  int framePredFrameDct = 1;
  int progressiveFrame = 1;
  int intraVlc = 0;
  int lumaDc = 128;    // sample value of every luma block
  int chromaDc = 128;  // of every chroma block
  // Faults to put in.
  int extraMacroblocks = 0;   // coded beyond the last macroblock of the picture
  int skipIncrement = 1;      // address increment of the second macroblock of row 0
  int runPastEnd = 0;         // first block of the picture: an escape with run 63
  int sliceRowOffset = 0;     // added to every slice_vertical_position
};

// dct_dc_size codes and the differential bits.
inline void PutDc(BitWriter& w, int diff, bool chroma) {
  static const char* kLuma[] = {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110",
                                "11111110", "111111110", "111111111"};
  static const char* kChroma[] = {"00", "01", "10", "110", "1110", "11110", "111110", "1111110",
                                  "11111110", "111111110", "1111111110", "1111111111"};
  int size = 0;
  for (int a = diff < 0 ? -diff : diff; a; a >>= 1) ++size;
  w.Put(chroma ? kChroma[size] : kLuma[size]);
  if (size) w.Put(uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
}

inline void PutSequence(BitWriter& w, const Synthetic& s) {
  w.StartCode(0xB3);
  w.Put(uint32_t(s.width & 0xFFF), 12);
  w.Put(uint32_t(s.height & 0xFFF), 12);
  w.Put(1, 4);
  w.Put(uint32_t(s.frameRateCode), 4);
  w.Put(uint32_t(s.bitRate & 0x3FFFF), 18);
  w.Put(uint32_t(s.sequenceMarker), 1);
  w.Put(20, 10);
  w.Put(0, 1);
  w.Put(0, 2);  // default matrices
  if (s.mpeg2) {
    w.StartCode(0xB5);
    w.Put(1, 4);
    w.Put(uint32_t(s.profileLevel), 8);
    w.Put(uint32_t(s.progressiveSequence), 1);
    w.Put(uint32_t(s.chromaFormat), 2);
    w.Put(uint32_t(s.width >> 12), 2);
    w.Put(uint32_t(s.height >> 12), 2);
    w.Put(uint32_t(s.bitRate >> 18), 12);
    w.Put(1, 1);
    w.Put(0, 8);
    w.Put(uint32_t(s.lowDelay), 1);
    w.Put(0, 7);
  }
}

inline void PutGop(BitWriter& w, const Synthetic& s) {
  w.StartCode(0xB8);
  w.Put(uint32_t(s.dropFrame), 1);
  w.Put(uint32_t(s.hours), 5);
  w.Put(uint32_t(s.minutes), 6);
  w.Put(1, 1);  // marker
  w.Put(uint32_t(s.seconds), 6);
  w.Put(uint32_t(s.pictures), 6);
  w.Put(uint32_t(s.closedGop), 1);
  w.Put(uint32_t(s.brokenLink), 1);
}

inline void PutPicture(BitWriter& w, const Synthetic& s, int temporalReference) {
  w.StartCode(0x00);
  w.Put(uint32_t(temporalReference), 10);
  w.Put(uint32_t(s.pictureType), 3);
  w.Put(0xFFFF, 16);
  if (s.pictureType == 2 || s.pictureType == 3) w.Put(uint32_t(s.forwardFCode), 4);
  if (s.pictureType == 3) w.Put(uint32_t(s.backwardFCode), 4);
  w.Put(0, 1);
  if (s.mpeg2) {
    w.StartCode(0xB5);
    w.Put(8, 4);
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) w.Put(uint32_t(s.fCode[a][b]), 4);
    w.Put(uint32_t(s.dcPrecision), 2);
    w.Put(uint32_t(s.structure), 2);
    w.Put(uint32_t(s.topFieldFirst), 1);
    w.Put(uint32_t(s.framePredFrameDct), 1);
    w.Put(0, 1);  // concealment vectors
    w.Put(0, 1);  // q_scale_type
    w.Put(uint32_t(s.intraVlc), 1);
    w.Put(0, 1);  // alternate scan
    w.Put(0, 1);  // repeat_first_field
    w.Put(1, 1);  // chroma_420_type
    w.Put(uint32_t(s.progressiveFrame), 1);
    w.Put(0, 1);
  }
  const int mbw = (s.width + 15) / 16;
  int mbh = s.progressiveSequence || !s.mpeg2 ? (s.height + 15) / 16 : 2 * ((s.height + 31) / 32);
  if (s.structure != 3) mbh /= 2;
  const int eob = 0;
  (void)eob;
  const int dcScale = 1 << s.dcPrecision;  // predictor units per sample
  bool first = true;
  for (int row = 0; row < mbh; ++row) {
    w.StartCode(uint32_t(row + 1 + s.sliceRowOffset));
    w.Put(8, 5);  // quantiser_scale_code
    w.Put(0, 1);
    int count = mbw + (row == mbh - 1 ? s.extraMacroblocks : 0);
    int pred[3];
    for (int m = 0; m < count; ++m) {
      if (m == 1 && row == 0 && s.skipIncrement > 1) {
        w.Put(s.skipIncrement == 2 ? "011" : "010");
      } else {
        w.Put("1");
      }
      w.Put(s.pictureType == 1 ? "1" : "00011");
      if (s.structure == 3 && !s.framePredFrameDct) w.Put("0");
      if (m == 0) {
        pred[0] = pred[1] = pred[2] = 128 << s.dcPrecision;
      }
      for (int b = 0; b < 6; ++b) {
        int c = b < 4 ? 0 : b - 3;
        int target = (c == 0 ? s.lumaDc : s.chromaDc) * dcScale;
        PutDc(w, target - pred[c], c != 0);
        pred[c] = target;
        if (first && s.runPastEnd) {
          w.Put("000001");
          w.Put(63, 6);
          if (s.mpeg2) w.Put(1, 12);
          else w.Put(1, 8);
        }
        first = false;
        w.Put(s.mpeg2 && s.intraVlc ? "0110" : "10");
      }
    }
  }
}

// Sequence, group of pictures, `pictures` pictures and the sequence end code.
inline std::vector<uint8_t> MakeStream(const Synthetic& s, int pictures = 1, bool endCode = true) {
  BitWriter w;
  PutSequence(w, s);
  PutGop(w, s);
  for (int i = 0; i < pictures; ++i) PutPicture(w, s, i);
  if (endCode) w.StartCode(0xB7);
  return w.Bytes();
}

}  // namespace vdectest
