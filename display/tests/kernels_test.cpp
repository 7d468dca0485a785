// Every SSE2 row kernel of the display conversions against its portable
// twin, byte for byte, under every processor mask: random and extreme rows
// (all 0, all 255, alternating 0 and 255, pairs 254/255) at widths 8 to
// 1920, into padded destinations whose pad must stay as it was. The RGB
// rows also on every (Y, U, V) triple.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "display/convert/convert.h"
#include "win32/system.h"

using namespace disp;

namespace {

// Each mask goes to the table initialisers as the processor features. Mask 0 is also what the
// portable tables are built with, so that pass compares a table with itself. The others check that
// whichever kernels a mask selects still give the portable bytes.
const uint32_t kMasks[] = {0,
                           ORV_CPU_MMX,
                           ORV_CPU_MMX | ORV_CPU_3DNOW,
                           ORV_CPU_MMX | ORV_CPU_MMXEXT | ORV_CPU_SSE,
                           ORV_CPU_MMX | ORV_CPU_SSE2,
                           ORV_CPU_MMX | ORV_CPU_MMXEXT | ORV_CPU_SSE | ORV_CPU_SSE2 | ORV_CPU_3DNOW | ORV_CPU_3DNOWEXT};

// 48 is a multiple of 16, so the row starts with the same 16-byte alignment as the vector's
// buffer, and a stray write of up to three SSE registers past either end lands in the pad.
constexpr size_t kPad = 48;
// Differs from the fixed pattern values 0, 254 and 255, so a stray store of one of those shows up.
constexpr uint8_t kPadByte = 0xA5;

// kPatterns is the loop bound, not a pattern. A new pattern goes before it and needs its own case
// in MakeRows, or it falls into the default and repeats the 254/255 contents.
enum Pattern { kRandom, kZeros, kFull, kAlternating, kPairs, kPatterns };

// Six source rows (three luma, three chroma) of one pattern; the rows
// differ from one another so that medians and averages see every order.
struct Rows {
  std::vector<uint8_t> bytes[6];
  // Order: luma above, current and below, then chroma above, current and below. The pointers refer
  // to this object's vectors, so the Rows must outlive the result.
  RowSources Sources() const {
    return {bytes[0].data(), bytes[1].data(), bytes[2].data(), bytes[3].data(), bytes[4].data(), bytes[5].data()};
  }
};

// The generator comes by reference, so each random call continues one sequence. With the fixed
// seeds in the tests a failure repeats, but reordering the loops changes the contents a given
// width sees.
Rows MakeRows(uint32_t width, Pattern pattern, std::mt19937& rng) {
  Rows r;
  for (int i = 0; i < 6; ++i) {
    r.bytes[i].resize(width);
    for (uint32_t x = 0; x < width; ++x) {
      // Shifting by the row index sets neighbouring rows against each other. With kAlternating at
      // x = 0 the luma rows hold 0, 255, 0 and the chroma rows 255, 0, 255, so the medians are 0
      // and 255.
      const uint32_t phase = x + uint32_t(i);
      switch (pattern) {
        case kRandom: r.bytes[i][x] = uint8_t(rng()); break;
        case kZeros: r.bytes[i][x] = 0; break;
        case kFull: r.bytes[i][x] = 255; break;
        case kAlternating: r.bytes[i][x] = (phase % 2) ? 255 : 0; break;
        // Values next to the top of the range expose rounding and overflow: halving first gives
        // 254 / 2 + 255 / 2 = 254, while (254 + 255 + 1) / 2 gives 255 and needs more than eight
        // bits for its sum.
        default: r.bytes[i][x] = (phase / 2 % 2) ? 255 : 254; break;
      }
    }
  }
  return r;
}

// Multiples of 8 (planar chroma rows are half a multiple of 16 wide), or of
// 16 for the RGB rows.
std::vector<uint32_t> Widths(uint32_t multiple = 8) {
  std::vector<uint32_t> w;
  // 1920 is included: 240 widths in steps of 8, 120 in steps of 16. Widths such as 8 and 24 leave
  // a remainder after whole 16-pixel blocks.
  for (uint32_t x = multiple; x <= 1920; x += multiple) w.push_back(x);
  return w;
}

// out = fn(rows) into a buffer padded on both sides.
template <class Call>
std::vector<uint8_t> Padded(size_t bytes, Call call) {
  // The pads are returned with the row, so comparing two results also compares their pads.
  std::vector<uint8_t> out(bytes + 2 * kPad, kPadByte);
  call(out.data() + kPad);
  return out;
}

// Needed beside the want/got comparison, which would pass if both kernels wrote the same bytes
// outside the row. A failed ASSERT here leaves only this helper; the calling test goes on with its
// loops.
void ExpectPadUntouched(const std::vector<uint8_t>& out, const char* name) {
  for (size_t i = 0; i < kPad; ++i) {
    ASSERT_EQ(out[i], kPadByte) << name << ": byte before the row";
    ASSERT_EQ(out[out.size() - 1 - i], kPadByte) << name << ": byte after the row";
  }
}

// ---- YUY2 rows, one table per class -------------------------------------

struct Yuy2Slot {
  const char* name;
  // A member pointer lets one list entry pick the same kernel from both the portable and the
  // masked table.
  RowFn Yuy2RowKernels::*slot;
};
// The test reaches only the kernels listed here, so a new table member needs an entry.
const Yuy2Slot kYuy2Slots[] = {{"pack", &Yuy2RowKernels::pack},
                               {"packAverage", &Yuy2RowKernels::packAverage},
                               {"packMedian", &Yuy2RowKernels::packMedian},
                               {"packMedianAverage", &Yuy2RowKernels::packMedianAverage},
                               {"packSmooth", &Yuy2RowKernels::packSmooth},
                               {"packSmoothAverage", &Yuy2RowKernels::packSmoothAverage},
                               {"packLumaAverage", &Yuy2RowKernels::packLumaAverage},
                               {"reduceHalf", &Yuy2RowKernels::reduceHalf},
                               {"reduceQuarter", &Yuy2RowKernels::reduceQuarter},
                               {"reduceEighth", &Yuy2RowKernels::reduceEighth}};

TEST(DisplayKernels, EveryYuy2RowMatchesThePortableRowOfItsClassUnderEveryMask) {
  std::mt19937 rng(24);
  for (int c = 0; c < kCpuClasses; ++c) {
    Yuy2RowKernels portable;
    // Rebuilt for each class because rounding differs between classes; a kernel is compared only
    // with the portable row of its own class.
    InitYuy2RowKernels(&portable, CpuClass(c), 0);
    for (uint32_t mask : kMasks) {
      Yuy2RowKernels k;
      InitYuy2RowKernels(&k, CpuClass(c), mask);
      for (uint32_t width : Widths()) {
        for (int p = 0; p < kPatterns; ++p) {
          const Rows rows = MakeRows(width, Pattern(p), rng);
          const RowSources s = rows.Sources();
          for (const Yuy2Slot& slot : kYuy2Slots) {
            // The reducing kernels write less than 2 * width bytes: at width 720 reduceHalf fills
            // 720 of 1440. The rest keeps the pad byte in both buffers, so a write there by only
            // one kernel fails the comparison.
            auto want = Padded(2 * width, [&](uint8_t* o) { (portable.*slot.slot)(s, width, o); });
            auto got = Padded(2 * width, [&](uint8_t* o) { (k.*slot.slot)(s, width, o); });
            ASSERT_EQ(want, got) << slot.name << " class " << c << " mask " << mask << " width " << width
                                 << " pattern " << p;
            ExpectPadUntouched(got, slot.name);
          }
        }
      }
    }
  }
}

// ---- Rows the same in every class ------------------------------------------

struct UyvySlot {
  const char* name;
  RowFn UyvyRowKernels::*slot;
};
const UyvySlot kUyvySlots[] = {{"pack", &UyvyRowKernels::pack},
                               {"packLumaMedian", &UyvyRowKernels::packLumaMedian},
                               {"packChromaMedian", &UyvyRowKernels::packChromaMedian},
                               {"packBothMedian", &UyvyRowKernels::packBothMedian}};

TEST(DisplayKernels, EveryUyvyRowMatchesThePortableRowUnderEveryMask) {
  std::mt19937 rng(160);
  // One portable table serves the whole test, as this initialiser takes no processor class.
  UyvyRowKernels portable;
  InitUyvyRowKernels(&portable, 0);
  for (uint32_t mask : kMasks) {
    UyvyRowKernels k;
    InitUyvyRowKernels(&k, mask);
    for (uint32_t width : Widths()) {
      for (int p = 0; p < kPatterns; ++p) {
        const Rows rows = MakeRows(width, Pattern(p), rng);
        for (const UyvySlot& slot : kUyvySlots) {
          auto want = Padded(2 * width, [&](uint8_t* o) { (portable.*slot.slot)(rows.Sources(), width, o); });
          auto got = Padded(2 * width, [&](uint8_t* o) { (k.*slot.slot)(rows.Sources(), width, o); });
          ASSERT_EQ(want, got) << slot.name << " mask " << mask << " width " << width << " pattern " << p;
          ExpectPadUntouched(got, slot.name);
        }
      }
    }
  }
}

struct ByteSlot {
  const char* name;
  RowFn ByteRowKernels::*slot;
};
const ByteSlot kByteSlots[] = {{"median3", &ByteRowKernels::median3}, {"fillBlack", &ByteRowKernels::fillBlack}};

TEST(DisplayKernels, EveryByteRowMatchesThePortableRowUnderEveryMask) {
  std::mt19937 rng(3);
  ByteRowKernels portable;
  InitByteRowKernels(&portable, 0);
  for (uint32_t mask : kMasks) {
    ByteRowKernels k;
    InitByteRowKernels(&k, mask);
    for (uint32_t width : Widths()) {
      for (int p = 0; p < kPatterns; ++p) {
        const Rows rows = MakeRows(width, Pattern(p), rng);
        for (const ByteSlot& slot : kByteSlots) {
          // These kernels write one byte per pixel, so the row is width bytes long, not 2 * width.
          auto want = Padded(width, [&](uint8_t* o) { (portable.*slot.slot)(rows.Sources(), width, o); });
          auto got = Padded(width, [&](uint8_t* o) { (k.*slot.slot)(rows.Sources(), width, o); });
          ASSERT_EQ(want, got) << slot.name << " mask " << mask << " width " << width << " pattern " << p;
          ExpectPadUntouched(got, slot.name);
        }
      }
    }
  }
}

// ---- RGB rows --------------------------------------------------------------

struct RgbSlot {
  const char* name;
  RgbRowFn RgbRowKernels::*slot;
  // Sizes the output and also singles out the dithering kernel: the tests vary ditherRow only
  // where this is 1.
  size_t bytesPerPixel;
};
const RgbSlot kRgbSlots[] = {{"rgb32", &RgbRowKernels::rgb32, 4},
                             {"rgb24", &RgbRowKernels::rgb24, 3},
                             {"rgb565", &RgbRowKernels::rgb565, 2},
                             {"rgb555", &RgbRowKernels::rgb555, 2},
                             {"dither8", &RgbRowKernels::dither8, 1}};

TEST(DisplayKernels, EveryRgbRowMatchesThePortableRowUnderEveryMask) {
  std::mt19937 rng(103);
  RgbRowKernels portable;
  InitRgbRowKernels(&portable, 0);
  for (uint32_t mask : kMasks) {
    RgbRowKernels k;
    InitRgbRowKernels(&k, mask);
    for (uint32_t width : Widths(16)) {
      for (int p = 0; p < kPatterns; ++p) {
        const Rows rows = MakeRows(width, Pattern(p), rng);
        for (const RgbSlot& slot : kRgbSlots) {
          // A step of 1 runs dither8 with rows 0 to 7; a step of 8 runs the other formats once,
          // with row 0.
          for (uint32_t ditherRow = 0; ditherRow < 8; ditherRow += slot.bytesPerPixel == 1 ? 1 : 8) {
            const size_t bytes = width * slot.bytesPerPixel;
            // Uses the current luma row and the first chroma row. Their phases differ by 2, so
            // under kPairs luma starts at 254 where chroma starts at 255.
            auto want = Padded(bytes, [&](uint8_t* o) {
              (portable.*slot.slot)(rows.bytes[1].data(), rows.bytes[3].data(), width, o, ditherRow);
            });
            auto got = Padded(bytes, [&](uint8_t* o) {
              (k.*slot.slot)(rows.bytes[1].data(), rows.bytes[3].data(), width, o, ditherRow);
            });
            ASSERT_EQ(want, got) << slot.name << " mask " << mask << " width " << width << " pattern " << p;
            ExpectPadUntouched(got, slot.name);
          }
        }
      }
    }
  }
}

// Each row holds all 256 luma values under one chroma pair, so the rows for
// every (U, V) cover all 2^24 triples.
TEST(DisplayKernels, Sse2RgbRowsEqualThePortableRowsOnEveryYuvTriple) {
  RgbRowKernels portable, sse2;
  InitRgbRowKernels(&portable, 0);
  // SSE2 is the only feature bit here, whereas kMasks always sets it together with MMX.
  InitRgbRowKernels(&sse2, ORV_CPU_SSE2);
  uint8_t luma[256], chroma[256];
  for (int y = 0; y < 256; ++y) luma[y] = uint8_t(y);
  // Sized for the widest format, four bytes per pixel, and reused by all five kernels.
  std::vector<uint8_t> want(256 * 4), got(256 * 4);
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < 256; ++v) {
      // 128 U, V pairs cover 256 pixels, each pair shared by two neighbouring pixels.
      for (int m = 0; m < 128; ++m) chroma[2 * m] = uint8_t(u), chroma[2 * m + 1] = uint8_t(v);
      for (const RgbSlot& slot : kRgbSlots) {
        for (uint32_t ditherRow = 0; ditherRow < 8; ditherRow += slot.bytesPerPixel == 1 ? 1 : 8) {
          (portable.*slot.slot)(luma, chroma, 256, want.data(), ditherRow);
          (sse2.*slot.slot)(luma, chroma, 256, got.data(), ditherRow);
          // Compares only the bytes this format writes, 768 for rgb24, since the rest is left over
          // from earlier, wider rows.
          ASSERT_EQ(0, std::memcmp(want.data(), got.data(), 256 * slot.bytesPerPixel))
              << slot.name << " U " << u << " V " << v;
        }
      }
    }
  }
}

}  // namespace
