// The frame path codes into the state it is handed with each command (bit
// writer, header state, picture types, output count) under the parameters
// record of that command, without the control layer's state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bitstream/vlc_tables.h"
#include "realtime/control/rt_control.h"
#include "realtime/kernels/quantise.h"
#include "realtime/slice/segment.h"

namespace rtvenc {
namespace {

constexpr int kWidth = 320, kHeight = 240, kColumns = kWidth / 16, kRows = kHeight / 16;

bool Has(const std::vector<uint8_t>& bytes, size_t length, uint8_t code) {
  for (size_t i = 0; i + 4 <= length; ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) return true;
  return false;
}

// A run of intra pictures of a grey 320 x 240 picture, with the state and
// parameters of its own.
class FramePathState : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, venc::LoadVlcTables(tables_, nullptr));
    ASSERT_EQ(0, BuildIntraQuantTables(intra_, kIntraMatrixA));
    ASSERT_EQ(0, BuildNonIntraQuantTables(nonIntra_, kNonIntraMatrixA));
    CoderSetup setup;
    setup.width = kWidth;
    setup.mbColumns = kColumns;
    setup.mbRows = kRows;
    setup.lumaSize = uint32_t(kWidth * kHeight);
    setup.fixedQuantiser = 8;
    venc::StreamSettings& s = setup.stream;
    s.horizontalSize = kWidth;
    s.verticalSize = kHeight;
    s.aspectCode = 1;
    s.frameRateCode = 3;
    s.bitRate = 4000000;
    s.maxBitRate = 4000000;
    s.rateControl = false;
    s.vbvSize = s.vbvSizeSecondPass = 1835008;
    s.alternateScan = true;
    s.topFieldFirst = 1;
    s.qScaleType = true;
    s.frameCount = 2;
    RateModel rate;
    rate.bitRate = s.bitRate;
    rate.perSecond = 25;
    rate.vbv = s.vbvSize;
    rate.bitsPerPicture = s.bitRate / 25;
    rate.nominalRowBits = rate.bitsPerPicture / kRows;
    rate.initialFullness = rate.bitsPerPicture;
    rate.bufferUpperBound = s.vbvSize * 95 / 100;
    rate.reserveThreshold = s.vbvSize * 12 / 100;
    rate.initialReaction = s.vbvSize / 4;
    rate.initialRowCap = (rate.bufferUpperBound - rate.initialFullness) * rate.rowCapPercent / 100 / kRows;
    rate.macroblocks = kColumns * kRows;
    rate.mbRows = kRows;
    rate.mbColumns = kColumns;
    rate.rateControl = false;
    rate.bufferBase = rate.initialFullness;
    rate.reserveStart = rate.vbv;
    rate.pictureCountdown = rate.perSecond;
    ASSERT_TRUE(StartFrames(setup, rate, 1, 0));

    const QuantiserKernels& q = ActiveQuantiserKernels();
    PictureState& p = state_.picture;
    p.writer = &writer_;
    p.headers = &headers_;
    p.vlcTables = &tables_;
    p.kernels = {FdctIntraRow640, FdctResidualMb, q.quantiseCodeIntraMb, q.quantiseInterMb,
                 q.quantiseCodeIntraMbNoRecon};
    p.intraTable = intra_;
    p.nonIntraTable = nonIntra_;
    state_.pictureTypes = types_;
    state_.outputBytes = &outputBytes_;
    for (int i = 0; i < venc::kPictureTypeEntries; ++i) types_[i] = {DWORD(i + 1), DWORD(venc::kPictureI)};
    params_.frames = 2;
    params_.gopLength = 1;
    params_.intraOnlyEncoder = EncodePictureRtIntra;
  }
  void TearDown() override { StopFrames(); }

  DWORD Take(std::vector<uint8_t>& out) {
    record_ = {};
    record_.pixels = picture_.data();
    record_.output = out.data();
    record_.capacity = DWORD(out.size());
    return TakeFrame(params_, state_, &record_);
  }

  venc::VlcTables tables_;
  QuantiserTableRow intra_[32], nonIntra_[32];
  venc::BitWriter writer_;
  venc::HeaderState headers_;
  venc::PictureTypeEntry types_[venc::kPictureTypeEntries];
  DWORD outputBytes_ = 0;
  FrameState state_;
  FrameParams params_;
  std::vector<uint8_t> picture_ = std::vector<uint8_t>(size_t(kWidth) * kHeight * 2, 128);
  VideoEncodeRecord record_{};
};

// The first frame opens the sequence with the user data, the last one
// closes it, and the run then takes no more frames; the output count
// follows each segment.
TEST_F(FramePathState, CodesIntoTheStateItIsHanded) {
  std::vector<uint8_t> first(1 << 18), last(1 << 18);
  ASSERT_EQ(Take(first), DWORD(VENC_OK));
  EXPECT_GT(record_.bytesWritten, 0u);
  EXPECT_EQ(outputBytes_, record_.bytesWritten);
  EXPECT_TRUE(Has(first, record_.bytesWritten, 0xB3));   // sequence header
  EXPECT_TRUE(Has(first, record_.bytesWritten, 0xB2));   // user data
  EXPECT_TRUE(Has(first, record_.bytesWritten, 0x00));   // picture
  EXPECT_FALSE(Has(first, record_.bytesWritten, 0xB7));  // no end yet
  EXPECT_FALSE(headers_.sequenceEndWritten);

  ASSERT_EQ(Take(last), DWORD(VENC_OK));
  EXPECT_EQ(outputBytes_, record_.bytesWritten);
  EXPECT_TRUE(Has(last, record_.bytesWritten, 0xB3));   // every GOP repeats it
  EXPECT_FALSE(Has(last, record_.bytesWritten, 0xB2));  // the user data opens the run alone
  EXPECT_TRUE(Has(last, record_.bytesWritten, 0xB7));
  EXPECT_TRUE(headers_.sequenceEndWritten);

  std::vector<uint8_t> more(1 << 18);
  EXPECT_EQ(Take(more), kAllFramesCoded);
}

// A first pass of two counts the bytes of a segment but delivers none.
TEST_F(FramePathState, AFirstPassCountsWithoutDelivering) {
  params_.firstPass = true;
  std::vector<uint8_t> out(1 << 18);
  ASSERT_EQ(Take(out), DWORD(VENC_OK));
  EXPECT_EQ(record_.bytesWritten, 0u);
  EXPECT_GT(outputBytes_, 0u);
}

}  // namespace
}  // namespace rtvenc
