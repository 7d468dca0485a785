/*
 * Steers the size of each picture by choosing quantisers that pull a modelled buffer fullness
 * toward a target. For a coded picture StartPictureRate turns complexity estimates into a base
 * quantiser, a row budget and a start target, SliceQuantiser and MacroblockQuantiser shift the
 * quantiser as the fullness leaves that target, and UpdatePictureRate drains the model and
 * refreshes the estimates. The calls build on each other through the RateModel: a macroblock's
 * feedback divides by the reaction the last slice call stored, and the update averages the
 * quantisers the slice calls summed.
 */
#include "realtime/ratecontrol/picture_rate.h"

#include <algorithm>

#include "bitstream/quantise.h"

namespace rtvenc {

namespace {

constexpr int32_t kMaxQuantiser = 112;
constexpr int32_t kOverloadAbove = 104;
constexpr int32_t kMaxBaseQuantiser = 120;
constexpr int32_t kRowCapFloor = 1024;
constexpr uint32_t kComplexityFloorI = 10000, kComplexityFloorB = 3000;

int32_t Clamp(int64_t v, int32_t lo, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi)); }

// The target fullness at macroblock `index` of the picture.
int64_t TargetAt(const RateModel& m, int64_t index) {
  // The row slope of SliceQuantiser spread over macroblocks: with a row budget of 8000 bits, a
  // nominal 6000 and 45 columns, index 90 adds 2000 x 90 / 45 = 4000 bits, just as row 2 does
  // there.
  return m.startTarget + int64_t(m.rowBudget - m.nominalRowBits) * index / std::max(1, m.mbColumns);
}

int32_t PicturesRate(const RateModel& m, int32_t v) { return m.ntscRate ? int32_t(int64_t(v) * 1001 / 1000) : v; }

}  // namespace

int64_t Fullness(const RateModel& m, int64_t bitsInRun, int32_t macroblocks) {
  const uint32_t perMacroblock =
      uint32_t(m.bitRate) / uint32_t(std::max(1, m.macroblocks * std::max(1, m.perSecond)));
  const int32_t drain = PicturesRate(m, int32_t(int64_t(macroblocks) * perMacroblock));
  return m.bufferBase + bitsInRun - drain;
}

void StartPictureRate(RateModel& m, int32_t type, int64_t fullness, int32_t framesLeft, int32_t gopLength,
                      int32_t bCount) {
  uint32_t complexity = 0;
  if (type == kRtPictureI) {
    const int32_t spacing = bCount + 1;
    int32_t pictures = std::max(1, gopLength);
    // A tail too short for another spacing joins this GOP: with 3 pictures and 2 B pictures, 5
    // frames left give one GOP of 5, while 6 left give 3.
    if (framesLeft > pictures && framesLeft - pictures < spacing) pictures = framesLeft;
    m.gopPictures = pictures;
    if (m.firstPicture) {
      m.gopP = (pictures - 1) / spacing;
      m.gopB = m.gopP * bCount;
      const int32_t perSecond = std::max(1, m.perSecond - bCount);
      m.macroblockBitAllowance = m.bitRate / std::max(1, m.macroblocks * perSecond);
    } else {
      m.gopP = pictures / spacing - 1;
      m.gopB = pictures - pictures / spacing;
      // The counts must add up to the GOP: 5 pictures at spacing 3 start as 0 P and 4 B, fail this
      // check and become 1 P and 3 B.
      if (1 + m.gopP + (m.gopP + 1) * bCount != pictures) {
        m.gopP = pictures / spacing;
        m.gopB = pictures - 1 - m.gopP;
      }
    }
    m.complexitySum = 0;
    m.complexityCount = 0;
    complexity = m.complexityI;
  } else if (type == kRtPictureB) {
    complexity = m.complexityB;
  }
  const uint64_t n = uint64_t(std::max(1, m.nominalRowBits));
  const uint64_t gopComplexity = uint64_t(m.complexityI) + uint64_t(m.complexityB) * uint64_t(std::max(0, m.gopB));
  const uint64_t pictures = uint64_t(std::max(1, m.gopPictures));
  uint64_t base = m.firstPicture ? m.complexityI / n : gopComplexity / pictures / n;
  const uint64_t cap = uint64_t(std::max(1, m.initialRowCap));
  if (m.complexityI > base * cap) {
    if (type == kRtPictureI) {
      base = m.complexityI / cap;
    } else {
      const int64_t room = int64_t(pictures * n) - int64_t(cap);
      base = room > 0 ? (gopComplexity - m.complexityI) / uint64_t(room) : base;
    }
  }
  m.baseQuantiser = static_cast<int32_t>(std::clamp<uint64_t>(base, 1, kMaxBaseQuantiser));
  m.rowBudget = static_cast<int32_t>(complexity / uint32_t(m.baseQuantiser));
  m.startTarget = m.initialFullness;
  // The target moves by the nominal bits of the GOP's B pictures less their predicted bits: 2 x
  // 200000 against 8333 bits x 30 rows raises it by 150010.
  if (type != kRtPictureI)
    m.startTarget += m.gopB * m.bitsPerPicture -
                     int32_t(uint64_t(std::max(0, m.gopB)) * m.complexityB / uint32_t(m.baseQuantiser)) * m.mbRows;
  // The row cap: how much of the room below the upper bound one row may
  // take (signed: an overfull buffer gives the floor, never a huge cap).
  const int64_t rowCap = std::max<int64_t>(
      (int64_t(m.bufferUpperBound) - fullness) / std::max(1, m.mbRows) * m.rowCapPercent / 100, kRowCapFloor);
  if (m.rowBudget > rowCap) {
    m.rowBudget = static_cast<int32_t>(rowCap);
    m.baseQuantiser = Clamp(complexity / uint64_t(rowCap), 1, kMaxBaseQuantiser);
  }
  m.macroblockBitReserve = m.macroblockBitReserve0 = m.reserveStart;
  m.quantiserSum = m.quantiserCount = 0;
}

int32_t SliceQuantiser(RateModel& m, int64_t fullness, int32_t row, int32_t floor) {
  const int64_t target = m.startTarget + int64_t(m.rowBudget - m.nominalRowBits) * row;
  const int64_t d = fullness - target;
  int64_t r = m.initialReaction;
  if (!m.firstPicture) {
    // The reaction shrinks as the fullness nears the upper bound, or when the target lies close to
    // the lower one, so the quantiser moves harder there. The minimum of 1 keeps the division
    // valid.
    r = d >= 0 ? std::min<int64_t>(r, m.bufferUpperBound - fullness) : std::min<int64_t>(r, target - m.bufferLowerBound);
    if (r < 1) r = 1;
  }
  m.reaction = static_cast<int32_t>(r);
  const int64_t q = m.baseQuantiser + int64_t(m.baseQuantiser) * d / r;
  const int32_t snapped = venc::SnapQuantiserScale(Clamp(q, floor, kMaxQuantiser));
  m.quantiserSum += uint32_t(snapped);
  m.quantiserCount += 1;
  return snapped;
}

int32_t MacroblockQuantiser(RateModel& m, int32_t base, uint32_t complexity, int64_t fullness, int32_t index,
                            bool bPicture, int32_t lowest, bool* overload) {
  *overload = false;
  if (m.macroblockBitReserve >= m.reserveThreshold) {
    m.feedbackUsed = false;
    const int64_t a = m.averageComplexity, c = complexity;
    // A record of 0 halves the base, an average one leaves it and a huge one nearly doubles it:
    // base 20, average 100 and record 300 give 20 x 700 / 500 = 28.
    const int64_t q = int64_t(base) * (a + 2 * c) / std::max<int64_t>(1, c + 2 * a);
    return Clamp(q, lowest, kMaxQuantiser);
  }
  m.feedbackUsed = true;
  const int64_t p = m.baseQuantiser;
  int64_t q = p + (fullness - TargetAt(m, index)) * p / std::max(1, m.reaction);
  if (bPicture) {
    // Clamped before the mapping: a far-below-target buffer must not turn
    // into an overload, and 75 q q must stay in range.
    q = std::clamp<int64_t>(q, 1, kMaxQuantiser);
    q = (75 * q * q) / (4 * q + 125) * 368 / 1000;
  }
  if (q > kOverloadAbove) {
    *overload = true;
    return kMaxQuantiser;
  }
  return Clamp(q, lowest, kMaxQuantiser);
}

bool UpdatePictureRate(RateModel& m, int32_t type, int32_t bytes, int32_t stuffingBytes, bool repeated,
                       int32_t bCount, int32_t picturesCoded, int64_t bitsInRun) {
  const int32_t p = std::max(1, m.perSecond);
  // The channel delivers one picture's share of the rate per picture, the
  // first picture included: a larger drain for it would make every
  // vbv_delay up to the next resynchronisation name a decoding time later
  // than the buffer allows (an overflow when the first picture is small).
  // The first picture's reserve still grows by a share of the rate spread
  // over the pictures of the first second that are not B pictures.
  const int32_t a = PicturesRate(m, m.bitRate / p);
  int32_t b = a;
  if (m.firstPicture) {
    b = PicturesRate(m, m.bitRate / std::max(1, p - bCount));
    m.macroblockBitAllowance = m.bitRate / std::max(1, m.macroblocks * p);
  }
  const int32_t bits = bytes * 8;
  const bool underflow = int64_t(m.macroblockBitReserve0) - bits + b < 0;
  m.reserveStart -= bits - b;
  m.bufferBase -= a;
  if (--m.pictureCountdown <= 0) {
    m.bufferBase -= m.bitRateRemainder;
    m.pictureCountdown = p;
    if (m.ntscRate || p == 25) {
      // Once a second the model is set back onto the exact drain.
      const double rate = m.ntscRate ? 30000.0 / 1001.0 : 25.0;
      // Computed from the length of the whole run, so the rounding of the per-picture drains
      // cannot pile up.
      const int64_t drained = static_cast<int64_t>(double(m.bitRate) * double(picturesCoded + 1) / rate);
      m.bufferBase = m.initialFullness - drained;
      m.reserveStart = static_cast<int32_t>(m.vbv - (bitsInRun - drained));
    }
  }
  const uint32_t q = m.quantiserCount ? m.quantiserSum / m.quantiserCount : 1;
  const int64_t c64 = int64_t((bits - 8 * stuffingBytes) / std::max(1, m.mbRows)) * q;
  const uint32_t c = uint32_t(std::max<int64_t>(0, std::min<int64_t>(c64, INT32_MAX)));
  if (type == kRtPictureI) {
    const uint32_t average = m.complexityCount ? uint32_t(m.complexitySum / m.complexityCount) : 1;
    m.averageComplexity = std::max(1u, average);
    // An average above double or below half the previous one drops the history: the estimates
    // restart from this picture.
    if (m.previousAverage > 2 * m.averageComplexity || 2 * m.previousAverage < m.averageComplexity)
      m.resetComplexity = true;
    m.previousAverage = m.averageComplexity;
    if (m.firstPicture || m.resetComplexity) {
      m.complexityI = c;
      m.complexityP = c / 2;
      m.complexityB = c / 3;
      m.resetComplexity = false;
    } else if (!m.feedbackUsed) {
      // Three parts history and one part new value, which has a floor: 40000 and 8000 give (120000
      // + 10000) / 4 = 32500.
      m.complexityI = (3 * m.complexityI + std::max(c, kComplexityFloorI)) >> 2;
    }
  } else if (type == kRtPictureB && !m.feedbackUsed && !repeated) {
    m.complexityB = (3 * m.complexityB + std::max(c, kComplexityFloorB)) >> 2;
  }
  m.firstPicture = false;
  return underflow;
}

int32_t VbvDelay(const RateModel& m, int64_t fullness) {
  // The free room over the rate, both scaled down by 400: a vbv of 1835008 at fullness 215818 and
  // 6000000 bits per second gives 4047 x 90000 / 15000 = 24282.
  const int64_t rate = std::max(1, m.bitRate / 400);
  return static_cast<int32_t>((int64_t(m.vbv) - fullness) / 400 * 90000 / rate);
}

}  // namespace rtvenc
