// Whole frames through the coder's internals: silence, joint stereo,
// the channel flag and the frame's exact length.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "coder.h"
#include "resources.h"
#include "tables.h"

using namespace orv::audioenc;

namespace {

// A run set up as Begin sets it up.
struct TestRun {
  // params points at this header, and the run is started with params, so a TestRun has to stay
  // where it was built and must not be copied.
  AudioFrameHeader header{};
  AudioFrameParams params{};
  CoderRun* run = nullptr;
  TestRun(int sf, int bitRateIndex, int mode, int protection = 0, int extension = 0) {
    header.id = 1;
    header.layer = 2;
    header.samplingFrequency = sf;
    header.bitRateIndex = bitRateIndex;
    header.mode = mode;
    header.modeExtension = extension;
    header.errorProtection = protection;
    params.header = &header;
    run = StartRun(&params);
    uint32_t cbSize, thSize;
    // The frequency index is the last character of the resource name: 0 selects TBL2cb0 and
    // TBL2th0.
    std::string cb = "TBL2cb" + std::to_string(sf), th = "TBL2th" + std::to_string(sf);
    const unsigned char* c = LockBinResource(cb.c_str(), &cbSize);
    const unsigned char* t = LockBinResource(th.c_str(), &thSize);
    // An ASSERT cannot be used in a constructor because it returns a value-less result, so a
    // failure is recorded here and the test goes on.
    EXPECT_TRUE(run->psycho.Begin(c, cbSize, t, thSize));
    // -1 is no table number, so the setup that follows cannot mistake an allocation table for one
    // already in use.
    params.tableInUse = -1;
    SetupFrameParams(&params);
  }
  // FinishRun takes no argument and the channel flag is set by a free function, so both act on
  // state outside this struct. Keep one TestRun alive at a time; the reset stops a flag from
  // reaching the next test.
  ~TestRun() {
    FinishRun();
    SetChannelFlag(kChannelsAsIs);
  }
  // Offers 2000 bytes and then trims the vector to the count the encoder reports, so out.size() is
  // the frame length.
  int32_t Encode(const std::vector<int16_t>& pcm, std::vector<uint8_t>* out) {
    out->assign(2000, 0);
    MPAudioFrameIO io{pcm.data(), static_cast<DWORD>(pcm.size() * 2), out->data(), 2000};
    int32_t r = EncodeLayer2Frame(run, &io);
    out->resize(io.outputBytes);
    return r;
  }
};

}  // namespace

TEST(Frame, SilenceStillSpendsTheBudget) {
  TestRun t(0, 8, kModeStereo);
  std::vector<int16_t> pcm(2304, 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(t.Encode(pcm, &out), 0);
  EXPECT_EQ(out.size(), 418u);
  const FrameWork& w = t.run->work;
  int coded = 0;
  for (int ch = 0; ch < 2; ++ch)
    for (int sb = 0; sb < 32; ++sb) {
      for (int part = 0; part < 3; ++part) EXPECT_EQ(w.scfIndex[ch][part][sb], sb < 27 ? 62 : 63) << ch << "/" << sb;
      coded += w.allocation[ch][sb] != 0;
    }
  // 27 subbands in two channels give 54 entries that could receive bits.
  EXPECT_GT(coded, 20) << "the allocation does not stop when every subband is masked";
  // All that is left of the frame after the samples is the zero fill.
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFD);  // MPEG-1, Layer II, no CRC
}

TEST(Frame, JointStereoFramesOfIdenticalChannels) {
  TestRun t(0, 7, kModeJoint, 1);  // 112 kbit/s joint stereo
  std::vector<int16_t> pcm(2304);
  std::vector<uint8_t> out;
  for (int frame = 0; frame < 4; ++frame) {
    for (int n = 0; n < 1152; ++n) {
      // The phase runs on from frame to frame, so no jump at a frame edge adds energy of its own.
      int16_t v = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 3000 * (1152 * frame + n) / 44100.0)));
      pcm[2 * n] = pcm[2 * n + 1] = v;
    }
    ASSERT_EQ(t.Encode(pcm, &out), 0);
    const FrameWork& w = t.run->work;
    for (int part = 0; part < 3; ++part)
      for (int sb = 0; sb < 27; ++sb) {
        // With equal channels their average is the channel itself, so the joint sample must match
        // exactly. Block 5 serves as a spot check in each part.
        EXPECT_EQ(w.joint[part][5][sb], w.sample[0][part][5][sb]);
        int32_t m = 0;
        // One scale factor covers the 12 blocks of a part, so its index must follow from the
        // largest magnitude among them.
        for (int b = 0; b < 12; ++b) m = std::max(m, std::abs(w.joint[part][b][sb]));
        EXPECT_EQ(w.jointScfIndex[part][sb], ScaleFactorIndex(m));
      }
    // The header of the stream carries the frame's own decision.
    int mode = out[3] >> 6, ext = (out[3] >> 4) & 3;
    EXPECT_EQ(mode, t.header.mode);
    EXPECT_EQ(ext, t.header.modeExtension);
    EXPECT_EQ(t.params.actualMode, kModeJoint) << "the mode asked for is kept";
    // The encoder may fall back to plain stereo for a frame, and then the bound is sblimit,
    // leaving no joint subbands.
    EXPECT_EQ(t.params.jsbound, mode == kModeJoint ? JointBound(2, ext) : t.params.sblimit);
  }
}

TEST(Frame, ChannelFlagFoldsOrSpreadsChannels) {
  {
    TestRun t(1, 8, kModeSingle);
    SetChannelFlag(kStereoToMono);
    std::vector<int16_t> pcm(2304, 0);
    // Each row is left, right and the expected mono value. The sum is halved toward zero: -3 gives
    // -1, and 5 - 8 also gives -1. Halving each side first would turn 5 and -8 into 2 - 4 = -2.
    // The extreme rows need a sum wider than 16 bits.
    const int16_t pairs[][3] = {{-3, 0, -1}, {3, 0, 1}, {-32768, -32768, -32768}, {32767, 32767, 32767}, {5, -8, -1}};
    for (int i = 0; i < 5; ++i) {
      pcm[2 * i] = pairs[i][0];
      pcm[2 * i + 1] = pairs[i][1];
    }
    std::vector<uint8_t> out;
    ASSERT_EQ(t.Encode(pcm, &out), 0);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(t.run->work.pcm[0][i], pairs[i][2]) << i;
      EXPECT_EQ(t.run->work.pcm[1][i], 0);
    }
  }
  {
    TestRun t(1, 8, kModeStereo);
    SetChannelFlag(kMonoToStereo);
    // 1152 values are half the usual input, yet they fill a whole stereo frame because each one
    // goes to both channels.
    std::vector<int16_t> pcm(1152);
    for (int i = 0; i < 1152; ++i) pcm[i] = static_cast<int16_t>(i * 7 - 4000);
    std::vector<uint8_t> out;
    ASSERT_EQ(t.Encode(pcm, &out), 0);
    for (int i = 0; i < 1152; i += 97) {
      EXPECT_EQ(t.run->work.pcm[0][i], i * 7 - 4000);
      EXPECT_EQ(t.run->work.pcm[1][i], i * 7 - 4000);
    }
  }
}

// The allocation's count of the bits it spends matches what the writer
// writes: the zero fill is exactly the budget it left, frame after frame.
TEST(Frame, AllocationAccountsForEveryBitWritten) {
  struct Case {
    int sf, bitRateIndex, mode, protection;
  };
  // The rows cover all four modes, the three frequencies, CRC on and off, and bit rate indexes
  // from 1 to 14, since each of these changes the side information or the budget.
  const Case cases[] = {{0, 8, kModeStereo, 1}, {1, 4, kModeSingle, 1}, {2, 10, kModeJoint, 0},
                        {0, 12, kModeJoint, 1}, {1, 14, kModeDual, 0},  {0, 1, kModeSingle, 0}};
  for (const auto& c : cases) {
    TestRun t(c.sf, c.bitRateIndex, c.mode, c.protection);
    std::vector<int16_t> pcm(2304);
    uint32_t seed = 99;
    std::vector<uint8_t> out;
    for (int frame = 0; frame < 6; ++frame) {
      for (size_t i = 0; i < pcm.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        double tone = 9000 * std::sin(0.03 * (frame * 2304 + i));
        pcm[i] = static_cast<int16_t>(tone + (static_cast<int16_t>(seed >> 16) >> (frame % 4 * 3)));
      }
      ASSERT_EQ(t.Encode(pcm, &out), 0);
      // If the allocation counted a field differently from the writer, the zero fill would differ
      // from the budget left over by exactly that amount.
      EXPECT_EQ(t.run->work.fillBits, t.run->work.leftoverBits) << c.sf << "/" << c.bitRateIndex << " frame " << frame;
      EXPECT_GE(t.run->work.leftoverBits, 0);
    }
  }
}
