// The encoder's rate-control steps (the picture encoders' view) drive the
// process's state exactly as the direct steps drive a state of their own,
// and keep the picture states' counters.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/picture.h"
#include "encoder/rate_adapter.h"
#include "ratecontrol/ratecontrol.h"
#include "slice/slice.h"

namespace venc {
namespace {

// A consistent set of values: 352x288 is 22 by 18 macroblocks of 16x16, 396 in all. The loops of
// the test use 22 and 18 as literals, so a change here must be made there too.
RateControlParams Cif() {
  RateControlParams p;
  p.bitRate = 1150000;
  p.frameRateCode = 3;
  p.frameCount = 300;
  p.bCount = 2;
  p.gopLength = 15;
  p.width = 352;
  p.height = 288;
  p.macroblockColumns = 22;
  p.macroblockRows = 18;
  p.macroblocks = 396;
  return p;
}

// Puts the parameters into the global state, where the steps without a state argument find them.
// Clearing g.seq restarts the picture count, which the test expects to be n + 1 after picture n.
void SetEncoderState(const RateControlParams& p) {
  g.params.bitRate = p.bitRate;
  g.params.pictureRateCode = p.frameRateCode;
  g.params.frames = p.frameCount;
  g.params.bCount = p.bCount;
  g.params.gopLength = p.gopLength;
  g.params.intraSetup = 0;
  g.params.fieldPrediction = 0;
  g.params.outputFormat.biWidth = static_cast<LONG>(p.width);
  g.params.outputFormat.biHeight = static_cast<LONG>(p.height);
  g.geometry.mbColumns = p.macroblockColumns;
  g.geometry.mbRows = p.macroblockRows;
  g.geometry.macroblocks = p.macroblocks;
  g.twoPassMode = 0;
  g.seq = SequenceState{};
}

// Two states run side by side, g_rateControl with g and the local one, but they share a single bit
// writer. Bits are therefore written once, while each rate step is called twice, at the same bit
// position.
TEST(RateControlAdapter, EncoderStepsEqualTheDirectSteps) {
  // An I picture, then a P picture that ends in panic, then a B picture
  // that starts near the top of the encoder buffer, so its coarse
  // macroblocks are truncated.
  const RateControlParams params = Cif();
  SetEncoderState(params);
  std::vector<uint8_t> out(1 << 22);
  SetBitWriterOutput(g.writer, out.data(), out.size());
  ResetBitWriter(g.writer);
  g.writer.streamBase = 0;

  InitRateControl();  // Begin: before the geometry is used
  ComputeVbvSize();
  EXPECT_EQ(g.vbvSize, 1835008u);
  SetMacroblockBitTarget();

  RateControlState direct;
  InitRateControl(direct, params);
  SetMacroblockBitTarget(direct);
  EXPECT_EQ(g.seq.fullnessOffset, 87485);
  EXPECT_EQ(g_rateControl.decoderFullness, direct.decoderFullness);
  EXPECT_EQ(g_rateControl.initialFullness, direct.initialFullness);

  PictureInfo info[3] = {};
  SegmentRecord segment{};
  segment.types = g.pictureTypes;
  segment.pictureInfo = info;
  // Coding order I P B B. Only three pictures are coded, but the fourth entry is needed: the end
  // of picture 2 reads the type at n + 1 = 3.
  g.pictureTypes[0] = {1, kPictureI};
  g.pictureTypes[1] = {4, kPictureP};
  g.pictureTypes[2] = {2, kPictureB};
  g.pictureTypes[3] = {3, kPictureB};
  g_coding.segment = &segment;
  g_coding.picturesInSegment = 0;
  g_coding.pictureStartBytes = 0;
  g_coding.capacity = static_cast<DWORD>(out.size());

  // A zero fullness or offset keeps what the previous picture left. Each macroblock takes bits +
  // 40 * row, so the P picture spends 22 * (18 * 900 + 40 * 153) = 491040 bits against a fullness
  // of 250000, and the B picture 253440 against 200000.
  const struct { uint32_t type; int32_t decoderFullness, fullnessOffset; int32_t bits; } pictures[] = {
      {kPictureI, 0, 0, 500}, {kPictureP, 250000, 0, 900}, {kPictureB, 200000, 1650000, 300}};
  bool truncated = false;
  for (uint32_t n = 0; n < 3; ++n) {
    const auto& pic = pictures[n];
    SCOPED_TRACE(pic.type);
    if (pic.decoderFullness) {
      g_rateControl.decoderFullness = direct.decoderFullness = pic.decoderFullness;
    }
    if (pic.fullnessOffset) {
      g_rateControl.fullnessOffset = direct.fullnessOffset = pic.fullnessOffset;
    }
    // The encoder's steps take type and temporal reference from g_coding, so both are set before
    // the first of them; the direct steps get them as arguments.
    g_coding.picture.pictureCodingType = pic.type;
    g_coding.temporalReference = n;
    PlanPictureRate();
    PlanPictureRate(direct, GetBitCount(g.writer), pic.type, n, false);
    EXPECT_EQ(PictureVbvDelay(), direct.vbvDelay);
    EXPECT_EQ(g_rateControl.baseQuantiser, direct.baseQuantiser);
    ASSERT_NE(g_slice.stuffing, nullptr);
    EXPECT_EQ(g_slice.stuffing->lowerBound, direct.lowerBound);
    EXPECT_EQ(g_slice.stuffing->firstPicture, n == 0);

    for (int32_t row = 0; row < 18; ++row) {
      const int32_t qs = ComputeSliceQuantiser(static_cast<int32_t>(pic.type), row);
      ASSERT_EQ(qs, ComputeSliceQuantiser(direct, GetBitCount(g.writer), pic.type, static_cast<uint32_t>(row)));
      for (int32_t col = 0; col < 22; ++col) {
        bool truncate = false;
        const int32_t qm = ComputeMacroblockQuantiser(static_cast<int32_t>(pic.type), qs, row * 22 + col, &truncate);
        const MacroblockQuantiser md = ComputeMacroblockQuantiser(direct, GetBitCount(g.writer), pic.type);
        ASSERT_EQ(qm, md.quantiser);
        ASSERT_EQ(truncate, md.truncate);
        if (truncate) {
          EXPECT_EQ(CurrentKeepCount(), direct.keepCount);
          truncated = true;
        }
        const int32_t bits = pic.bits + 40 * row;
        // One call puts at most 32 bits: 500 bits go out as fifteen times 32 and a last 20. They
        // must be written before the next macroblock, whose direct step reads the bit count.
        for (int32_t b = bits; b > 0; b -= 32) PutBits(g.writer, b > 32 ? 32u : static_cast<uint32_t>(b), 0x5A5A5A5Au);
        UpdateRunningFullness(bits);
        UpdateRunningFullness(direct, bits);
      }
      UpdateKeepCount();
      UpdateKeepCount(direct);
    }
    EXPECT_EQ(g_rateControl.runningFullness, direct.runningFullness);
    EXPECT_EQ(g_rateControl.panicMode, direct.panicMode);
    EXPECT_EQ(g_rateControl.panicMode, pic.type != kPictureI);

    FlushBitWriter(g.writer);
    // Taken after the flush and before the encoder's update, which moves pictureStartBytes to the
    // end of this picture.
    const DWORD bytes = g.writer.byteCount - g_coding.pictureStartBytes;
    PictureEnd end;
    end.bitCount = GetBitCount(g.writer);
    end.pictureBytes = bytes;
    end.pictureCodingType = pic.type;
    end.picturesCoded = n;
    end.nextType = g.pictureTypes[n + 1].type;
    end.outputCapacity = g_coding.capacity;
    // The bytes written before this picture, 0 for the first one.
    direct.bytesThisCall = g.writer.byteCount - bytes;
    const PictureRateResult r = UpdatePictureRateControl(direct, end);
    EXPECT_EQ(UpdatePictureRateControl(), static_cast<DWORD>(r.result));
    // The offset forced through g_rateControl for the B picture has to arrive in g.seq as well.
    EXPECT_EQ(g.seq.fullnessOffset, direct.fullnessOffset);
    EXPECT_EQ(g_rateControl.decoderFullness, direct.decoderFullness);
    EXPECT_EQ(g_rateControl.complexityI, direct.complexityI);
    EXPECT_EQ(g_rateControl.complexityP, direct.complexityP);
    EXPECT_EQ(g_rateControl.complexityB, direct.complexityB);
    EXPECT_EQ(g_rateControl.pictureSizeEstimate, direct.pictureSizeEstimate);
    EXPECT_EQ(info[n].bytes, bytes);
    EXPECT_EQ(info[n].typeMinusOne, pic.type - 1);
    EXPECT_EQ(info[n].temporalReference, n);
    EXPECT_EQ(info[n].underflow, r.underflow ? 1u : 0u);
    EXPECT_EQ(g.seq.picturesCoded, n + 1);
    EXPECT_EQ(g_coding.picturesInSegment, n + 1);
    EXPECT_EQ(g_coding.pictureStartBytes, g.writer.byteCount);
  }
  // Without a truncated macroblock the keep counts would never have been compared.
  EXPECT_TRUE(truncated);

  // After the segment: the rebase moves the stream base into the offset.
  g.writer.streamBase = 0x0DFFFFFFu;
  // The base drops from 234881023 to 1, so 234881022 bytes, or 0x6FFFFFF0 bits, move into the
  // offset. Starting at -0x70000000 the sum is -16 and stays within 32 bits.
  g.seq.fullnessOffset = -0x70000000;
  RebaseBitCounters(0);
  EXPECT_EQ(g.writer.streamBase, 1u);
  EXPECT_EQ(g.seq.fullnessOffset, -0x70000000 + 0x6FFFFFF0);
  EXPECT_EQ(g.seq.rebasedBytes, 234881022.0);
}

}  // namespace
}  // namespace venc
