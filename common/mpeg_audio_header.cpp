/*
 * Splits a four-byte audio frame header into fields and turns its indexes into bit rate, sampling
 * frequency and frame length. The parser checks only the sync bits; whether the fields make a
 * usable header is judged separately by the IsDecodable functions. One family of functions uses
 * the ID 1 tables, the other chooses the tables by the header's ID, and both compute the frame
 * length in FrameBytesAt. An unknown rate, frequency or length is 0.
 */
#include "common/mpeg_audio_header.h"

namespace orv {

namespace {

// kbit/s by layer (I, II, III) and bit-rate index 1 to 14.
constexpr uint32_t kLayerIKbps[15] = {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr uint32_t kLayerIIKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr uint32_t kLayerIIIKbps[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr uint32_t kSamplingRates[3] = {44100, 48000, 32000};
// ISO/IEC 13818-3 lower sampling frequencies (ID 0).
constexpr uint32_t kLsfLayerIKbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr uint32_t kLsfLayerIIAndIIIKbps[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
constexpr uint32_t kLsfSamplingRates[3] = {22050, 24000, 16000};

constexpr uint32_t kLayerISlotBytes = 4;
constexpr uint32_t kLayerISlotsPerSecondScale = 12;     // 384 samples / 32 bits a slot
constexpr uint32_t kLayerIIBytesPerSecondScale = 144;   // 1152 samples / 8 bits a byte

}  // namespace

bool ParseMpegAudioHeader(const uint8_t* b, MpegAudioHeader* h) {
  if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0) return false;
  // The bytes FF FD A4 give id 1, layerBits 2 (Layer II), no CRC, bit-rate index 10, sampling
  // index 1 and no padding: 192 kbit/s at 48000 Hz, a frame of 576 bytes.
  h->id = (b[1] >> 3) & 1;
  h->layerBits = (b[1] >> 1) & 3;
  h->protection = b[1] & 1;
  h->bitRateIndex = b[2] >> 4;
  h->samplingIndex = (b[2] >> 2) & 3;
  h->padding = (b[2] >> 1) & 1;
  h->privateBit = b[2] & 1;
  h->mode = b[3] >> 6;
  h->modeExtension = (b[3] >> 4) & 3;
  h->copyright = (b[3] >> 3) & 1;
  h->original = (b[3] >> 2) & 1;
  h->emphasis = b[3] & 3;
  return true;
}

bool IsDecodableMpegAudioHeader(const MpegAudioHeader& h) {
  return h.id == 1 && (h.layerBits == kLayerBitsI || h.layerBits == kLayerBitsII) &&
         h.bitRateIndex != kFreeFormatIndex && h.bitRateIndex != kForbiddenBitRateIndex &&
         h.samplingIndex != kReservedSamplingIndex;
}

uint32_t MpegAudioBitRateKbps(uint32_t layerBits, uint32_t bitRateIndex) {
  // Index 15 would read past the tables' 15 entries; index 0 reads their leading 0.
  if (bitRateIndex >= kForbiddenBitRateIndex) return 0;
  switch (layerBits) {
    case kLayerBitsI: return kLayerIKbps[bitRateIndex];
    case kLayerBitsII: return kLayerIIKbps[bitRateIndex];
    case kLayerBitsIII: return kLayerIIIKbps[bitRateIndex];
    default: return 0;
  }
}

uint32_t MpegAudioSamplingRate(uint32_t samplingIndex) {
  return samplingIndex < kReservedSamplingIndex ? kSamplingRates[samplingIndex] : 0;
}

uint32_t MpegAudioFrameSamples(uint32_t layerBits) { return layerBits == kLayerBitsI ? 384 : 1152; }

namespace {

uint32_t FrameBytesAt(const MpegAudioHeader& h, uint32_t bitRate, uint32_t frequency) {
  if (bitRate == 0 || frequency == 0) return 0;
  if (h.layerBits == kLayerBitsI)
    return kLayerISlotBytes * (kLayerISlotsPerSecondScale * bitRate / frequency + h.padding);
  return kLayerIIBytesPerSecondScale * bitRate / frequency + h.padding;
}

}  // namespace

// Uses the ID 1 tables whatever h.id holds; MpegAudioHeaderFrameBytes goes by the ID.
uint32_t MpegAudioFrameBytes(const MpegAudioHeader& h) {
  return FrameBytesAt(h, MpegAudioBitRateKbps(h.layerBits, h.bitRateIndex) * 1000,
                      MpegAudioSamplingRate(h.samplingIndex));
}

// id is a single bit, so leaving it out of the test admits both values.
bool IsDecodableMpegAudioHeaderOfEitherId(const MpegAudioHeader& h) {
  return (h.layerBits == kLayerBitsI || h.layerBits == kLayerBitsII) && h.bitRateIndex != kFreeFormatIndex &&
         h.bitRateIndex != kForbiddenBitRateIndex && h.samplingIndex != kReservedSamplingIndex;
}

uint32_t MpegAudioHeaderBitRateKbps(const MpegAudioHeader& h) {
  if (h.id == 1) return MpegAudioBitRateKbps(h.layerBits, h.bitRateIndex);
  if (h.bitRateIndex >= kForbiddenBitRateIndex) return 0;
  switch (h.layerBits) {
    case kLayerBitsI: return kLsfLayerIKbps[h.bitRateIndex];
    case kLayerBitsII:
    case kLayerBitsIII: return kLsfLayerIIAndIIIKbps[h.bitRateIndex];
    default: return 0;
  }
}

uint32_t MpegAudioHeaderSamplingRate(const MpegAudioHeader& h) {
  if (h.id == 1) return MpegAudioSamplingRate(h.samplingIndex);
  return h.samplingIndex < kReservedSamplingIndex ? kLsfSamplingRates[h.samplingIndex] : 0;
}

// ID 0, Layer II, bit-rate index 8 and sampling index 1 give 64 kbit/s at 24000 Hz, so 144 x 64000
// / 24000 = 384 bytes.
uint32_t MpegAudioHeaderFrameBytes(const MpegAudioHeader& h) {
  return FrameBytesAt(h, MpegAudioHeaderBitRateKbps(h) * 1000, MpegAudioHeaderSamplingRate(h));
}

}  // namespace orv
