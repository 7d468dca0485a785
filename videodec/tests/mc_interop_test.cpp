// Predicted pictures against ffmpeg: IPB streams made by ffmpeg (MPEG-1 and
// MPEG-2, progressive and interlaced in both field orders, with and without
// B pictures, open and closed groups) decode to ffmpeg's frames, in count
// and order, within a stated PSNR; feeding whole, in random chunks or byte
// by byte gives the same frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "feeder.h"
#include "interop_util.h"
#include "peers.h"
#include "reference_frames.h"
#include "yuvcompare.h"

using namespace vdectools;
using namespace vdectest;
namespace ot = orv::test;

namespace {

// Tolerance. On intra pictures the transform differences alone keep every
// plane far above 45 dB. Predicted pictures add them up along the chain of
// references: a group of 6 pictures has at most 5 predictions in a row, and
// output mode 0 uses the pairwise rounding of the diagonal half-sample case
// (at most one unit above the exact value per prediction). Measured on these
// streams the worst frame stays near 50 dB; 40 dB leaves room for the drift
// of a short group while a prediction from a wrong place, field or frame
// (which costs 15 dB and more) still fails.
constexpr double kMinPsnr = 40.0;

struct StreamCase {
  const char* name;
  std::vector<std::string> args;
  bool interlacedSource = false;
  bool typesTraced = true;  // ffmpeg traces the headers of MPEG-2 only
};

const char kRate[] = "-maxrate";

const std::vector<StreamCase>& Cases() {
  static const std::vector<StreamCase> cases = {
      {"mpeg2_ibbp_open", {"-c:v", "mpeg2video", "-bf", "2", kRate, "9M", "-bufsize", "1835008"}},
      {"mpeg2_ibbp_closed", {"-c:v", "mpeg2video", "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000", kRate, "9M", "-bufsize", "1835008"}},
      {"mpeg2_ip", {"-c:v", "mpeg2video", "-bf", "0", kRate, "9M", "-bufsize", "1835008"}},
      {"mpeg2_interlaced_tff",
       {"-c:v", "mpeg2video", "-bf", "2", "-flags", "+ildct+ilme", "-top", "1", kRate, "9M", "-bufsize", "1835008"},
       true},
      {"mpeg2_interlaced_bff",
       {"-c:v", "mpeg2video", "-bf", "2", "-flags", "+ildct+ilme", "-top", "0", kRate, "9M", "-bufsize", "1835008"},
       true},
      {"mpeg1_ibbp", {"-c:v", "mpeg1video", "-bf", "2", kRate, "4M", "-bufsize", "327680", "-f", "mpeg1video"}, false, false},
  };
  return cases;
}

constexpr int kWidth = 176, kHeight = 144, kFrames = 12;

ot::fs::path MakeStream(const ot::TempDir& dir, const StreamCase& c) {
  return MakeTestsrcStream(dir, c.name, kWidth, kHeight, c.interlacedSource,
                           {"-frames:v", std::to_string(kFrames), "-pix_fmt", "yuv420p", "-g", "6", "-q:v", "4"},
                           c.args);
}

using PredictedInterop = LoadedDecoder<::testing::TestWithParam<StreamCase>>;

// A 64 x 48 MPEG-2 stream of `frames` pictures in groups of `gop`, two B
// pictures between anchors, at quantiser scale `q`.
ot::fs::path MakeSmallStream(const ot::TempDir& dir, const std::string& name, int frames, int gop, int q) {
  return MakeTestsrcStream(dir, name, 64, 48, false,
                           {"-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-g", std::to_string(gop), "-bf",
                            "2", "-q:v", std::to_string(q)},
                           {"-c:v", "mpeg2video", kRate, "9M", "-bufsize", "1835008"});
}

TEST_P(PredictedInterop, FramesMatchFfmpegInCountOrderAndPsnrHoweverFed) {
  const StreamCase& c = GetParam();
  ot::TempDir dir("vdecmc");
  ot::fs::path stream = MakeStream(dir, c);
  // The stream really holds predicted pictures of the kinds the case names.
  if (c.typesTraced) {
    const std::string types = ot::PictureTypesCodingOrder(stream);
    ASSERT_NE(types.find('P'), std::string::npos) << types;
    if (std::string(c.name) != "mpeg2_ip") {
      ASSERT_NE(types.find('B'), std::string::npos) << types;
    } else {
      ASSERT_EQ(types.find('B'), std::string::npos) << types;
    }
  }
  auto reference = ReferenceFrames(dir, stream, kWidth, kHeight);
  ASSERT_EQ(int(reference.size()), kFrames);
  const std::vector<uint8_t> data = WithSequenceEnd(ot::ReadFile(stream));

  // Output mode 0 (pairwise rounding on processors with SSE) and mode 5
  // (exact half-sample arithmetic).
  for (int mode : {0, 5}) {
    FeedOptions options;
    options.outputMode = mode;
    FeedResult whole = FeedStream(api, data, options);
    ASSERT_EQ(whole.error, "") << "mode " << mode;
    ASSERT_EQ(whole.frames.size(), reference.size()) << "mode " << mode;
    for (size_t i = 0; i < reference.size(); ++i) {
      FrameDiff d = CompareFrames(whole.frames[i].data(), reference[i].data(), kWidth, kHeight);
      EXPECT_GE(d.psnrY, kMinPsnr) << "mode " << mode << " frame " << i;
      EXPECT_GE(d.psnrU, kMinPsnr) << "mode " << mode << " frame " << i;
      EXPECT_GE(d.psnrV, kMinPsnr) << "mode " << mode << " frame " << i;
    }
    if (mode != 0) continue;
    FeedOptions random = options;
    random.chunking = Chunking::Random;
    random.seed = 23;
    random.ringSize = int32_t(std::max<size_t>(data.size() / 3, 65536) + 7);
    FeedResult chunks = FeedStream(api, data, random);
    ASSERT_EQ(chunks.error, "");
    EXPECT_TRUE(chunks.frames == whole.frames);
    FeedOptions framePath = options;
    framePath.framePath = true;
    FeedResult frame = FeedStream(api, data, framePath);
    ASSERT_EQ(frame.error, "");
    EXPECT_TRUE(frame.frames == whole.frames);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, PredictedInterop, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

TEST(PredictedFeeding, OneByteAtATimeGivesTheFramesOfAWholeFeed) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdecmc");
  const ot::fs::path stream = MakeSmallStream(dir, "small", 8, 4, 4);
  const std::vector<uint8_t> data = WithSequenceEnd(ot::ReadFile(stream));
  FeedResult whole = FeedStream(api, data, {});
  ASSERT_EQ(whole.error, "");
  ASSERT_EQ(whole.frames.size(), 8u);
  FeedOptions bytes;
  bytes.chunking = Chunking::Byte;
  FeedResult one = FeedStream(api, data, bytes);
  ASSERT_EQ(one.error, "");
  EXPECT_TRUE(one.frames == whole.frames);
}

}  // namespace

namespace {

// A table that declines every picture: a test that installed its own leaves
// this one behind, so that a copy of the library that stays loaded decodes
// on its own again.
void DeclineCallbacks(const VideoApi& api) {
  static McasFuncTable table{
      [](McasPictureInfo*) -> int32_t { return 0; },
      [](McasPictureInfo*) -> int32_t { return 5; },
      []() {},
      [](McasMacroblockInfo*) {},
      [](int32_t) {},
      []() {},
  };
  api.setMcasFunc(&table);
}

struct MacroblockLog {
  std::vector<int> pictureTypes;  // coding type at each picture start
  std::vector<std::vector<McasMacroblockInfo>> pictures;
  int ends = 0;
};
MacroblockLog gMacroblocks;

TEST(PredictedCallbacks, PredictedMacroblocksReachTheCallbackWithTheirMotion) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdecmc");
  const ot::fs::path stream = MakeSmallStream(dir, "cb", 7, 7, 4);
  gMacroblocks = MacroblockLog{};
  McasFuncTable table{
      [](McasPictureInfo*) -> int32_t { return 0; },
      [](McasPictureInfo* i) -> int32_t {
        gMacroblocks.pictureTypes.push_back(i->pictureCodingType);
        gMacroblocks.pictures.emplace_back();
        return 2;  // take over the picture
      },
      []() { ++gMacroblocks.ends; },
      [](McasMacroblockInfo* m) { gMacroblocks.pictures.back().push_back(*m); },
      [](int32_t) {},
      []() {},
  };
  ASSERT_EQ(api.setMcasFunc(&table), VIDEO_OK);
  FeedResult r = FeedStream(api, WithSequenceEnd(ot::ReadFile(stream)), {});
  DeclineCallbacks(api);
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.frames.size(), 7u);
  const std::string coding = ot::PictureTypesCodingOrder(stream);
  ASSERT_EQ(gMacroblocks.pictureTypes.size(), coding.size());
  EXPECT_EQ(gMacroblocks.ends, int(coding.size()));
  int predicted = 0, bidirectional = 0;
  for (size_t p = 0; p < coding.size(); ++p) {
    const int type = coding[p] == 'I' ? 1 : coding[p] == 'P' ? 2 : 3;
    EXPECT_EQ(gMacroblocks.pictureTypes[p], type) << p;
    int last = -1;
    for (const McasMacroblockInfo& m : gMacroblocks.pictures[p]) {
      EXPECT_GT(m.address, last);
      last = m.address;
      EXPECT_EQ(m.unused, 0);
      EXPECT_NE(m.vectors, nullptr);
      EXPECT_NE(m.macroblock, nullptr);
      if (type == 1) {
        EXPECT_EQ(m.direction, 0);
      }
      if (type == 2) {
        EXPECT_LE(m.direction, 1);
      }
      if (m.direction) {
        ++predicted;
        EXPECT_GE(m.motionType, 1);
        EXPECT_LE(m.motionType, 3);
      }
      if (m.direction == 3) ++bidirectional;
    }
    EXPECT_LE(last, 4 * 3 - 1);
  }
  EXPECT_GT(predicted, 0);
  EXPECT_GT(bidirectional, 0);
}

}  // namespace

namespace {

int gDualPrime = 0;

// Dual prime comes from mpeg2enc: interlaced frame pictures, P only.
TEST(PredictedInterop, DualPrimeFramePicturesOfMpeg2encMatchFfmpeg) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdecmc");
  ot::fs::path y4m = dir / "src.y4m", stream = dir / "dp.m2v";
  ot::MakeTestsrcY4m({176, 128, 25, 1, 12}, y4m);
  std::vector<uint8_t> source = ot::ReadFile(y4m);
  std::string text(source.begin(), source.end());
  const size_t eol = text.find('\n');
  ASSERT_NE(eol, std::string::npos);
  std::string header = text.substr(0, eol);
  const size_t tag = header.find(" I");
  if (tag != std::string::npos) header.erase(tag, header.find(' ', tag + 1) - tag);
  header += " It";  // top field first
  ot::RunOptions run;
  run.input = header + text.substr(eol);
  ot::RunCommandOk({ot::RequirePeer("mpeg2enc").string(), "-v", "0", "-f", "3", "-b", "3000", "-I", "1", "-M", "0",
                    "-R", "0", "-g", "6", "-G", "6", "--dualprime-mpeg2", "-o", stream.string()},
                   run);
  auto reference = ReferenceFrames(dir, stream, 176, 128);
  ASSERT_EQ(reference.size(), 12u);
  const std::vector<uint8_t> data = WithSequenceEnd(ot::ReadFile(stream));
  FeedResult whole = FeedStream(api, data, {});
  ASSERT_EQ(whole.error, "");
  ASSERT_EQ(whole.frames.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    FrameDiff d = CompareFrames(whole.frames[i].data(), reference[i].data(), 176, 128);
    EXPECT_GE(d.psnrY, kMinPsnr) << "frame " << i;
    EXPECT_GE(d.psnrU, kMinPsnr) << "frame " << i;
    EXPECT_GE(d.psnrV, kMinPsnr) << "frame " << i;
  }
  // The stream really uses dual prime: count its macroblocks through the
  // callbacks.
  gDualPrime = 0;
  McasFuncTable table{
      [](McasPictureInfo*) -> int32_t { return 0; },
      [](McasPictureInfo*) -> int32_t { return 2; },
      []() {},
      [](McasMacroblockInfo* m) { gDualPrime += m->direction && m->motionType == 3; },
      [](int32_t) {},
      []() {},
  };
  ASSERT_EQ(api.setMcasFunc(&table), VIDEO_OK);
  FeedResult counted = FeedStream(api, data, {});
  DeclineCallbacks(api);
  ASSERT_EQ(counted.error, "");
  EXPECT_GT(gDualPrime, 0);
}

}  // namespace

namespace {

// Mutated predicted streams (bytes changed at random, fixed seeds) fed in
// random chunks: the decoder reports faults and never reads outside its
// stores, whatever the damaged vectors say.
TEST(PredictedDamage, MutatedStreamsEndWithAResultCode) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdecmc");
  const ot::fs::path stream = MakeSmallStream(dir, "fuzz", 8, 8, 6);
  const std::vector<uint8_t> clean = ot::ReadFile(stream);
  std::mt19937 rng(2024);
  int faults = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> data = clean;
    const int changes = 1 + int(rng() % 6);
    for (int c = 0; c < changes; ++c) {
      // Leave the sequence header alone so that the stream opens.
      const size_t at = 40 + rng() % (data.size() - 40);
      data[at] = uint8_t(rng());
    }
    FeedOptions options;
    options.chunking = Chunking::Random;
    options.seed = uint32_t(round);
    options.framePath = round % 2;
    FeedResult r = FeedStream(api, WithSequenceEnd(data), options);
    faults += !r.error.empty();
  }
  // Some of the damage must have been noticed.
  EXPECT_GT(faults, 0);
}

}  // namespace
