// The playback session of KxDecode: the stream description of mdOpen and
// the playback calls that have no effect.
#include "mdaccess/src/session.h"

#include <cstddef>

#include "common/mpeg_audio_header.h"
#include "mdaccess/src/video_position.h"

namespace md {
namespace {

// Pel aspect ratio x 10000 by aspect_ratio_information.
constexpr uint32_t kPelAspect[16] = {10000, 10000, 6735, 7031,  7615,  8055,  8437,  8935,
                                     9157,  9815,  10255, 10695, 10950, 11575, 12015, 10000};
// Frames per 1000 s of a frame_rate_code wider than its four bits.
constexpr uint32_t kFrameRateBeyondTable = 29970;
// A four-bit code has 16 values, so DescribeVideo sends codes 0 to 15 to FrameRateOfCode and gives
// a wider one the fixed rate above.
constexpr uint32_t kFrameRateCodes = 16;

// Audio bytes per second / 1000 (kbit/s / 8, cut) of a bit-rate index; the
// free format and the forbidden index count as 1.
constexpr uint32_t kBitRateIndexes = 16;
constexpr uint32_t kUnknownRateKBytes = 1;
// The two special indexes are caught before the rate table is asked. Index 16 and up gives 0,
// which keeps it apart from the 1 of an unknown rate.
uint32_t AudioKBytes(uint32_t layerBits, uint32_t index) {
  if (index >= kBitRateIndexes) return 0;
  if (index == orv::kFreeFormatIndex || index == orv::kForbiddenBitRateIndex) return kUnknownRateKBytes;
  return orv::MpegAudioBitRateKbps(layerBits, index) / 8;
}
constexpr uint32_t kSamplingRate[3] = {44100, 48000, 32000};

// Layer numbers by the header's layer bits.
enum : uint32_t { kLayerUnknown = 0, kLayerI = 1, kLayerII = 2, kLayerIII = 3 };
constexpr uint32_t kLayerOfBits[4] = {kLayerUnknown, kLayerIII, kLayerII, kLayerI};

constexpr uint32_t kJointStereo = 1;
constexpr uint64_t kStampTicksPerSecond = 90000;
// Bytes per unit of the sequence header's bit_rate_value (400 bit/s) and
// vbv_buffer_size_value (16 kbit).
constexpr uint32_t kBytesPerBitRateUnit = 50;
constexpr uint32_t kBytesPerVbvUnit = 2048;

// N is taken from the table's own type, so the bound follows when a table grows. A negative field
// cast to uint32_t becomes a huge index and also lands on `beyond`.
template <size_t N>
uint32_t Lookup(const uint32_t (&table)[N], uint32_t index, uint32_t beyond) {
  return index < N ? table[index] : beyond;
}

}  // namespace

// The flag is ORed in and only the video fields are written, so this and DescribeAudio can fill
// one info in either order. The caller must have cleared streamFlags beforehand.
void DescribeVideo(const VideoSequenceInfo& sequence, MdOpenInfo* info) {
  info->streamFlags |= MD_STREAM_VIDEO;
  info->constrainedParameters = uint32_t(sequence.constrainedParameters);
  info->width = uint32_t(sequence.horizontalSize);
  info->height = uint32_t(sequence.verticalSize);
  info->pelAspect = Lookup(kPelAspect, uint32_t(sequence.aspectRatio), 0);
  const uint32_t code = uint32_t(sequence.frameRateCode);
  info->frameRate = code < kFrameRateCodes ? FrameRateOfCode(int32_t(code)) : kFrameRateBeyondTable;
  // A bit_rate_value of 2875 gives 143750 bytes per second, and a vbv_buffer_size_value of 20
  // gives 40960 bytes below.
  info->videoBytesPerSecond = uint32_t(sequence.bitRateValue) * kBytesPerBitRateUnit;
  info->vbvBytes = uint32_t(sequence.vbvBufferSizeValue) * kBytesPerVbvUnit;
}

void DescribeAudio(const KxAudioHeader& header, MdOpenInfo* info) {
  info->streamFlags |= MD_STREAM_AUDIO;
  info->layer = Lookup(kLayerOfBits, header.layerBits, kLayerUnknown);
  const uint32_t index = header.bitRateIndex;
  // Layer II at 192 kbit/s gives 24 * 1000 = 24000, and free format gives 1000. Layer III and an
  // unknown layer give 0 whatever their index.
  info->audioBytesPerSecond =
      info->layer == kLayerI || info->layer == kLayerII ? AudioKBytes(header.layerBits, index) * 1000 : 0;
  info->samplingRate = Lookup(kSamplingRate, header.samplingIndex, 0);
  info->mode = header.mode;
  // Joint stereo extensions 0 to 3 give bounds 4, 8, 12 and 16, and a wider one gives -1. In the
  // other modes the extension is ignored and the bound is 0.
  info->bound = header.mode != kJointStereo ? 0 : header.modeExtension <= 3 ? int32_t(4 * (header.modeExtension + 1)) : -1;
  info->emphasis = header.emphasis;
  info->reserved2 = 0;
}

// The total size is the one kept in the reader, not measured here, so the answer is also 0 while
// that is unknown. Multiplying before dividing keeps the precision: 1800000 bytes over 900000
// ticks (10 s) give 180000.
uint32_t SessionBytesPerSecond(const SegmentReader& reader) {
  if (reader.endStamp <= reader.startStamp) return 0;
  return uint32_t(reader.totalSize * kStampTicksPerSecond / (reader.endStamp - reader.startStamp));
}

}  // namespace md

// These calls ignore their arguments and look up no slot, so a 0 from them does not show that a
// handle is valid. mdUnInit releases nothing: slots still in use stay so.
int32_t WINAPI mdInit() { return 0; }
int32_t WINAPI mdUnInit() { return 0; }
int32_t WINAPI mdPause(uintptr_t) { return 0; }
int32_t WINAPI mdStop(uintptr_t) { return 0; }
int32_t WINAPI mdResume(uintptr_t) { return 0; }
int32_t WINAPI mdGetDispInfo(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdGetCaps(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdConfigure(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdGetStatus(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdPlay(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdCue(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdStep(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdFreeze(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdSetVideo(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdSetAudio(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdUpdate(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdWindow(uintptr_t, uintptr_t) { return 0; }
int32_t WINAPI mdSet(uintptr_t, uintptr_t) { return 0; }
