// Macroblock drivers of the forward and inverse transforms, the transform
// slots and the kernel table.
#include "transform/dct.h"

#include <cstring>

#include "transform/dct_internal.h"
#include "transform/scan.h"
#include "win32/system.h"

namespace venc {

int g_alternateScan = 0;
TransformMacroblockFn fnForwardDct = ForwardDctMacroblock;
TransformMacroblockFn fnInverseDct = InverseDctMacroblock;

void SelectTransformPair(int integer) {
  fnForwardDct = integer ? ForwardDctMacroblockInt : ForwardDctMacroblock;
  fnInverseDct = integer ? InverseDctMacroblockInt : InverseDctMacroblock;
}

bool IntegerTransformInstalled() { return fnForwardDct == ForwardDctMacroblockInt; }

namespace {

using dct::FieldRows;
using dct::FrameRows;

template <bool kField, bool kInt, bool kAlt>
void FdctKernel(const int16_t* src, int16_t* dst) {
  const int16_t* rows[8];
  if (kField) FieldRows(src, rows);
  else FrameRows(src, rows);
  if (kInt) dct::FdctIntBlockPortable(rows, dst, ScanOrder(kAlt));
  else dct::FdctBlockPortable(rows, dst, ScanOrder(kAlt));
}

// kPlace: 0 frame rows, 1 even field lines, 2 odd field lines.
template <int kPlace, bool kInt, bool kAlt>
void IdctKernel(const int16_t* src, int16_t* dst) {
  int16_t* rows[8];
  if (kPlace == 0) FrameRows(dst, rows);
  else FieldRows(dst + (kPlace == 2 ? 8 : 0), rows);
  if (kInt) dct::IdctIntBlockPortable(src, rows, ScanOrder(kAlt));
  else dct::IdctBlockPortable(src, rows, ScanOrder(kAlt));
}

void ForwardDriver(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords,
                   BlockKernelFn frame, BlockKernelFn field) {
  if (blockCount <= 0) return;
  if (mbRecords == nullptr) {
    for (int k = 0; k < blockCount; ++k) frame(src + 64 * k, dst + 64 * k);
    return;
  }
  alignas(16) int16_t copy[256];
  for (int m = 0; m < blockCount / 6; ++m) {
    const int16_t* s = src + 384 * m;
    int16_t* d = dst + 384 * m;
    if (mbRecords[2 * m + 1] == 1) {
      const int16_t* luma = s;
      if (s == d) {
        std::memcpy(copy, s, sizeof copy);
        luma = copy;
      }
      field(luma, d);
      field(luma + 64, d + 64);
      field(luma + 8, d + 128);
      field(luma + 64 + 8, d + 192);
      frame(s + 256, d + 256);
      frame(s + 320, d + 320);
    } else {
      for (int b = 0; b < 6; ++b) frame(s + 64 * b, d + 64 * b);
    }
  }
}

void InverseDriver(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords,
                   BlockKernelFn frame, BlockKernelFn even, BlockKernelFn odd) {
  if (blockCount <= 0) return;
  if (mbRecords == nullptr) {
    for (int k = 0; k < blockCount; ++k) frame(src + 64 * k, dst + 64 * k);
    return;
  }
  alignas(16) int16_t copy[384];
  for (int m = 0; m < blockCount / 6; ++m) {
    const int16_t* s = src + 384 * m;
    int16_t* d = dst + 384 * m;
    if (mbRecords[2 * m + 1] == 1) {
      const int16_t* c = s;
      if (s == d) {
        std::memcpy(copy, s, sizeof copy);
        c = copy;
      }
      even(c, d);
      even(c + 64, d + 64);
      odd(c + 128, d);
      odd(c + 192, d + 64);
      frame(c + 256, d + 256);
      frame(c + 320, d + 320);
    } else {
      for (int b = 0; b < 6; ++b) frame(s + 64 * b, d + 64 * b);
    }
  }
}

}  // namespace

void InitTransformKernels(TransformKernels* k, uint32_t cpuFeatures) {
  k->fdctBlockZigzag = FdctKernel<false, false, false>;
  k->fdctBlockAlt = FdctKernel<false, false, true>;
  k->fdctFieldBlockZigzag = FdctKernel<true, false, false>;
  k->fdctFieldBlockAlt = FdctKernel<true, false, true>;
  k->idctBlockZigzag = IdctKernel<0, false, false>;
  k->idctBlockAlt = IdctKernel<0, false, true>;
  k->idctFieldEvenZigzag = IdctKernel<1, false, false>;
  k->idctFieldOddZigzag = IdctKernel<2, false, false>;
  k->idctFieldEvenAlt = IdctKernel<1, false, true>;
  k->idctFieldOddAlt = IdctKernel<2, false, true>;
  k->fdctIntZigzag = FdctKernel<false, true, false>;
  k->fdctIntAlt = FdctKernel<false, true, true>;
  k->fdctIntFieldZigzag = FdctKernel<true, true, false>;
  k->fdctIntFieldAlt = FdctKernel<true, true, true>;
  k->idctIntZigzag = IdctKernel<0, true, false>;
  k->idctIntAlt = IdctKernel<0, true, true>;
  k->idctIntFieldEvenZigzag = IdctKernel<1, true, false>;
  k->idctIntFieldOddZigzag = IdctKernel<2, true, false>;
  k->idctIntFieldEvenAlt = IdctKernel<1, true, true>;
  k->idctIntFieldOddAlt = IdctKernel<2, true, true>;
  if (cpuFeatures & ORV_CPU_SSE2) dct::InstallSse2TransformKernels(k);
  if ((cpuFeatures & (ORV_CPU_SSE2 | ORV_CPU_AVX2)) == (ORV_CPU_SSE2 | ORV_CPU_AVX2))
    dct::InstallAvx2TransformKernels(k);
}

const TransformKernels& ActiveTransformKernels() {
  static const TransformKernels kernels = [] {
    TransformKernels k;
    InitTransformKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

void TransformMacroblockWith(const TransformKernels& k, bool forward, bool integer, int alternateScan,
                             const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords) {
  bool alt = alternateScan == 1;
  if (forward && !integer)
    ForwardDriver(src, dst, blockCount, mbRecords, alt ? k.fdctBlockAlt : k.fdctBlockZigzag,
                  alt ? k.fdctFieldBlockAlt : k.fdctFieldBlockZigzag);
  else if (forward)
    ForwardDriver(src, dst, blockCount, mbRecords, alt ? k.fdctIntAlt : k.fdctIntZigzag,
                  alt ? k.fdctIntFieldAlt : k.fdctIntFieldZigzag);
  else if (!integer)
    InverseDriver(src, dst, blockCount, mbRecords, alt ? k.idctBlockAlt : k.idctBlockZigzag,
                  alt ? k.idctFieldEvenAlt : k.idctFieldEvenZigzag, alt ? k.idctFieldOddAlt : k.idctFieldOddZigzag);
  else
    InverseDriver(src, dst, blockCount, mbRecords, alt ? k.idctIntAlt : k.idctIntZigzag,
                  alt ? k.idctIntFieldEvenAlt : k.idctIntFieldEvenZigzag,
                  alt ? k.idctIntFieldOddAlt : k.idctIntFieldOddZigzag);
}

void ForwardDctMacroblock(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords) {
  TransformMacroblockWith(ActiveTransformKernels(), true, false, g_alternateScan, src, dst, blockCount, mbRecords);
}

void InverseDctMacroblock(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords) {
  TransformMacroblockWith(ActiveTransformKernels(), false, false, g_alternateScan, src, dst, blockCount, mbRecords);
}

void ForwardDctMacroblockInt(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords) {
  TransformMacroblockWith(ActiveTransformKernels(), true, true, g_alternateScan, src, dst, blockCount, mbRecords);
}

void InverseDctMacroblockInt(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords) {
  TransformMacroblockWith(ActiveTransformKernels(), false, true, g_alternateScan, src, dst, blockCount, mbRecords);
}

}  // namespace venc
