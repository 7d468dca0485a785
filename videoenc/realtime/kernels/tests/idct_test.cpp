// Inverse DCT and store kernels on blocks whose samples are known: DC
// thresholds, one-coefficient ramps (the two passes round apart),
// saturation, the class exclusions, and where each member stores its
// lines; every 720 and 480 member (and the any-width members at 704 and
// 352) against the 320 member of its class and plane.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "realtime/kernels/kernels.h"
#include "realtime/kernels/tests/kernel_cases.h"
#include "realtime/kernels/tests/tables.h"

namespace {

using namespace rtvenc;
using rtvenctest::kGroupNames;
using rtvenctest::kIdctClassNames;

using Coefficients = std::array<int16_t, 64>;
using Pixels = std::array<std::array<int, 8>, 8>;  // [line][column]
// Every plane is filled with this before a store, so a byte outside the block that no longer holds
// it shows a write to the wrong place.
constexpr uint8_t kGuard = 0xA7;

// Positions index the stored coefficient order, in which 4 is a horizontal and 1 a vertical
// frequency, as the ramps below show. Words not listed are zero, and a position listed twice keeps
// its last value.
Coefficients Block(std::initializer_list<std::pair<int, int>> words) {
  Coefficients c{};
  for (auto [n, v] : words) c[size_t(n)] = int16_t(v);
  return c;
}

// Stores through a member into a guarded plane of the row step's lines; returns the
// 8x8 samples and checks that nothing between and around them changed.
Pixels Store(IdctStoreFn fn, IdctStoreAtWidthFn atWidth, int width, bool luma, const Coefficients& c,
           const std::string& what) {
  // A luma block is one field, so its lines lie two picture lines apart, while chroma goes to a
  // plane of half the width: 1440 and 360 bytes at width 720.
  const int step = luma ? 2 * width : width / 2;
  const int margin = 64;
  std::vector<uint8_t> plane(size_t(margin + step * 8 + margin), kGuard);
  uint8_t* dst = plane.data() + margin;
  // The caller passes exactly one of the two pointers; a null fn selects the any-width form.
  if (fn) fn(c.data(), dst);
  else atWidth(c.data(), dst, width);
  Pixels p;
  for (size_t i = 0; i < plane.size(); ++i) {
    const long at = long(i) - margin;
    const bool inside = at >= 0 && at / step < 8 && at % step < 8;
    if (inside) p[size_t(at / step)][size_t(at % step)] = plane[i];
    else if (plane[i] != kGuard) ADD_FAILURE() << what << " wrote byte " << at << " outside its lines";
  }
  return p;
}

class IdctKnown : public ::testing::TestWithParam<rtvenctest::TableChoice> {
 protected:
  void SetUp() override { InitIdctKernels(&k, GetParam().features); }
  // Goes through Store, so each call also checks the guard bytes around the block at the group's
  // own width.
  Pixels Member(int group, IdctClass c, bool luma, const Coefficients& block) {
    return Store(k.store[group][c][luma ? kIdctLuma : kIdctChroma], nullptr, kGroupWidth[group], luma, block,
               std::string("IdctStore") + kIdctClassNames[c] + (luma ? "Y" : "C") + kGroupNames[group]);
  }
  IdctKernels k;
};

// Every member on the blocks of known samples.
TEST_P(IdctKnown, DcOnlyBlocksAreFlatAtTheRoundedDc) {
  // The expected sample is (DC + 4) >> 3 clamped to 0..255: 1019 gives 1023 >> 3 = 127, 1020 gives
  // 128, -8 gives -1 and so 0, and 2047 gives 256 and so 255.
  const std::pair<int, int> dc[] = {{0, 0},     {3, 0},     {4, 1},     {12, 2},   {-8, 0}, {-2048, 0},
                                    {1019, 127}, {1020, 128}, {1024, 128}, {2040, 255}, {2047, 255}};
  for (int g = 0; g < kGroupCount; ++g)
    for (int c = 0; c < kIdctClassCount; ++c)
      for (bool luma : {true, false})
        for (auto [d, sample] : dc) {
          const Pixels p = Member(g, IdctClass(c), luma, Block({{0, d}}));
          for (const auto& line : p)
            for (int v : line) ASSERT_EQ(v, sample) << kGroupNames[g] << " " << kIdctClassNames[c] << " DC " << d;
        }
}

TEST_P(IdctKnown, OneCoefficientRampsRoundDifferentlyInTheTwoPasses) {
  struct Ramp {
    int position, value;
    std::array<int, 8> samples;
    bool alongLines;
  };
  // With value 100 the two directions differ just in the seventh sample, 113 against 114, and with
  // 200 just in the sixth, 108 against 109. Those samples tell the rounding of one pass from that
  // of the other.
  const Ramp ramps[] = {{4, 100, {145, 143, 138, 131, 125, 118, 113, 111}, true},
                        {1, 100, {145, 143, 138, 131, 125, 118, 114, 111}, false},
                        {4, 200, {163, 157, 148, 135, 121, 108, 99, 93}, true},
                        {1, 200, {163, 157, 148, 135, 121, 109, 99, 93}, false}};
  for (const Ramp& r : ramps)
    for (int g = 0; g < kGroupCount; ++g)
      for (int c = 0; c < kIdctClassCount; ++c) {
        // The DC of 1024 lifts the ramp to a middle of 128, so that its samples, 93 to 163 at the
        // widest, stay clear of the clamp.
        const Pixels p = Member(g, IdctClass(c), true, Block({{0, 1024}, {r.position, r.value}}));
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            ASSERT_EQ(p[y][x], r.samples[size_t(r.alongLines ? x : y)])
                << "position " << r.position << " = " << r.value << ", " << kIdctClassNames[c] << kGroupNames[g]
                << " line " << y << " column " << x;
      }
}

TEST_P(IdctKnown, SaturatedSumsClampInsteadOfWrapping) {
  Coefficients all;
  all.fill(2047);
  const std::array<int, 8> first = {255, 0, 255, 0, 255, 255, 0, 255};
  for (int g = 0; g < kGroupCount; ++g) {
    const Pixels p = Member(g, kIdctFull, true, all);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(p[0][x], first[size_t(x)]) << kGroupNames[g] << " column " << x;
  }
}

TEST_P(IdctKnown, EachClassIgnoresTheCoefficientsOutsideItsSet) {
  struct Exclusion {
    IdctClass c;
    int position;
    bool ignored;
  };
  // Each class is probed with a position it must ignore and one it must use. The full class passes
  // over 42 but uses 50, so its set is not simply the first words of the block.
  const Exclusion cases[] = {{kIdctFull, 42, true},  {kIdctFull, 50, false}, {kIdctFour, 22, true},
                             {kIdctFour, 23, true},  {kIdctFour, 34, true},  {kIdctFour, 21, false},
                             {kIdctSingle, 8, true}, {kIdctSingle, 7, false}};
  for (const Exclusion& e : cases)
    for (int g = 0; g < kGroupCount; ++g)
      for (int value : {300, -2048, 2047}) {
        const Pixels p = Member(g, e.c, true, Block({{0, 1024}, {e.position, value}}));
        // DC 1024 alone gives 128 in every sample, so flat stays true only if the added
        // coefficient changed nothing.
        bool flat = true;
        for (const auto& line : p)
          for (int v : line) flat = flat && v == 128;
        EXPECT_EQ(flat, e.ignored) << kIdctClassNames[e.c] << kGroupNames[g] << " position " << e.position << " = "
                                   << value;
      }
}

TEST_P(IdctKnown, TheFirstGroupGivesTheSameSamplesThroughEveryClass) {
  std::mt19937 random(7);
  for (int i = 0; i < 50; ++i) {
    Coefficients c{};
    // Words from 8 on stay zero because the single class ignores word 8. The int cast keeps the
    // subtraction signed, for a range of -2048..2047.
    for (int n = 0; n < 8; ++n) c[size_t(n)] = int16_t(int(random() % 4096) - 2048);
    const Pixels single = Member(kGroup320, kIdctSingle, true, c);
    EXPECT_EQ(Member(kGroup320, kIdctFour, true, c), single);
    EXPECT_EQ(Member(kGroup320, kIdctFull, true, c), single);
  }
}

// Every member of a class equals the 320 member of its plane on random
// blocks (the guarded planes check the lines each writes).
TEST_P(IdctKnown, EveryMemberEqualsThe320MemberOfItsClassAndPlane) {
  std::mt19937 random(11);
  for (int i = 0; i < 200; ++i) {
    Coefficients c;
    // About a third of the words become zero, so that sparse rows and columns occur beside full
    // ones.
    for (auto& v : c) v = int16_t(random() % 3 ? int(random() % 4096) - 2048 : 0);
    for (int cl = 0; cl < kIdctClassCount; ++cl)
      for (bool luma : {true, false}) {
        const IdctClass klass = IdctClass(cl);
        const Pixels reference = Member(kGroup320, klass, luma, c);
        for (int g = 0; g < kGroupCount; ++g) ASSERT_EQ(Member(g, klass, luma, c), reference) << kGroupNames[g];
        for (int width : {704, 352, 544}) {
          const Pixels any = Store(nullptr, k.storeAtWidth[cl][luma ? kIdctLuma : kIdctChroma], width, luma, c, "AtWidth");
          ASSERT_EQ(any, reference) << kIdctClassNames[cl] << " at width " << width;
        }
      }
  }
}

// A 704-wide reference picture: a macroblock's six blocks stored as the
// 720 group's row reconstruction stores them, at the steps of the coded
// width, land on the macroblock's own lines and columns and nowhere else.
TEST_P(IdctKnown, A704WidePictureGetsEveryBlockOnItsOwnLines) {
  constexpr int kWidth = 704, kColumn = 43;  // the last macroblock of the row
  std::mt19937 random(5);
  std::vector<Coefficients> blocks(6);
  for (auto& b : blocks)
    for (auto& v : b) v = int16_t(int(random() % 4096) - 2048);
  // The planes have no margin: the last byte of block 3 is 688 + 704 + 8 + 7 * 1408 + 7 = 11263,
  // the last byte of the luma plane.
  std::vector<uint8_t> luma(size_t(kWidth) * 16, kGuard), cb(size_t(kWidth / 2) * 8, kGuard), cr = cb;
  uint8_t* y = luma.data() + 16 * kColumn;
  const IdctStoreAtWidthFn storeY = k.storeAtWidth[kIdctFull][kIdctLuma];
  const IdctStoreAtWidthFn storeC = k.storeAtWidth[kIdctFull][kIdctChroma];
  storeY(blocks[0].data(), y, kWidth);
  storeY(blocks[1].data(), y + 8, kWidth);
  // Blocks 2 and 3 start one line down and so fill the odd lines, between those of blocks 0 and 1.
  storeY(blocks[2].data(), y + kWidth, kWidth);
  storeY(blocks[3].data(), y + kWidth + 8, kWidth);
  // The chroma members also take the luma width and halve it themselves, so kWidth is passed, not
  // kWidth / 2.
  storeC(blocks[4].data(), cb.data() + 8 * kColumn, kWidth);
  storeC(blocks[5].data(), cr.data() + 8 * kColumn, kWidth);
  auto expect = [&](int b, bool isLuma, int line, int column) {
    return Member(kGroup320, kIdctFull, isLuma, blocks[size_t(b)])[size_t(line)][size_t(column)];
  };
  for (int line = 0; line < 16; ++line)
    for (int x = 0; x < kWidth; ++x) {
      const int inBlock = x - 16 * kColumn;
      const int v = luma[size_t(line) * kWidth + x];
      if (inBlock < 0 || inBlock >= 16) ASSERT_EQ(v, kGuard) << "luma line " << line << " column " << x;
      else ASSERT_EQ(v, expect((line & 1) * 2 + inBlock / 8, true, line / 2, inBlock % 8)) << "line " << line;
    }
  for (int c = 0; c < 2; ++c)
    for (int line = 0; line < 8; ++line)
      for (int x = 0; x < kWidth / 2; ++x) {
        const int inBlock = x - 8 * kColumn;
        const int v = (c ? cr : cb)[size_t(line) * (kWidth / 2) + x];
        if (inBlock < 0 || inBlock >= 8) ASSERT_EQ(v, kGuard) << "chroma line " << line << " column " << x;
        else ASSERT_EQ(v, expect(4 + c, false, line, inBlock));
      }
}

INSTANTIATE_TEST_SUITE_P(Realtime, IdctKnown, ::testing::ValuesIn(rtvenctest::TableChoices()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
