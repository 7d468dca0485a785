/*
 * Quantises one part of a frame by passing each coded sample to QuantiseSample, and selects this
 * loop or its SSE2 twin for the processor at hand.
 */
#include "quantise.h"

#include "layer2.h"
#include "win32/system.h"

namespace orv::audioenc {

void QuantisePartPortable(const int32_t* samples, const int32_t* joint, int32_t jointFrom, const int32_t* scf,
                          const int32_t* quant, const int32_t* msb, const int32_t* steps, uint32_t* codes) {
  for (int b = 0; b < 12; ++b)
    for (int sb = 0; sb < 32; ++sb) {
      const int at = 32 * b + sb;
      // Zero is written rather than skipped, so all 384 codes are defined whatever the caller's
      // buffer held.
      if (quant[sb] < 0) {
        codes[at] = 0;
        continue;
      }
      const AllocEntry e{steps[sb], 0, 0, quant[sb], msb[sb]};
      codes[at] = QuantiseSample(sb >= jointFrom ? joint[at] : samples[at], scf[sb], e);
    }
}

void InitQuantiseKernels(QuantiseKernels* k, uint32_t cpuFeatures) {
  k->quantisePart = QuantisePartPortable;
#if defined(__x86_64__) || defined(__i386__)
  if (cpuFeatures & ORV_CPU_SSE2) k->quantisePart = QuantisePartSse2;
#else
  (void)cpuFeatures;
#endif
}

}  // namespace orv::audioenc
