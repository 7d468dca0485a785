// Every kernel of every kernel table, from the lists the kernel check uses:
// each case's first set of inputs, timed on its portable kernel and, where
// the processor's table holds another, on that one ("family/case/portable",
// "family/case/simd") and, where it has AVX2 twins, on those ("family/case/avx2").
// ORV_CPU_FEATURES narrows the processor's table.
// bench-link: vdec_kernel_cases venc_kernel_cases audioenc_kernel_cases disp_kernel_cases rtvenc_kernel_cases
// bench-link: hoxhost_kernel_cases
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "audioenc/tests/kernel_cases.h"
#include "display/tests/kernel_cases.h"
#include "hosts/hoxhost/tests/picture_kernels_cases.h"
#include "kernel_check.h"
#include "realtime/kernels/tests/kernel_cases.h"
#include "videodec/tests/kernel_cases.h"
#include "videoenc/tests/kernel_cases.h"

namespace {

namespace k = orv::test::kernels;

void Register(const std::vector<k::KernelFamily>& families) {
  for (const k::KernelFamily& family : families)
    for (const k::KernelCase& c : family.cases)
      for (const k::TimedKernel& kernel : k::KernelsToTime(family, c)) {
        const std::string name = family.name + "/" + c.name + "/" + kernel.label;
        benchmark::RegisterBenchmark(name.c_str(), [c, fn = kernel.fn](benchmark::State& state) {
          // The case's first call is timed; any further call of the case runs once.
          bool timed = false;
          k::TimeCase(c, fn, [&](const std::function<void()>& call) {
            if (timed) return call();
            timed = true;
            for (auto _ : state) {
              call();
              benchmark::ClobberMemory();
            }
          });
        });
      }
}

const bool registered = [] {
  Register(vdectest::DecoderKernelFamilies());
  Register(venc::test::VideoEncoderKernelFamilies());
  Register(audiotest::AudioEncoderKernelFamilies());
  Register(disptest::DisplayKernelFamilies());
  Register(rtvenctest::RealtimeKernelFamilies());
  Register(hoxhosttest::HostPictureKernelFamilies());
  return true;
}();

}  // namespace
