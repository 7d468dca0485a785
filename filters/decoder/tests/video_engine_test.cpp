// The video decoding engine driven as its filter drives it, over a test
// host that lends real samples and records what is delivered: ffmpeg-made
// streams decoded in display order with their times, the output formats
// beside ffmpeg's conversions, rate and repeat_first_field durations,
// discontinuities, lateness, black frames, statistics and hostile input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "dshow/formats.h"
#include "filters/decoder/decfilters.h"
#include "filters/decoder/tests/video_engine_fixture.h"
#include "filters/decoder/video/quality.h"
#include "slowdown.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace videotest {
namespace {

using namespace orv::videofilter;

constexpr REFERENCE_TIME kNtscPeriod = 333667, kPalPeriod = 400000;

// Shared ffmpeg fixtures of this program.
const test::TempDir& Clips() {
  static const test::TempDir dir("orvvideoclips");
  return dir;
}

// Every delivered YUY2 picture beside ffmpeg's decode converted by ffmpeg.
void ExpectYuy2MatchesPeer(const Clip& c, const std::vector<Delivered>& got) {
  ASSERT_EQ(got.size(), size_t(c.frames));
  const std::vector<uint8_t> peer = PeerConvert(Clips(), c.decoded, c.width, c.height, "yuyv422");
  const size_t frame = size_t(c.width) * c.height * 2;
  ASSERT_EQ(peer.size(), frame * size_t(c.frames));
  for (int i = 0; i < c.frames; ++i) {
    ASSERT_EQ(got[size_t(i)].bytes.size(), frame) << "picture " << i;
    const Difference d = Compare(got[size_t(i)].bytes.data(), peer.data() + size_t(i) * frame, frame);
    EXPECT_LT(d.meanAbs, 1.0) << "picture " << i;
    EXPECT_GT(d.psnr, 45.0) << "picture " << i;
  }
}

// Start times step by one frame period from the first picture's; each
// picture lasts one period.
void ExpectSteadyTimes(const std::vector<Delivered>& got, REFERENCE_TIME first, REFERENCE_TIME period) {
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(got[i].hasTimes) << "picture " << i;
    EXPECT_TRUE(got[i].syncPoint) << "picture " << i;
    EXPECT_EQ(got[i].start, first + REFERENCE_TIME(i) * period) << "picture " << i;
    EXPECT_EQ(got[i].stop, got[i].start + period) << "picture " << i;
  }
}

// ---------------------------------------------------------------------------
// Creation and the facts of the input type.

TEST(VideoEngineCreation, CopiesBothLibrariesAndDeletesThemWithTheEngine) {
  VideoRig rig;
  ASSERT_EQ(CMpgVideoDecEngine::Create(&rig.host, rig.folder.Path().c_str(), &rig.engine), S_OK);
  const std::string decoder = rig.engine->DecoderCopyPath(), display = rig.engine->DisplayCopyPath();
  EXPECT_EQ(decoder.rfind(rig.folder.Path() + "OrvKxVideo-DS-", 0), 0u) << decoder;
  EXPECT_EQ(display.rfind(rig.folder.Path() + "OrvKxDisp-DS-", 0), 0u) << display;
  EXPECT_TRUE(test::fs::exists(decoder));
  EXPECT_TRUE(test::fs::exists(display));
  EXPECT_EQ(rig.engine->InstallMcasStubs(), S_OK);
  rig.engine.reset();
  EXPECT_EQ(rig.folder.Files(), (std::vector<std::string>{"OrvKxDisp.dll", "OrvKxVideo.dll"}));
}

// A library that cannot be copied or lacks an entry point fails creation,
// and nothing made on the way stays loaded or on disk.
TEST(VideoEngineCreation, AnIncompleteLibraryFailsCreationAndLeavesNoCopy) {
  struct Case {
    const char* name;
    std::function<void(const test::fs::path&)> spoil;
    std::vector<std::string> left;
  };
  const test::fs::path bin = audiotest::ProgramFolder();
  const Case cases[] = {
      {"no display library", [](const test::fs::path& d) { test::fs::remove(d / "OrvKxDisp.dll"); },
       {"OrvKxVideo.dll"}},
      {"no decoder library", [](const test::fs::path& d) { test::fs::remove(d / "OrvKxVideo.dll"); },
       {"OrvKxDisp.dll"}},
      // A display library of another kind: none of the entry points is there.
      {"display entry points missing",
       [&](const test::fs::path& d) {
         test::fs::remove(d / "OrvKxDisp.dll");
         test::fs::copy_file(bin / "KxDisp.dll", d / "OrvKxDisp.dll");
       },
       {"OrvKxDisp.dll", "OrvKxVideo.dll"}},
      {"decoder entry points missing",
       [&](const test::fs::path& d) {
         test::fs::remove(d / "OrvKxVideo.dll");
         test::fs::copy_file(bin / "KxDisp.dll", d / "OrvKxVideo.dll");
       },
       {"OrvKxDisp.dll", "OrvKxVideo.dll"}},
  };
  for (const Case& c : cases) {
    VideoRig rig;
    c.spoil(rig.folder.Dir());
    std::unique_ptr<CMpgVideoDecEngine> engine;
    EXPECT_EQ(CMpgVideoDecEngine::Create(&rig.host, rig.folder.Path().c_str(), &engine), E_FAIL) << c.name;
    EXPECT_EQ(engine, nullptr) << c.name;
    EXPECT_EQ(rig.folder.Files(), c.left) << c.name;
  }
}

TEST(VideoEngineFormat, TheSequenceHeaderOfTheInputTypeGivesSizeRateAspectAndThreshold) {
  const Clip ntsc = Mpeg2Ntsc(Clips());
  VideoRig rig;
  ASSERT_EQ(CMpgVideoDecEngine::Create(&rig.host, rig.folder.Path().c_str(), &rig.engine), S_OK);
  InputType t = VideoInputType(true, ntsc.stream, false);
  // Byte 7 of the header: aspect_ratio_information, frame_rate_code.
  const size_t at = offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + 7;
  const struct {
    uint8_t byte7;
    int x, y;
    REFERENCE_TIME period;
  } cases[] = {{0x24, 4, 3, kNtscPeriod}, {0x33, 16, 9, kPalPeriod}, {0x41, 221, 100, 417083},
               {0x18, 720, 480, 166666}, {0x20, 4, 3, 0}, {0x29, 4, 3, 0}};
  for (const auto& c : cases) {
    t.format[at] = c.byte7;
    rig.engine->FormatFromInputType(&t.type);
    EXPECT_EQ(rig.engine->DecodedWidth(), 720);
    EXPECT_EQ(rig.engine->DecodedHeight(), 480);
    EXPECT_EQ(rig.engine->FramePeriod(), c.period) << int(c.byte7);
    int x = 0, y = 0;
    rig.engine->AspectRatio(&x, &y);
    EXPECT_EQ(x, c.x) << int(c.byte7);
    EXPECT_EQ(y, c.y) << int(c.byte7);
  }

  // Without a sequence header: the bitmap's size and 29.97 Hz.
  std::vector<uint8_t> bare(sizeof(VIDEOINFOHEADER2), 0);
  auto* info = reinterpret_cast<VIDEOINFOHEADER2*>(bare.data());
  info->bmiHeader.biWidth = 352;
  info->bmiHeader.biHeight = -288;
  AM_MEDIA_TYPE type = t.type;
  type.pbFormat = bare.data();
  type.cbFormat = ULONG(bare.size());
  rig.engine->FormatFromInputType(&type);
  EXPECT_EQ(rig.engine->DecodedWidth(), 352);
  EXPECT_EQ(rig.engine->DecodedHeight(), 288);
  EXPECT_EQ(rig.engine->FramePeriod(), kNtscPeriod);
}

// What the input pin's Receive answers before anything is taken.
TEST(VideoEngineReceive, StateAndConnectionDecideTheAnswerBeforeAnySampleIsTaken) {
  const Clip c = Mpeg1Sif(Clips());
  const struct {
    const char* name;
    std::function<void(VideoRig&)> set;
    HRESULT answer;
  } cases[] = {
      {"streaming", [](VideoRig&) {}, S_OK},
      {"stopped", [](VideoRig& r) { r.host.stopped = true; }, VFW_E_WRONG_STATE},
      {"output not connected", [](VideoRig& r) { r.host.outputConnected = false; }, S_FALSE},
      {"streaming check fails", [](VideoRig& r) { r.host.streaming = VFW_E_RUNTIME_ERROR; }, VFW_E_RUNTIME_ERROR},
      {"unknown input kind, inputs not connected",
       [](VideoRig& r) {
         r.engine->SetInputKind(kInputUnknown, false);
         r.host.inputsConnected = 0;
       },
       S_FALSE},
      {"unknown input kind, the input connected", [](VideoRig& r) { r.engine->SetInputKind(kInputUnknown, false); },
       S_OK},
  };
  for (const auto& k : cases) {
    VideoRig rig;
    rig.Start(c.stream, false, false, c.width, c.height);
    k.set(rig);
    EXPECT_EQ(rig.Send(c.stream.data(), 4096, true, 0), k.answer) << k.name;
    EXPECT_EQ(rig.engine->ReceiveSample(nullptr), k.answer) << k.name;
    const long taken = rig.host.ringCopies.load();
    EXPECT_EQ(taken > 0, k.answer == S_OK) << k.name;
  }
}

// A media type attached to an input sample brings the stream's aspect
// ratio; 4:3 clears the MPEG-2 flags.
TEST(VideoEngineReceive, AnAttachedMpeg2TypeChangesTheAspectRatio) {
  const Clip c = Mpeg2Ntsc(Clips());
  VideoRig rig;
  rig.Start(c.stream, true, false, c.width, c.height);
  InputType wide = VideoInputType(true, c.stream, false);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(wide.format.data());
  info->hdr.dwPictAspectRatioX = 16;
  info->hdr.dwPictAspectRatioY = 9;
  std::vector<uint8_t> bytes(c.stream.begin(), c.stream.begin() + 4096);
  HRESULT ignored = S_OK;
  CMediaSample s(L"input", nullptr, &ignored, bytes.data(), long(bytes.size()));
  s.SetActualDataLength(long(bytes.size()));
  wide.type.pbFormat = wide.format.data();
  ASSERT_EQ(s.SetMediaType(&wide.type), S_OK);
  ASSERT_EQ(rig.engine->ReceiveSample(&s), S_OK);
  int x = 0, y = 0;
  rig.engine->AspectRatio(&x, &y);
  EXPECT_EQ(x, 16);
  EXPECT_EQ(y, 9);
}

// ---------------------------------------------------------------------------
// Streams.

TEST(VideoEngineStream, Mpeg2NtscWithBPicturesIsDeliveredOnceInDisplayOrderWithItsTimes) {
  const Clip c = Mpeg2Ntsc(Clips());
  VideoRig rig;
  rig.registry.Set("VFilter", 0);  // frame conversion throughout, as the peer converts
  rig.Start(c.stream, true, false, c.width, c.height);
  rig.SendElementary(c.stream, 4096, 10000000);
  rig.EndOfStream();
  const std::vector<Delivered> got = rig.host.Samples();
  ExpectYuy2MatchesPeer(c, got);
  ASSERT_FALSE(got.empty());
  ExpectSteadyTimes(got, got[0].start, kNtscPeriod);
  EXPECT_EQ(rig.host.Events(EC_STREAM_ERROR_STILLPLAYING), 0);
}


TEST(VideoEngineStream, Mpeg1SifIsDeliveredOnceInDisplayOrderWithItsTimes) {
  const Clip c = Mpeg1Sif(Clips());
  VideoRig rig;
  rig.Start(c.stream, false, false, c.width, c.height);
  rig.SendElementary(c.stream, 1500, 0);
  rig.EndOfStream();
  const std::vector<Delivered> got = rig.host.Samples();
  ExpectYuy2MatchesPeer(c, got);
  ASSERT_FALSE(got.empty());
  ExpectSteadyTimes(got, got[0].start, kNtscPeriod);
}

// 2048-byte packs of a program stream, as the splitter's PES output or a
// push source hands them over, each with its time stamp.
TEST(VideoEngineStream, ProgramStreamPacksAt25HzAreUnwrappedAndTimedBy400000) {
  const Clip c = Mpeg2PalProgram(Clips());
  ASSERT_EQ(c.stream.size() % 2048, 0u);
  VideoRig rig;
  rig.registry.Set("VFilter", 0);
  rig.Start(c.stream, true, true, c.width, c.height);
  for (size_t at = 0; at < c.stream.size(); at += 2048)
    ASSERT_EQ(rig.Send(c.stream.data() + at, 2048, at == 0, 0), S_OK);
  rig.EndOfStream();
  const std::vector<Delivered> got = rig.host.Samples();
  ExpectYuy2MatchesPeer(c, got);
  ASSERT_FALSE(got.empty());
  ExpectSteadyTimes(got, got[0].start, kPalPeriod);
  EXPECT_EQ(rig.host.Events(EC_STREAM_ERROR_STILLPLAYING), 0);
}

// RGB32 through the display library's RGB conversion, beside ffmpeg's
// conversion of its own decode (the tolerance of the display library).
TEST(VideoEngineStream, Rgb32OutputIsWithinTheConversionToleranceOfThePeer) {
  const Clip c = Mpeg1Sif(Clips());
  VideoRig rig(kOutputRgb32);
  rig.Start(c.stream, false, false, c.width, c.height);
  rig.SendElementary(c.stream, 8192, 0);
  rig.EndOfStream();
  const std::vector<Delivered> got = rig.host.Samples();
  ASSERT_EQ(got.size(), size_t(c.frames));
  const std::vector<uint8_t> peer = PeerConvert(Clips(), c.decoded, c.width, c.height, "bgra");
  const size_t frame = size_t(c.width) * c.height * 4;
  for (int i = 0; i < c.frames; ++i) {
    ASSERT_EQ(got[size_t(i)].bytes.size(), frame);
    // The engine's output is bottom-up only when asked; this one is top-down.
    const Difference d = Compare(got[size_t(i)].bytes.data(), peer.data() + size_t(i) * frame, frame, 4, 3);
    EXPECT_GT(d.psnr, 40.0) << "picture " << i;
    EXPECT_LT(d.meanAbs, 2.0) << "picture " << i;
  }
}

// VFilter chooses the conversion of pictures of 480 lines and more: 0 the
// frame conversion throughout (as the peer converts), 1 the field
// conversion after the first picture; shorter pictures always as frames.
TEST(VideoEngineStream, VFilterChoosesTheFrameOrFieldConversion) {
  const Clip ntsc = Mpeg2Ntsc(Clips()), sif = Mpeg1Sif(Clips());
  const struct {
    const char* name;
    const Clip& clip;
    DWORD vFilter;
    bool fieldsAfterTheFirst;
  } cases[] = {{"720x480, VFilter 0", ntsc, 0, false},
               {"720x480, VFilter 1", ntsc, 1, true},
               {"352x240, VFilter 1", sif, 1, false}};
  for (const auto& c : cases) {
    VideoRig rig;
    rig.registry.Set("VFilter", c.vFilter);
    rig.Start(c.clip.stream, c.clip.width == 720, false, c.clip.width, c.clip.height);
    rig.SendElementary(c.clip.stream, 8192, 0);
    rig.EndOfStream();
    const std::vector<Delivered> got = rig.host.Samples();
    ASSERT_EQ(got.size(), size_t(c.clip.frames)) << c.name;
    const std::vector<uint8_t> peer = PeerConvert(Clips(), c.clip.decoded, c.clip.width, c.clip.height, "yuyv422");
    const size_t frame = size_t(c.clip.width) * c.clip.height * 2;
    for (size_t i = 0; i < got.size(); ++i) {
      const Difference d = Compare(got[i].bytes.data(), peer.data() + i * frame, frame);
      const bool field = c.fieldsAfterTheFirst && i > 0;
      // The field conversion takes each line's chroma from its own field.
      if (field) EXPECT_LT(d.psnr, 45.0) << c.name << ", picture " << i;
      else EXPECT_GT(d.psnr, 45.0) << c.name << ", picture " << i;
      EXPECT_GT(d.psnr, 28.0) << c.name << ", picture " << i;
    }
  }
}

// A sample without data makes the engine decode at once what it has: fed
// in small pieces, the decoder asks for more data again and again, and
// that is no stream error.
TEST(VideoEngineStream, WaitingForMoreDataRaisesNoStreamError) {
  const Clip c = Mpeg2Ntsc(Clips());
  for (size_t chunk : {size_t(3000), size_t(7000)}) {
    VideoRig rig;
    rig.Start(c.stream, true, false, c.width, c.height);
    for (size_t at = 0; at < c.stream.size(); at += chunk) {
      const long n = long(std::min(chunk, c.stream.size() - at));
      ASSERT_EQ(rig.Send(c.stream.data() + at, n, at == 0, 0), S_OK);
      ASSERT_EQ(rig.Send(nullptr, 0), S_OK);
    }
    rig.EndOfStream();
    EXPECT_EQ(rig.host.Count(), size_t(c.frames)) << chunk;
    EXPECT_EQ(rig.host.Events(EC_STREAM_ERROR_STILLPLAYING), 0) << chunk;
  }
}

// A discontinuity resets the engine: decoding resumes at the next
// I-picture of the new data with the new sample's time.
TEST(VideoEngineStream, ADiscontinuityResumesAtTheNextIPictureWithTheNewTimes) {
  const Clip c = Mpeg2Ntsc(Clips(), 36);
  VideoRig rig;
  rig.registry.Set("VFilter", 0);
  rig.Start(c.stream, true, false, c.width, c.height);
  // The first half, then the stream again from a point inside its second GOP.
  const size_t half = c.stream.size() / 2;
  rig.SendElementary({c.stream.begin(), c.stream.begin() + long(half)}, 4096, 0);
  rig.engine->DecodeBuffered();
  const size_t before = rig.host.Count();
  ASSERT_GT(before, 0u);
  // The second GOP's sequence header, whose I-picture is picture 12.
  size_t second = 0;
  for (size_t i = 1, seen = 0; i + 4 < c.stream.size(); ++i)
    if (c.stream[i] == 0 && c.stream[i + 1] == 0 && c.stream[i + 2] == 1 && c.stream[i + 3] == 0xB8 && ++seen == 2) {
      second = i;
      break;
    }
  ASSERT_GT(second, 0u);
  const size_t resume = second - 100;  // a little of the GOP before it first
  const REFERENCE_TIME newTime = 50000000;
  ASSERT_EQ(rig.Send(c.stream.data() + resume, 4096, true, newTime, true), S_OK);
  for (size_t at = resume + 4096; at < c.stream.size(); at += 4096)
    ASSERT_EQ(rig.Send(c.stream.data() + at, long(std::min<size_t>(4096, c.stream.size() - at))), S_OK);
  rig.EndOfStream();
  const std::vector<Delivered> got = rig.host.Samples();
  ASSERT_EQ(got.size(), before + size_t(c.frames - 12));
  const size_t frameBytes = size_t(c.width) * c.height * 2;
  const std::vector<uint8_t> peer = PeerConvert(Clips(), c.decoded, c.width, c.height, "yuyv422");
  for (size_t k = before; k < got.size(); ++k) {
    const size_t picture = 12 + (k - before);
    const Difference d = Compare(got[k].bytes.data(), peer.data() + picture * frameBytes, frameBytes);
    EXPECT_GT(d.psnr, 45.0) << "picture " << picture;
  }
  EXPECT_TRUE(got[before].discontinuity);
  std::vector<Delivered> resumed(got.begin() + long(before), got.end());
  ExpectSteadyTimes(resumed, resumed[0].start, kNtscPeriod);
  EXPECT_GE(resumed[0].start, newTime);
  EXPECT_LE(resumed[0].start, newTime + kNtscPeriod);
}

// MonoUV draws every picture with grey chroma.
TEST(VideoEngineStream, MonoUvDrawsGreyChroma) {
  const Clip c = Mpeg1Sif(Clips());
  VideoRig rig;
  rig.registry.Set("MonoUV", 1);
  rig.Start(c.stream, false, false, c.width, c.height);
  rig.SendElementary(c.stream, 8192, 0);
  rig.EndOfStream();
  const std::vector<Delivered> got = rig.host.Samples();
  ASSERT_EQ(got.size(), size_t(c.frames));
  const std::vector<uint8_t> peer = PeerConvert(Clips(), c.decoded, c.width, c.height, "yuyv422");
  const size_t frame = size_t(c.width) * c.height * 2;
  for (size_t i = 0; i < got.size(); ++i) {
    size_t notGrey = 0;
    for (size_t k = 1; k < frame; k += 2) notGrey += got[i].bytes[k] != 0x80;
    EXPECT_EQ(notGrey, 0u) << "picture " << i;
    EXPECT_GT(Compare(got[i].bytes.data(), peer.data() + i * frame, frame, 2, 1).psnr, 45.0) << "picture " << i;
  }
}

// Below normal speed B-pictures are passed over: the anchors are delivered
// in display order, and the counters count the B-pictures dropped.
TEST(VideoEngineStream, BelowNormalRateBPicturesArePassedOver) {
  const Clip c = Mpeg2Ntsc(Clips());
  VideoRig rig;
  rig.registry.Set("VFilter", 0);
  rig.Start(c.stream, true, false, c.width, c.height);
  rig.engine->SetCurrentRate(5000);
  rig.SendElementary(c.stream, 8192, 0);
  rig.engine->DecodeBuffered();
  const std::vector<Delivered> got = rig.host.Samples();
  const std::string types = test::PictureTypes(c.file);
  std::vector<size_t> anchors;
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i] != 'B') anchors.push_back(i);
  ASSERT_EQ(got.size(), anchors.size());
  const std::vector<uint8_t> peer = PeerConvert(Clips(), c.decoded, c.width, c.height, "yuyv422");
  const size_t frame = size_t(c.width) * c.height * 2;
  for (size_t k = 0; k < got.size(); ++k)
    EXPECT_GT(Compare(got[k].bytes.data(), peer.data() + anchors[k] * frame, frame).psnr, 45.0) << "picture " << k;
  EXPECT_GT(rig.engine->PicturesDropped(3), 0);
  EXPECT_EQ(rig.engine->PicturesDropped(0), rig.engine->PicturesDropped(3));
  EXPECT_EQ(size_t(rig.engine->PicturesDecoded() - rig.engine->PicturesDropped(0)), got.size());
}

// With FFMode a rate change rescales the times instead of dropping
// pictures: from the rebasing start on, times and durations are scaled by
// the rate.
TEST(VideoEngineStream, FFModeRescalesTheTimesByTheRate) {
  const Clip c = Mpeg1Sif(Clips());
  VideoRig rig;
  rig.registry.Set("FFMode", 1);
  rig.Start(c.stream, false, false, c.width, c.height);
  ASSERT_TRUE(rig.engine->FFMode());
  const REFERENCE_TIME origin = 20000000;
  rig.engine->SetRebase(20000, origin);
  ASSERT_EQ(rig.Send(c.stream.data(), 4096, true, origin, true), S_OK);
  for (size_t at = 4096; at < c.stream.size(); at += 4096)
    ASSERT_EQ(rig.Send(c.stream.data() + at, long(std::min<size_t>(4096, c.stream.size() - at))), S_OK);
  rig.EndOfStream();
  const std::vector<Delivered> got = rig.host.Samples();
  ASSERT_EQ(got.size(), size_t(c.frames));
  ExpectSteadyTimes(got, got[0].start, 2 * kNtscPeriod);
  // The first picture at the rebasing start.
  EXPECT_EQ(got[0].start, origin);
  EXPECT_EQ(rig.engine->PicturesDropped(0), 0);
}

// Stop (the worker suspended, the engine reset), then Pause again: the
// next stream decodes whole.
TEST(VideoEngineStream, AfterStopAndPauseTheNextStreamDecodesWhole) {
  const Clip c = Mpeg1Sif(Clips());
  VideoRig rig;
  rig.Start(c.stream, false, false, c.width, c.height);
  rig.SendElementary({c.stream.begin(), c.stream.begin() + long(c.stream.size() / 2)}, 4096, 0);
  rig.engine->SetStopRequest(true);
  rig.engine->StopWorker();
  const size_t before = rig.host.Count();
  rig.engine->ReloadSettings();
  rig.engine->SetStopRequest(false);
  rig.SendElementary(c.stream, 4096, 0);
  rig.EndOfStream();
  const std::vector<Delivered> all = rig.host.Samples();
  ASSERT_EQ(all.size() - before, size_t(c.frames));
  ExpectYuy2MatchesPeer(c, {all.begin() + long(before), all.end()});
}

// ---------------------------------------------------------------------------
// Lateness.

struct QualityCase {
  const char* name;
  QualityInputs in;
  int mode;
  int veryLate;
};

TEST(VideoEngineQuality, LatenessChoosesTheDecodingMode) {
  const REFERENCE_TIME F = kNtscPeriod;
  auto in = [&](REFERENCE_TIME late, int type, int mode, int pictures = 100, bool newSync = false, int veryLate = 0) {
    QualityInputs q;
    q.late = late;
    q.framePeriod = F;
    q.picturesDecoded = pictures;
    q.newSync = newSync;
    q.lastPictureType = type;
    q.decodeMode = mode;
    q.veryLateCount = veryLate;
    return q;
  };
  const QualityCase cases[] = {
      {"on time", in(0, 3, kModeSkipB), kModeDecodeAll, 0},
      {"4 periods late", in(4 * F, 3, kModeSkipB), kModeDecodeAll, 0},
      {"5 periods after an I-picture", in(5 * F, 1, kModeDecodeAll), kModeDecodeAll, 0},
      {"5 periods after a P-picture", in(5 * F, 2, kModeSkipB), kModeDecodeAll, 0},
      {"5 periods after a B-picture, all decoded", in(5 * F, 3, kModeDecodeAll), kModeSkipB, 0},
      {"5 periods after a B-picture, B skipped", in(5 * F, 3, kModeSkipB), kModeDecodeAll, 0},
      {"7 periods, B skipped", in(7 * F, 3, kModeSkipB), kModeSkipB, 0},
      {"later than a GOP, the first time", in(16 * F, 1, kModeDecodeAll), kModeSkipB, 1},
      {"later than a GOP, the second time", in(16 * F, 1, kModeSkipB, 100, false, 1), kModeSeekI, 2},
      {"early pictures are allowed 6 periods more", in(10 * F, 3, kModeSkipB, 15), kModeDecodeAll, 0},
      {"NewSync allows one period more", in(5 * F, 3, kModeDecodeAll, 100, true), kModeDecodeAll, 0},
  };
  for (const QualityCase& c : cases) {
    const QualityOutcome out = JudgeLateness(c.in);
    EXPECT_EQ(out.decodeMode, c.mode) << c.name;
    EXPECT_EQ(out.veryLateCount, c.veryLate) << c.name;
    EXPECT_EQ(out.lastLate, c.in.late) << c.name;
  }
  // Slow play with FFMode: the lateness counts in stream time.
  QualityInputs slow = in(F, 3, kModeDecodeAll);
  slow.ffMode = true;
  slow.rebaseRate = 5000;
  const struct {
    REFERENCE_TIME late;
    int mode;
  } ff[] = {{F, kModeDecodeAll}, {3 * F / 2, kModeSkipB}, {3 * F, kModeSeekI}};
  for (const auto& c : ff) {
    slow.late = c.late;
    const QualityOutcome out = JudgeLateness(slow);
    EXPECT_EQ(out.decodeMode, c.mode) << c.late;
    EXPECT_EQ(out.lastLate, c.late * 2) << c.late;
  }
}

// A renderer that keeps reporting lateness makes the engine pass over
// B-pictures; its counters say which and how many.
TEST(VideoEngineQuality, SteadyLatenessDropsBPicturesAndCountsThem) {
  const Clip c = Mpeg2Ntsc(Clips(), 60);
  VideoRig rig;
  rig.Start(c.stream, true, false, c.width, c.height);
  rig.host.onDeliver = [&](size_t) { rig.engine->QualityNotify(8 * kNtscPeriod); };
  rig.SendElementary(c.stream, 4096, 0);
  rig.engine->DecodeBuffered();
  const int dropped = rig.engine->PicturesDropped(0);
  EXPECT_GT(rig.engine->PicturesDropped(3), 10);
  EXPECT_EQ(rig.engine->PicturesDropped(1), 0);
  EXPECT_EQ(rig.engine->PicturesDropped(2), 0);
  EXPECT_EQ(dropped, rig.engine->PicturesDropped(3));
  // Lateness keeps choosing while what is buffered is decoded at the end,
  // and the decoder library does not count a B-picture it passes over
  // right before the sequence end: the total may miss that one.
  EXPECT_GE(rig.engine->PicturesDecoded(), c.frames - 1);
  EXPECT_LE(rig.engine->PicturesDecoded(), c.frames);
  EXPECT_EQ(rig.host.Count(), size_t(rig.engine->PicturesDecoded() - dropped));
  // A sample after passed-over pictures says so.
  bool marked = false;
  for (const Delivered& d : rig.host.Samples()) marked |= d.discontinuity;
  EXPECT_TRUE(marked);
}

// ---------------------------------------------------------------------------
// Black frames.

TEST(VideoEngineBlack, BlackFramesAreBlackInEveryOutputFormat) {
  RGBQUAD palette[256];
  for (int i = 0; i < 256; ++i) palette[i] = {BYTE(255 - i / 2), BYTE(200), BYTE(100 + i / 3), 0};
  palette[77] = {3, 2, 1, 0};  // the darkest
  struct Case {
    const char* name;
    int code;
    const RGBQUAD* palette;
    std::vector<uint8_t> pattern;
  };
  const Case cases[] = {
      {"YUY2", kOutputYuy2, nullptr, {0x10, 0x80}},
      {"UYVY", kOutputUyvy, nullptr, {0x80, 0x10}},
      {"RGB32", kOutputRgb32, nullptr, {0}},
      {"RGB24", kOutputRgb24, nullptr, {0}},
      {"RGB565", kOutputRgb565, nullptr, {0}},
      {"RGB555", kOutputRgb555, nullptr, {0}},
      {"RGB8 with a palette", kOutputRgb8, palette, {77}},
      {"RGB8 without a palette", kOutputRgb8, nullptr, {0}},
  };
  for (const Case& c : cases) {
    VideoRig rig(c.code);
    rig.Start(Mpeg1Sif(Clips()).stream, false, false, 352, 240);
    if (c.palette) rig.engine->SetOutputPalette(c.palette, 256);
    rig.engine->SetBlackFrameCount(2);
    rig.engine->DeliverBlackFrames();
    const std::vector<Delivered> got = rig.host.Samples();
    ASSERT_EQ(got.size(), 3u) << c.name;
    for (const Delivered& d : got) {
      ASSERT_FALSE(d.bytes.empty()) << c.name;
      size_t wrong = 0;
      for (size_t i = 0; i < d.bytes.size(); ++i) wrong += d.bytes[i] != c.pattern[i % c.pattern.size()];
      EXPECT_EQ(wrong, 0u) << c.name;
      EXPECT_FALSE(d.hasTimes) << c.name;
    }
  }
  // Counts of 1 and -1 deliver nothing.
  for (int count : {1, -1}) {
    VideoRig rig;
    rig.Start(Mpeg1Sif(Clips()).stream, false, false, 352, 240);
    rig.engine->SetBlackFrameCount(count);
    rig.engine->DeliverBlackFrames();
    EXPECT_EQ(rig.host.Count(), 0u) << count;
  }
}

// ---------------------------------------------------------------------------
// Statistics.

std::vector<std::string> ProfileLines(const std::string& file) {
  std::vector<std::string> lines;
  char keys[4096] = {};
  const DWORD n = GetPrivateProfileStringA("DShow", nullptr, "", keys, sizeof keys, file.c_str());
  for (DWORD at = 0; at < n && keys[at];) {
    const std::string key(keys + at);
    char value[512] = {};
    GetPrivateProfileStringA("DShow", key.c_str(), "", value, sizeof value, file.c_str());
    lines.push_back(value);
    at += DWORD(key.size() + 1);
  }
  return lines;
}

TEST(VideoEngineStatistics, MsgBoxWritesOneFrameRateLinePerReset) {
  const Clip c = Mpeg1Sif(Clips());
  VideoRig rig;
  rig.registry.Set("MsgBox", 1);
  rig.Start(c.stream, false, false, c.width, c.height);
  const std::string ini = rig.folder.Path() + "orvmpeg.ini";
  for (int round = 1; round <= 2; ++round) {
    rig.SendElementary(c.stream, 4096, 0);
    rig.EndOfStream();
    const std::vector<std::string> lines = ProfileLines(ini);
    ASSERT_EQ(lines.size(), size_t(round));
    const std::string& line = lines.back();
    EXPECT_EQ(line.rfind("FrameRate = 29.97[f/s](", 0), 0u) << line;
    EXPECT_NE(line.find("MBps)DropI=0_/_DropP=0_/_DropB=0_/_Total=" + std::to_string(c.frames)), std::string::npos)
        << line;
  }
  // A reset with nothing decoded writes nothing.
  rig.engine->EngineReset(1);
  EXPECT_EQ(ProfileLines(ini).size(), 2u);
}

// frame_rate_code 0 gives no frame period: the counts are written, no rate.
TEST(VideoEngineStatistics, WithoutAFramePeriodTheCountsAreWrittenWithoutARate) {
  Clip c = Mpeg1Sif(Clips());
  for (size_t i = 0; i + 8 < c.stream.size(); ++i)
    if (c.stream[i] == 0 && c.stream[i + 1] == 0 && c.stream[i + 2] == 1 && c.stream[i + 3] == 0xB3)
      c.stream[i + 7] &= 0xF0;
  VideoRig rig;
  rig.registry.Set("MsgBox", 1);
  rig.Start(c.stream, false, false, c.width, c.height);
  rig.SendElementary(c.stream, 4096, 0);
  rig.EndOfStream();
  const std::vector<std::string> lines = ProfileLines(rig.folder.Path() + "orvmpeg.ini");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "DropI=0_/_DropP=0_/_DropB=0_/_Total=" + std::to_string(c.frames));
}

// Jitter keeps the delivery ticks: they go to amovie.log, and their
// intervals' spread to the profile, averaged over the number of intervals.
TEST(VideoEngineStatistics, JitterLogsTheTicksAndTheSpreadOfTheirIntervals) {
  const Clip c = Mpeg1Sif(Clips());
  VideoRig rig;
  rig.registry.Set("Jitter", 100);
  rig.Start(c.stream, false, false, c.width, c.height);
  rig.SendElementary(c.stream, 4096, 0);
  rig.EndOfStream();
  std::vector<long> ticks;
  {
    FILE* f = std::fopen((rig.folder.Path() + "amovie.log").c_str(), "r");
    ASSERT_NE(f, nullptr);
    long t;
    while (std::fscanf(f, "%ld", &t) == 1) ticks.push_back(t);
    std::fclose(f);
  }
  ASSERT_EQ(ticks.size(), size_t(c.frames));
  double mean = 0;
  std::vector<double> gaps;
  for (size_t i = 1; i < ticks.size(); ++i) gaps.push_back(double(ticks[i] - ticks[i - 1]));
  for (double g : gaps) mean += g;
  mean /= double(gaps.size());
  double spread = 0;
  for (double g : gaps) spread += (g - mean) * (g - mean);
  spread /= double(gaps.size());
  const std::vector<std::string> lines = ProfileLines(rig.folder.Path() + "orvmpeg.ini");
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].rfind("Jitter=", 0), 0u) << lines[0];
  EXPECT_NEAR(std::atof(lines[0].c_str() + 7), spread, 1e-6 * (1 + spread)) << lines[0];
  EXPECT_NE(lines[0].find(" Max="), std::string::npos);
}

// ---------------------------------------------------------------------------
// Lifetime.

// The engine is deleted while its worker is inside a delivery: deletion
// waits until the worker has left its loop before it tears anything down
// (it does not even reach for the decode lock), so the library copies are
// still there when the delivery ends.
TEST(VideoEngineLifetime, DeletionWaitsForTheWorkersStep) {
  const Clip c = Mpeg2Ntsc(Clips());
  VideoRig rig;
  rig.Start(c.stream, true, false, c.width, c.height);
  const std::string copy = rig.engine->DecoderCopyPath();
  std::atomic<int> phase{0};
  std::atomic<bool> copyThere{false}, touchedDuringTheStep{true};
  rig.host.onDeliver = [&](size_t count) {
    if (count != 1) return;
    phase = 1;
    while (phase.load() != 2) Sleep(1);
    // Longer than any bounded wait of the deletion; nothing else calls the
    // host meanwhile but the deletion.
    const int calls = rig.host.decodeLockCalls.load();
    Sleep(1500);
    touchedDuringTheStep = rig.host.decodeLockCalls.load() != calls;
    copyThere = test::fs::exists(copy);
  };
  // More than the wake-up threshold: the worker decodes on its own, and
  // the feeder waits for room while the worker is held.
  std::thread feeder([&] {
    for (int i = 0; i < 4 && !rig.host.stopped; ++i)
      for (size_t at = 0; at < c.stream.size() && !rig.host.stopped; at += 65536)
        rig.Send(c.stream.data() + at, long(std::min<size_t>(65536, c.stream.size() - at)), at == 0, 0);
  });
  while (phase.load() != 1) Sleep(1);
  rig.host.stopped = true;  // ends the feeder's wait for room
  feeder.join();
  std::thread deleter([&] { rig.engine.reset(); });
  phase = 2;
  deleter.join();
  EXPECT_FALSE(touchedDuringTheStep.load());
  EXPECT_TRUE(copyThere.load());
  EXPECT_FALSE(test::fs::exists(copy));
}

// The filter's end of stream decodes what is buffered and resets while it
// holds its decode lock; the worker, woken by the data, waits for that lock
// before it takes the engine's own, so neither waits for the other.
TEST(VideoEngineLifetime, EndOfStreamUnderTheDecodeLockMeetsABusyWorker) {
  const Clip c = Mpeg1Sif(Clips());
  VideoRig rig;
  rig.Start(c.stream, false, false, c.width, c.height);
  rig.host.DecodeLock()->Lock();
  // Two time stamps queued: the worker wants to decode.
  ASSERT_EQ(rig.Send(c.stream.data(), 30000, true, 0), S_OK);
  ASSERT_EQ(rig.Send(c.stream.data() + 30000, 30000, true, 1000000), S_OK);
  // Time for the worker to reach for its locks.
  Sleep(300);
  rig.engine->DecodeBuffered();
  rig.engine->EngineReset(1);
  rig.host.DecodeLock()->Unlock();
  EXPECT_GT(rig.host.Count(), 0u);
}

// A stream-time wait before a delivery ends when the engine is reset.
TEST(VideoEngineLifetime, AResetEndsAStreamTimeWait) {
  const Clip c = Mpeg2Ntsc(Clips());
  VideoRig rig;
  rig.registry.Set("NewSync", 1);
  std::atomic<int> asked{0};
  rig.host.streamTime = [&](REFERENCE_TIME* now) {
    ++asked;
    *now = 0;  // the clock stands still
    return S_OK;
  };
  rig.Start(c.stream, true, false, c.width, c.height);
  std::thread feeder([&] {
    for (int i = 0; i < 4 && !rig.host.stopped; ++i)
      for (size_t at = 0; at < c.stream.size() && !rig.host.stopped; at += 65536)
        rig.Send(c.stream.data() + at, long(std::min<size_t>(65536, c.stream.size() - at)), at == 0, 0);
  });
  while (asked.load() == 0) Sleep(1);
  rig.host.stopped = true;  // ends the feeder's wait for room
  feeder.join();
  rig.engine->EngineReset(1);
  rig.engine->SetStopRequest(true);
  rig.engine->StopWorker();
  EXPECT_LE(rig.host.Count(), 2u);
}

// ---------------------------------------------------------------------------
// repeat_first_field.

// Sets repeat_first_field in the picture coding extensions of the pictures
// (in coding order) that `mark` chooses.
int MarkRepeatFirstField(std::vector<uint8_t>* stream, const std::function<bool(int)>& mark) {
  int picture = 0, marked = 0;
  std::vector<uint8_t>& s = *stream;
  for (size_t i = 0; i + 8 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB5 && (s[i + 4] >> 4) == 8) {
      if (mark(picture++)) s[i + 7] |= 0x02, ++marked;
    }
  return marked;
}

// 3:2 pulldown (a film at 23.976 Hz shown at 29.97 Hz): a picture with
// repeat_first_field lasts one and a half frame periods. The frame period
// follows the mean of the recent durations.
TEST(VideoEngineStream, RepeatFirstFieldLengthensThePicturesByHalf) {
  const REFERENCE_TIME longer = kNtscPeriod * 3 / 2;
  {
    Clip c = Mpeg2Ntsc(Clips());
    ASSERT_EQ(MarkRepeatFirstField(&c.stream, [](int) { return true; }), c.frames);
    VideoRig rig;
    rig.Start(c.stream, true, false, c.width, c.height);
    rig.SendElementary(c.stream, 4096, 0);
    rig.EndOfStream();
    const std::vector<Delivered> got = rig.host.Samples();
    ASSERT_EQ(got.size(), size_t(c.frames));
    for (size_t i = 1; i < got.size(); ++i) {
      EXPECT_EQ(got[i].stop - got[i].start, longer) << "picture " << i;
      EXPECT_EQ(got[i].start, got[i - 1].stop) << "picture " << i;
    }
  }
  {
    // The first half of the pictures repeat a field, the second half not:
    // the durations come down from one and a half periods to one, step by
    // step as the history forgets the longer pictures.
    Clip c = Mpeg2Ntsc(Clips(), 36);
    MarkRepeatFirstField(&c.stream, [&](int picture) { return picture < c.frames / 2; });
    VideoRig rig;
    rig.Start(c.stream, true, false, c.width, c.height);
    rig.SendElementary(c.stream, 4096, 0);
    rig.EndOfStream();
    const std::vector<Delivered> got = rig.host.Samples();
    ASSERT_EQ(got.size(), size_t(c.frames));
    EXPECT_EQ(got[3].stop - got[3].start, longer);
    EXPECT_EQ(got.back().stop - got.back().start, kNtscPeriod);
    int between = 0;
    for (size_t i = 1; i < got.size(); ++i) {
      const REFERENCE_TIME d = got[i].stop - got[i].start;
      EXPECT_LE(d, got[i - 1].stop - got[i - 1].start) << "picture " << i;
      EXPECT_EQ(got[i].start, got[i - 1].stop) << "picture " << i;
      between += d > kNtscPeriod && d < longer;
    }
    EXPECT_GE(between, 3);
  }
}

// ---------------------------------------------------------------------------
// Hostile input.

std::vector<uint8_t> InPes(const uint8_t* p, size_t n) { return audiotest::PesPacket(0xE0, {p, p + n}); }

// PES packets whose length runs past their sample: the payload is cut to
// the sample and nothing is read beyond it; the stream decodes whole.
TEST(VideoEngineHostile, APesLengthPastTheSampleIsCutToTheSample) {
  const Clip c = Mpeg1Sif(Clips());
  VideoRig rig;
  rig.Start(c.stream, false, true, c.width, c.height);
  size_t packets = 0;
  for (size_t at = 0; at < c.stream.size(); at += 2000, ++packets) {
    std::vector<uint8_t> pes = InPes(c.stream.data() + at, std::min<size_t>(2000, c.stream.size() - at));
    if (packets % 3 == 1) {
      const size_t length = (size_t(pes[4]) << 8 | pes[5]) + 3000;
      pes[4] = uint8_t(length >> 8);
      pes[5] = uint8_t(length);
    }
    ASSERT_EQ(rig.Send(pes.data(), long(pes.size()), at == 0, 0), S_OK);
  }
  rig.EndOfStream();
  ExpectYuy2MatchesPeer(c, rig.host.Samples());
}

// A stream larger than the output type it was connected with: its
// pictures would be drawn past the output buffers, so they go out black,
// one per picture and with their times.
TEST(VideoEngineHostile, PicturesLargerThanTheOutputTypeGoOutBlack) {
  const Clip c = Mpeg2Ntsc(Clips());
  for (int code : {kOutputYuy2, kOutputRgb32}) {
    VideoRig rig(code);
    rig.Start(c.stream, true, false, 352, 240);
    rig.SendElementary(c.stream, 8192, 0);
    rig.EndOfStream();
    const std::vector<Delivered> got = rig.host.Samples();
    ASSERT_EQ(got.size(), size_t(c.frames)) << code;
    const std::vector<uint8_t> black =
        code == kOutputYuy2 ? std::vector<uint8_t>{0x10, 0x80} : std::vector<uint8_t>{0};
    for (const Delivered& d : got) {
      ASSERT_EQ(d.bytes.size(), size_t(352 * 240 * (code == kOutputYuy2 ? 2 : 4)));
      size_t wrong = 0;
      for (size_t i = 0; i < d.bytes.size(); ++i) wrong += d.bytes[i] != black[i % black.size()];
      EXPECT_EQ(wrong, 0u) << code;
      EXPECT_TRUE(d.hasTimes);
    }
  }
}

// A PES header that does not fit its packet: the packet is dropped with a
// stream error, and the engine goes on.
TEST(VideoEngineHostile, APesHeaderLongerThanItsPacketIsDroppedWithAStreamError) {
  const Clip c = Mpeg1Sif(Clips());
  VideoRig rig;
  rig.Start(c.stream, false, true, c.width, c.height);
  const std::vector<uint8_t> payload(c.stream.begin(), c.stream.begin() + 100);
  std::vector<uint8_t> bad = InPes(payload.data(), payload.size());
  bad[4] = 0, bad[5] = 2;  // a length shorter than the header's fixed fields
  ASSERT_EQ(rig.Send(bad.data(), long(bad.size()), true, 0), S_OK);
  std::vector<uint8_t> worse = InPes(payload.data(), payload.size());
  worse[8] = 250;  // header_data_length past the packet and the sample
  ASSERT_EQ(rig.Send(worse.data(), long(worse.size())), S_OK);
  EXPECT_EQ(rig.host.Events(EC_STREAM_ERROR_STILLPLAYING), 2);
  rig.engine->EngineReset(1);
  for (size_t at = 0; at < c.stream.size(); at += 2000) {
    const std::vector<uint8_t> pes = InPes(c.stream.data() + at, std::min<size_t>(2000, c.stream.size() - at));
    ASSERT_EQ(rig.Send(pes.data(), long(pes.size()), at == 0, 0), S_OK);
  }
  rig.EndOfStream();
  ExpectYuy2MatchesPeer(c, rig.host.Samples());
}

// Damaged input of every kind: the engine neither crashes nor reads past a
// sample (under the sanitizers), and a clean stream afterwards decodes
// whole.
TEST(VideoEngineHostile, DamagedSamplesLeaveTheEngineWorking) {
  const Clip es = Mpeg1Sif(Clips());
  const Clip ps = Mpeg2PalProgram(Clips());
  std::mt19937 random(7);
  struct Case {
    const char* name;
    bool pes;
    std::function<void(VideoRig&)> feed;
  };
  const Case cases[] = {
      {"truncated elementary stream", false,
       [&](VideoRig& r) { r.SendElementary({es.stream.begin(), es.stream.begin() + long(es.stream.size() / 3)}, 999); }},
      {"corrupted elementary stream", false,
       [&](VideoRig& r) {
         std::vector<uint8_t> s = es.stream;
         for (int i = 0; i < 300; ++i) s[random() % s.size()] ^= uint8_t(1 + random() % 255);
         r.SendElementary(s, 1 + random() % 5000);
       }},
      {"corrupted packs", true,
       [&](VideoRig& r) {
         std::vector<uint8_t> s = ps.stream;
         for (int i = 0; i < 300; ++i) s[random() % s.size()] ^= uint8_t(1 + random() % 255);
         for (size_t at = 0; at < s.size(); at += 2048) r.Send(s.data() + at, 2048, at == 0, 0);
       }},
      {"truncated packs", true,
       [&](VideoRig& r) {
         for (size_t at = 0; at < ps.stream.size(); at += 2048) r.Send(ps.stream.data() + at, long(random() % 2048));
       }},
      {"one-byte samples", false,
       [&](VideoRig& r) {
         for (size_t at = 0; at < es.stream.size() / 4; ++at) r.Send(es.stream.data() + at, 1);
       }},
      {"a 5 MB sample", false,
       [&](VideoRig& r) {
         std::vector<uint8_t> big(5 * 1024 * 1024);
         for (size_t at = 0; at < big.size(); at += es.stream.size())
           std::memcpy(big.data() + at, es.stream.data(), std::min(es.stream.size(), big.size() - at));
         r.Send(big.data(), long(big.size()), true, 0);
       }},
      {"empty and null samples", false,
       [&](VideoRig& r) {
         r.Send(es.stream.data(), 0);
         r.Send(nullptr, 0);
       }},
  };
  for (const Case& c : cases) {
    VideoRig rig;
    rig.Start(es.stream, false, c.pes, es.width, es.height);
    c.feed(rig);
    rig.EndOfStream();
    const size_t before = rig.host.Count();
    rig.SendElementary(es.stream, 4096, 0);
    rig.EndOfStream();
    const std::vector<Delivered> all = rig.host.Samples();
    ASSERT_EQ(all.size() - before, size_t(es.frames)) << c.name;
    ExpectYuy2MatchesPeer(es, {all.begin() + long(before), all.end()});
  }
}
}  // namespace
}  // namespace videotest
