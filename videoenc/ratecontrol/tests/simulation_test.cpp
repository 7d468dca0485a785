// Rate control over whole sequences: a synthetic coder whose macroblocks
// cost bits in inverse proportion to their quantiser runs every step in the
// order the picture encoders do; a separate VBV model then replays the
// picture sizes with the first vbv_delay as a decoder would receive them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ratecontrol/ratecontrol.h"

namespace venc {
namespace {

struct Sequence {
  const char* name;
  uint32_t width, height, columns, rows;
  uint32_t bitRate, frameRateCode;
  uint32_t bCount, gop, frames;
  // Bits of a macroblock at quantiser 1, by picture type, and the factor of
  // a harder passage in the middle third of the sequence (percent).
  uint32_t costI, costP, costB;
  uint32_t hardPercent;
  bool intraSetup = false;
  bool fieldFamily = false;
};

struct Picture {
  uint32_t type;     // PictureCodingType
  bool gopStart;     // a GOP header precedes it
};

// Coding order of the frames: the first frame alone as I, then each anchor
// followed by the B pictures before it; frames after the last anchor end
// with a P (the flush turns the last B into a P).
std::vector<Picture> CodingOrder(uint32_t frames, uint32_t bCount, uint32_t gop) {
  std::vector<Picture> out;
  out.push_back({kPictureI, true});
  uint32_t next = 1;
  while (next < frames) {
    uint32_t anchor = std::min(next + bCount, frames - 1);
    const bool intra = anchor % gop == 0;
    out.push_back({intra ? uint32_t{kPictureI} : uint32_t{kPictureP}, intra});
    for (uint32_t b = next; b < anchor; ++b) out.push_back({kPictureB, false});
    next = anchor + 1;
  }
  return out;
}

// A fixed pseudo-random activity of 50..149 percent per macroblock, with a
// slow drift over time.
uint32_t Activity(uint32_t frame, uint32_t mb) {
  uint32_t h = mb * 2654435761u ^ (frame / 8) * 40503u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return 50 + h % 100;
}

struct Outcome {
  uint64_t totalBits = 0;
  uint32_t underflowFlags = 0;
  int32_t firstVbvDelay = 0;
  uint32_t headerBitsBeforeFirstPicture = 0;
  std::vector<uint32_t> pictureBits;  // coding order, headers included
  int32_t minQuantiser = 1000, maxQuantiser = 0;
  int32_t vbvSize = 0;
};

Outcome Encode(const Sequence& s) {
  RateControlState rc;
  RateControlParams p;
  p.bitRate = s.bitRate;
  p.frameRateCode = s.frameRateCode;
  p.frameCount = s.frames;
  p.bCount = s.bCount;
  p.gopLength = s.gop;
  p.width = s.width;
  p.height = s.height;
  p.macroblockColumns = s.columns;
  p.macroblockRows = s.rows;
  p.macroblocks = s.columns * s.rows;
  p.intraSetup = s.intraSetup;
  p.fieldFamily = s.fieldFamily;
  ResetRateControlCounters(rc);
  InitRateControl(rc, p);

  const std::vector<Picture> order = CodingOrder(s.frames, s.bCount, s.gop);
  Outcome out;
  out.vbvSize = rc.vbvSize;
  int64_t bits = 0;  // stream position
  int64_t pictureEnd = 0;
  auto align = [&] { bits = (bits + 7) / 8 * 8; };

  for (uint32_t coded = 0; coded < order.size(); ++coded) {
    const Picture& pic = order[coded];
    if (coded == 0) {
      SetMacroblockBitTarget(rc);
      bits += 12 * 8 + 10 * 8;  // sequence header, extension, user data
    }
    if (pic.gopStart) bits += 8 * 8;
    if (coded == 0) out.headerBitsBeforeFirstPicture = static_cast<uint32_t>(bits + 8 * 8);

    PlanPictureRate(rc, static_cast<int32_t>(bits), pic.type, coded, false);
    if (coded == 0) out.firstVbvDelay = rc.vbvDelay;
    bits += 13 * 8;  // picture header and coding extension

    const uint32_t frameForContent = coded;
    const bool hard = frameForContent >= s.frames / 3 && frameForContent < 2 * s.frames / 3;
    const uint32_t cost = pic.type == kPictureI ? s.costI : (pic.type == kPictureP ? s.costP : s.costB);
    for (uint32_t row = 0; row < s.rows; ++row) {
      align();
      if (!rc.firstPicture) {
        while (GetVirtualBufferFullness(rc, static_cast<int32_t>(bits)) < rc.lowerBound) {
          bits += 8;
          rc.stuffingBytes += 1;
        }
      }
      const int32_t sliceQ = ComputeSliceQuantiser(rc, static_cast<int32_t>(bits), pic.type, row);
      out.minQuantiser = std::min(out.minQuantiser, sliceQ);
      out.maxQuantiser = std::max(out.maxQuantiser, sliceQ);
      bits += 38;
      for (uint32_t col = 0; col < s.columns; ++col) {
        const uint32_t mb = row * s.columns + col;
        const MacroblockQuantiser q = ComputeMacroblockQuantiser(rc, static_cast<int32_t>(bits), pic.type);
        uint64_t activity = Activity(coded, mb);
        if (hard) activity = activity * s.hardPercent / 100;
        int32_t mbBits = static_cast<int32_t>(cost * activity / 100 / static_cast<uint32_t>(q.quantiser));
        if (q.truncate) mbBits = std::min(mbBits, 12 * rc.keepCount);
        bits += mbBits;
        UpdateRunningFullness(rc, mbBits);
      }
      UpdateKeepCount(rc);
    }
    align();

    PictureEnd end;
    end.bitCount = static_cast<int32_t>(bits);
    end.pictureBytes = static_cast<uint32_t>((bits - pictureEnd) / 8);
    end.pictureCodingType = pic.type;
    end.picturesCoded = coded;
    end.nextType = coded + 1 < order.size() ? order[coded + 1].type : uint32_t{kPictureI};
    end.outputCapacity = 0xFFFFFFFFu;
    const PictureRateResult r = UpdatePictureRateControl(rc, end);
    EXPECT_EQ(r.result, kRatePictureDone);
    if (r.underflow) ++out.underflowFlags;
    out.pictureBits.push_back(static_cast<uint32_t>(bits - pictureEnd));
    pictureEnd = bits;
    rc.bytesThisCall = 0;
  }
  out.totalBits = static_cast<uint64_t>(bits);
  return out;
}

// Replays the stream into a decoder buffer filled at the bit rate: decoding
// starts vbv_delay after the first picture's header has arrived and takes one
// picture every picture period. A picture not complete at its decoding time
// is an underflow; more than the buffer holds before a removal an overflow.
struct VbvReport {
  uint32_t underflows = 0, overflows = 0;
  double minimum = 1e30, maximum = -1e30;
};

VbvReport ReplayVbv(const Sequence& s, const Outcome& o) {
  const double rate = s.bitRate;
  const double perSecond = s.frameRateCode == 1 ? 24000.0 / 1001 : s.frameRateCode == 4 ? 30000.0 / 1001
                           : s.frameRateCode == 7 ? 60000.0 / 1001 : RatePicturesPerSecond(s.frameRateCode);
  const double t0 = o.headerBitsBeforeFirstPicture / rate + o.firstVbvDelay / 90000.0;
  VbvReport report;
  double removed = 0;
  for (size_t n = 0; n < o.pictureBits.size(); ++n) {
    const double arrived = rate * (t0 + n / perSecond);
    const double before = arrived - removed;  // occupancy just before the removal
    if (before > o.vbvSize) ++report.overflows;
    removed += o.pictureBits[n];
    const double after = arrived - removed;
    if (after < 0) ++report.underflows;
    report.minimum = std::min(report.minimum, after);
    report.maximum = std::max(report.maximum, before);
  }
  return report;
}

TEST(RateControlSimulation, OrdinaryContentStaysInsideTheVbv) {
  const Sequence cases[] = {
      {"720x480 29.97 Hz 2 Mbit/s", 720, 480, 45, 30, 2000000, 4, 2, 15, 300, 12000, 4000, 1500, 150},
      {"720x480 29.97 Hz 4 Mbit/s", 720, 480, 45, 30, 4000000, 4, 2, 15, 300, 12000, 4000, 1500, 150},
      {"720x480 29.97 Hz 8 Mbit/s", 720, 480, 45, 30, 8000000, 4, 2, 15, 300, 12000, 4000, 1500, 150},
      {"720x576 25 Hz 6 Mbit/s", 720, 576, 45, 36, 6000000, 3, 2, 12, 250, 12000, 4000, 1500, 200},
      {"352x288 25 Hz 1.15 Mbit/s", 352, 288, 22, 18, 1150000, 3, 2, 15, 250, 12000, 4000, 1500, 150},
      {"352x240 23.976 Hz no B", 352, 240, 22, 15, 1500000, 1, 0, 12, 240, 12000, 4000, 1500, 150},
      {"720x480 30 Hz intra only", 720, 480, 45, 30, 8000000, 5, 0, 1, 120, 12000, 4000, 1500, 150},
      {"352x240 30 Hz intra set-up", 352, 240, 22, 15, 4000000, 5, 0, 1, 120, 12000, 4000, 1500, 150, true},
      {"720x576 25 Hz field family", 720, 576, 45, 36, 6000000, 3, 2, 12, 250, 12000, 4000, 1500, 150, false,
       true},
      {"720x480 29.97 Hz 20 frames", 720, 480, 45, 30, 4000000, 4, 2, 15, 20, 12000, 4000, 1500, 100},
      {"720x480 29.97 Hz 40 frames, field family", 720, 480, 45, 30, 4000000, 4, 2, 15, 40, 12000, 4000, 1500,
       100, false, true},
  };
  for (const Sequence& s : cases) {
    SCOPED_TRACE(s.name);
    const Outcome o = Encode(s);
    const VbvReport v = ReplayVbv(s, o);
    const double perSecond = s.frameRateCode == 4 ? 30000.0 / 1001
                             : s.frameRateCode == 1 ? 24000.0 / 1001
                                                    : RatePicturesPerSecond(s.frameRateCode);
    const double expected = s.bitRate * (s.frames / perSecond);
    // A constant-rate stream differs from rate x duration by no more than
    // its buffer holds.
    EXPECT_LT(std::abs(static_cast<double>(o.totalBits) - expected), o.vbvSize)
        << o.totalBits << " bits for " << expected;
    EXPECT_EQ(o.underflowFlags, 0u);
    EXPECT_EQ(v.underflows, 0u) << "lowest " << v.minimum;
    EXPECT_EQ(v.overflows, 0u) << "highest " << v.maximum;
    // Below about 2.2 Mbit/s the fixed buffer takes longer than 65535 ticks
    // to fill, and the header writes 0xFFFF; the replay uses the model's value.
    EXPECT_GE(o.firstVbvDelay, 0);
    EXPECT_GE(o.minQuantiser, 3);
    EXPECT_LE(o.maxQuantiser, 112);
    if (::testing::Test::HasFailure() || getenv("ORV_RC_TRACE")) {
      printf("%s: %llu bits (%.0f), buffer %.0f..%.0f, q %d..%d\n", s.name,
             static_cast<unsigned long long>(o.totalBits), expected, v.minimum, v.maximum,
             o.minQuantiser, o.maxQuantiser);
    }
  }
}

}  // namespace
}  // namespace venc
