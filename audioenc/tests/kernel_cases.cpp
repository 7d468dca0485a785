// The audio encoder's kernel families for the kernel-check harness: the
// analysis filter bank over runs of blocks of random, full-scale,
// alternating and silent input from every history position, its matrixing
// on extreme windowed products, the psychoacoustic transform on 16-bit
// extremes and on words with bits above the 16 it reads, the quantiser of a
// part over every class and scale factor (the zero one too) with joint
// subbands from any bound, and the up-samplers.
#include "kernel_cases.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

#include "convert.h"
#include "filterbank.h"
#include "psycho.h"
#include "quantise.h"
#include "resources.h"
#include "win32/system.h"

namespace audiotest {

using namespace orv::test::kernels;
using namespace orv::audioenc;

namespace {

// A copy of one of the coder's 512-word tables.
const int32_t* Table(Trial& t, const char* name) {
  uint32_t size = 0;
  const unsigned char* data = LockBinResource(name, &size);
  if (!data || size < 512 * sizeof(int32_t)) throw std::runtime_error(std::string("no table ") + name);
  int32_t* copy = t.Buffer<int32_t>(name, 512, Fill::kLow, 0, 0);
  std::memcpy(copy, data, 512 * sizeof(int32_t));
  return copy;
}

// Blocks a window trial runs in a row, as a channel's stream does.
constexpr int kBlocks = 8;

KernelFamily FilterBankFamily() {
  Family<FilterBankKernels> f("audioenc filter bank", InitFilterBankKernels);
  f.Add("windowSubband", f.table.windowSubband, [](Trial& t, decltype(FilterBankKernels::windowSubband) window) {
     const int32_t* w = Table(t, "TBLANAWIN");
     // Random, full-scale extremes, alternating runs of extremes, silence.
     const int kind = t.Each(4);
     int32_t* pcm = t.Buffer<int32_t>("pcm", 32 * kBlocks, kind == 1 ? Fill::kAlternate : Fill::kRandom, -32768, 32767);
     for (int n = 0; n < 32 * kBlocks; ++n) {
       if (kind == 2) pcm[n] = (n / 7) & 1 ? -32768 : 32767;
       if (kind == 3) pcm[n] = 0;
     }
     // A history of earlier (12-bit) input, the newest at any of the 16 places.
     int32_t* x = t.Buffer<int32_t>("history", 512, Fill::kRandom, -2048, 2047);
     int32_t* z = t.Output<int32_t>("z", 512);
     const int32_t start = 32 * t.Each(16);
     struct After {
       int64_t consumed;
       int32_t offset;
     };
     t.Call([&] {
       const int32_t* p = pcm;
       int32_t offset = start;
       for (int b = 0; b < kBlocks; ++b) window(&p, z, x, &offset, w);
       return After{p - pcm, offset};
     });
   }).Simd(ORV_CPU_SSE2).Repeat(10);
  // Windowed products of random and alternating extremes.
  f.Add("matrixSubband", f.table.matrixSubband, [](Trial& t, decltype(FilterBankKernels::matrixSubband) matrix) {
     const int32_t* z = t.Buffer<int32_t>("z", 512, t.Each({Fill::kRandom, Fill::kAlternate, Fill::kEither}),
                                          -293 * 2048, 293 * 2048);
     const int32_t* cosines = Table(t, "TBLSBFCOS");
     int32_t* out = t.Output<int32_t>("out", 32);
     t.Call([&] { matrix(z, cosines, out); });
   }).Simd(ORV_CPU_SSE2).Repeat(70);
  return f;
}

KernelFamily PsychoFamily() {
  Family<PsychoKernels> f("audioenc psycho", InitPsychoKernels);
  f.Add("fft", f.table.fft, [](Trial& t, decltype(PsychoKernels::fft) fft) {
     // 16-bit values (saturating sums and differences at the extremes), and
     // whole words of which only the low 16 bits count.
     const bool wide = t.Each(2) == 1;
     const int32_t low = wide ? INT32_MIN : -32768, high = wide ? INT32_MAX : 32767;
     const size_t misalign = t.Each({size_t(0), size_t(4), size_t(8)});
     int32_t* re = t.Buffer<int32_t>("re", 1024, t.Each(kFills), low, high, misalign);
     int32_t* im = t.Buffer<int32_t>("im", 1024, t.Each(kFills), low, high, misalign);
     t.Call([&] { fft(re, im); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  return f;
}

KernelFamily QuantiseFamily() {
  Family<QuantiseKernels> f("audioenc quantise", InitQuantiseKernels);
  f.Add("quantisePart", f.table.quantisePart, [](Trial& t, decltype(QuantiseKernels::quantisePart) quantise) {
     // Samples around the scale factors' range (Q20, up to 2^21) and beyond.
     const int32_t reach = t.Each({int32_t(1) << 21, INT32_MAX});
     const int32_t* samples = t.Buffer<int32_t>("samples", 384, t.Each(kFills), -reach, reach);
     const int32_t* joint = t.Buffer<int32_t>("joint", 384, Fill::kRandom, -reach, reach);
     const int32_t jointFrom = t.Each({32, 4, 16, 6, 0});
     int32_t* scf = t.Buffer<int32_t>("scf", 32, Fill::kRandom, 0, 63);
     int32_t* quant = t.Buffer<int32_t>("quant", 32, Fill::kRandom, -1, 16);
     int32_t* msb = t.Buffer<int32_t>("msb", 32, Fill::kLow, 0, 0);
     int32_t* steps = t.Buffer<int32_t>("steps", 32, Fill::kLow, 0, 0);
     // Levels as the allocation tables hold them: 3, 5, 9 (grouped) or 2^m - 1.
     for (int sb = 0; sb < 32; ++sb) {
       const int m = int(t.Random(2, 16));
       const int32_t grouped[3] = {3, 5, 9};
       steps[sb] = m <= 4 && t.Random(0, 1) ? grouped[m - 2] : (1 << m) - 1;
       int bits = 0;
       while ((1 << bits) < steps[sb]) ++bits;
       msb[sb] = 1 << (bits - 1);
     }
     uint32_t* codes = t.Output<uint32_t>("codes", 384);
     t.Call([&] { quantise(samples, joint, jointFrom, scf, quant, msb, steps, codes); });
   }).Simd(ORV_CPU_SSE2).Repeat(8);
  return f;
}

// Frame counts around the ends, one or two channels, any sample.
template <int kFactor>
void UpsampleCase(Trial& t, void (*up)(const int16_t*, size_t, int, int16_t*)) {
  const size_t frames = t.Each({size_t(1152), size_t(1), size_t(2), size_t(7)});
  const int channels = 1 + t.Each(2);
  const int16_t* in = t.Buffer<int16_t>("in", frames * size_t(channels), t.Each(kFills), -32768, 32767);
  int16_t* out = t.Output<int16_t>("out", kFactor * frames * size_t(channels));
  t.Call([&] { up(in, frames, channels, out); });
}

KernelFamily UpsampleFamily() {
  Family<UpsampleKernels> f("audioenc upsample", InitUpsampleKernels);
  f.Add("upsample2", f.table.upsample2, UpsampleCase<2>);
  f.Add("upsample4", f.table.upsample4, UpsampleCase<4>);
  return f;
}

}  // namespace

std::vector<KernelFamily> AudioEncoderKernelFamilies() { return {FilterBankFamily(), PsychoFamily(), QuantiseFamily(), UpsampleFamily()}; }

}  // namespace audiotest
