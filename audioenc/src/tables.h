// Constant tables of the Layer II coder. The formula tables and the "BIN"
// resources are generated at build time (tools/tablegen.cpp); the small
// lists below are written out here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/mpeg_audio_header.h"

namespace orv::audioenc {

// A resource of type "BIN" compiled into the library.
struct BinResource {
  const char* name;
  const unsigned char* data;
  uint32_t size;
};
extern const BinResource kBinResources[];
extern const size_t kBinResourceCount;

// Scale factors in Q20 (1.0 = 2^20): round(2^(21 - i/3)), entry 63 = 0.
extern const int32_t kScaleQ20[64];
// Quantiser coefficients A and B per quantisation class.
extern const float kQuantA[17];
extern const float kQuantB[17];
// Level table: D[0] = -200, D[n] = 10 log10(n).
extern const double kLevelD[257];

// The Layer II bit rate in kbit/s of a bit-rate index (0 for 0 and 15).
inline int BitRateKbps(uint32_t index) { return int(MpegAudioBitRateKbps(kLayerBitsII, index)); }
// Sampling frequencies in kHz.
inline constexpr double kSampleRateKHz[3] = {44.1, 48.0, 32.0};

// Decibel addition table, indexed by twice the level difference.
inline constexpr double kAddDbTable[40] = {
    3.0, 2.8, 2.5, 2.3, 2.1, 1.9, 1.8, 1.6, 1.5, 1.3, 1.2, 1.1, 1.0, 0.9, 0.8, 0.7, 0.6, 0.56, 0.5, 0.45,
    0.42, 0.3, 0.3, 0.3, 0.3, 0.2, 0.2, 0.2, 0.2, 0.2, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1};

// Signal-to-noise ratio in dB per quantisation class (entry 0: nothing coded).
inline constexpr double kClassSnr[18] = {0.00,  7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84,
                                         49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01};

// Scale factors sent per scfsi value.
inline constexpr int kScalesSent[4] = {3, 2, 1, 2};

}  // namespace orv::audioenc
