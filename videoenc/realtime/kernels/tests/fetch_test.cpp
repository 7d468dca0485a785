// Macroblock fetch kernels: where each sample goes, the value ranges, the
// complementary chroma bytes, and DiffShift equal to Diff at every
// alignment of the reference, through every member of both tables.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "realtime/kernels/kernels.h"
#include "realtime/kernels/tests/kernel_cases.h"
#include "realtime/kernels/tests/tables.h"

namespace {

using namespace rtvenc;
using rtvenctest::kGroupNames;

class Fetch : public ::testing::TestWithParam<rtvenctest::TableChoice> {
 protected:
  void SetUp() override { InitFetchKernels(&k, GetParam().features); }

  // Every width a member serves: the group's own, and 352 and 704 for the
  // any-width members (group index kGroupCount).
  struct At {
    int group;
    int width;
    std::string name;
  };
  std::vector<At> Widths() const {
    std::vector<At> at;
    for (int g = 0; g < kGroupCount; ++g) at.push_back({g, kGroupWidth[g], kGroupNames[g]});
    for (int w : {352, 704}) at.push_back({kGroupCount, w, "AtWidth " + std::to_string(w)});
    return at;
  }
  void Intra(const At& a, Plane p, const uint8_t* s, int16_t* d) const {
    if (a.group < kGroupCount) k.intra[a.group][p](s, d);
    else k.intraAtWidth[p](s, d, a.width);
  }
  void Diff(const At& a, FetchKind kind, Plane p, const uint8_t* s, const uint8_t* r, int16_t* d) const {
    if (a.group < kGroupCount) (kind == kFetchDiff ? k.diff : k.diffShift)[a.group][p](s, r, d);
    else (kind == kFetchDiff ? k.diffAtWidth : k.diffShiftAtWidth)[p](s, r, d, a.width);
  }
  FetchKernels k;
};

// A picture plane whose byte at (line, column) is a function of both.
std::vector<uint8_t> Picture(int stride, int lines, const std::function<uint8_t(int, int)>& f) {
  std::vector<uint8_t> p(size_t(stride) * lines + 16);
  for (int y = 0; y < lines; ++y)
    for (int x = 0; x < stride; ++x) p[size_t(y) * stride + x] = f(y, x);
  return p;
}

TEST_P(Fetch, IntraSamplesLandInTheirFrameBlocksAndChromaTakesItsOwnBytes) {
  for (const At& a : Widths()) {
    const auto luma = Picture(a.width, 16, [](int y, int x) { return uint8_t(16 * y + x); });
    std::vector<int16_t> blocks(256, -1);
    Intra(a, kPlaneY, luma.data(), blocks.data());
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c)
        ASSERT_EQ(blocks[size_t(((r / 8) * 2 + c / 8) * 64 + (r % 8) * 8 + c % 8)], 16 * r + c) << a.name;
    // Cb,Cr pairs: Cb = 255 - Cr; the two kernels on the same address take
    // complementary bytes.
    const auto chroma = Picture(a.width, 8, [](int y, int x) { return uint8_t(x % 2 ? 8 * y + x / 2 : 255 - 8 * y - x / 2); });
    std::vector<int16_t> cb(64), cr(64);
    Intra(a, kPlaneCb, chroma.data(), cb.data());
    Intra(a, kPlaneCr, chroma.data(), cr.data());
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(cr[size_t(i)], i) << a.name;
      ASSERT_EQ(cb[size_t(i)] + cr[size_t(i)], 255) << a.name;
    }
  }
}

TEST_P(Fetch, DifferencesSpanMinus255To255) {
  for (const At& a : Widths())
    for (FetchKind kind : {kFetchDiff, kFetchDiffShift}) {
      // White source over a black reference, then the other way round.
      for (int sign : {1, -1}) {
        const auto src = Picture(a.width, 16, [=](int, int) { return uint8_t(sign > 0 ? 255 : 0); });
        const auto ref = Picture(a.width, 16, [=](int, int) { return uint8_t(sign > 0 ? 0 : 255); });
        std::vector<int16_t> blocks(256);
        Diff(a, kind, kPlaneY, src.data(), ref.data() + 3, blocks.data());
        for (int16_t v : blocks) ASSERT_EQ(v, 255 * sign) << a.name;
        std::vector<int16_t> cr(64);
        Diff(a, kind, kPlaneCr, src.data(), ref.data() + 5, cr.data());
        for (int16_t v : cr) ASSERT_EQ(v, 255 * sign) << a.name;
      }
    }
}

TEST_P(Fetch, DiffShiftEqualsDiffAtEveryAlignment) {
  std::mt19937 random(3);
  for (const At& a : Widths()) {
    const auto src = Picture(a.width, 16, [&](int, int) { return uint8_t(random()); });
    const auto ref = Picture(a.width, 17, [&](int, int) { return uint8_t(random()); });
    for (int offset = 0; offset < 16; ++offset)
      for (int p = 0; p < kPlaneCount; ++p) {
        const size_t size = p == kPlaneY ? 256 : 64;
        std::vector<int16_t> diff(size), shifted(size);
        const uint8_t* r = ref.data() + offset;
        const uint8_t* s = src.data() + (p == kPlaneY ? 0 : 16 * (offset % 4));
        Diff(a, kFetchDiff, rtvenc::Plane(p), s, r, diff.data());
        Diff(a, kFetchDiffShift, rtvenc::Plane(p), s, r, shifted.data());
        ASSERT_EQ(diff, shifted) << a.name << " plane " << p << " offset " << offset;
        // Diff itself: source minus the reference at the same position.
        const int refStride = p == kPlaneY ? a.width : a.width / 2;
        for (size_t i = 0; i < size; ++i) {
          const int row = p == kPlaneY ? int(i / 64 / 2 * 8 + i % 64 / 8) : int(i / 8);
          const int col = p == kPlaneY ? int(i / 64 % 2 * 8 + i % 8) : int(i % 8);
          const int sample = p == kPlaneY ? s[row * a.width + col] : s[row * a.width + 2 * col + (p == kPlaneCr)];
          ASSERT_EQ(diff[i], sample - r[row * refStride + col]) << a.name << " plane " << p << " word " << i;
        }
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Realtime, Fetch, ::testing::ValuesIn(rtvenctest::TableChoices()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
