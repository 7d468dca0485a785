// Two engines in one process: each has a private copy of KxAudio, numbered
// by the process-wide counter from 0, decodes on its own, and deletes its
// copy when it goes. This program makes no other engine, so its engines
// are the first of the process.
#include <gtest/gtest.h>

#include "dshow/formats.h"
#include "engine_fixture.h"

namespace {

using namespace audiotest;

struct Decoded {
  std::vector<uint8_t> pcm;
  WAVEFORMATEX format;
};

TEST(AudioEngineCopies, TwoEnginesUseCopiesZeroAndOneAndDecodeIndependently) {
  test::TempDir dir("orvaudiocopies");
  const std::vector<uint8_t> stereo = MakeMp2(dir, 48000, 2, "192k");
  const std::vector<uint8_t> mono = MakeMp2(dir, 44100, 1, "96k");

  PrivateRegistry registry;
  ModuleFolder folder;
  const WAVEFORMATEX block = WaveFormat(WAVE_FORMAT_MPEG, 2, 48000, 0);
  RecordingDelivery first, second;
  std::unique_ptr<AudioEngine> a, b;
  ASSERT_EQ(AudioEngine::Create(&first, folder.Path().c_str(), &a), S_OK);
  ASSERT_EQ(AudioEngine::Create(&second, folder.Path().c_str(), &b), S_OK);
  EXPECT_EQ(test::fs::path(a->CopyPath()), folder.Dir() / "KxAudio-DS-0.dll");
  EXPECT_EQ(test::fs::path(b->CopyPath()), folder.Dir() / "KxAudio-DS-1.dll");
  EXPECT_TRUE(test::fs::exists(folder.Dir() / "KxAudio-DS-0.dll"));
  EXPECT_TRUE(test::fs::exists(folder.Dir() / "KxAudio-DS-1.dll"));
  for (AudioEngine* e : {a.get(), b.get()}) {
    WAVEFORMATEX format = block;
    AM_MEDIA_TYPE t = InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, &format);
    ASSERT_EQ(e->SetInputType(&t), S_OK);
  }

  // Alternate samples: one engine's mono choice of PCM form must not reach
  // the other's stereo decode.
  const size_t chunk = 1000;
  for (size_t at = 0; at < std::max(stereo.size(), mono.size()); at += chunk)
    for (auto [engine, bytes] : {std::pair{a.get(), &stereo}, std::pair{b.get(), &mono}}) {
      if (at >= bytes->size()) continue;
      InputSample s;
      s.data = bytes->data() + at;
      s.length = long(std::min(chunk, bytes->size() - at));
      EXPECT_EQ(engine->Receive(s), S_OK);
    }
  a->EndOfStream();
  b->EndOfStream();

  // Each alone, in an engine of its own.
  for (auto [bytes, together] : {std::pair{&stereo, &first}, std::pair{&mono, &second}}) {
    RecordingDelivery alone;
    std::unique_ptr<AudioEngine> e;
    ASSERT_EQ(AudioEngine::Create(&alone, folder.Path().c_str(), &e), S_OK);
    WAVEFORMATEX format = block;
    AM_MEDIA_TYPE t = InputType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload, &format);
    ASSERT_EQ(e->SetInputType(&t), S_OK);
    InputSample s;
    s.data = bytes->data();
    s.length = long(bytes->size());
    EXPECT_EQ(e->Receive(s), S_OK);
    e->EndOfStream();
    EXPECT_FALSE(alone.Pcm().empty());
    EXPECT_EQ(together->Pcm(), alone.Pcm());
  }
  EXPECT_EQ(WORD(a->OutputFormat().nChannels), 2u);
  EXPECT_EQ(WORD(b->OutputFormat().nChannels), 1u);
  EXPECT_EQ(DWORD(b->OutputFormat().nSamplesPerSec), 44100u);

  a.reset();
  EXPECT_FALSE(test::fs::exists(folder.Dir() / "KxAudio-DS-0.dll"));
  EXPECT_TRUE(test::fs::exists(folder.Dir() / "KxAudio-DS-1.dll"));
  b.reset();
  EXPECT_FALSE(test::fs::exists(folder.Dir() / "KxAudio-DS-1.dll"));
}

}  // namespace
