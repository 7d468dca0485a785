// The copy counters are process-wide and start at 0: the first two
// engines of this process make "OrvKxVideo-DS-0.dll" and "-DS-1.dll" with
// their display copies, decode two streams at the same time, each its own,
// and delete their copies.
#include <gtest/gtest.h>

#include <thread>

#include "filters/decoder/tests/video_engine_fixture.h"

namespace videotest {
namespace {

using namespace orv::videofilter;

TEST(VideoEngineCopies, TwoEnginesDecodeTwoStreamsAtOnceEachWithItsOwnCopies) {
  const test::TempDir clips("orvvideocopies");
  const Clip a = Mpeg2Ntsc(clips), b = Mpeg1Sif(clips);
  VideoModuleFolder folder;
  VideoRig first, second;
  // The peer converts whole frames. The field conversion that VFilter 1 selects for pictures of
  // 480 lines takes chroma differently and would miss the 45 dB bound below.
  for (VideoRig* rig : {&first, &second}) rig->registry.Set("VFilter", 0);
  // Both engines in one folder, as two filters of one module.
  ASSERT_EQ(CMpgVideoDecEngine::Create(&first.host, folder.Path().c_str(), &first.engine), S_OK);
  // Creation order decides the numbers: the first engine takes 0 and this one 1, as the path
  // checks expect.
  ASSERT_EQ(CMpgVideoDecEngine::Create(&second.host, folder.Path().c_str(), &second.engine), S_OK);
  EXPECT_EQ(folder.Files(), (std::vector<std::string>{"OrvKxDisp-DS-0.dll", "OrvKxDisp-DS-1.dll", "OrvKxDisp.dll",
                                                      "OrvKxVideo-DS-0.dll", "OrvKxVideo-DS-1.dll",
                                                      "OrvKxVideo.dll"}));
  EXPECT_EQ(std::string(first.engine->DecoderCopyPath()), folder.Path() + "OrvKxVideo-DS-0.dll");
  EXPECT_EQ(std::string(second.engine->DisplayCopyPath()), folder.Path() + "OrvKxDisp-DS-1.dll");

  const struct Job {
    VideoRig* rig;
    const Clip* clip;
  } jobs[] = {{&first, &a}, {&second, &b}};
  // The same steps as VideoRig::Start, written out because Start would create each engine in its
  // rig's own folder instead of the shared one. A width of 720 marks the MPEG-2 clip.
  for (const Job& j : jobs) {
    j.rig->input = VideoInputType(j.clip->width == 720, j.clip->stream, false);
    j.rig->engine->SetInputKind(kInputVideo, j.clip->width != 720);
    j.rig->engine->FormatFromInputType(&j.rig->input.type);
    j.rig->engine->SetOutputFormat(j.rig->host.ConnectOutput(kOutputYuy2, j.clip->width, j.clip->height));
    j.rig->engine->SetPitchKnown(true);
    ASSERT_EQ(j.rig->engine->InstallMcasStubs(), S_OK);
    j.rig->engine->ReloadSettings();
  }
  // Threads start only once both engines are set up, and each touches its own rig alone.
  std::vector<std::thread> threads;
  for (const Job& j : jobs)
    threads.emplace_back([j] {
      j.rig->SendElementary(j.clip->stream, 3000, 0);
      j.rig->EndOfStream();
    });
  for (std::thread& t : threads) t.join();

  for (const Job& j : jobs) {
    const std::vector<Delivered> got = j.rig->host.Samples();
    ASSERT_EQ(got.size(), size_t(j.clip->frames));
    // Runs after the joins, one clip at a time, because PeerConvert reuses fixed file names in the
    // clips folder.
    const std::vector<uint8_t> peer = PeerConvert(clips, j.clip->decoded, j.clip->width, j.clip->height, "yuyv422");
    // YUY2 takes two bytes a pixel: 691200 bytes for 720x480 and 168960 for 352x240.
    const size_t frame = size_t(j.clip->width) * j.clip->height * 2;
    for (size_t i = 0; i < got.size(); ++i) {
      const Difference d = Compare(got[i].bytes.data(), peer.data() + i * frame, frame);
      EXPECT_GT(d.psnr, 45.0) << j.clip->width << ", picture " << i;
    }
  }
  // The engines go while the folder still exists, so the listing can show that only the two
  // originals remain.
  first.engine.reset();
  second.engine.reset();
  EXPECT_EQ(folder.Files(), (std::vector<std::string>{"OrvKxDisp.dll", "OrvKxVideo.dll"}));
}

}  // namespace
}  // namespace videotest
