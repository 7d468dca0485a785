// The cut searches of mdGetKeepcutInfo.
#include "mdaccess/src/keepcut.h"

#include "mdaccess/mdaccess.h"
#include "mdaccess/src/packet_search.h"
#include "mdaccess/src/slots.h"
#include "mdaccess/src/stream_syntax.h"

namespace md {
namespace {

constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kGroupCode = 0xB8;
// A picture header's coding type lies in its sixth byte (after the start
// code and the temporal reference).
constexpr uint32_t kPictureTypeBytes = 6;
inline int32_t PictureTypeAt(const uint8_t* code) { return (code[5] >> 3) & 7; }
inline bool IsAnchor(int32_t type) { return type == kPictureI || type == kPictureP; }

// The estimate of an elementary stream's frames by half seconds.
constexpr uint64_t kHalfSecondsPerFrameRateUnit = 2000;  // frame rate in frames per 1000 s
constexpr uint64_t kBytesPerBitRateUnit = 50;            // bit_rate_value counts 400 bit/s
constexpr uint64_t kHalfSecondsBefore = 2;

}  // namespace

// Remembers the latest I-picture until the next anchor settles it: beyond the limit the two are
// the cut, otherwise the I-picture is dropped. With base 10, types I B B P and limit 12, the P is
// frame 13, so the answer is 10 and 13; with limit 13 it is false. On false the outputs stay
// unwritten.
bool FindCutInWindow(const int32_t* window, uint32_t entries, uint32_t baseFrame, uint32_t limit,
                     uint32_t* iFrame, uint32_t* anchorFrame) {
  bool pending = false;
  uint32_t pendingFrame = 0;
  for (uint32_t i = 0; i < entries && window[i] != kWindowEnd; ++i) {
    const uint32_t frame = baseFrame + i;
    // Tested before the I-picture below is recorded, so that an I-picture can settle the one
    // before it but never itself.
    if (IsAnchor(window[i]) && pending) {
      if (frame > limit) {
        *iFrame = pendingFrame;
        *anchorFrame = frame;
        return true;
      }
      pending = false;
    }
    if (window[i] == kPictureI) {
      pending = true;
      pendingFrame = frame;
    }
  }
  return false;
}

int FindKeepcutCutEs(SegmentReader* reader, uint8_t* ring, uint32_t bitRateValue, uint32_t frameRate,
                     uint32_t first, uint32_t count, KeepcutCut* cut, uint32_t* endOfData) {
  if (frameRate == 0) return MD_QUERY_FAILED;
  const uint64_t bytesPerSecond = uint64_t(bitRateValue) * kBytesPerBitRateUnit;
  const uint64_t halfSeconds = uint64_t(first) * kHalfSecondsPerFrameRateUnit / frameRate;
  const uint64_t before = halfSeconds >= kHalfSecondsBefore + 1 ? halfSeconds - kHalfSecondsBefore : 0;
  const uint64_t start = before * bytesPerSecond / 2;
  // The number given to the first picture scanned, rounded to the nearest: with first 300 at
  // 29970, halfSeconds is 20 and before is 18, so counting starts at (18 * 29970 + 1000) / 2000 =
  // 270. Unless the scan starts at 0, it is an estimate like the byte position.
  uint64_t frame = (before * frameRate + 1000) / kHalfSecondsPerFrameRateUnit;
  const uint64_t limit = uint64_t(first) + count + 1;

  bool sequenceSeen = false, groupSeen = false, pending = false;
  uint64_t sequencePosition = 0, groupPosition = 0;
  KeepcutCut found{};
  uint32_t written = 0, scanned = 0;
  for (;;) {
    // The blocks lie one after another without wrapping, so a whole block must still fit before
    // each read.
    if (written + kReadBlockBytes > kRingBytes) return MD_QUERY_FAILED;
    uint32_t got = kReadBlockBytes;
    const int read = ReadAt(reader, ring + written, &got, start + written);
    if (read == kReadEndOfData) {
      *endOfData = 1;
      return MD_QUERY_END_OF_DATA;
    }
    if (read != kReadDone) return MD_QUERY_FAILED;
    written += got;
    // Stops five bytes short of what was read; a picture header cut by the block's end is examined
    // once the next block follows it.
    for (; scanned + kPictureTypeBytes <= written; ++scanned) {
      const uint8_t* code = ring + scanned;
      if (!IsStartCodePrefix(code)) continue;
      const uint64_t position = start + scanned;
      if (code[3] == kSequenceHeaderCode) {
        sequenceSeen = true;
        sequencePosition = position;
      } else if (code[3] == kGroupCode) {
        groupSeen = true;
        groupPosition = position;
      } else if (code[3] == kPictureCode) {
        const int32_t type = PictureTypeAt(code);
        if (IsAnchor(type) && pending) {
          if (frame > limit) {
            found.frames = uint32_t(frame - first - 1);
            *cut = found;
            return MD_QUERY_ANSWERED;
          }
          pending = false;
        }
        if (type == kPictureI) {
          pending = true;
          // Prefers the sequence header, then the group header, seen since the last picture other
          // than an I-picture, so that copying takes in the headers ahead of this one.
          found.headerPosition = sequenceSeen ? sequencePosition : groupSeen ? groupPosition : position;
          found.packetPosition = found.headerPosition;
        } else {
          sequenceSeen = groupSeen = false;
        }
        ++frame;
      }
    }
  }
}

}  // namespace md
