// Where Keepcut copying can start after a range of frames: the first anchor
// picture (I or P) beyond first + count + 1 whose previous anchor is an
// I-picture; copying starts at that I-picture. Frames count pictures in
// the order of the stream.
#pragma once

#include <cstdint>

#include "mdaccess/src/segment_reader.h"

namespace md {

// Picture coding types, as picture headers and the picture-type window
// hold them.
enum PictureCodingType : int32_t { kPictureI = 1, kPictureP = 2, kPictureB = 3 };
inline constexpr int32_t kWindowEnd = -1;

// The answer of a cut search: *frames of mdGetKeepcutInfo and the I-picture
// where copying starts.
struct KeepcutCut {
  uint32_t frames;  // the anchor's frame - first - 1
  uint64_t packetPosition;
  uint64_t headerPosition;
};

// One picture-type window (entries of frames base, base + 1, ..., ending at
// an entry of -1 or after `entries`), searched for the cut beyond `limit`
// (first + count + 1): true with the I-picture's and the anchor's frames.
bool FindCutInWindow(const int32_t* window, uint32_t entries, uint32_t baseFrame, uint32_t limit,
                     uint32_t* iFrame, uint32_t* anchorFrame);

// The cut in an elementary stream, scanning raw blocks from a start
// estimated from the sequence header's bit rate (bit_rate_value x 50 bytes
// per second) into the ring (kRingBytes): MD_QUERY_ANSWERED, 8 at the end
// of the data (*endOfData set), -1 when the scan passes the ring or a read
// fails.
int FindKeepcutCutEs(SegmentReader* reader, uint8_t* ring, uint32_t bitRateValue, uint32_t frameRate,
                     uint32_t first, uint32_t count, KeepcutCut* cut, uint32_t* endOfData);

}  // namespace md
