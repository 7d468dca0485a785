// Every conversion at every size Init accepts, into source planes and
// destinations of exactly their size between inaccessible pages: a
// conversion that reads or writes one byte outside them stops the test
// (and the sanitizer build checks the same under AddressSanitizer).
#include <gtest/gtest.h>

#include <vector>

#include "display/convert/convert.h"
#include "display/tests/guarded.h"
#include "win32/system.h"

using namespace disp;
using disptest::Guarded;

namespace {

struct Size {
  uint32_t w, h;
};

// Widths 16 to 1920 at small heights, heights 1 to 1088 at the narrowest
// width, and heights around 480, 498, 540 and 1080 at full widths.
std::vector<Size> Sizes() {
  std::vector<Size> s;
  for (uint32_t w = 16; w <= 1920; w += 16)
    for (uint32_t h : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 16u, 17u}) s.push_back({w, h});
  for (uint32_t h = 1; h <= 1088; ++h) s.push_back({16, h});
  for (uint32_t h : {476u, 478u, 479u, 480u, 481u, 482u, 484u, 498u, 540u}) s.push_back({720, h});
  for (uint32_t h : {540u, 1078u, 1079u, 1080u, 1081u, 1082u, 1087u, 1088u}) s.push_back({1920, h});
  return s;
}

// Source planes of exactly w x rows luma bytes and the chroma bytes of
// that many rows (interleaved: w x rows/2; planar: a U plane, and the V
// plane w x rows / 4 bytes after it), each against an inaccessible page
// after its end, then before its start.
template <class Convert>
void WithGuardedPlanes(Size s, uint32_t rows, bool planar, Convert convert) {
  const size_t chroma = planar ? size_t(s.w) * rows / 4 + size_t(s.w / 2) * (rows / 2) : size_t(s.w) * (rows / 2);
  for (Guarded::Side side : {Guarded::kAfter, Guarded::kBefore}) {
    Guarded luma(size_t(s.w) * rows, side, 60), chromaPlane(chroma, side, 128);
    const DvPlanes planes{luma.data(), chromaPlane.data()};
    convert(planes, side);
  }
}

// Every packed conversion of a class at every size: the full-size and
// reduced ones on a picture of H rows, the half-height ones on one of 2H
// rows, and the letterbox, reduced and UYVY ones also on the top field of
// 2H rows (DownScale 3 and 5).
TEST(DisplaySweep, PackedConversionsStayInsideTheirPlanes) {
  for (CpuClass c : {kCpuMmx, kCpuIntegerSse}) {
    for (uint32_t features : {0u, uint32_t(ORV_CPU_SSE2)}) {
      Yuy2Conversions k;
      InitYuy2Conversions(&k, c, features);
      UyvyConversions u;
      InitUyvyConversions(&u, features);
      const ConvertFn ofHeight[] = {k.frame,      k.medianField,   k.smoothField,  k.blackSkip, k.letterbox,
                                    k.reduceHalf, k.reduceQuarter, k.reduceEighth, u.frame,     u.medianField};
      const ConvertFn ofTopField[] = {k.blackSkip,    k.letterbox,    k.reduceHalf, k.reduceQuarter,
                                      k.reduceEighth, u.frame,        u.medianField};
      for (const Size& s : Sizes()) {
        WithGuardedPlanes(s, s.h, false, [&](const DvPlanes& planes, Guarded::Side side) {
          Guarded dst(size_t(2) * s.w * s.h, side, 0);
          for (ConvertFn f : ofHeight) f(PackedSource(planes, s.w), s.w, s.h, dst.data(), int32_t(2 * s.w));
        });
        WithGuardedPlanes(s, 2 * s.h, false, [&](const DvPlanes& planes, Guarded::Side side) {
          Guarded dst(size_t(2) * s.w * s.h, side, 0);
          for (ConvertFn f : {k.halfHeightFrame, k.halfHeightField})
            f(PackedSource(planes, s.w), s.w, s.h, dst.data(), int32_t(2 * s.w));
          for (ConvertFn f : ofTopField) f(PackedTopField(planes, s.w), s.w, s.h, dst.data(), int32_t(2 * s.w));
        });
      }
    }
  }
}

// The planar output and both letterbox squeezes (into work planes of
// w x h and w x h / 2 bytes), on a picture of H rows and on the top field
// of 2H rows.
TEST(DisplaySweep, PlanarOutputAndSqueezesStayInsideTheirPlanes) {
  for (uint32_t features : {0u, uint32_t(ORV_CPU_SSE2)}) {
    PlanarConversions k;
    InitPlanarConversions(&k, features);
    Squeezes q;
    InitSqueezes(&q, features);
    for (const Size& s : Sizes()) {
      const int32_t pitch = int32_t(s.w);
      const size_t yv12 = size_t(s.h) * s.w + 2 * size_t(s.h / 2) * (s.w / 2);
      for (uint32_t rows : {s.h, 2 * s.h}) {
        const bool topField = rows != s.h;
        WithGuardedPlanes(s, rows, true, [&](const DvPlanes& planes, Guarded::Side side) {
          const Source planar = topField ? PlanarTopField(planes, s.w, s.h) : PlanarSource(planes, s.w, s.h);
          Guarded dst(yv12, side, 0);
          for (ConvertFn f : {k.frameCopy, k.field}) f(planar, s.w, s.h, dst.data(), pitch);
          Guarded workLuma(size_t(s.w) * s.h, side, 0), workChroma(size_t(s.w) * s.h / 2, side, 0);
          q.planes(planar, s.w, s.h, {workLuma.data(), workChroma.data(), workChroma.data() + size_t(s.w) * s.h / 4});
        });
        WithGuardedPlanes(s, rows, false, [&](const DvPlanes& planes, Guarded::Side side) {
          Guarded workLuma(size_t(s.w) * s.h, side, 0), workChroma(size_t(s.w) * s.h / 2, side, 0);
          q.packed(topField ? PackedTopField(planes, s.w) : PackedSource(planes, s.w), s.w, s.h,
                   {workLuma.data(), workChroma.data(), nullptr});
        });
      }
    }
  }
}

TEST(DisplaySweep, RgbOutputsStayInsideTheirPlanes) {
  const std::pair<int32_t, uint32_t> types[] = {{RGB_OUTPUT_32, 4}, {RGB_OUTPUT_24, 3}, {RGB_OUTPUT_565, 2},
                                                {RGB_OUTPUT_555, 2}, {RGB_OUTPUT_8_DITHERED, 1}};
  // The row drivers are the same for both instruction sets, and each row
  // kernel writes exactly its row (the kernel tests check its pad).
  {
    RgbRowKernels k;
    InitRgbRowKernels(&k, ORV_CPU_SSE2);
    for (const Size& s : Sizes()) {
      WithGuardedPlanes(s, s.h, false, [&](const DvPlanes& planes, Guarded::Side side) {
        for (auto [type, bytes] : types) {
          const int32_t pitch = int32_t(s.w * bytes);
          Guarded dst(size_t(pitch) * s.h, side, 0);
          // Width w - 15 draws rows of w pixels too.
          for (int32_t width : {int32_t(s.w) - 15, int32_t(s.w)})
            for (int32_t flip : {0, 1}) DrawRgb(k, planes, dst.data(), width, int32_t(s.h), pitch, flip, type);
        }
      });
    }
  }
}

}  // namespace
