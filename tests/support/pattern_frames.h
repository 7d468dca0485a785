// The host programs' moving test pattern as test input, and the frame
// number read back from a decoded picture of it.
//
//   orv::test::WritePatternY4m({.width = 352, .height = 288, .frames = 50}, dir / "p.y4m");
//   ... encode with ffmpeg, decode with the library under test ...
//   EXPECT_EQ(orv::test::ReadPatternNumber(luma, stride, 352, 288), 17);
#pragma once

#include <cstddef>
#include <cstdint>

#include "peers.h"

namespace orv::test {

// Frames 0, 1, ... of the pattern as 4:2:0 Y4M at the source's size and rate.
void WritePatternY4m(const VideoSource& source, const fs::path& out);

// The frame number that a decoded picture of the pattern carries in its
// number blocks (luma rows of `stride` bytes), or -1 when a block is
// neither clearly on nor clearly off (not a picture of the pattern, or one
// too damaged to tell). Pictures narrower than the blocks give -1.
int ReadPatternNumber(const uint8_t* luma, size_t stride, int width, int height);

}  // namespace orv::test
