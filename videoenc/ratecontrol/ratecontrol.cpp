// Rate control: picture plans, slice and macroblock quantisers, the decoder
// buffer model, the per-second correction and the rebase of the counters.
#include "ratecontrol/ratecontrol.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bitstream/quantise.h"
#include "win32/system.h"

namespace venc {

namespace {

// A 64-bit intermediate folded back into 32 bits the way the 32-bit coding
// loop wraps (modulo 2^32, two's complement).
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// A 64-bit value held to the 32-bit range (products that only overflow on
// absurd inputs must not change sign).
inline int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Divisors that a valid parameter block never makes 0 (rows, macroblocks,
// picture rate, GOP sizes); an invalid one divides by 1 instead of trapping.
inline uint32_t NonZero(uint32_t v) { return v ? v : 1u; }
inline int64_t NonZero(int64_t v) { return v ? v : 1; }

inline int32_t Clamp(int64_t q, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(std::clamp<int64_t>(q, lo, hi));
}

inline uint32_t Rate(const RateControlState& rc) {
  return rc.params.twoPassMode == kSecondPass ? rc.gopRate : rc.params.bitRate;
}

// The drains of the 1000/1001 rates are 1001/1000 of the integer-rate ones.
inline int32_t DropRateDrain(const RateControlState& rc, int32_t drain) {
  if (!IsDropRate(rc.params.frameRateCode)) return drain;
  return Saturate(int64_t{drain} * 1001 / 1000);
}

int32_t PictureAllocation(const RateControlState& rc) {
  if (!rc.pictureAllocation || rc.pictureInGop >= rc.pictureAllocationCount) return 0;
  return rc.pictureAllocation[rc.pictureInGop];
}

uint32_t FirstPassComplexity(const RateControlState& rc) {
  if (!rc.firstPassComplexities || rc.firstPassIndex >= rc.firstPassComplexityCount) return 0;
  return rc.firstPassComplexities[rc.firstPassIndex];
}

uint32_t& RemainingOf(RateControlState& rc, uint32_t type) {
  return type == kPictureI ? rc.remainingI : (type == kPictureP ? rc.remainingP : rc.remainingB);
}

uint32_t ComplexityOf(const RateControlState& rc, uint32_t type) {
  return type == kPictureI ? rc.complexityI : (type == kPictureP ? rc.complexityP : rc.complexityB);
}

// Running average in double precision, truncated.
uint32_t RunningAverage(uint32_t average, uint32_t count, uint32_t value) {
  double a = (static_cast<double>(average) * count + value) / (static_cast<double>(count) + 1.0);
  return static_cast<uint32_t>(static_cast<int64_t>(a));
}

int32_t SnappedQuantiser(int64_t q, int32_t lo) { return SnapQuantiserScale(Clamp(q, lo, 112)); }

}  // namespace

uint32_t RatePicturesPerSecond(uint32_t frameRateCode) {
  static const uint32_t kRates[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
  return frameRateCode <= 8 ? kRates[frameRateCode] : 0;
}

bool IsDropRate(uint32_t frameRateCode) {
  return frameRateCode == 1 || frameRateCode == 4 || frameRateCode == 7;
}

int32_t CheckRateControlBitRate(uint32_t bitRate, uint32_t frameRateCode, uint32_t macroblockRows) {
  const uint32_t pps = RatePicturesPerSecond(frameRateCode);
  if (pps == 0 || macroblockRows == 0) return kRateInvalidParameter;
  if (bitRate / pps / macroblockRows == 0) return kRateInvalidParameter;
  if (bitRate / 400 == 0) return kRateInvalidParameter;
  return 0;
}

void ResetRateControlCounters(RateControlState& rc) {
  rc.fullnessOffset = 0;
  rc.rebasedBytes = 0.0;
  rc.firstPassIndex = 0;
}

void ComputeVbvSize(RateControlState& rc) { rc.vbvSize = kVbvSizeFull; }

void InitRateControl(RateControlState& rc, const RateControlParams& params) {
  rc.params = params;
  const uint32_t pps = RatePicturesPerSecond(params.frameRateCode);
  const uint32_t rows = NonZero(params.macroblockRows);
  rc.picturesPerSecond = pps;

  // The buffer: the full size whatever the rate, or the intra set-up's.
  if (params.intraSetup) {
    rc.vbvSize = kVbvSizeIntraSetup;
  } else {
    ComputeVbvSize(rc);
  }

  // The per-second counters.
  rc.picturesToSecond = pps;
  rc.secondRemainder = params.bitRate % NonZero(pps);

  // Drains and bounds.
  rc.bitsPerPicture = params.bitRate / NonZero(pps);
  rc.bitsPerRow = rc.bitsPerPicture / rows;
  rc.bitsPerMacroblock = params.bitRate / NonZero(params.macroblocks * pps);
  rc.lowerBound = Wrap(int64_t{rc.bitsPerPicture * 5u / 30u} + 49152);
  rc.initialFullness = Wrap(int64_t{rc.bitsPerPicture * 25u / 30u} + 49152);
  rc.upperBound = static_cast<int32_t>(static_cast<uint32_t>(rc.vbvSize) * 95u / 100u);
  rc.panicThreshold = static_cast<int32_t>(static_cast<uint32_t>(rc.vbvSize) * 12u / 100u);
  const uint32_t room = static_cast<uint32_t>(rc.upperBound - rc.initialFullness - 32768);
  rc.iRowLimit = room * 70u / 100u / rows;
  rc.reaction = rc.vbvSize / 4;
  rc.fullnessOffset = Wrap(int64_t{rc.fullnessOffset} + rc.initialFullness);

  // Complexity start values.
  const uint32_t pixels = params.width * params.height;
  if (pixels < 307200) {
    rc.complexityI = (6000u / rows) * pixels / 307200u * 4u / 3u * 1000u;
  } else {
    rc.complexityI = 200000;
  }
  rc.complexityP = rc.complexityI / 2;
  rc.complexityB = rc.complexityI / 3;

  // The sequence's first picture, no rebase yet, no second-pass averages.
  rc.firstPicture = true;
  rc.wrapCount = 0;
  rc.firstPassAverageI = rc.firstPassAverageP = rc.firstPassAverageB = 0;
  rc.secondPassComplexityI = rc.secondPassComplexityP = rc.secondPassComplexityB = 0;
  rc.typeCountI = rc.typeCountP = rc.typeCountB = 0;
}

void SetMacroblockBitTarget(RateControlState& rc) {
  rc.decoderFullness = rc.params.twoPassMode == kSecondPass ? rc.vbvSizeSecondPass : rc.vbvSize;
  rc.bitsPerMacroblock =
      rc.params.bitRate / NonZero(rc.params.macroblocks * rc.picturesPerSecond);
}

int32_t GetVirtualBufferFullness(const RateControlState& rc, int32_t bitCount) {
  const uint32_t perMacroblock =
      Rate(rc) / NonZero(rc.params.macroblocks * rc.picturesPerSecond);
  const int32_t drain = DropRateDrain(rc, static_cast<int32_t>(rc.macroblocksCoded * perMacroblock));
  return Wrap(int64_t{bitCount} + rc.fullnessOffset - drain);
}

namespace {

// The picture's start: its vbv_delay from the fullness there, the decoder
// model where the last picture left it, end mode for the last 15 frames.
// Returns the frames left to code, this one included.
uint32_t StartPicturePlan(RateControlState& rc, int32_t bitCount, uint32_t picturesCoded) {
  const RateControlParams& p = rc.params;
  rc.macroblocksCoded = 0;
  const int32_t d0 = GetVirtualBufferFullness(rc, bitCount);
  const int64_t ratePer400 = static_cast<int32_t>(p.bitRate) / 400;
  rc.vbvDelay = Saturate((int64_t{rc.vbvSize} - d0) / 400 * 90000 / NonZero(ratePer400));

  rc.runningFullness = rc.startFullness = rc.decoderFullness;
  const uint32_t framesLeft = p.frameCount - picturesCoded;
  rc.endMode = framesLeft < 16;
  rc.pictureStartBits = bitCount;
  return framesLeft;
}

// An I picture opens a GOP: its counts of pictures by type.
void OpenGop(RateControlState& rc, uint32_t framesLeft, bool sceneChange) {
  const RateControlParams& p = rc.params;
  uint32_t n = p.twoPassMode == kSecondPass ? rc.allocatedGopPictures : p.gopLength;
  const uint32_t m = p.bCount + 1;
  if (framesLeft > n && framesLeft <= n + m - 1) n = framesLeft;  // the tail joins this GOP
  rc.remainingI = 1;
  rc.remainingP = n / m - 1;
  rc.remainingB = n - n / m;
  if (rc.remainingI + rc.remainingP + (rc.remainingP + 1) * (m - 1) != n) {
    rc.remainingP = n / m;
    rc.remainingB = n - 1 - rc.remainingP;
    if (sceneChange) rc.remainingB = p.bCount * (rc.remainingP + 1);
  }
  if (rc.firstPicture && (p.fieldFamily || framesLeft > p.gopLength)) {
    rc.remainingI = 1;
    rc.remainingP = (n - 1) / m;
    rc.remainingB = (n - 1) / m * (m - 1);
    rc.bitsPerMacroblock = p.bitRate / NonZero(p.macroblocks * (rc.picturesPerSecond - p.bCount));
  }
  rc.gopP = rc.remainingP;
  rc.gopB = rc.remainingB;
  rc.gopPictures = n;
  rc.anchorSpacing = m;
}

// Near the end of the sequence the GOP is cut to the frames that are left.
void CutGopToTheEnd(RateControlState& rc, uint32_t framesLeft) {
  uint32_t n = rc.gopPictures;
  const uint32_t m = NonZero(rc.anchorSpacing);
  if (!rc.endMode || n <= 1) return;
  if (rc.remainingI + rc.remainingP + rc.remainingB > framesLeft) {
    rc.remainingP = rc.gopP = framesLeft / m + 1;
    rc.remainingB = rc.gopB = framesLeft - rc.remainingI - rc.remainingP;
    n = framesLeft;
  }
  if (m == n && n != 0 && n == framesLeft) {
    rc.remainingP = 1;
    rc.remainingB = n - 2;
  }
  rc.gopPictures = n;
}

// The base quantiser Q0 of the picture: the GOP's complexity over the bits
// its pictures get per row; in the second pass the picture's allocation
// against its first-pass complexity; an I picture held to iRowLimit bits
// per row; never below 1.
uint32_t BaseQuantiser(RateControlState& rc, uint32_t pictureCodingType, int32_t allocation) {
  const bool secondPass = rc.params.twoPassMode == kSecondPass;
  const uint32_t rows = NonZero(rc.params.macroblockRows);
  const uint32_t n = rc.gopPictures;
  const uint32_t m = NonZero(rc.anchorSpacing);

  // The GOP's complexity over its pictures' bits.
  uint32_t xt = rc.complexityI + rc.complexityP * rc.gopP + rc.complexityB * rc.gopB;
  if (n / m == 0) xt = rc.complexityI + rc.complexityB * (n - 1);
  const uint32_t pictures = n == 1 ? 1u : n + (rc.firstPicture ? 1u : 0u);
  uint32_t q0 = xt / NonZero(pictures) / NonZero(rc.bitsPerRow);

  // Second pass: the picture's allocation and its first-pass complexity.
  if (secondPass && n != 1) {
    const int32_t rowTarget = std::max<int32_t>(1, allocation / static_cast<int32_t>(rows));
    rc.rowTarget = rowTarget;
    uint32_t average, complexity;
    switch (pictureCodingType) {
      case kPictureI: average = rc.firstPassAverageI; complexity = rc.secondPassComplexityI; break;
      case kPictureP: average = rc.firstPassAverageP; complexity = rc.secondPassComplexityP; break;
      default: average = rc.firstPassAverageB; complexity = rc.secondPassComplexityB; break;
    }
    if (average != 0) {
      const int32_t scaled = MulDiv(static_cast<int>(complexity),
                                    static_cast<int>(FirstPassComplexity(rc)), static_cast<int>(average));
      q0 = static_cast<uint32_t>(scaled / rowTarget);
    }
  }

  // The I picture may not take more than iRowLimit bits per row.
  if (rc.complexityI > q0 * rc.iRowLimit) {
    if (pictureCodingType == kPictureI) {
      q0 = rc.complexityI / NonZero(rc.iRowLimit);
    } else {
      q0 = (xt - rc.complexityI) / NonZero(n * rc.bitsPerRow - rc.iRowLimit);
    }
  }
  return std::max(q0, 1u);
}

// The bits per row the picture aims at: its allocation in the second pass,
// else its complexity over Q0; in end mode the bits left for the pictures
// left, shared by complexity. d1 is the fullness at the picture's start.
void PlanRowTarget(RateControlState& rc, uint32_t xc, uint32_t q0, int32_t allocation, int32_t d1) {
  const uint32_t rows = NonZero(rc.params.macroblockRows);
  if (rc.params.twoPassMode == kSecondPass) {
    rc.rowTarget = allocation / static_cast<int32_t>(rows);
  } else {
    rc.rowTarget = static_cast<int32_t>(xc / q0);
  }

  const uint32_t left = rc.remainingI + rc.remainingP + rc.remainingB;
  if (!rc.endMode || left == 0) return;
  if (rc.params.fieldFamily) rc.reaction = rc.vbvSize / 6;
  const int32_t e = Wrap(int64_t{left * rc.bitsPerPicture} - d1);
  if (e >= 0) {
    const uint32_t weights = rc.complexityI * rc.remainingI + rc.complexityP * rc.remainingP +
                             rc.complexityB * rc.remainingB;
    if (weights != 0) {
      rc.rowTarget = static_cast<int32_t>(uint64_t(uint32_t(e)) * xc / weights / rows);
    } else {
      rc.rowTarget = static_cast<int32_t>(uint32_t(e) / left / rows);
    }
  } else {
    rc.rowTarget = static_cast<int32_t>(xc / q0);
  }
}

// Where d should stand at the picture's start: the initial fullness for an
// I picture, else what the GOP's remaining pictures leave room for.
void PlanStartTarget(RateControlState& rc, uint32_t pictureCodingType, uint32_t q0) {
  const uint32_t rows = NonZero(rc.params.macroblockRows);
  const uint32_t drained = (rc.remainingP + rc.remainingB) * rc.bitsPerPicture;
  if (pictureCodingType == kPictureI) {
    rc.startTarget = rc.initialFullness;
  } else if (rc.params.twoPassMode == kSecondPass) {
    rc.startTarget = Wrap(int64_t{rc.initialFullness} + drained - int64_t{rc.gopBitsLeft});
  } else {
    const uint32_t planned = (rc.remainingP * rc.complexityP + rc.remainingB * rc.complexityB) / q0 * rows;
    rc.startTarget = Wrap(int64_t{rc.initialFullness} + drained - int64_t{planned});
  }
}

// The row target held to 70% of the room left below the upper bound (at
// least 1024 bits a row), with the quantiser that target gives. Returns Q0.
uint32_t HoldBelowUpperBound(RateControlState& rc, uint32_t xc, uint32_t q0, int32_t d1) {
  const uint32_t rows = NonZero(rc.params.macroblockRows);
  int64_t limit = (int64_t{rc.upperBound} - d1) / static_cast<int64_t>(rows) * 70 / 100;
  if (limit < 1024) limit = 1024;
  if (rc.rowTarget > limit) {
    rc.rowTarget = static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
    q0 = std::min<uint32_t>(120u, static_cast<uint32_t>(xc / uint64_t(limit)));
  }
  return q0;
}

}  // namespace

void PlanPictureRate(RateControlState& rc, int32_t bitCount, uint32_t pictureCodingType,
                     uint32_t picturesCoded, bool sceneChange) {
  const uint32_t framesLeft = StartPicturePlan(rc, bitCount, picturesCoded);
  if (pictureCodingType == kPictureI) OpenGop(rc, framesLeft, sceneChange);
  const uint32_t xc = ComplexityOf(rc, pictureCodingType);
  CutGopToTheEnd(rc, framesLeft);

  const int32_t allocation = rc.params.twoPassMode == kSecondPass ? PictureAllocation(rc) : 0;
  const uint32_t q0 = BaseQuantiser(rc, pictureCodingType, allocation);
  const int32_t d1 = GetVirtualBufferFullness(rc, bitCount);
  PlanRowTarget(rc, xc, q0, allocation, d1);
  PlanStartTarget(rc, pictureCodingType, q0);
  rc.baseQuantiser = HoldBelowUpperBound(rc, xc, q0, d1);

  // The picture's quantiser average and stuffing start again.
  rc.quantiserSum = rc.quantiserCount = 0;
  rc.stuffingBytes = 0;
}

int32_t ComputeSliceQuantiser(RateControlState& rc, int32_t bitCount, uint32_t pictureCodingType,
                              uint32_t row) {
  const int32_t d = GetVirtualBufferFullness(rc, bitCount);
  const int32_t target =
      Wrap(int64_t{rc.startTarget} + uint32_t((uint32_t(rc.rowTarget) - rc.bitsPerRow) * row));
  const int64_t delta = int64_t{d} - target;

  int64_t r;
  if (rc.endMode) {
    r = delta >= 1 ? std::min<int64_t>(rc.reaction, int64_t{rc.upperBound} - d) : rc.reaction;
  } else if (pictureCodingType == kPictureI && rc.firstPicture) {
    r = rc.reaction;
  } else if (delta >= 0) {
    r = std::min<int64_t>(rc.reaction, int64_t{rc.upperBound} - d);
  } else {
    r = std::min<int64_t>(rc.reaction, int64_t{target} - rc.lowerBound);
  }
  r = std::max<int64_t>(r, 1);

  const int64_t q0 = static_cast<int32_t>(rc.baseQuantiser);
  const int64_t q = q0 + q0 * delta / r;
  const int32_t quantiser = SnappedQuantiser(q, pictureCodingType == kPictureP ? 3 : 4);
  rc.sliceQuantiser = quantiser;
  rc.quantiserSum += static_cast<uint32_t>(quantiser);
  rc.quantiserCount += 1;
  return quantiser;
}

MacroblockQuantiser ComputeMacroblockQuantiser(RateControlState& rc, int32_t bitCount,
                                               uint32_t pictureCodingType) {
  const bool bPicture = pictureCodingType == kPictureB;
  // The result is put together once at the end, in registers.
  int32_t quantiser = rc.sliceQuantiser;
  bool truncate = false;

  if (rc.runningFullness < rc.panicThreshold) {
    // Panic: the decoder buffer runs low; no finer quantiser than the slice's.
    rc.panicMode = true;
    if (!bPicture) {
      truncate = rc.sliceQuantiser > 104 && rc.startFullness < rc.panicThreshold;
    } else {
      int64_t q = rc.sliceQuantiser;
      if (q > 104) {
        truncate = true;
      } else {
        q *= 2;
      }
      quantiser = SnappedQuantiser(q, 4);
    }
  } else if (rc.endMode) {
    // End of the sequence: every macroblock follows its own target.
    rc.panicMode = false;
    const int64_t slope = int64_t{rc.rowTarget} * rc.params.macroblockRows - int64_t{rc.bitsPerPicture};
    const int64_t target =
        rc.startTarget + slope * rc.macroblocksCoded / NonZero(int64_t{rc.params.macroblocks});
    const int32_t d = GetVirtualBufferFullness(rc, bitCount);
    const int64_t delta = d - target;
    int64_t r = delta > 0 ? std::min<int64_t>(rc.reaction, int64_t{rc.upperBound} - d) : rc.reaction;
    r = std::max<int64_t>(r, 1);
    const int64_t q0 = static_cast<int32_t>(rc.baseQuantiser);
    const int64_t q = q0 + q0 * delta / r;
    if (!bPicture) {
      quantiser = SnappedQuantiser(q, 2);
      rc.quantiserSum += static_cast<uint32_t>(quantiser);
      rc.quantiserCount += 1;
    } else {
      quantiser = SnappedQuantiser(Saturate(q) * int64_t{14} / 10, 5);
    }
  } else {
    rc.panicMode = false;
    if (!bPicture) {
      quantiser = SnappedQuantiser(rc.sliceQuantiser, 3);
    } else {
      quantiser = SnappedQuantiser(int64_t{rc.sliceQuantiser} * 14 / 10, 4);
    }
  }
  // The result as whole 8-byte words: it leaves in registers instead of
  // being read back from separate narrower stores.
  const uint64_t words[2] = {static_cast<uint32_t>(quantiser) | uint64_t{kQuantiserCodeTable[quantiser]} << 32,
                             truncate ? 1u : 0u};
  static_assert(sizeof(MacroblockQuantiser) <= sizeof words && offsetof(MacroblockQuantiser, truncate) == 8);
  MacroblockQuantiser out;
  std::memcpy(&out, words, sizeof out);
  return out;
}

void UpdateRunningFullness(RateControlState& rc, int32_t macroblockBits) {
  rc.runningFullness =
      Wrap(int64_t{rc.runningFullness} - macroblockBits + int64_t{rc.bitsPerMacroblock});
  rc.macroblocksCoded += 1;
}

bool TakeCodedMacroblocks(RateControlState& rc, int32_t bitCount, uint32_t pictureCodingType,
                          int32_t quantiserCode, const int32_t* bits, uint32_t count) {
  RateControlState run = rc;
  for (uint32_t i = 0; i < count; ++i) {
    const MacroblockQuantiser q = ComputeMacroblockQuantiser(run, bitCount, pictureCodingType);
    if (q.truncate || q.code != quantiserCode) return false;
    UpdateRunningFullness(run, bits[i]);
    bitCount = Wrap(int64_t{bitCount} + bits[i]);
  }
  rc = run;
  return true;
}

void UpdateKeepCount(RateControlState& rc) {
  const int64_t p = int64_t{rc.runningFullness} * 100 / NonZero(int64_t{rc.vbvSize});
  if (p < 5) {
    rc.keepCount = 3;
  } else if (p < 10) {
    rc.keepCount = 6;
  } else if (p < 15) {
    rc.keepCount = 10;
  } else if (p < 20) {
    rc.keepCount = 15;
  } else if (p < 25) {
    rc.keepCount = 21;
  } else if (p < 30) {
    rc.keepCount = 28;
  } else {
    rc.keepCount = 36;
  }
}

namespace {
int32_t StuffingFullness(void* context) {
  const auto* source = static_cast<const RateControlStuffingSource*>(context);
  return GetVirtualBufferFullness(*source->rc, GetBitCount(*source->writer));
}
}  // namespace

SliceStuffing MakeSliceStuffing(RateControlState& rc, RateControlStuffingSource& source,
                                const BitWriter& writer) {
  source.rc = &rc;
  source.writer = &writer;
  SliceStuffing s;
  s.context = &source;
  s.fullness = StuffingFullness;
  s.lowerBound = rc.lowerBound;
  s.firstPicture = rc.firstPicture;
  // The counter is unsigned here and signed in the header writer: the same
  // 32-bit word either way.
  s.stuffingBytes = reinterpret_cast<int32_t*>(&rc.stuffingBytes);
  return s;
}

namespace {

struct PictureDrains {
  int32_t offset;   // of the encoder buffer's offset
  int32_t decoder;  // of the decoder model
};

// What the buffers drain over one picture; the first picture drains for
// the B pictures it waits for.
PictureDrains DrainsOfPicture(const RateControlState& rc) {
  const RateControlParams& p = rc.params;
  const uint32_t rate = Rate(rc);
  const uint32_t pps = NonZero(rc.picturesPerSecond);
  PictureDrains d;
  if (rc.firstPicture) {
    const uint64_t n0 = NonZero(p.gopLength);
    d.offset = Saturate(int64_t((rate / pps) * (uint64_t{p.bCount} + n0) / n0));
    d.decoder = static_cast<int32_t>(rate / NonZero(rc.picturesPerSecond - p.bCount));
  } else {
    d.offset = d.decoder = static_cast<int32_t>(rate / pps);
  }
  d.offset = DropRateDrain(rc, d.offset);
  d.decoder = DropRateDrain(rc, d.decoder);
  return d;
}

// The picture's bits out of the decoder model and its drain into it; the
// encoder buffer's offset drains. After the first picture the macroblocks
// drain at the sequence's rate.
void DrainBuffers(RateControlState& rc, const PictureDrains& d, int32_t pictureBits) {
  rc.decoderFullness = Wrap(int64_t{rc.decoderFullness} - (int64_t{pictureBits} - d.decoder));
  rc.fullnessOffset = Wrap(int64_t{rc.fullnessOffset} - d.offset);
  if (rc.firstPicture) {
    rc.bitsPerMacroblock = Rate(rc) / NonZero(rc.params.macroblocks * rc.picturesPerSecond);
    rc.firstPicture = false;
  }
}

// Once a second: the remainder of the integer drains, and at 25 and 29.97 Hz
// the offset recomputed from the exact channel total.
void CorrectOnceASecond(RateControlState& rc, const PictureEnd& picture) {
  const RateControlParams& p = rc.params;
  rc.picturesToSecond -= 1;
  if (rc.picturesToSecond != 0) return;
  rc.fullnessOffset = Wrap(int64_t{rc.fullnessOffset} - rc.secondRemainder);
  rc.picturesToSecond = rc.picturesPerSecond;
  if (p.twoPassMode != kSecondPass && (p.frameRateCode == 3 || p.frameRateCode == 4)) {
    const double perSecond = p.frameRateCode == 3 ? 25.0 : 29.97;
    const double e = static_cast<double>(p.bitRate) * (static_cast<double>(picture.picturesCoded) + 1.0) /
                         perSecond -
                     1879048176.0 * rc.wrapCount;
    const int64_t drained = static_cast<int64_t>(e);
    rc.fullnessOffset = Wrap(int64_t{rc.initialFullness} - drained);
    rc.decoderFullness = Wrap(int64_t{rc.vbvSize} - (int64_t{picture.bitCount} - drained));
  }
}

// Second pass: what this picture's complexity turned out to be, against
// its first-pass complexity, averaged by picture type (a GOP's restart
// starts the averages again).
void TrackSecondPassComplexity(RateControlState& rc, uint32_t type, int32_t pictureBits,
                               uint32_t averageQuantiser, bool restart) {
  const uint32_t rows = NonZero(rc.params.macroblockRows);
  const uint32_t x2 = uint32_t(pictureBits / static_cast<int32_t>(rows)) * averageQuantiser;
  rc.gopBitsLeft = Wrap(int64_t{rc.gopBitsLeft} - PictureAllocation(rc));
  const uint32_t firstPass = FirstPassComplexity(rc);
  if (restart) {
    rc.firstPassAverageI = firstPass;
    rc.secondPassComplexityI = x2;
    rc.typeCountI = 1;
    rc.firstPassAverageP = rc.firstPassAverageB = 0;
    rc.secondPassComplexityP = rc.secondPassComplexityB = 0;
    rc.typeCountP = rc.typeCountB = 0;
    return;
  }
  uint32_t* average = type == kPictureI ? &rc.firstPassAverageI : (type == kPictureP ? &rc.firstPassAverageP : &rc.firstPassAverageB);
  uint32_t* complexity = type == kPictureI ? &rc.secondPassComplexityI
                                   : (type == kPictureP ? &rc.secondPassComplexityP : &rc.secondPassComplexityB);
  uint32_t* count = type == kPictureI ? &rc.typeCountI : (type == kPictureP ? &rc.typeCountP : &rc.typeCountB);
  *average = RunningAverage(*average, *count, firstPass);
  *complexity = RunningAverage(*complexity, *count, x2);
  *count += 1;
}

// The complexity of the picture's type: its bits per row (stuffing left
// out) times the average quantiser; a restart sets all three from it, a
// picture coded in panic leaves them.
void UpdateComplexity(RateControlState& rc, uint32_t type, int32_t pictureBits, uint32_t averageQuantiser,
                      bool restart) {
  const uint32_t rows = NonZero(rc.params.macroblockRows);
  const int32_t codedBits = Wrap(int64_t{pictureBits} - int64_t{8} * rc.stuffingBytes);
  const uint32_t x = uint32_t(codedBits / static_cast<int32_t>(rows)) * averageQuantiser;
  if (restart) {
    rc.complexityI = x;
    rc.complexityP = x / 2;
    rc.complexityB = x / 3;
  } else if (!rc.panicMode) {
    if (type == kPictureI) {
      rc.complexityI = std::max(x, 10000u);
    } else if (type == kPictureP) {
      rc.complexityP = (3 * rc.complexityP + std::max(x, 5000u)) / 4;
    } else {
      rc.complexityB = (3 * rc.complexityB + std::max(x, 3000u)) / 4;
    }
  }
}

}  // namespace

PictureRateResult UpdatePictureRateControl(RateControlState& rc, const PictureEnd& picture) {
  const uint32_t type = picture.pictureCodingType;
  const int32_t pictureBits = static_cast<int32_t>(picture.pictureBytes * 8u);
  const bool restart = rc.firstPicture || (type == kPictureI && picture.sceneChange);

  const PictureDrains drains = DrainsOfPicture(rc);
  DrainBuffers(rc, drains, pictureBits);
  CorrectOnceASecond(rc, picture);

  const uint32_t averageQuantiser = rc.quantiserSum / NonZero(rc.quantiserCount);
  if (rc.params.twoPassMode == kSecondPass) TrackSecondPassComplexity(rc, type, pictureBits, averageQuantiser, restart);

  // The picture is coded: one less of its type in the GOP.
  rc.firstPassIndex += 1;
  rc.pictureInGop += 1;
  RemainingOf(rc, type) -= 1;

  UpdateComplexity(rc, type, pictureBits, averageQuantiser, restart);

  // The decoder buffer over the picture: negative is an underflow.
  rc.startFullness = Wrap(int64_t{rc.startFullness} - (int64_t{picture.bitCount} - rc.pictureStartBits) +
                          drains.decoder);
  PictureRateResult result{kRatePictureDone, rc.startFullness < 0};

  // Room for the next picture in the caller's buffer.
  rc.bytesThisCall += picture.pictureBytes;
  // The estimate weighs the pictures to come: 2 for an I picture next, 3
  // for a P, 4 for a B.
  rc.pictureSizeEstimate = (rc.pictureSizeEstimate + picture.pictureBytes) / (picture.nextType + 1);
  if (rc.params.twoPassMode != kFirstPass &&
      uint64_t{rc.bytesThisCall} + rc.pictureSizeEstimate > picture.outputCapacity) {
    result.result = kRateOutputFull;
  }
  return result;
}

void RebaseBitCounters(RateControlState& rc, uint32_t& streamBase) {
  if (rc.params.twoPassMode == kFirstPass) return;
  if (streamBase > kRebaseBytes && -int64_t{rc.fullnessOffset} > kRebaseBits) {
    streamBase -= kRebaseBytes;
    rc.fullnessOffset = Wrap(int64_t{rc.fullnessOffset} + kRebaseBits);
    rc.wrapCount += 1;
    rc.rebasedBytes += static_cast<double>(kRebaseBytes);
  }
}

}  // namespace venc
