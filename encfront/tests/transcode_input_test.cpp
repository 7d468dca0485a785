/*
 * Checks how the input buffers for already coded video and audio are sized from a description of
 * the stream. Each test puts a description into the model, allocates on the session and reads back
 * the chunk size. Model, session and library binding are reached through global accessors and
 * outlive a call, so each test frees its buffers at the end.
 */
#include "session/coded_input.h"

#include <gtest/gtest.h>

#include "libraries/audio_calls.h"
#include "libraries/binding.h"
#include "session/intake.h"
#include "library_folder.h"
#include "session/session.h"

namespace encfront {
namespace {

TEST(TranscodeInput, AVideoChunkIsATenthOfASecondAtTheDescribedRate) {
  struct Case {
    DWORD bitRate, mpeg2, average, bytes;
  };
  // A tenth of a second in bytes is the rate divided by 80, so 1150000 gives 14375. In the second
  // case the average of 2000000 counts, not the 8000000 beside it, and gives 25000.
  const Case cases[] = {{1150000, 0, 0, 14375},
                        {8000000, 1, 2000000, 25000},
                        {104857200, 1, 0, 75000}};  // no rate given: 6 Mbit/s
  for (const Case& c : cases) {
    MpegVideoTransInfo v{352, 240, 12, 4, c.bitRate, c.mpeg2, c.average, 0, {}};
    SetVideoTransInfo(Model(), v);
    ASSERT_EQ(AllocVideoInput(Model(), Session()), DWORD(ENC_OK));
    EXPECT_EQ(VideoInputChunk(Session()), c.bytes) << c.bitRate;
  }
  FreeVideoBuffers(Session());
  EXPECT_EQ(VideoInputChunk(Session()), 0u);
}

TEST(TranscodeInput, AnAudioChunkAndOneSilentFrameOfTheDescribedAudio) {
  // 224 kbit/s stereo at 48 kHz.
  MpegAudioTransInfo a{2, 11, 0, 0, 1, 2, 1, {}};
  SetAudioTransInfo(Model(), a);
  EncodeSession& s = Session();
  // Without an audio library no silence can be made.
  Binding().audio.End();
  EXPECT_EQ(AllocAudioInput(Model(), s), DWORD(ENC_LIBRARY_OPEN));
  ASSERT_EQ(Binding().audio.Begin((encfront_test::BuildFolder() / "Qz2Audio.dll").c_str()), 0);
  ASSERT_EQ(AllocAudioInput(Model(), s), DWORD(ENC_OK));
  // 224000 / 80 is 2800, and the chunk is one byte more.
  EXPECT_EQ(AudioInputChunk(s), 2801u);
  EXPECT_EQ(s.audioInput.size(), 2801u + 1400u);  // a chunk and half again
  ASSERT_NE(s.silentFrame, nullptr);
  EXPECT_EQ(s.silentBytes, 672u);  // one frame: 144 x 224000 / 48000
  EXPECT_EQ(s.silentSamples, 1152u);
  EXPECT_EQ(s.silentFrame[0], 0xFF);
  FreeAudioBuffers(s);
  EXPECT_EQ(AudioInputChunk(s), 0u);
  EXPECT_EQ(s.silentFrame, nullptr);
  Binding().audio.End();
}

}  // namespace
}  // namespace encfront
