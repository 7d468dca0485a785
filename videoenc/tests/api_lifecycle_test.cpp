// Sequence lifecycle through the exported names: Begin with its worker
// handshake, commands, the flush of an empty sequence, End and Close.
#include <cstring>
#include <vector>

#include "videoenc/tests/venc_api.h"

namespace {

class Sequence : public EncoderInstance {
 protected:
  void SetUp() override {
    EncoderInstance::SetUp();
    if (HasFatalFailure()) return;
    in = RgbFormat(352, 288);
    out = RgbFormat(352, 288);
    VideoParamRecord r{&in, &out, &block};
    ASSERT_EQ(api->GetDefaultParam(handle, &r), VENC_OK);
    ASSERT_EQ(api->SetParam(handle, &r), VENC_OK);
  }
  DWORD Begin() { return BeginSequence(); }
};

TEST_F(Sequence, BeginReturnsAfterTheHandshake) {
  ASSERT_EQ(Begin(), VENC_OK);
  ASSERT_NE(begin.completionEvent, nullptr);
  // The handshake's completion was consumed (auto-reset): nothing pending.
  EXPECT_EQ(WaitForSingleObject(begin.completionEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(api->Status(handle), 0u);
  EXPECT_EQ(Begin(), VENC_WRONG_STATE);
  EXPECT_EQ(api->End(handle, 0), VENC_OK);
  EXPECT_EQ(api->End(handle, 0), VENC_WRONG_STATE);
}

TEST_F(Sequence, FlushWithNothingBufferedWritesTheEndCodeOnce) {
  ASSERT_EQ(Begin(), VENC_OK);
  std::vector<BYTE> buffer(64, 0xCC);
  VideoEncodeRecord r{&in, nullptr, buffer.data(), 64, 99, 0, 0, 0};
  EXPECT_EQ(Run(api->Flush, &r), VENC_OK);
  ASSERT_EQ(r.bytesWritten, 4u);
  const BYTE end[4] = {0x00, 0x00, 0x01, 0xB7};
  EXPECT_EQ(std::memcmp(buffer.data(), end, 4), 0);
  EXPECT_EQ(buffer[4], 0xCC);
  std::fill(buffer.begin(), buffer.end(), 0xCC);
  EXPECT_EQ(Run(api->Flush, &r), VENC_OK);
  EXPECT_EQ(r.bytesWritten, 0u);
  EXPECT_EQ(buffer[0], 0xCC);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

TEST_F(Sequence, CommandsNeedABegunSequence) {
  VideoEncodeRecord r{&in, nullptr, nullptr, 0, 0, 0, 0, 0};
  EXPECT_EQ(api->Encode(handle, &r), VENC_WRONG_STATE);
  EXPECT_EQ(api->Flush(handle, &r), VENC_WRONG_STATE);
  EXPECT_EQ(api->End(handle, 1), VENC_WRONG_STATE);
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(api->Encode(handle, nullptr), VENC_NULL_POINTER);
  VideoEncodeRecord noFormat{};
  EXPECT_EQ(api->Encode(handle, &noFormat), VENC_NULL_POINTER);
  EXPECT_EQ(api->Flush(handle, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

TEST_F(Sequence, BeginChecksItsPointers) {
  BITMAPINFOHEADER* noOutput[2] = {&in, nullptr};
  VideoBeginRecord noCell{};
  formats[0] = &in;
  formats[1] = &out;
  EXPECT_EQ(api->Begin(handle, nullptr, &begin), VENC_NULL_POINTER);
  EXPECT_EQ(api->Begin(handle, noOutput, &begin), VENC_NULL_POINTER);
  EXPECT_EQ(api->Begin(handle, formats, nullptr), VENC_NULL_POINTER);
  EXPECT_EQ(api->Begin(handle, formats, &noCell), VENC_NULL_POINTER);
}

TEST_F(Sequence, FramesAreBufferedUntilASegmentIsComplete) {
  ASSERT_EQ(Begin(), VENC_OK);
  std::vector<BYTE> pixels(352 * 288 * 3, 0x40), buffer(1 << 16);
  VideoEncodeRecord r{&in, pixels.data(), buffer.data(), DWORD(buffer.size()), 77, 0, 1, 0};
  EXPECT_EQ(Run(api->Encode, &r), VENC_OK);
  EXPECT_EQ(r.bytesWritten, 0u);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// Each cycle starts a new worker and releases everything at End.
TEST_F(Sequence, ThreeBeginEndCycles) {
  std::vector<BYTE> buffer(16);
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    VideoParamRecord p{&in, &out, &block};
    ASSERT_EQ(api->SetParam(handle, &p), VENC_OK);
    ASSERT_EQ(Begin(), VENC_OK);
    VideoEncodeRecord r{&in, nullptr, buffer.data(), 16, 0, 0, 0, 0};
    EXPECT_EQ(Run(api->Flush, &r), VENC_OK);
    EXPECT_EQ(r.bytesWritten, 4u);
    EXPECT_EQ(api->End(handle, 1), VENC_OK);
  }
}

// Begin without SetParam applies the defaults of the input and overwrites
// the caller's output header with the default output format.
TEST_F(Sequence, BeginWithoutSetParamAppliesDefaults) {
  ASSERT_EQ(Begin(), VENC_OK);
  ASSERT_EQ(api->End(handle, 1), VENC_OK);  // End clears parameters-set
  in = RgbFormat(320, 240);
  out = BITMAPINFOHEADER{};
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(out.biWidth, 320);
  EXPECT_EQ(out.biHeight, 240);
  EXPECT_EQ(out.biCompression, MAKEFOURCC('m', 'p', 'e', 'g'));
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// A refused SetParam is never followed by a sequence with older parameters.
TEST_F(Sequence, RefusedSetParamBlocksBegin) {
  VideoParamBlock bad = block;
  bad.word[4] = 0;
  VideoParamRecord r{&in, &out, &bad};
  ASSERT_EQ(api->SetParam(handle, &r), VENC_BAD_PARAM);
  EXPECT_EQ(Begin(), VENC_NO_PARAMS);
  VideoParamRecord good{&in, &out, &block};
  ASSERT_EQ(api->SetParam(handle, &good), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// Close of a begun sequence ends it first; the library opens again cleanly.
TEST_F(Sequence, CloseEndsABegunSequence) {
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(api->Close(handle), VENC_OK);
  handle = api->Open();
  ASSERT_NE(handle, nullptr);
  VideoParamRecord p{&in, &out, &block};
  ASSERT_EQ(api->SetParam(handle, &p), VENC_OK);
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

// Parameters set before a Close do not survive into the next Open, whose
// working state starts from zero: Begin applies the defaults again.
TEST_F(Sequence, ReopenedLibraryAppliesDefaultsAtBegin) {
  ASSERT_EQ(api->Close(handle), VENC_OK);
  handle = api->Open();
  ASSERT_NE(handle, nullptr);
  out = BITMAPINFOHEADER{};
  ASSERT_EQ(Begin(), VENC_OK);
  EXPECT_EQ(out.biWidth, 352);
  EXPECT_EQ(out.biCompression, MAKEFOURCC('m', 'p', 'e', 'g'));
  VideoParamBlock back{};
  BITMAPINFOHEADER bin{}, bout{};
  VideoParamRecord r{&bin, &bout, &back};
  ASSERT_EQ(api->GetParam(handle, &r), VENC_OK);
  EXPECT_EQ(back.word[VPB_MAX_GROUP_INTERVAL], 15u);
  EXPECT_EQ(back.word[VPB_BITRATE], 1560000u);
  EXPECT_EQ(api->End(handle, 1), VENC_OK);
}

}  // namespace
