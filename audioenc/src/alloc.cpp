#include "alloc.h"

#include "tables.h"

namespace orv::audioenc {

namespace {

void FixProtection(const AudioFrameParams& params, AllocRunState* run) {
  if (!run->fixed) {
    run->protectionBits = params.header->errorProtection ? 16 : 0;
    run->fixed = true;
  }
}

// Allocation field bits of the frame plus header and protection.
int SideBits(const AudioFrameParams& params, const AllocRunState& run) {
  const AllocTable& t = *params.alloc;
  int bits = 0;
  for (int sb = 0; sb < params.sblimit; ++sb) bits += t[sb][0].bits * (sb < params.jsbound ? params.channels : 1);
  return bits + 32 + run.protectionBits;
}

inline int SampleBits(const AllocEntry& e) { return 12 * e.group * e.bits; }

}  // namespace

int BitsForNoNoise(const double ratio[2][32], const int32_t scfsi[2][32], const AudioFrameParams& params,
                   AllocRunState* run) {
  FixProtection(params, run);
  const AllocTable& t = *params.alloc;
  int need = SideBits(params, *run);
  for (int sb = 0; sb < params.sblimit; ++sb) {
    int width = t[sb][0].bits;
    int top = (1 << width) - 2;
    bool joint = params.channels == 2 && sb >= params.jsbound;
    int chans = sb < params.jsbound ? params.channels : 1;
    for (int ch = 0; ch < chans; ++ch) {
      int a = 0;
      auto raise = [&](double r) {
        while (a < top && kClassSnr[t[sb][a].quant + (a > 0 ? 1 : 0)] - r < 0.0) ++a;
      };
      raise(ratio[ch][sb]);
      if (joint) raise(ratio[1][sb]);
      if (a > 0) {
        need += SampleBits(t[sb][a]) + (joint ? 4 : 2) + 6 * kScalesSent[scfsi[ch][sb]];
        if (joint) need += 6 * kScalesSent[scfsi[1][sb]];
      }
    }
  }
  return need;
}

void GreedyAllocation(const double ratio[2][32], const int32_t scfsi[2][32], int32_t allocation[2][32],
                      int* budget, const AudioFrameParams& params, AllocRunState* run) {
  FixProtection(params, run);
  const AllocTable& t = *params.alloc;
  *budget -= SideBits(params, *run);
  double mnr[2][32];
  uint8_t state[2][32];
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      allocation[ch][sb] = 0;
      state[ch][sb] = 2;
      mnr[ch][sb] = 0.0;
    }
  for (int ch = 0; ch < params.channels; ++ch)
    for (int sb = 0; sb < params.sblimit; ++sb) {
      mnr[ch][sb] = kClassSnr[0] - ratio[ch][sb];
      state[ch][sb] = 0;
    }
  int sampleBits = 0, scaleBits = 0, selectBits = 0;
  for (;;) {
    double smallest = 999999.0;
    int bestCh = -1, bestSb = -1;
    for (int ch = 0; ch < params.channels; ++ch)
      for (int sb = 0; sb < params.sblimit; ++sb)
        if (state[ch][sb] != 2 && mnr[ch][sb] < smallest) {
          smallest = mnr[ch][sb];
          bestCh = ch;
          bestSb = sb;
        }
    if (bestCh < 0) break;
    int ch = bestCh, sb = bestSb;
    bool joint = params.channels == 2 && sb >= params.jsbound;
    int a = allocation[ch][sb];
    int increment = SampleBits(t[sb][a + 1]) - (state[ch][sb] != 0 ? SampleBits(t[sb][a]) : 0);
    int sel = 0, scf = 0;
    if (state[ch][sb] == 0) {
      sel = joint ? 4 : 2;
      scf = 6 * kScalesSent[scfsi[ch][sb]] + (joint ? 6 * kScalesSent[scfsi[1 - ch][sb]] : 0);
    }
    if (*budget < sampleBits + scaleBits + selectBits + sel + scf + increment) {
      state[ch][sb] = 2;
      if (joint) state[1 - ch][sb] = 2;
      continue;
    }
    ++a;
    allocation[ch][sb] = a;
    sampleBits += increment;
    scaleBits += scf;
    selectBits += sel;
    state[ch][sb] = 1;
    mnr[ch][sb] = kClassSnr[t[sb][a].quant + 1] - ratio[ch][sb];
    if (a >= (1 << t[sb][0].bits) - 1) state[ch][sb] = 2;
    if (joint) {
      // The other channel of a joint subband follows.
      allocation[1 - ch][sb] = a;
      state[1 - ch][sb] = state[ch][sb];
      mnr[1 - ch][sb] = kClassSnr[t[sb][a].quant + 1] - ratio[1 - ch][sb];
    }
  }
  *budget -= sampleBits + scaleBits + selectBits;
}

void MainBitAllocation(const double ratio[2][32], const int32_t scfsi[2][32], int32_t allocation[2][32],
                       int* budget, AudioFrameParams* params, AllocRunState* run) {
  if (params->actualMode == kModeJoint) {
    AudioFrameHeader* h = params->header;
    h->mode = kModeStereo;
    h->modeExtension = 0;
    params->jsbound = params->sblimit;
    if (BitsForNoNoise(ratio, scfsi, *params, run) > *budget) {
      h->mode = kModeJoint;
      for (int ext = 3; ext >= 0; --ext) {
        h->modeExtension = ext;
        params->jsbound = JointBound(2, ext);
        if (BitsForNoNoise(ratio, scfsi, *params, run) <= *budget) break;
      }
    }
  }
  GreedyAllocation(ratio, scfsi, allocation, budget, *params, run);
}

}  // namespace orv::audioenc
