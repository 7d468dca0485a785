// Bit allocation by worst mask-to-noise ratio, and the joint-stereo bound
// choice that precedes it.
#pragma once

#include "layer2.h"

namespace orv::audioenc {

// Protection bits of a run: fixed at its first frame.
struct AllocRunState {
  bool fixed = false;
  int protectionBits = 0;
};

// Bits a frame needs so that every coded subband reaches 0 dB MNR.
int BitsForNoNoise(const double ratio[2][32], const int32_t scfsi[2][32], const AudioFrameParams& params,
                   AllocRunState* run);
// Fills the allocation and leaves the unspent bits in *budget.
void GreedyAllocation(const double ratio[2][32], const int32_t scfsi[2][32], int32_t allocation[2][32],
                      int* budget, const AudioFrameParams& params, AllocRunState* run);
// The joint-stereo decision (mode, extension and bound of this frame),
// then GreedyAllocation.
void MainBitAllocation(const double ratio[2][32], const int32_t scfsi[2][32], int32_t allocation[2][32],
                       int* budget, AudioFrameParams* params, AllocRunState* run);

}  // namespace orv::audioenc
