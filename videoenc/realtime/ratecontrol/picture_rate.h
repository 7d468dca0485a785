// Rate control of the real-time encoder: the slice and macroblock
// quantisers, the picture start values and the update after each picture.
// Pure steps on a RateModel; the picture coder owns the one instance.
#pragma once

#include <cstdint>

namespace rtvenc {

// Picture coding types as the stream carries them.
enum RtPictureType : int32_t { kRtPictureI = 1, kRtPictureP = 2, kRtPictureB = 3 };

// The buffer model and the estimates of a run (signed 32-bit where the
// coder's arithmetic is; the fullness is kept wide so a long run never
// wraps).
struct RateModel {
  // Start values of the run.
  int32_t bitRate = 0;
  int32_t perSecond = 30;
  int32_t vbv = 0;
  int32_t bitsPerPicture = 0;
  int32_t nominalRowBits = 0;     // N
  int32_t bufferLowerBound = 0;   // L
  int32_t initialFullness = 0;
  int32_t bufferUpperBound = 0;   // U
  int32_t reserveThreshold = 0;
  int32_t initialReaction = 0;    // Rmax
  int32_t rowCapPercent = 70;
  int32_t initialRowCap = 0;
  int32_t macroblocks = 0;
  int32_t mbRows = 0;
  int32_t mbColumns = 0;
  bool rateControl = true;
  bool ntscRate = false;           // picture rates of 1000/1001 of a whole number
  // The model.
  int64_t bufferBase = 0;         // fullness = bufferBase + bits written in the run
  int32_t reserveStart = 0;
  int32_t pictureCountdown = 0;
  int32_t bitRateRemainder = 0;
  uint32_t complexityI = 0, complexityP = 0, complexityB = 0;
  bool resetComplexity = false;
  uint32_t previousAverage = 0;
  uint32_t averageComplexity = 1;
  bool firstPicture = true;
  // Per picture.
  int32_t baseQuantiser = 1;      // P
  int32_t rowBudget = 0;          // K
  int32_t startTarget = 0;        // S
  int32_t reaction = 1;           // R
  int32_t macroblockBitReserve = 0;
  int32_t macroblockBitReserve0 = 0;  // the reserve at picture start
  int32_t macroblockBitAllowance = 0;
  int32_t keptCoefficients = 36;
  uint32_t quantiserSum = 0, quantiserCount = 0;
  uint64_t complexitySum = 0;
  uint32_t complexityCount = 0;
  bool feedbackUsed = false;
  // GOP plan of the last I picture.
  int32_t gopPictures = 0, gopP = 0, gopB = 0;
};

// Fullness in bits after `bitsInRun` bits of the run, `macroblocks`
// macroblocks into the current picture: the channel drains the picture's
// share of the rate evenly over its macroblocks, and the update after the
// picture takes the whole share from the base.
int64_t Fullness(const RateModel& m, int64_t bitsInRun, int32_t macroblocks);

// Per-picture values: complexity of the picture's type, its GOP plan and
// the fullness at its start.
void StartPictureRate(RateModel& m, int32_t pictureType, int64_t fullness, int32_t framesLeft,
                      int32_t gopLength, int32_t bCount);
// The slice quantiser of row `row` from the fullness (a quantiser value
// 1..112 snapped to the non-linear scale), added to the picture's sum.
int32_t SliceQuantiser(RateModel& m, int64_t fullness, int32_t row, int32_t floor);
// The macroblock quantiser value from the complexity record (c) or the
// buffer feedback; sets *overload when the macroblock must drop
// coefficients. bPicture maps the feedback value for B pictures.
int32_t MacroblockQuantiser(RateModel& m, int32_t base, uint32_t complexity, int64_t fullness, int32_t index,
                            bool bPicture, int32_t lowest, bool* overload);
// After a picture of `bytes` bytes (stuffing included): the buffer model
// and the complexity estimates. True when the picture overdrew the reserve
// it started from by more than one picture's share of the rate: the
// decoder's buffer would run dry (the picture's underflow mark).
bool UpdatePictureRate(RateModel& m, int32_t pictureType, int32_t bytes, int32_t stuffingBytes, bool repeated,
                       int32_t bCount, int32_t picturesCoded, int64_t bitsInRun);
// The picture's vbv_delay in 90 kHz units.
int32_t VbvDelay(const RateModel& m, int64_t fullness);

}  // namespace rtvenc
