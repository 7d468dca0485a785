// MPEG-1 audio frame headers (ISO/IEC 11172-3): the 32 header bits, the bit
// rate and sampling frequency tables and the frame length. Shared by the
// readers that walk audio frame by frame.
#pragma once

#include <cstdint>

namespace orv {

// Values of the layer field.
enum MpegAudioLayerBits : uint32_t { kLayerBitsIII = 1, kLayerBitsII = 2, kLayerBitsI = 3 };
// The single-channel mode.
inline constexpr uint32_t kMpegAudioSingleChannel = 3;
// Bit-rate indexes: 0 is the free format, 15 is forbidden.
inline constexpr uint32_t kFreeFormatIndex = 0;
inline constexpr uint32_t kForbiddenBitRateIndex = 15;
// Sampling-frequency index 3 is reserved.
inline constexpr uint32_t kReservedSamplingIndex = 3;
inline constexpr uint32_t kMpegAudioHeaderBytes = 4;

// The header fields, in the order of the header's bits.
struct MpegAudioHeader {
  uint32_t id;  // 1: ISO/IEC 11172-3
  uint32_t layerBits;
  uint32_t protection;  // 0: a CRC follows the header
  uint32_t bitRateIndex;
  uint32_t samplingIndex;
  uint32_t padding;
  uint32_t privateBit;
  uint32_t mode;
  uint32_t modeExtension;
  uint32_t copyright;
  uint32_t original;
  uint32_t emphasis;
};

// Decodes four bytes that begin with the 12-bit sync word (false without
// it). Fields are taken as they stand; IsDecodableMpegAudioHeader judges them.
bool ParseMpegAudioHeader(const uint8_t* bytes, MpegAudioHeader* header);

// A header of ID 1, Layer I or II, bit-rate index 1 to 14 and sampling index
// 0 to 2: one whose frame length is known and which the decoders here read.
bool IsDecodableMpegAudioHeader(const MpegAudioHeader& h);

// Bit rate in kbit/s of a layer's index (0 for index 0, 15 or a bad layer).
uint32_t MpegAudioBitRateKbps(uint32_t layerBits, uint32_t bitRateIndex);
// Sampling frequency in Hz (0 for the reserved index).
uint32_t MpegAudioSamplingRate(uint32_t samplingIndex);
// Samples per channel in a frame: 384 in Layer I, 1152 in Layers II and III.
uint32_t MpegAudioFrameSamples(uint32_t layerBits);
// Bytes of the frame with its padding slot: Layer I 4 x floor(12 x rate /
// frequency) (+4), Layers II and III floor(144 x rate / frequency) (+1);
// 0 when the rate or frequency is unknown (free format included).
uint32_t MpegAudioFrameBytes(const MpegAudioHeader& h);

// The same facts for headers of either ID: ID 1 as above, ID 0 with the
// lower sampling frequencies of ISO/IEC 13818-3 (22050, 24000, 16000 Hz)
// and its bit-rate tables (Layer I, and Layers II and III together).
// Decodable: ID 0 or 1, Layer I or II, bit-rate index 1 to 14, sampling
// index 0 to 2.
bool IsDecodableMpegAudioHeaderOfEitherId(const MpegAudioHeader& h);
uint32_t MpegAudioHeaderBitRateKbps(const MpegAudioHeader& h);
uint32_t MpegAudioHeaderSamplingRate(const MpegAudioHeader& h);
// Layers I and II code as many samples a frame at either ID, so the frame
// length follows the formulas above with the header's own rates.
uint32_t MpegAudioHeaderFrameBytes(const MpegAudioHeader& h);

}  // namespace orv
