// The kernel-check harness as a GoogleTest suite, one test per family:
//
//   #include "kernel_check_gtest.h"
//   ORV_KERNEL_CHECK(Decoder, vdectest::DecoderKernelFamilies());
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "kernel_check.h"

namespace orv::test::kernels {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of KernelFamily.
inline void PrintTo(const KernelFamily& family, std::ostream* os) { *os << family.name; }
}  // namespace orv::test::kernels

class KernelCheck : public ::testing::TestWithParam<orv::test::kernels::KernelFamily> {};

TEST_P(KernelCheck, SimdKernelsEqualThePortableOnesUnderEveryProcessorMask) {
  const orv::test::kernels::CheckReport report = orv::test::kernels::CheckFamily(GetParam());
  // ADD_FAILURE records without leaving the test, so one run lists every message and still reaches
  // the properties below.
  for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
  RecordProperty("tables", report.tables);
  RecordProperty("trials", std::to_string(report.trials));
}

inline std::string KernelFamilyTestName(
    const ::testing::TestParamInfo<orv::test::kernels::KernelFamily>& info) {
  std::string name;
  // GoogleTest allows only letters, digits and underscores here, and names must differ within a
  // suite: "a-b" and "a.b" would both become "a_b". The cast keeps isalnum defined for negative
  // chars.
  for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

#define ORV_KERNEL_CHECK(prefix, families) \
  INSTANTIATE_TEST_SUITE_P(prefix, KernelCheck, ::testing::ValuesIn(families), KernelFamilyTestName)
