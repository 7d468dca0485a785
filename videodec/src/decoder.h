// Internal state of the decoder: one per loaded copy of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "videodec/videodec.h"

namespace vdec {

// Internal error codes; raised as DecodeError and mapped by the entry point.
enum ErrorCode : int32_t {
  NeedMoreData = -1,
  Unsupported = -2,
  PictureFault = -4,
  ReferenceSyntaxFault = -5,
  BSyntaxFault = -6,
  InternalFault = -9,
};

struct DecodeError {
  int32_t code;
};

[[noreturn]] inline void Raise(int32_t code) { throw DecodeError{code}; }

constexpr uint32_t kPictureStart = 0x100;
constexpr uint32_t kSliceFirst = 0x101;
constexpr uint32_t kSliceLast = 0x1AF;
constexpr uint32_t kUserData = 0x1B2;
constexpr uint32_t kSequenceHeader = 0x1B3;
constexpr uint32_t kExtension = 0x1B5;
constexpr uint32_t kSequenceEnd = 0x1B7;
constexpr uint32_t kGroupStart = 0x1B8;

// ---- Stream window and bit reader ---------------------------------------

struct ReaderState {
  const uint8_t* next;
  int32_t used;
  uint64_t buffer;
};

class BitReader {
 public:
  void SetupWindow(const VideoStreamContext* ctx);
  void Restart(const VideoStreamContext* ctx);
  void Commit(VideoStreamContext* ctx) {
    ctx->readOffset = int32_t(next_ - ringStart_);
    lagging_ = false;
  }
  // The call leaves readOffset where it was although the reader has read
  // on (VideoOpen, so that a start call restarts at the sequence header).
  // Until readOffset is committed again, a call that does not restart reads
  // on from the reader's own position unless the caller has moved it.
  void LeaveBehind(const VideoStreamContext* ctx) {
    lagging_ = true;
    laggingOffset_ = ctx->readOffset;
  }
  // Ring offset of the first byte not yet (wholly) consumed, for callers
  // that restart the reader: they lose the bytes the buffer held.
  int32_t UnreadOffset(const ReaderState& s) const;

  uint32_t Peek(int n) {
    if (used_ > 64 - n) Fill(n);
    return uint32_t((buffer_ << used_) >> (64 - n));
  }
  // The held bits from the next one on at the top of a word, at least n of
  // them (n up to 32): for a parser that reads a few fields from one look
  // and then Skips what it used.
  uint64_t Look(int n) {
    if (used_ > 64 - n) Fill(n);
    return buffer_ << used_;
  }
  void Skip(int n) {
    used_ += n;
    if (used_ >= 32) Refill();
  }
  // The held bits from the next one on, at the top of the word. Between
  // calls to Skip at least 32 are held: a caller that consumes no more than
  // that may read them all from one window and then Skip what it used.
  uint64_t Window() const { return buffer_ << used_; }
  // The same on a copy of the position that a hot loop keeps in registers:
  // it is taken with Save and given back with Restore before the reader is
  // used in any other way. Such a loop may take the next word itself, as
  // Refill does, while the word starts more than four bytes before WordEnd.
  static uint64_t Window(const ReaderState& s) { return s.buffer << s.used; }
  const uint8_t* WordEnd() const { return segmentEnd_; }
  uint32_t Get(int n) {
    uint32_t v = Peek(n);
    Skip(n);
    return v;
  }
  int32_t GetSigned(int n) {
    uint32_t v = Get(n);
    return int32_t(v << (32 - n)) >> (32 - n);
  }
  void Align() {
    int r = (64 - used_) & 7;
    if (r) Skip(r);
  }
  // Aligns, then passes over bytes until the next 24 bits are 00 00 01.
  void FindStartCode();

  ReaderState Save() const { return {next_, used_, buffer_}; }
  void Restore(const ReaderState& s) {
    next_ = s.next;
    used_ = s.used;
    buffer_ = s.buffer;
  }
  bool EndCodeSeen() const { return endSeen_; }

 private:
  // Takes the next word of the stream (inline: it runs every 32 bits).
  void Refill() {
    uint32_t word;
    std::memcpy(&word, next_, 4);
    buffer_ = (buffer_ << 32) | __builtin_bswap32(word);
    used_ -= 32;
    next_ += 4;
    if (next_ >= segmentEnd_) SegmentEnd();
  }
  void Fill(int n);
  void SegmentEnd();
  void ScanForEndCode();

  uint64_t buffer_ = 0;
  int32_t used_ = 64;
  const uint8_t* next_ = nullptr;
  const uint8_t* segmentEnd_ = nullptr;
  const uint8_t* dataEnd_ = nullptr;
  const uint8_t* ringStart_ = nullptr;
  int32_t ringSize_ = 0;
  bool endSeen_ = false;
  int32_t overrun_ = 0;  // words repeated after the end code
  bool lagging_ = false;  // readOffset (laggingOffset_) lags the reader
  int32_t laggingOffset_ = 0;
};

// ---- Macroblock record -----------------------------------------------------

struct MacroblockRecord {
  int16_t blocks[6][64];
  int32_t motionDiff[8];
  int32_t fieldSelect[4];
  int32_t address;
  int32_t noMotion;
  int32_t codedBlockPattern;
  int32_t direction;
  int32_t motionType;
  int32_t dualPrime[2];
  int32_t dctType;
  int32_t vectorFormat;
  int32_t motionVectorCount;
  uint8_t spare[8];
};
static_assert(sizeof(MacroblockRecord) == 864, "MacroblockRecord is 864 bytes");
static_assert(offsetof(MacroblockRecord, motionDiff) == 768);
static_assert(offsetof(MacroblockRecord, address) == 816);
static_assert(offsetof(MacroblockRecord, vectorFormat) == 848);

struct FrameStore {
  uint8_t* luma;
  uint8_t* chroma;
  void* lumaAlloc;
  void* chromaAlloc;
};

// ---- Header state --------------------------------------------------------

struct SequenceState {
  int32_t horizontalSize, verticalSize, aspectRatio, frameRateCode;
  int32_t bitRateValue, vbvBufferSizeValue, constrainedParameters;
  int32_t baseHorizontal, baseVertical, baseBitRate, baseVbv;  // without extension bits
  int32_t mpeg2;
  int32_t profileAndLevel, progressiveSequence, chromaFormat, lowDelay;
  int32_t frameRateExtN, frameRateExtD;
};

struct PictureState {
  int32_t temporalReference, codingType, vbvDelay;
  int32_t fullPelForward, forwardFCode, fullPelBackward, backwardFCode;
  int32_t fCode[2][2];
  int32_t intraDcPrecision, structure, topFieldFirst, framePredFrameDct;
  int32_t concealmentVectors, qScaleType, intraVlcFormat, alternateScan;
  int32_t repeatFirstField, chroma420Type, progressiveFrame, compositeDisplay;
  int32_t vAxis, fieldSequence, subCarrier, burstAmplitude, subCarrierPhase;
  int32_t centreX[3], centreY[3];
  int32_t fLimit[2][2], fRange[2][2];
};

struct GroupState {
  int32_t timeCode, closedGop, brokenLink;
};

// ---- Geometry and destinations --------------------------------------------

struct Geometry {
  int32_t mbWidth, mbHeight;
  int32_t width, height;  // luma, full size
  int32_t chromaWidth, chromaHeight;
};

struct Destination {
  int32_t lumaX, lumaY, chromaX, chromaY;
  uint8_t* lumaTop;
  uint8_t* lumaBottom;
  int32_t lumaStride;
  int32_t predBottomOffset, predLumaStride;
  uint8_t* chroma;
  int32_t chromaStride, predChromaStride;
  int32_t skipLumaStride, skipChromaStride;
  int32_t lumaOffset, chromaOffset;
  int32_t rowLumaStride;  // luma line step of the picture (doubled for fields)
};

}  // namespace vdec
