// Parsers of MPEG video sequence and picture headers (with the user data
// block this system's encoder writes after the first sequence header) and
// of MPEG-1 audio frame headers. Every read is bounded by the length given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audioenc/audioenc.h"
#include "common/mpeg_system.h"
#include "encfront/encfront_common.h"

namespace mpegparse {

// Start code values (the byte after 00 00 01).
enum StartCode : uint8_t {
  kPictureCode = orv::mpeg::kPictureStartCode,
  kUserDataCode = orv::mpeg::kUserDataStartCode,
  kSequenceHeaderCode = orv::mpeg::kSequenceHeaderCode,
  kExtensionCode = orv::mpeg::kExtensionStartCode,
  kSequenceEndCode = orv::mpeg::kSequenceEndCode,
  kGroupCode = orv::mpeg::kGroupStartCode,
  kProgramEndCode = orv::mpeg::kProgramEndCode,
  kPackCode = orv::mpeg::kPackStartCode,
  kSystemHeaderCode = orv::mpeg::kSystemHeaderStartCode,
  kPrivateStream1Code = orv::mpeg::kPrivateStream1Code,
  kFirstAudioCode = orv::mpeg::kFirstAudioStreamCode,
  kLastAudioCode = orv::mpeg::kLastAudioStreamCode,
  kFirstVideoCode = orv::mpeg::kFirstVideoStreamCode,
  kLastVideoCode = orv::mpeg::kLastVideoStreamCode,
};

// Results of the parsers.
enum ParseResult : int { kParsed = 0, kParseBadHeader = 6, kParseShort = 8, kParseNoBuffer = 9 };

// The encoder's identification at the start of its user data.
inline constexpr char kEncoderSignature[] = "Orv Video Encoder Ver 2.0";
inline constexpr size_t kSignatureBytes = sizeof kEncoderSignature - 1;

// Bits of a buffer, most significant first. Reads past the end give zero
// bits and mark the reader as overrun.
class HeaderBits {
 public:
  HeaderBits(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  uint32_t Get(int n);
  void Skip(size_t n) { bit_ += n; }
  bool Overrun() const { return bit_ > length_ * 8; }
  // The first whole byte after the bits read.
  size_t ByteAfter() const { return (bit_ + 7) / 8; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t bit_ = 0;
};

struct SequenceRecord {
  uint32_t width, height, aspectRatio, frameRateCode;
  uint32_t bitRate;    // bit/s
  uint32_t vbvBits;
  uint32_t loadIntra;
  uint16_t intraMatrix[64];
  uint32_t loadNonIntra;
  uint16_t nonIntraMatrix[64];
  uint32_t mpeg2;
  uint32_t userDataBitRate, userDataFrameCount;
  uint32_t closedGop, brokenLink, progressiveSequence;
};

// A sequence header at the start of the buffer with what follows it:
// kParsed, kParseNoBuffer or kParseShort.
int ScanSequenceHeader(const uint8_t* buffer, size_t length, SequenceRecord* record);

// The encoder's user data block after a sequence header.
struct UserDataBlock {
  size_t start;   // of its start code
  size_t data;    // the first byte after the signature
  size_t length;  // L: data bytes up to the next GOP start code
  bool mpeg2;     // a sequence extension lay between the header and the block
};
// Looks for the block from `from` on (the end of a sequence header): a
// start code of user data before any GOP or picture start code, carrying
// the signature, with a GOP start code after it inside the buffer.
bool FindUserDataBlock(const uint8_t* p, size_t length, size_t from, UserDataBlock* block);

// An MPEG-1 audio frame header at the start of the buffer: kParsed,
// kParseNoBuffer, kParseShort or kParseBadHeader.
int ParseAudioHeader(const uint8_t* buffer, size_t length, AudioHeaderInfo* info);
// Bit rate in bit/s of a header's layer and index (0 when unknown), and
// the sampling rate in Hz of an index.
uint32_t AudioHeaderBitRate(const AudioHeaderInfo& info);
uint32_t SamplingRateOf(uint32_t index);
// Bytes of a frame without padding: (k x rate / frequency + 7) / 8 with
// k = 384 for Layer I, else 1152; 0 when unknown.
uint32_t AudioFrameBytes(const AudioHeaderInfo& info);

// The first picture header in the buffer with its coding extension: 1, or
// 0 when there is none.
int ReadPictureHeader(const uint8_t* buffer, size_t length, MpegPictureInfo* info);

// Pictures per second x 1000 of a frame rate code 1 to 8, else 0.
uint32_t FrameRate1000Of(uint32_t code);

// Offset of the next start code 00 00 01 from `from` with its code byte in
// the buffer, or `length` when there is none.
size_t NextStartCode(const uint8_t* p, size_t length, size_t from);

}  // namespace mpegparse
