// Second pass of two-pass coding: the sequence's bytes shared among the
// first pass's GOPs and each GOP's among its pictures, in proportion to a
// power of their complexities, within the rate limits and the VBV.
#include <algorithm>
#include <cmath>

#include "ratecontrol/ratecontrol.h"
#include "twopass/twopass.h"
#include "win32/win32.h"

namespace venc {

namespace {

constexpr int32_t kVbvCap = 1835008;

inline uint32_t NonZero(uint32_t v) { return v ? v : 1u; }

inline int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// a x b / c with a 64-bit intermediate, rounded half away from zero; -1 for
// a zero divisor (as MulDiv), held to 32 bits.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return -1;
  const __int128 p = static_cast<__int128>(a) * b;
  const bool negative = (p < 0) != (c < 0);
  const __int128 pa = p < 0 ? -p : p;
  const __int128 ca = c < 0 ? -static_cast<__int128>(c) : c;
  const __int128 q = (pa + ca / 2) / ca;
  const __int128 r = negative ? -q : q;
  if (r > INT32_MAX) return INT32_MAX;
  if (r < INT32_MIN) return INT32_MIN;
  return static_cast<int64_t>(r);
}

// A double truncated to a 64-bit integer (NaN and the infinities held).
int64_t Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 9.0e18) return INT64_MAX / 2;
  if (v <= -9.0e18) return INT64_MIN / 2;
  return static_cast<int64_t>(v);
}

// Per-picture bytes of a GOP's proportional share.
uint64_t PerPictureBytes(const GopStatsRecord& gop, double remainingBytes, double complexityLeft) {
  if (complexityLeft <= 0.0) return 0;
  const int64_t share = Trunc(static_cast<double>(gop.complexity) * remainingBytes / complexityLeft);
  if (share <= 0) return 0;
  return static_cast<uint64_t>(share) / NonZero(gop.pictures);
}

bool RateInLimits(uint32_t rate, uint32_t minRate, uint32_t maxRate) {
  return rate <= maxRate && rate >= minRate;
}

}  // namespace

uint32_t GopRate(int64_t bytes, uint32_t pictures, uint32_t picturesPerSecond) {
  const int64_t rate = MulDiv64(bytes * 8, picturesPerSecond, NonZero(pictures));
  return rate < 0 ? 0u : static_cast<uint32_t>(rate);
}

int64_t GopBytes(const GopStatsRecord& gop, double remainingBytes, double complexityLeft,
                 const GopSearch& search) {
  const double b = static_cast<double>(PerPictureBytes(gop, remainingBytes, complexityLeft));
  return std::max<int64_t>(0, Trunc(std::pow(b, search.exponent) * search.scale * gop.pictures));
}

GopSearch SearchGopExponent(const GopStatsRecord* gops, uint32_t count, double remainingBytes,
                            double complexityLeft, uint32_t picturesPerSecond, uint32_t minRate,
                            uint32_t maxRate) {
  const double bytes = std::max(0.0, remainingBytes);
  GopSearch search;
  // Without complexity no share is proportional: only the even shares of
  // exponent 0 remain.
  const int first = complexityLeft > 0.0 ? 100 : 0;
  for (int k = first; k >= 0; --k) {
    search.exponent = k / 100.0;
    double sum = 0.0;
    for (uint32_t i = 0; i < count; ++i)
      sum += gops[i].pictures *
             std::pow(static_cast<double>(PerPictureBytes(gops[i], bytes, complexityLeft)), search.exponent);
    search.scale = sum > 0.0 ? bytes / sum : 0.0;
    bool passed = sum > 0.0;
    for (uint32_t i = 0; passed && i < count; ++i) {
      const int64_t b = GopBytes(gops[i], bytes, complexityLeft, search);
      passed = RateInLimits(GopRate(b, gops[i].pictures, picturesPerSecond), minRate, maxRate);
    }
    if (passed) {
      search.passed = true;
      return search;
    }
  }
  return search;
}

int32_t SecondPassVbvSizeFor(uint32_t maxRate) {
  const uint64_t v = (uint64_t{maxRate} * 45 + 1855999) / 1856000 * 8192;
  return static_cast<int32_t>(std::min<uint64_t>(v, kVbvCap));
}

int32_t GopRateVbvSize(uint32_t gopRate) {
  if (gopRate >= 1856000) return SecondPassVbvSizeFor(gopRate);
  const uint32_t step = gopRate / 100000;
  if (step <= 3) return 81920;
  if (step <= 7) return 163840;
  if (step <= 9) return 245760;
  return 327680;
}

double SharePictureBits(int32_t gopBits, const uint32_t* complexities, uint32_t n,
                        int32_t initialFullness, int32_t lowerBound, uint32_t bitsPerPicture,
                        int32_t vbvSize, int32_t* allocation) {
  if (n == 0) return 0.0;
  int64_t total = 0;
  for (uint32_t p = 0; p < n; ++p) total += complexities[p];
  const int64_t upper = int64_t{vbvSize} * 95 / 100;
  const int first = total > 0 ? 100 : 0;
  for (int k = first; k >= 0; --k) {
    const double e = k / 100.0;
    double sum = 0.0;
    for (uint32_t p = 0; p < n; ++p) {
      allocation[p] = total > 0 ? static_cast<int32_t>(MulDiv64(gopBits, complexities[p], total)) : 0;
      sum += std::pow(static_cast<double>(allocation[p]), e);
    }
    if (!(sum > 0.0)) continue;
    const double scale = static_cast<double>(gopBits) / sum;
    for (uint32_t p = 0; p < n; ++p)
      allocation[p] = Clamp32(Trunc(std::pow(static_cast<double>(allocation[p]), e) * scale));
    int64_t fullness = initialFullness;
    bool passed = true;
    for (uint32_t p = 0; passed && p < n; ++p) {
      fullness += int64_t{allocation[p]} - bitsPerPicture;
      passed = fullness <= upper && fullness >= lowerBound;
    }
    if (passed) return e;
  }
  return 0.0;
}

void FreePictureAllocation(TwoPassAllocation& a, RateControlState& rc) {
  if (a.allocationHandle) {
    GlobalUnlock(a.allocationHandle);
    GlobalFree(a.allocationHandle);
  }
  a.allocationHandle = nullptr;
  a.pictureAllocation = nullptr;
  a.allocationCapacity = 0;
  rc.pictureAllocation = nullptr;
  rc.pictureAllocationCount = 0;
}

namespace {

// The table of a GOP's picture allocations, for the largest GOP of the
// first pass; false without memory.
bool AllocatePictureTable(TwoPassAllocation& a, const TwoPassFiles& f) {
  uint32_t largest = 1;
  for (uint32_t k = 0; k < f.gopCount; ++k) largest = std::max(largest, f.gopTable[k].pictures);
  a.allocationHandle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T{largest} * 4);
  if (a.allocationHandle) {
    a.pictureAllocation = static_cast<int32_t*>(GlobalLock(a.allocationHandle));
    if (!a.pictureAllocation) {
      GlobalFree(a.allocationHandle);
      a.allocationHandle = nullptr;
    }
  }
  if (!a.pictureAllocation) return false;
  a.allocationCapacity = largest;
  return true;
}

// The GOP a second pass codes next, with its rate and bits.
struct GopShare {
  GopStatsRecord gop;
  uint32_t rate;
  int32_t bits;
  bool recorded;  // the GOP has a record of the first pass
};

// The next GOP's share of the bytes left, by the exponent search over the
// GOPs left, held to the rate limits. A GOP beyond the first pass's records
// (the passes were run with other parameters) gets an even share of the
// rate for a GOP of the set length.
GopShare ShareOfNextGop(TwoPassAllocation& a, const TwoPassFiles& f, const TwoPassParams& p,
                        double bytesWritten) {
  const uint32_t pps = NonZero(RatePicturesPerSecond(p.pictureRateCode));
  GopShare share{{std::min(NonZero(p.gopLength), a.allocationCapacity), 0.0f}, 0, 0, a.nextGop < f.gopCount};
  int64_t bits = 0;
  if (share.recorded) {
    share.gop = f.gopTable[a.nextGop];
    const double remaining = a.totalBytes - bytesWritten;
    const GopSearch search = SearchGopExponent(f.gopTable + a.nextGop, f.gopCount - a.nextGop, remaining,
                                               a.complexityLeft, pps, a.minRate, a.maxRate);
    a.exponent = search.exponent;
    a.scale = search.scale;
    const int64_t bytes = GopBytes(share.gop, std::max(0.0, remaining), a.complexityLeft, search);
    share.rate = GopRate(bytes, share.gop.pictures, pps);
    bits = bytes * 8;
  } else {
    share.rate = p.bitRate;
    bits = -1;  // from the clamped rate below
  }
  if (bits < 0 || !RateInLimits(share.rate, a.minRate, a.maxRate)) {
    share.rate = std::clamp(share.rate, a.minRate, std::max(a.minRate, a.maxRate));
    bits = MulDiv64(share.rate, share.gop.pictures, pps);
  }
  share.bits = Clamp32(bits);
  return share;
}

}  // namespace

DWORD BeginSecondPass(TwoPassState& s, const TwoPassParams& p, RateControlState& rc) {
  TwoPassAllocation& a = s.allocation;
  // Rate control's counters and the allocation start again.
  rc.rebasedBytes = 0.0;
  rc.fullnessOffset = 0;
  rc.firstPassIndex = 0;
  a.nextGop = 0;
  a.nextPicture = 0;
  a.complexityLeft = 0.0;
  FreePictureAllocation(a, rc);

  // The first pass's files, checked.
  DWORD r = LoadTwoPassFiles(s, p);
  if (r != VENC_OK) {
    CloseTwoPassFiles(s.files);
    return r;
  }
  const TwoPassFiles& f = s.files;
  const uint32_t pps = NonZero(RatePicturesPerSecond(p.pictureRateCode));

  // The sequence's bytes and complexity, and the rate limits.
  a.totalBytes = static_cast<double>(p.bitRate) * p.frames / 8.0 / pps;
  for (uint32_t k = 0; k < f.gopCount; ++k) a.complexityLeft += f.gopTable[k].complexity;
  a.minRate = p.minRate;
  a.maxRate = p.maxRate;

  // The exponent that shares the bytes among all GOPs within the limits.
  const GopSearch search = SearchGopExponent(f.gopTable, f.gopCount, a.totalBytes, a.complexityLeft,
                                             pps, a.minRate, a.maxRate);
  a.exponent = search.exponent;
  a.scale = search.scale;

  if (!AllocatePictureTable(a, f)) {
    CloseTwoPassFiles(s.files);
    return VENC_NO_MEMORY;
  }

  // The VBV of the largest GOP rate.
  uint32_t maxRate = 0;
  for (uint32_t k = 0; k < f.gopCount; ++k) {
    const int64_t bytes = GopBytes(f.gopTable[k], a.totalBytes, a.complexityLeft, search);
    maxRate = std::max(maxRate, GopRate(bytes, f.gopTable[k].pictures, pps));
  }
  a.vbvSizeSecondPass = SecondPassVbvSizeFor(maxRate);
  rc.vbvSizeSecondPass = a.vbvSizeSecondPass;
  rc.firstPassComplexities = f.pictureTable;
  rc.firstPassComplexityCount = f.pictureCount;
  return VENC_OK;
}

bool AllocateTwoPassRate(TwoPassState& s, const TwoPassParams& p, RateControlState& rc, int32_t bitCount,
                         double bytesWritten) {
  TwoPassAllocation& a = s.allocation;
  const TwoPassFiles& f = s.files;
  if (!a.pictureAllocation || !f.gopTable) return false;
  const uint32_t pps = NonZero(RatePicturesPerSecond(p.pictureRateCode));
  const uint32_t rows = NonZero(p.mbRows);

  const GopShare share = ShareOfNextGop(a, f, p, bytesWritten);
  const uint32_t gopRate = share.rate;
  const int32_t gopBits = share.bits;

  // The buffer bounds of the GOP's rate.
  const int32_t gopVbv = GopRateVbvSize(gopRate);
  const uint32_t bitsPerPicture = gopRate / pps;
  const int32_t lowerBound = Wrap(int64_t{bitsPerPicture * 5u / 30u} + 49152);
  const int32_t initialFullness = Wrap(int64_t{bitsPerPicture * 25u / 30u} + 49152);

  // The GOP's pictures share its bits: by their first-pass complexities,
  // or evenly when the first pass has none for them.
  const uint32_t n = share.gop.pictures;
  const bool pictures =
      share.recorded && a.nextPicture <= f.pictureCount && n <= f.pictureCount - a.nextPicture;
  if (pictures) {
    SharePictureBits(gopBits, f.pictureTable + a.nextPicture, n, initialFullness, lowerBound,
                     bitsPerPicture, a.vbvSizeSecondPass, a.pictureAllocation);
  } else {
    for (uint32_t p = 0; p < n; ++p) a.pictureAllocation[p] = static_cast<int32_t>(gopBits / NonZero(n));
  }

  // The next GOP's record.
  if (share.recorded) {
    a.nextPicture += n;
    a.complexityLeft -= share.gop.complexity;
    a.nextGop += 1;
  }

  // Rate control for the GOP.
  rc.gopRate = gopRate;
  rc.gopBitsLeft = gopBits;
  rc.pictureAllocation = a.pictureAllocation;
  rc.pictureAllocationCount = n;
  rc.allocatedGopPictures = n;
  rc.pictureInGop = 0;
  rc.bitsPerPicture = bitsPerPicture;
  rc.bitsPerRow = bitsPerPicture / rows;
  rc.lowerBound = lowerBound;
  rc.initialFullness = initialFullness;
  rc.bitsPerMacroblock = gopRate / NonZero(p.macroblocks * pps);
  rc.reaction = gopVbv / 4;
  rc.vbvSize = a.vbvSizeSecondPass;
  rc.upperBound = static_cast<int32_t>(static_cast<uint32_t>(rc.vbvSize) * 95u / 100u);
  rc.panicThreshold = static_cast<int32_t>(static_cast<uint32_t>(rc.vbvSize) * 12u / 100u);
  const uint32_t room = static_cast<uint32_t>(rc.upperBound - rc.initialFullness - 32768);
  rc.iRowLimit = room * 70u / 100u / rows;
  rc.fullnessOffset = Wrap(int64_t{rc.initialFullness} - bitCount);
  rc.decoderFullness = a.vbvSizeSecondPass;
  return true;
}

}  // namespace venc
