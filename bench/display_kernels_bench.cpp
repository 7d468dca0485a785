// Every kernel of the display conversions' families, timed on its portable
// and its SIMD version with the first inputs of its kernel-check case.
// bench-link: disp_kernel_cases
#include <benchmark/benchmark.h>

#include <string>

#include "display/tests/kernel_cases.h"

namespace {

namespace k = orv::test::kernels;

const bool registered = [] {
  for (const k::KernelFamily& family : disptest::DisplayKernelFamilies()) {
    for (const k::KernelCase& c : family.cases) {
      for (const k::TimedKernel& kernel : k::KernelsToTime(family, c)) {
        const std::string name = family.name + "/" + c.name + "/" + kernel.label;
        benchmark::RegisterBenchmark(name.c_str(), [family, c, kernel](benchmark::State& state) {
          k::TimeCase(c, kernel.fn, [&](const std::function<void()>& call) {
            for (auto _ : state) call();
          });
        });
      }
    }
  }
  return true;
}();

}  // namespace
