// The host's picture kernels for the kernel-check harness: the inverse of
// the encoder's weights on rows of every length up to 40 and the common
// picture widths, at every alignment and ending at an unreadable page, with
// the tables of both Yuv Modes at five ratios and random tables and weights
// (whose colours mostly miss, so that the search for a neighbouring colour
// runs too); and the display library's inverse on one or two rows of 24-
// and 32-bit pixels.
#include "hosts/hoxhost/tests/picture_kernels_cases.h"

#include <cstring>
#include <memory>

#include "hosts/hoxhost/picture.h"
#include "videoenc/input/convert.h"
#include "win32/system.h"

namespace hoxhosttest {

using namespace orv::test::kernels;
using hoxhost::InverseTables;
using hoxhost::PictureKernels;

namespace {

// A row of 720 first (the length bench/ times).
constexpr int kWidths[] = {720, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  15,  16,  17,  18,  19, 20,
                           21,  22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 127, 352,
                           353, 719};

// At one of the 16 alignments of a 16-byte boundary, or ending at the fence.
Place Placement(Trial& t) {
  const int i = int(t.Random(0, 16));
  return i < 16 ? Place::At(size_t(i)) : Place::Fenced();
}
Fill AnyFill(Trial& t) { return kFills[t.Random(0, 4)]; }

// Tables of set 0 to 9: the Yuv Modes at five ratios (Yuv Mode 0 at 100,
// the host's, first); 10 and 11: random shares (sums of three stay inside
// 32 bits) and random weights, checked.
std::unique_ptr<InverseTables> Tables(Trial& t, int set) {
  static const int kRatios[5] = {100, 1, 50, 150, 199};
  if (set < 10)
    return std::make_unique<InverseTables>(
        hoxhost::EncoderInverse(venc::input::MakeRgbYuvCoefficients(set / 5, kRatios[set % 5])).Tables());
  auto tables = std::make_unique<InverseTables>();
  for (auto* table : {&tables->fromY, &tables->fromCb, &tables->fromCr})
    for (auto& entry : *table)
      for (int c = 0; c < 3; ++c) entry[c] = int32_t(t.Random(-(int64_t(1) << 29), (int64_t(1) << 29) - 1));
  for (auto& entry : tables->fromY) entry[3] = 1 << 16;
  int16_t* w = &tables->weights.lumaB;
  for (int j = 0; j < 11; ++j) w[j] = int16_t(t.Random());
  tables->check = true;
  return tables;
}

}  // namespace

std::vector<KernelFamily> HostPictureKernelFamilies() {
  Family<PictureKernels> f("hoxhost picture", hoxhost::InitPictureKernels);
  f.Active(hoxhost::ActivePictureKernels);
  f.Add("inverseRow", f.table.inverseRow, [](Trial& t, hoxhost::InverseRowFn row) {
     const int width = t.Each(kWidths);
     const Fill fill = t.Each(kFills);
     const int set = t.Each(12);
     const std::unique_ptr<InverseTables> tables = Tables(t, set);
     const bool carriesChroma = t.Each(2) == 0;
     const size_t chroma = size_t(width + 1) / 2;
     const uint8_t* luma = t.Buffer<uint8_t>("luma", size_t(width), fill, 0, 255, Placement(t));
     const uint8_t* cb = t.Buffer<uint8_t>("cb", chroma, AnyFill(t), 0, 255, Placement(t));
     const uint8_t* cr = t.Buffer<uint8_t>("cr", chroma, Fill::kRandom, 0, 255, size_t(t.Random(0, 15)));
     uint8_t* bgr = t.Output<uint8_t>("bgr", 3 * size_t(width), size_t(t.Random(0, 15)));
     t.Call([&] { row(*tables, luma, cb, cr, width, bgr, carriesChroma); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  f.Add("displayRows", f.table.displayRows, [](Trial& t, hoxhost::DisplayRowsFn rows) {
     const int width = t.Each(kWidths);
     const int bytesPerPixel = t.Each({3, 4});
     const bool two = t.Each(2) == 0;
     const Fill fill = t.Each(kFills);
     const size_t bytes = size_t(width) * size_t(bytesPerPixel), chroma = size_t(width + 1) / 2;
     const uint8_t* top = t.Buffer<uint8_t>("top", bytes, fill, 0, 255, Placement(t));
     const uint8_t* bottom = two ? t.Buffer<uint8_t>("bottom", bytes, AnyFill(t), 0, 255, Placement(t)) : nullptr;
     uint8_t* lumaTop = t.Output<uint8_t>("lumaTop", size_t(width), size_t(t.Random(0, 15)));
     uint8_t* lumaBottom = two ? t.Output<uint8_t>("lumaBottom", size_t(width), size_t(t.Random(0, 15))) : nullptr;
     uint8_t* cb = t.Output<uint8_t>("cb", chroma, size_t(t.Random(0, 15)));
     uint8_t* cr = t.Output<uint8_t>("cr", chroma, size_t(t.Random(0, 15)));
     t.Call([&] { rows(top, bottom, bytesPerPixel, width, lumaTop, lumaBottom, cb, cr); });
   }).Simd(ORV_CPU_SSE2).Repeat(4);
  return {f};
}

}  // namespace hoxhosttest
