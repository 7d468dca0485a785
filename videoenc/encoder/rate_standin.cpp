// A plain buffer model standing in for the complete rate control: the
// quantiser of each slice follows the distance of the bits written from a
// straight line of bit rate x time, the base quantiser follows the
// complexity (bits x quantiser) of the last picture of the same type.
#include "encoder/picture.h"
#include "encoder/rate_seam.h"
#include "encoder/params.h"

namespace venc {

namespace {

constexpr DWORD kVbvSize = 1835008;
constexpr DWORD kIntraOnlyVbvSize = 327680;

// Counters and fullness are in bits, but pictureSizeEstimate is in bytes. quantiserSum and
// quantiserCount cover the slices of the current picture; complexity holds one entry per picture
// type, indexed by TypeSlot.
struct StandInRate {
  int64_t bitsPerPicture = 0;
  int64_t sequenceStartBits = 0;
  int64_t picturesInSequence = 0;
  int64_t pictureStartBits = 0;
  int64_t complexity[3] = {};
  int64_t decoderFullness = 0;
  int32_t baseQuantiser = 8;
  int32_t vbvDelay = 0xFFFF;
  int64_t quantiserSum = 0;
  int64_t quantiserCount = 0;
  int64_t pictureSizeEstimate = 0;
  bool started = false;
};

StandInRate r;

int32_t Clamp(int64_t v, int32_t low, int32_t high) {
  return static_cast<int32_t>(v < low ? low : (v > high ? high : v));
}

// Types 1 to 3 map to entries 0 to 2; any other value shares entry 0, so the index stays inside
// complexity.
int TypeSlot() {
  const DWORD t = g_coding.picture.pictureCodingType;
  return t >= 1 && t <= 3 ? static_cast<int>(t - 1) : 0;
}

}  // namespace

// The reset clears started, so PlanPictureRate runs SetMacroblockBitTarget itself if nothing else
// has by then.
__attribute__((weak)) void InitRateControl() { r = StandInRate{}; }

__attribute__((weak)) void ComputeVbvSize() { g.vbvSize = kVbvSize; }

__attribute__((weak)) void SetMacroblockBitTarget() {
  const DWORD pps = PicturesPerSecond(g.params.pictureRateCode);
  r.bitsPerPicture = pps ? g.params.bitRate / pps : g.params.bitRate;
  // At least 1, since PlanPictureRate and ComputeSliceQuantiser divide by it.
  if (r.bitsPerPicture < 1) r.bitsPerPicture = 1;
  r.sequenceStartBits = GetBitCount(g.writer);
  r.picturesInSequence = 0;
  // The decoder's buffer starts half full.
  r.decoderFullness = (g.vbvSize ? g.vbvSize : kIntraOnlyVbvSize) / 2;
  // Eight times the picture target makes the first base quantiser of each type 8.
  for (int64_t& x : r.complexity) x = r.bitsPerPicture * 8;
  r.started = true;
}

__attribute__((weak)) void PlanPictureRate() {
  if (!r.started) SetMacroblockBitTarget();
  r.pictureStartBits = GetBitCount(g.writer);
  // With a target of 160,000 bits, a last picture of this type that took 200,000 bits at average
  // quantiser 10 gives 2,000,000 / 160,000 = 12.
  r.baseQuantiser = Clamp(r.complexity[TypeSlot()] / r.bitsPerPicture, 2, 112);
  const int64_t rate = g.params.bitRate ? g.params.bitRate : 1;
  // Fullness over bit rate as time in 90 kHz ticks: 917,504 bits at 4,000,000 bits/s give 20,643.
  // A negative fullness becomes 0.
  r.vbvDelay = Clamp(r.decoderFullness * 90000 / rate, 0, 0xFFFF);
  r.quantiserSum = r.quantiserCount = 0;
}

__attribute__((weak)) int32_t PictureVbvDelay() { return r.vbvDelay; }

__attribute__((weak)) int32_t ComputeSliceQuantiser(int32_t, int32_t row) {
  const int64_t rows = g.geometry.mbRows ? g.geometry.mbRows : 1;
  const int64_t written = GetBitCount(g.writer) - r.sequenceStartBits;
  const int64_t planned = r.picturesInSequence * r.bitsPerPicture + r.bitsPerPicture * row / rows;
  const int64_t reaction = 2 * r.bitsPerPicture;
  // Two pictures' worth of bits over plan doubles the base quantiser. With base 8 and 160,000 bits
  // per picture, 80,000 bits over gives 8 + 8 x 80,000 / 320,000 = 10; running under plan lowers
  // it.
  const int32_t q = Clamp(r.baseQuantiser + r.baseQuantiser * (written - planned) / reaction, 1, 112);
  r.quantiserSum += q;
  r.quantiserCount += 1;
  return q;
}

__attribute__((weak)) int32_t ComputeMacroblockQuantiser(int32_t, int32_t sliceQuantiser, int32_t,
                                                         bool* truncate) {
  *truncate = false;
  return sliceQuantiser;
}

__attribute__((weak)) void UpdateRunningFullness(int32_t) {}
__attribute__((weak)) void UpdateKeepCount() {}
__attribute__((weak)) int32_t CurrentKeepCount() { return 64; }

__attribute__((weak)) DWORD UpdatePictureRateControl() {
  CodingState& c = g_coding;
  const int64_t bits = GetBitCount(g.writer) - r.pictureStartBits;
  const int64_t averageQ = r.quantiserCount ? r.quantiserSum / r.quantiserCount : r.baseQuantiser;
  r.complexity[TypeSlot()] = bits * averageQ > 1 ? bits * averageQ : 1;
  r.decoderFullness -= bits;
  // Tested before the refill below, so a picture larger than the buffer's content is flagged even
  // if the refill lifts the fullness above zero again.
  const bool underflow = r.decoderFullness < 0;
  r.decoderFullness += r.bitsPerPicture;
  r.picturesInSequence += 1;

  const DWORD bytes = g.writer.byteCount - c.pictureStartBytes;
  PictureInfo& info = static_cast<PictureInfo*>(c.segment->pictureInfo)[c.picturesInSegment];
  info.temporalReference = c.temporalReference % 1024;
  info.typeMinusOne = c.picture.pictureCodingType - 1;
  info.bytes = bytes;
  info.underflow = underflow ? 1 : 0;
  c.picturesInSegment += 1;
  c.pictureStartBytes = g.writer.byteCount;
  // EncodeFrameCommand returns VENC_ALL_CODED once this equals the parameters' frame count.
  g.seq.picturesCoded += 1;

  // The newest picture weighs half: from 0, two pictures of 40,000 bytes give 20,000, then 30,000.
  r.pictureSizeEstimate = (r.pictureSizeEstimate + bytes) / 2;
  if (g.twoPassMode != 1 && c.bytesThisCommand + r.pictureSizeEstimate > c.capacity)
    return VENC_OUTPUT_FULL;
  return VENC_PICTURE_DONE;
}

__attribute__((weak)) void RebaseBitCounters(DWORD) {}

}  // namespace venc
