// Macroblock drivers of the forward and inverse transforms, the transform
// slots and the kernel table.
#include "transform/dct.h"

#include <cstring>

#include "transform/dct_internal.h"
#include "transform/scan.h"
#include "win32/system.h"

namespace venc {

// Each transform call reads this once on entry, so a change takes effect from the next call. Only
// the value 1 selects the alternate scan; 2, for example, still gives zigzag.
int g_alternateScan = 0;
// Both slots start with the 16-bit pair, so they are callable before SelectTransformPair has run.
TransformMacroblockFn fnForwardDct = ForwardDctMacroblock;
TransformMacroblockFn fnInverseDct = InverseDctMacroblock;

// Both slots switch together so that the forward and inverse transforms keep the same arithmetic.
// These are plain stores, so call it between transforms, not while another thread is using the
// slots.
void SelectTransformPair(int integer) {
  fnForwardDct = integer ? ForwardDctMacroblockInt : ForwardDctMacroblock;
  fnInverseDct = integer ? InverseDctMacroblockInt : InverseDctMacroblock;
}

// Judged from the forward slot alone; a different function stored there directly reads as false.
bool IntegerTransformInstalled() { return fnForwardDct == ForwardDctMacroblockInt; }

namespace {

using dct::FieldRows;
using dct::FrameRows;

// The flags are template parameters so that each combination becomes a plain function fitting a
// BlockKernelFn table entry. Only the row pointers differ between frame and field; the arithmetic
// sees eight rows either way.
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
  // Adding 8 words moves the base down one row, so the field rows 0, 2, 4, 6 become rows 1, 3, 5,
  // 7 of both blocks.
  if (kPlace == 0) FrameRows(dst, rows);
  else FieldRows(dst + (kPlace == 2 ? 8 : 0), rows);
  if (kInt) dct::IdctIntBlockPortable(src, rows, ScanOrder(kAlt));
  else dct::IdctBlockPortable(src, rows, ScanOrder(kAlt));
}

void CopyBlock(const int16_t* from, int16_t* to) { std::memcpy(to, from, 64 * sizeof(int16_t)); }

// Every block kernel reads its whole source before it writes: a kernel may
// work in place, and the field placements below only order the calls.
void ForwardDriver(const int16_t* src, int16_t* dst, int blockCount, const int32_t* mbRecords,
                   BlockKernelFn frame, BlockKernelFn field) {
  if (blockCount <= 0) return;
  // Without records each block is a frame block, and blockCount need not be a multiple of 6. With
  // records only whole macroblocks are processed: 13 blocks give 13 / 6 = 2 macroblocks, and the
  // last block is left unwritten.
  if (mbRecords == nullptr) {
    for (int k = 0; k < blockCount; ++k) frame(src + 64 * k, dst + 64 * k);
    return;
  }
  alignas(16) int16_t spare[64];
  for (int m = 0; m < blockCount / 6; ++m) {
    const int16_t* s = src + 384 * m;
    int16_t* d = dst + 384 * m;
    if (mbRecords[2 * m + 1] == 1) {
      // A field block reads the two frame blocks of its half, where the
      // other field's block of that half is written: in place, the bottom
      // field's block waits in a spare block until both have been read.
      for (int half = 0; half < 128; half += 64) {
        // For half 0, s + 8 starts at row 1, so this reads rows 1, 3, 5, 7 of blocks 0 and 2, and
        // the result belongs in block 2 (word 128). Half 64 does the same for blocks 1 and 3. The
        // test covers only identical pointers; partly overlapping buffers get no spare block.
        field(s + half + 8, s == d ? spare : d + 128 + half);
        field(s + half, d + half);
        if (s == d) CopyBlock(spare, d + 128 + half);
      }
      // Chroma is frame coded even in a field macroblock: Cb is block 4 (word 256), Cr block 5
      // (word 320).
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
  alignas(16) int16_t spare[64];
  for (int m = 0; m < blockCount / 6; ++m) {
    const int16_t* s = src + 384 * m;
    int16_t* d = dst + 384 * m;
    if (mbRecords[2 * m + 1] == 1) {
      // The bottom field's block of a half writes over the top field's
      // coefficients of that half: in place, those wait in a spare block.
      for (int half = 0; half < 128; half += 64) {
        const int16_t* top = s + half;
        if (s == d) {
          CopyBlock(top, spare);
          top = spare;
        }
        // Each call fills four rows in both blocks of the half, so the frame blocks are complete
        // only after the odd and even calls. In place, this call reads its coefficients from block
        // 2 or 3 before overwriting them.
        odd(s + 128 + half, d + half);
        even(top, d + half);
      }
      frame(s + 256, d + 256);
      frame(s + 320, d + 320);
    } else {
      for (int b = 0; b < 6; ++b) frame(s + 64 * b, d + 64 * b);
    }
  }
}

}  // namespace

// The portable lines must set every entry, because the caller's table may arrive uninitialised and
// the overrides need not cover it all. A new entry in the struct therefore needs a line here.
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
  // Runs after the SSE2 install so that its 16-bit kernels win; it leaves the integer entries
  // alone, and those stay SSE2. Requiring both bits keeps that layering intact.
  if ((cpuFeatures & (ORV_CPU_SSE2 | ORV_CPU_AVX2)) == (ORV_CPU_SSE2 | ORV_CPU_AVX2))
    dct::InstallAvx2TransformKernels(k);
}

const TransformKernels& ActiveTransformKernels() {
  // A function-local static is initialised once, even with concurrent first callers, so the
  // processor features are read a single time.
  static const TransformKernels kernels = [] {
    TransformKernels k;
    InitTransformKernels(&k, OrvCpuFeatures());
    return k;
  }();
  return kernels;
}

// Kernels are picked once per call, leaving the drivers only the frame or field choice per
// macroblock. Passing the table in lets a caller run a tier other than the active one.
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
