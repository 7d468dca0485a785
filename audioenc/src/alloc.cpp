#include "alloc.h"

#include <limits>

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

// The subband of smallest mask-to-noise ratio, as a scan over channel, then
// subband, keeping the first of equal ones, would find it: a tournament over
// the 64 places (ch * 32 + sb), where the later of two wins only when it is
// strictly smaller. Every node holds its winner's value and place; a place
// out of the running holds +infinity.
class SmallestMnr {
 public:
  static constexpr int kPlaces = 64;
  SmallestMnr() {
    for (int n = 1; n < 2 * kPlaces; ++n) {
      key_[n] = kOut;
      place_[n] = static_cast<uint8_t>(n >= kPlaces ? n - kPlaces : 0);
    }
  }
  // The scan only takes values below its starting mark 999999 (never a NaN).
  void Set(int place, double mnr) {
    double k = mnr < 999999.0 ? mnr : kOut;
    uint8_t p = static_cast<uint8_t>(place);
    int n = kPlaces + place;
    key_[n] = k;
    place_[n] = p;
    for (; n > 1; n >>= 1) {
      const double other = key_[n ^ 1];
      // The right one of two (odd node) wins only when strictly smaller.
      if ((n & 1) ? !(k < other) : other < k) {
        k = other;
        p = place_[n ^ 1];
      }
      key_[n >> 1] = k;
      place_[n >> 1] = p;
    }
  }
  void Remove(int place) { Set(place, kOut); }
  // -1 when no place is in the running.
  int Best() const { return key_[1] < kOut ? place_[1] : -1; }

 private:
  static constexpr double kOut = std::numeric_limits<double>::infinity();
  // Node 1 is the root; node n's children are 2n and 2n + 1; the places are
  // the leaves kPlaces..2 kPlaces - 1.
  double key_[2 * kPlaces];
  uint8_t place_[2 * kPlaces];
};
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
  SmallestMnr smallest;
  for (int ch = 0; ch < params.channels; ++ch)
    for (int sb = 0; sb < params.sblimit; ++sb) smallest.Set(32 * ch + sb, mnr[ch][sb]);
  // A subband that reached state 2 (full, or refused for the budget) leaves
  // the running for good.
  auto update = [&](int ch, int sb) {
    if (state[ch][sb] == 2)
      smallest.Remove(32 * ch + sb);
    else
      smallest.Set(32 * ch + sb, mnr[ch][sb]);
  };
  int sampleBits = 0, scaleBits = 0, selectBits = 0;
  for (;;) {
    const int best = smallest.Best();
    if (best < 0) break;
    int ch = best / 32, sb = best % 32;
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
      update(ch, sb);
      if (joint) {
        state[1 - ch][sb] = 2;
        update(1 - ch, sb);
      }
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
    update(ch, sb);
    if (joint) {
      // The other channel of a joint subband follows.
      allocation[1 - ch][sb] = a;
      state[1 - ch][sb] = state[ch][sb];
      mnr[1 - ch][sb] = kClassSnr[t[sb][a].quant + 1] - ratio[1 - ch][sb];
      update(1 - ch, sb);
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
