// The forward and inverse transforms against their worked vectors and the
// macroblock drivers' handling of counts, records and in-place calls.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "transform/dct.h"
#include "transform/scan.h"

using namespace venc;

namespace {

using Block = std::array<int16_t, 64>;

Block Fill(int16_t v) {
  Block b;
  b.fill(v);
  return b;
}

// Runs fn with g_alternateScan = alt and restores it.
template <class F>
void WithScan(int alt, F fn) {
  int saved = g_alternateScan;
  g_alternateScan = alt;
  fn();
  g_alternateScan = saved;
}

// Transforms one block with null records. The scan order is passed through the global
// g_alternateScan, since the drivers take no argument for it.
Block Forward(const Block& in, int alt, bool integer = false) {
  Block out{};
  WithScan(alt, [&] {
    (integer ? ForwardDctMacroblockInt : ForwardDctMacroblock)(in.data(), out.data(), 1, nullptr);
  });
  return out;
}

Block Inverse(const Block& in, int alt, bool integer = false) {
  Block out{};
  WithScan(alt, [&] {
    (integer ? InverseDctMacroblockInt : InverseDctMacroblock)(in.data(), out.data(), 1, nullptr);
  });
  return out;
}

// Values 0..7 rise along each row, or down each column when transposed, so all the AC energy falls
// in the first row or first column of coefficients.
Block Ramp(bool transposed) {
  Block b;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) b[8 * r + c] = static_cast<int16_t>(transposed ? r : c);
  return b;
}

}  // namespace

struct ForwardCase {
  const char* name;
  Block input;
  int alt;
  bool integer;
  // The word is a position in the scan order chosen by alt, not a raster index.
  std::vector<std::pair<int, int>> nonZero;  // (word, value); every other word 0
};

// The ramp sums to 224, so its DC is 28. Its other coefficients have raster indices 1, 3 and 5,
// found at zigzag positions 1, 6, 15 and alternate positions 4, 20, 36. The exact value at raster
// 1 is about -18.2: the 16-bit transform floors it to -19, the integer one rounds to -18. The
// transposed ramp has one term fewer because the two passes scale and truncate differently.
TEST(ForwardDct, WorkedVectors) {
  const ForwardCase cases[] = {
      {"flat 10 zigzag", Fill(10), 0, false, {{0, 80}}},
      {"flat 10 alternate", Fill(10), 1, false, {{0, 80}}},
      {"ramp zigzag", Ramp(false), 0, false, {{0, 28}, {1, -19}, {6, -2}, {15, -1}}},
      {"ramp alternate", Ramp(false), 1, false, {{0, 28}, {4, -19}, {20, -2}, {36, -1}}},
      {"transposed ramp zigzag", Ramp(true), 0, false, {{0, 28}, {2, -19}, {9, -2}}},
      {"ramp integer", Ramp(false), 0, true, {{0, 28}, {1, -18}, {6, -2}, {15, -1}}},
  };
  for (const ForwardCase& c : cases) {
    SCOPED_TRACE(c.name);
    Block expect{};
    for (auto [w, v] : c.nonZero) expect[w] = static_cast<int16_t>(v);
    EXPECT_EQ(Forward(c.input, c.alt, c.integer), expect);
  }
}

// Only one truncation touches the DC: the first pass yields exactly twice each column sum, and the
// second shifts twice the total right by 4. Samples of 0..255 keep that doubled total at 32640 or
// less, below saturation, and make the integer division a floor.
TEST(ForwardDct, DcIsFloorOfSumOverEight) {
  std::mt19937 rng(7);
  for (int n = 0; n < 500; ++n) {
    Block b;
    int sum = 0;
    for (auto& v : b) sum += (v = static_cast<int16_t>(rng() % 256));
    for (int alt = 0; alt < 2; ++alt) EXPECT_EQ(Forward(b, alt)[0], sum / 8);
  }
}

TEST(ForwardDct, BothScansGiveTheSameCoefficients) {
  std::mt19937 rng(11);
  for (int n = 0; n < 100; ++n) {
    Block b;
    for (auto& v : b) v = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    Block z = Forward(b, 0), a = Forward(b, 1);
    for (int i = 0; i < 64; ++i) {
      // The coefficient at zigzag position i sits at its alternate position.
      int raster = kZigzagScan[i];
      // The search needs no bound because the alternate scan holds each raster index once. Raster
      // 8, for example, is at zigzag position 2 and alternate position 1.
      int altPos = 0;
      while (kAlternateScan[altPos] != raster) ++altPos;
      ASSERT_EQ(z[i], a[altPos]);
    }
  }
}

struct InverseCase {
  const char* name;
  std::vector<std::pair<int, int>> raster;  // (raster position, value)
  bool integer;
  // One row is enough because the cases use only coefficients of vertical frequency 0, which make
  // all rows equal.
  std::array<int16_t, 8> row;               // every row of the result
};

// For F(0,1) = 100 the first sample is about 17.3 and the last about -17.3. Adding a half before
// the floor gives 17 and -17, so the row stays antisymmetric.
TEST(InverseDct, WorkedVectors) {
  const InverseCase cases[] = {
      {"DC 80", {{0, 80}}, false, {10, 10, 10, 10, 10, 10, 10, 10}},
      {"all zero", {}, false, {0, 0, 0, 0, 0, 0, 0, 0}},
      {"F(0,1) 100", {{1, 100}}, false, {17, 15, 10, 3, -3, -10, -15, -17}},
      {"F(0,1) 100 integer", {{1, 100}}, true, {17, 15, 10, 3, -3, -10, -15, -17}},
      {"all zero integer", {}, true, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const InverseCase& c : cases) {
    for (int alt = 0; alt < 2; ++alt) {
      SCOPED_TRACE(std::string(c.name) + (alt ? " alternate" : " zigzag"));
      Block coeff{};
      const uint8_t* scan = ScanOrder(alt);
      // Places each raster coefficient at its position in the scan under test, which must be the
      // one passed to Inverse.
      for (auto [r, v] : c.raster)
        for (int i = 0; i < 64; ++i)
          if (scan[i] == r) coeff[i] = static_cast<int16_t>(v);
      Block out = Inverse(coeff, alt, c.integer);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(out[8 * r + x], c.row[x]) << "row " << r;
    }
  }
}

// Exact only because the flat block's single coefficient, 80, is a whole number; the forward
// truncations lose fractions in general.
TEST(InverseDct, ForwardThenInverseOfFlatBlockIsExact) {
  for (int alt = 0; alt < 2; ++alt) EXPECT_EQ(Inverse(Forward(Fill(10), alt), alt), Fill(10));
}

TEST(InverseDct, ScanOrdersGiveIdenticalSamples) {
  std::mt19937 rng(3);
  for (int n = 0; n < 200; ++n) {
    Block raster{};
    // The range -2048..2046 survives the kernel's multiplication by 16 without wrapping. Positions
    // may repeat, so a block has at most six nonzero coefficients.
    for (int k = 0; k < 6; ++k) raster[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 4095) - 2048);
    Block z, a;
    for (int i = 0; i < 64; ++i) {
      // Reading the raster block through the scan is the inverse of the kernels' f[scan[i]] store,
      // so both orders must reach the same arithmetic.
      z[i] = raster[kZigzagScan[i]];
      a[i] = raster[kAlternateScan[i]];
    }
    for (int integer = 0; integer < 2; ++integer) ASSERT_EQ(Inverse(z, 0, integer), Inverse(a, 1, integer));
  }
}

// Drivers: counts, records and in-place calls, for all four transforms.
struct Driver {
  const char* name;
  TransformMacroblockFn fn;
  // Selects the input range, and in the field test whether the input or the output is regrouped.
  bool forward;
};
const Driver kDrivers[] = {{"forward", ForwardDctMacroblock, true},
                           {"inverse", InverseDctMacroblock, false},
                           {"forward integer", ForwardDctMacroblockInt, true},
                           {"inverse integer", InverseDctMacroblockInt, false}};

// Forward input is samples 0..255, inverse input coefficients -100..100. The fixed seed makes
// every run repeat the same data.
std::vector<int16_t> RandomBlocks(int blocks, bool forward, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> v(64 * blocks);
  for (auto& x : v) x = forward ? static_cast<int16_t>(rng() % 256) : static_cast<int16_t>(static_cast<int>(rng() % 201) - 100);
  return v;
}

TEST(DctDrivers, NullRecordsTransformExactlyTheBlockCount) {
  for (const Driver& d : kDrivers) {
    SCOPED_TRACE(d.name);
    auto src = RandomBlocks(8, d.forward, 1);
    // The eighth block is a guard: seven blocks are requested, which is not a multiple of six, and
    // the fill must survive behind them.
    std::vector<int16_t> dst(64 * 8, 0x5555);
    d.fn(src.data(), dst.data(), 7, nullptr);
    for (int k = 0; k < 7; ++k) {
      Block one{}, out{};
      std::memcpy(one.data(), &src[64 * k], 128);
      d.fn(one.data(), out.data(), 1, nullptr);
      EXPECT_EQ(0, std::memcmp(out.data(), &dst[64 * k], 128)) << "block " << k;
    }
    for (int i = 64 * 7; i < 64 * 8; ++i) ASSERT_EQ(dst[i], 0x5555);
  }
}

// Fourteen blocks are two macroblocks of six and two left over. With records the leftover blocks
// are not written, so the reference call without records asks for only 12.
TEST(DctDrivers, RecordsHandleWholeMacroblocksOnlyAndType2IsFrame) {
  for (const Driver& d : kDrivers) {
    SCOPED_TRACE(d.name);
    auto src = RandomBlocks(14, d.forward, 2);
    std::vector<int16_t> withRecords(64 * 14, 0x3333), frame(64 * 14, 0x3333);
    const int32_t records[4] = {0, 2, 0, 0};  // dct_type 2 and 0: both frame
    d.fn(src.data(), withRecords.data(), 14, records);
    d.fn(src.data(), frame.data(), 12, nullptr);
    EXPECT_EQ(withRecords, frame);
    for (int i = 64 * 12; i < 64 * 14; ++i) ASSERT_EQ(withRecords[i], 0x3333);
  }
}

// In field mode the rows of one luma block interleave across two blocks of the macroblock, so
// writing a result early could overwrite input still needed. The in-place run checks that this
// does not happen.
TEST(DctDrivers, FieldMacroblockInPlaceEqualsSeparateAndChromaIsFrame) {
  for (const Driver& d : kDrivers) {
    for (int alt = 0; alt < 2; ++alt) {
      SCOPED_TRACE(std::string(d.name) + (alt ? " alternate" : " zigzag"));
      WithScan(alt, [&] {
        auto src = RandomBlocks(12, d.forward, 5 + alt);
        const int32_t records[4] = {0, 1, 0, 1};
        std::vector<int16_t> separate(64 * 12), inPlace = src, frame(64 * 12);
        d.fn(src.data(), separate.data(), 12, records);
        d.fn(inPlace.data(), inPlace.data(), 12, records);
        EXPECT_EQ(separate, inPlace);
        d.fn(src.data(), frame.data(), 12, nullptr);
        // A macroblock is 384 words: 256 of luma, then two chroma blocks of 64 words, which are
        // the 256 bytes compared.
        for (int m = 0; m < 2; ++m)
          EXPECT_EQ(0, std::memcmp(&separate[384 * m + 256], &frame[384 * m + 256], 256));
        // Without this check the test would also pass if the records were ignored. It covers the
        // 512 bytes of the first macroblock's luma.
        EXPECT_NE(0, std::memcmp(separate.data(), frame.data(), 512));
      });
    }
  }
}

// Field line regrouping of a macroblock's luma: frame blocks -> field blocks.
void ToFieldBlocks(const int16_t* frame, int16_t* fields) {
  for (int line = 0; line < 16; ++line)
    for (int col = 0; col < 16; ++col) {
      int block = (line >= 8 ? 2 : 0) + (col >= 8 ? 1 : 0);
      int fblock = (line % 2 ? 2 : 0) + (col >= 8 ? 1 : 0);
      fields[64 * fblock + 8 * (line / 2) + col % 8] = frame[64 * block + 8 * (line % 8) + col % 8];
    }
}

TEST(DctDrivers, FieldDctTransformsTheFieldLines) {
  // Forward: the field DCT of a macroblock is the frame DCT of its field
  // blocks. Inverse: the field IDCT puts the frame IDCT's lines back in place.
  const int32_t rec[2] = {0, 1};
  for (const Driver& d : kDrivers) {
    SCOPED_TRACE(d.name);
    auto src = RandomBlocks(6, d.forward, 9);
    // Only the four luma blocks are compared, so plain and regrouped hold 256 words while the
    // record call needs all six blocks.
    std::vector<int16_t> viaRecord(384), plain(256), regrouped(256);
    if (d.forward) {
      ToFieldBlocks(src.data(), regrouped.data());
      d.fn(src.data(), viaRecord.data(), 6, rec);
      d.fn(regrouped.data(), plain.data(), 4, nullptr);
      EXPECT_EQ(0, std::memcmp(viaRecord.data(), plain.data(), 512));
    } else {
      d.fn(src.data(), viaRecord.data(), 6, rec);
      d.fn(src.data(), plain.data(), 4, nullptr);  // field blocks as frame samples
      ToFieldBlocks(viaRecord.data(), regrouped.data());
      EXPECT_EQ(0, std::memcmp(regrouped.data(), plain.data(), 512));
    }
  }
}

// Selecting 1 and then 0 makes the second call change both slots, and leaves the 16-bit pair
// installed in the shared slots.
TEST(DctSlots, SelectTransformPairSetsBothSlots) {
  SelectTransformPair(1);
  EXPECT_EQ(fnForwardDct, &ForwardDctMacroblockInt);
  EXPECT_EQ(fnInverseDct, &InverseDctMacroblockInt);
  EXPECT_TRUE(IntegerTransformInstalled());
  SelectTransformPair(0);
  EXPECT_EQ(fnForwardDct, &ForwardDctMacroblock);
  EXPECT_EQ(fnInverseDct, &InverseDctMacroblock);
  EXPECT_FALSE(IntegerTransformInstalled());
}
