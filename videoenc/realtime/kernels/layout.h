// Block layout and width groups of the real-time encoder.
//
// Every picture is coded in one of five width groups; the kernels and slice
// encoders of a group are written for the group's width W, with the row
// steps of that width built in:
//
//   group   W    input luma/chroma line   reference luma   reference chroma   luma field step
//   320    320          320                    320               160                640
//   288    288          288                    288               144                576
//   480    480          480                    480               240                960
//   640    640          640                    640               320               1280
//   720    720          720                    720               360               1440
//
// The input picture is a luma plane of W-byte lines followed (at W16 x H32
// bytes) by an interleaved chroma plane of W-byte lines holding Cb,Cr
// pairs; the reference picture has a luma plane of W-byte lines and
// separate Cb and Cr planes of W/2-byte lines. A macroblock's 16-bit
// buffers are block sets of six 64-word blocks, Y0 Y1 Y2 Y3 Cb Cr.
//
// A picture whose width is not its group's (352 in the 320 group, 704 in
// the 720 group) runs its group's code with the row steps of its own
// width: every kernel template is instantiated once with the group width
// as a compile-time constant (FixedWidth) and once with the width as a
// run-time value (the AtWidth members of each family).
#pragma once

#include <cstdint>

namespace rtvenc {

enum WidthGroup { kGroup320, kGroup288, kGroup480, kGroup640, kGroup720, kGroupCount };
inline constexpr int kGroupWidth[kGroupCount] = {320, 288, 480, 640, 720};

// The group of a coded width: below 480 the 288 group with the kernel
// option and the 320 group without it, 480 and 640 their own groups, every
// other width the 720 group.
constexpr WidthGroup GroupForWidth(int width, bool kernelOption) {
  if (width < 480) return kernelOption ? kGroup288 : kGroup320;
  if (width == 480) return kGroup480;
  if (width == 640) return kGroup640;
  return kGroup720;
}

// Blocks of a block set.
enum BlockIndex { kBlockY0, kBlockY1, kBlockY2, kBlockY3, kBlockCb, kBlockCr, kBlocksPerMacroblock };
inline constexpr int kBlockWords = 64;
inline constexpr int kBlockSetWords = kBlocksPerMacroblock * kBlockWords;  // 384 words, 768 bytes

// Planes a kernel works on.
enum Plane { kPlaneY, kPlaneCb, kPlaneCr, kPlaneCount };

// A width known when the kernel is compiled; converts to int like the
// run-time width the AtWidth members take.
template <int W>
struct FixedWidth {
  static constexpr int value = W;
  constexpr operator int() const { return W; }
};

}  // namespace rtvenc
