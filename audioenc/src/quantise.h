// Quantisation of the subband samples of one part of a frame (twelve
// blocks of 32 subbands): the kernel table.
#pragma once

#include <cstdint>

namespace orv::audioenc {

struct QuantiseKernels {
  // codes[12][32] from samples[12][32]: 0 where quant[sb] < 0; otherwise
  // QuantiseSample of the sample (taken from joint[12][32] for subbands from
  // jointFrom on), scale factor index scf[sb] and the allocation entry of
  // class quant[sb] with msb[sb] and steps[sb].
  void (*quantisePart)(const int32_t* samples, const int32_t* joint, int32_t jointFrom, const int32_t* scf,
                       const int32_t* quant, const int32_t* msb, const int32_t* steps, uint32_t* codes);
};

// Portable kernels first, then the processor's overrides.
void InitQuantiseKernels(QuantiseKernels* k, uint32_t cpuFeatures);

void QuantisePartPortable(const int32_t* samples, const int32_t* joint, int32_t jointFrom, const int32_t* scf,
                          const int32_t* quant, const int32_t* msb, const int32_t* steps, uint32_t* codes);
#if defined(__x86_64__) || defined(__i386__)
void QuantisePartSse2(const int32_t* samples, const int32_t* joint, int32_t jointFrom, const int32_t* scf,
                      const int32_t* quant, const int32_t* msb, const int32_t* steps, uint32_t* codes);
#endif

}  // namespace orv::audioenc
