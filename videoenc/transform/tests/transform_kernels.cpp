// The transform kernels for the kernel-check harness: sources of 384 words
// (a field kernel reads the block 128 words on) of flat, alternating and
// extreme patterns, random samples, residuals and coefficients, and sparse
// coefficient blocks as quantised data looks.
#include "transform/dct.h"
#include "videoenc/tests/kernel_cases.h"
#include "win32/system.h"

namespace venc::test {

using namespace orv::test::kernels;

namespace {

// The destination buffer is given this size too, so both buffers have room for the block at words
// 128 to 191.
constexpr size_t kWords = 384;

// The buffer is filled with random words first, and the kind then decides what replaces them. Kind
// 12 keeps the random fill as it is, over the full 16-bit range.
int16_t* Source(Trial& t) {
  int16_t* s = t.Buffer<int16_t>("src", kWords, Fill::kRandom, -32768, 32767);
  const int kind = t.Each(14);
  for (size_t i = 0; i < kWords; ++i) {
    int v = s[i];
    switch (kind) {
      case 0: v = 255; break;
      case 1: v = 0; break;
      case 2: v = i % 2 ? 255 : 0; break;
      // The sign changes by rows of eight: words 0 to 7 are 255 and words 8 to 15 are -255, so a
      // column alternates while a row is flat.
      case 3: v = (i / 8) % 2 ? -255 : 255; break;
      case 4: v = i % 2 ? 2047 : -2048; break;
      case 5: v = 2047; break;
      case 6: v = -2048; break;
      // Words 0, 3, 6 and so on take the minimum. A period of three does not divide a row of
      // eight, so the pattern shifts from row to row.
      case 7: v = i % 3 ? 32767 : -32768; break;
      case 8: v = i % 5 ? 4095 : -4095; break;
      case 9: v = int(t.Random(0, 255)); break;       // intra samples
      case 10: v = int(t.Random(-255, 255)); break;   // residuals
      case 11: v = int(t.Random(-2048, 2047)); break; // coefficients
      case 12: break;                                  // anything
      default: v = 0; break;                           // sparse, below
    }
    s[i] = int16_t(v);
  }
  // The loop above has cleared the buffer for this kind. An index may be drawn twice, so the
  // number of draws is an upper bound on the nonzero words.
  if (kind == 13)
    for (int k = int(t.Random(1, 10)); k > 0; --k) s[t.Random(0, kWords - 1)] = int16_t(t.Random(-2047, 2047));
  return s;
}

}  // namespace

KernelFamily TransformKernelFamily() {
  Family<TransformKernels> f("videoenc transform", InitTransformKernels);
  f.Active(ActiveTransformKernels);
  const struct {
    const char* name;
    // A reference, so each entry names the slot inside f.table itself and not a copy of its
    // pointer.
    BlockKernelFn& fn;
  } slots[] = {
      {"fdctBlockZigzag", f.table.fdctBlockZigzag},
      {"fdctBlockAlt", f.table.fdctBlockAlt},
      {"fdctFieldBlockZigzag", f.table.fdctFieldBlockZigzag},
      {"fdctFieldBlockAlt", f.table.fdctFieldBlockAlt},
      {"idctBlockZigzag", f.table.idctBlockZigzag},
      {"idctBlockAlt", f.table.idctBlockAlt},
      {"idctFieldEvenZigzag", f.table.idctFieldEvenZigzag},
      {"idctFieldOddZigzag", f.table.idctFieldOddZigzag},
      {"idctFieldEvenAlt", f.table.idctFieldEvenAlt},
      {"idctFieldOddAlt", f.table.idctFieldOddAlt},
      {"fdctIntZigzag", f.table.fdctIntZigzag},
      {"fdctIntAlt", f.table.fdctIntAlt},
      {"fdctIntFieldZigzag", f.table.fdctIntFieldZigzag},
      {"fdctIntFieldAlt", f.table.fdctIntFieldAlt},
      {"idctIntZigzag", f.table.idctIntZigzag},
      {"idctIntAlt", f.table.idctIntAlt},
      {"idctIntFieldEvenZigzag", f.table.idctIntFieldEvenZigzag},
      {"idctIntFieldOddZigzag", f.table.idctIntFieldOddZigzag},
      {"idctIntFieldEvenAlt", f.table.idctIntFieldEvenAlt},
      {"idctIntFieldOddAlt", f.table.idctIntFieldOddAlt},
  };
  for (const auto& s : slots)
    f.Add(s.name, s.fn, [](Trial& t, BlockKernelFn fn) {
       const int16_t* src = Source(t);
       // The last argument comes out as 0, 2 or 8, in each case a multiple of a word's two bytes.
       int16_t* dst = t.Output<int16_t>("dst", kWords, size_t(2 * t.Each({0, 1, 4})));
       t.Call([&] { fn(src, dst); });
     }).Simd(ORV_CPU_SSE2).Repeat(70);
  return f;
}

}  // namespace venc::test
