// Written streams of predicted pictures: I/I, I/P, P/P and B/B field pairs
// in both field orders, with field, 16x8 and dual-prime prediction, skipped
// macroblocks and second fields that predict from their own frame's first
// field. Each stream decodes bit-exactly to the frames that the test's own
// model works out, on both paths and however it is fed, and ffmpeg decodes
// it to the same frames. Then intra pictures with concealment vectors, and
// the pan-scan offsets of both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cpu_features.h"
#include "feeder.h"
#include "field_streams.h"
#include "field_writer.h"
#include "yuvcompare.h"
#include "peers.h"

using namespace vdectools;
using namespace vdectest;
namespace ot = orv::test;

namespace {

void ExpectFrames(const std::vector<std::vector<uint8_t>>& got, const std::vector<std::vector<uint8_t>>& want,
                  int width, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t f = 0; f < want.size(); ++f) {
    ASSERT_EQ(got[f].size(), want[f].size()) << what;
    for (size_t i = 0; i < want[f].size(); ++i)
      ASSERT_EQ(int(got[f][i]), int(want[f][i]))
          << what << ": frame " << f << " byte " << i << " (luma x " << i % size_t(width) << " y "
          << i / size_t(width) << ")";
  }
}


class FieldPairs : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldPairs, DecodeToTheModelsFramesOnBothPathsHoweverFed) {
  const FieldCase& c = GetParam();
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  for (uint32_t seed : {1u, 2u, 3u}) {
    const StreamSpec spec = MakeFieldStream(c, seed, nullptr);
    const std::vector<uint8_t> stream = WriteStream(spec);
    const auto exact = Model(spec).Run();
    const auto pair = Model(spec, true, true).Run();
    const auto pairLuma = Model(spec, true, false).Run();
    // The field path with the exact arithmetic: output mode 5 without the
    // SSE routine set, with the SSE2 primitives and with the portable ones,
    // and its planar form 15. The processor's own choice in output mode 0
    // (and the frame path, which has no output mode): the diagonal half
    // sample of the SSE set is the mean of the rows' rounded means; in mode
    // 15 that set keeps the exact planar chroma.
    struct Run {
      const char* features;
      int32_t outputMode;
      bool framePath;
      Chunking chunking;
      const std::vector<std::vector<uint8_t>>* want;
    } runs[] = {
        {"mmx,sse2", 5, false, Chunking::Whole, &exact},
        {"mmx,sse2", 5, false, Chunking::Random, &exact},
        {"", 5, false, Chunking::Byte, &exact},
        {"mmx,sse2", 15, false, Chunking::Random, &exact},
        {nullptr, 15, false, Chunking::Whole, &pairLuma},
        {nullptr, 0, false, Chunking::Random, &pair},
        {nullptr, 0, true, Chunking::Whole, &pair},
        {nullptr, 0, true, Chunking::Byte, &pair},
    };
    for (const Run& run : runs) {
      ot::ScopedCpuFeatures features(run.features);
      FeedOptions options;
      options.outputMode = run.outputMode;
      options.framePath = run.framePath;
      options.chunking = run.chunking;
      options.seed = seed;
      FeedResult r = FeedStream(api, stream, options);
      const std::string what = std::string(c.name) + ", seed " + std::to_string(seed) + ", features " +
                               (run.features ? run.features : "(all)") + ", mode " +
                               std::to_string(run.outputMode) + (run.framePath ? ", frame path" : ", field path");
      ASSERT_EQ(r.error, "") << what;
      ExpectFrames(r.frames, *run.want, spec.width, what);
    }
  }
}

TEST_P(FieldPairs, FfmpegDecodesTheStreamsToTheModelsFrames) {
  const FieldCase& c = GetParam();
  ot::TempDir dir("vdecfield");
  for (uint32_t seed : {1u, 2u, 3u}) {
    const StreamSpec spec = MakeFieldStream(c, seed, nullptr);
    const ot::fs::path file = dir / ("s" + std::to_string(seed) + ".m2v");
    const ot::fs::path yuv = dir / ("s" + std::to_string(seed) + ".yuv");
    ot::WriteFile(file, WriteStream(spec));
    ot::DecodeToYuv(file, yuv);
    const std::vector<uint8_t> all = ot::ReadFile(yuv);
    const auto want = Model(spec).Run();
    std::vector<std::vector<uint8_t>> got;
    const size_t n = size_t(spec.width * spec.height * 3 / 2);
    for (size_t i = 0; i + n <= all.size(); i += n) got.emplace_back(all.begin() + long(i), all.begin() + long(i + n));
    ExpectFrames(got, want, spec.width, std::string(c.name) + ", seed " + std::to_string(seed) + ", ffmpeg");
  }
}

// With coefficients: intra blocks with AC and predicted field macroblocks
// with a residual (in both field orders, every prediction kind) decode
// within the transform tolerance of ffmpeg's frames. The decoder's
// transform and the absent mismatch control differ from ffmpeg's by a level
// or two on a few samples; along a chain of up to four predictions every
// plane measures 52 dB or more, while a residual added to the wrong lines
// or blocks costs far more than the 12 dB left.
TEST_P(FieldPairs, WithResidualsStayWithinTheTransformToleranceOfFfmpeg) {
  const FieldCase& c = GetParam();
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdecresidual");
  StreamSpec spec = MakeFieldStream(c, 8, nullptr);
  AddCoefficients(spec, 9);
  const ot::fs::path file = dir / "r.m2v", yuv = dir / "r.yuv";
  ot::WriteFile(file, WriteStream(spec));
  ot::DecodeToYuv(file, yuv);
  const std::vector<uint8_t> all = ot::ReadFile(yuv);
  const size_t n = FrameBytes(spec.width, spec.height);
  for (bool framePath : {false, true}) {
    FeedOptions options;
    options.framePath = framePath;
    options.outputMode = 5;
    FeedResult r = FeedStream(api, WriteStream(spec), options);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.frames.size() * n, all.size());
    for (size_t f = 0; f < r.frames.size(); ++f) {
      const FrameDiff d = CompareFrames(r.frames[f].data(), all.data() + f * n, spec.width, spec.height);
      EXPECT_GT(std::min({d.psnrY, d.psnrU, d.psnrV}), 40.0)
          << c.name << (framePath ? ", frame path" : ", field path") << ", frame " << f << " (largest difference "
          << d.maxAbs << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Written, FieldPairs, ::testing::ValuesIn(kFieldCases));

// The streams exercise what they are written for.
TEST(FieldPairsCoverage, EveryPredictionKindOccurs) {
  std::map<std::string, int> counts;
  for (const FieldCase& c : kFieldCases)
    for (uint32_t seed : {1u, 2u, 3u}) MakeFieldStream(c, seed, &counts);
  for (const char* kind : {"intra", "skipped", "field", "16x8", "dual prime", "bidirectional", "backward", "diagonal",
                           "own frame"})
    EXPECT_GE(counts[kind], 20) << kind;
}

}  // namespace

namespace {

// ---- Concealment vectors -------------------------------------------------------

// Intra pictures with concealment vectors (frame pictures, and field pairs
// in both orders), followed by predicted pictures: the vectors are read and
// go nowhere, so the stream decodes to the same frames as the one without
// them, and to the model's.
TEST(WrittenConcealment, IntraPicturesWithConcealmentVectorsDecodeAsWithout) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  ot::TempDir dir("vdecconceal");
  for (int structure : {3, 1, 2}) {
    StreamSpec with;
    Generator gen(with, 7u + uint32_t(structure));
    Generator::Options o;
    o.concealment = true;
    const bool field = structure != 3;
    auto picture = [&](int type, int tr) {
      if (!field) {
        with.pictures.push_back(gen.Picture(type, 3, tr, false, o));
        return;
      }
      with.pictures.push_back(gen.Picture(type, structure, tr, false, o));
      with.pictures.push_back(gen.Picture(type, 3 - structure, tr, true, o));
    };
    picture(1, 0);
    o.concealment = false;
    picture(2, 3);
    picture(3, 1);
    picture(3, 2);
    StreamSpec without = with;
    for (PictureSpec& p : without.pictures) p.concealment = false;
    ASSERT_TRUE(with.pictures[0].concealment);
    const std::string what = "structure " + std::to_string(structure);

    const auto want = Model(with, true, true).Run();
    const std::vector<uint8_t> stream = WriteStream(with);
    ASSERT_NE(stream, WriteStream(without)) << what;
    for (bool framePath : {false, true})
      for (const StreamSpec* spec : {&with, &without}) {
        FeedOptions options;
        options.framePath = framePath;
        options.chunking = Chunking::Random;
        FeedResult r = FeedStream(api, WriteStream(*spec), options);
        ASSERT_EQ(r.error, "") << what;
        ExpectFrames(r.frames, want, with.width, what + (spec == &with ? ", with vectors" : ", without"));
      }
    // ffmpeg reads the vectors the same way.
    const ot::fs::path file = dir / "conceal.m2v", yuv = dir / "conceal.yuv";
    ot::WriteFile(file, stream);
    ot::DecodeToYuv(file, yuv);
    const std::vector<uint8_t> all = ot::ReadFile(yuv);
    const auto exact = Model(with).Run();
    std::vector<std::vector<uint8_t>> got;
    const size_t n = size_t(with.width * with.height * 3 / 2);
    for (size_t i = 0; i + n <= all.size(); i += n) got.emplace_back(all.begin() + long(i), all.begin() + long(i + n));
    ExpectFrames(got, exact, with.width, what + ", ffmpeg");
  }
}

// ---- Pan-scan ----------------------------------------------------------------

// I P B B P B B in coding order (frame pictures), each with a picture
// display extension of its own except the fifth B, which keeps the offsets
// of the picture parsed before it.
StreamSpec PanScanStream() {
  StreamSpec s;
  s.width = 64;
  s.height = 32;
  s.closedGop = false;
  Generator gen(s, 11);
  struct Pic {
    int type, tr, h, v;
    bool extension;
  } const pics[] = {{1, 0, 160, -40, true}, {2, 3, -200, 48, true}, {3, 1, 33, -17, true},
                    {3, 2, -15, 15, true},  {2, 6, 320, -320, true}, {3, 4, 0, 0, false},
                    {3, 5, -1, 1, true}};
  for (const Pic& p : pics) {
    PictureSpec q = gen.Picture(p.type, 3, p.tr, false, {});
    q.displayExtension = p.extension;
    q.centre[0][0] = q.centre[1][0] = p.h;
    q.centre[0][1] = q.centre[1][1] = p.v;
    s.pictures.push_back(q);
  }
  return s;
}

// A ring holding the whole stream.
struct WholeRing {
  explicit WholeRing(const std::vector<uint8_t>& data) : bytes(data.size() + 20, 0) {
    std::copy(data.begin(), data.end(), bytes.begin());
    ctx.ringBase = bytes.data();
    ctx.ringSize = int32_t(data.size()) + 16;
    ctx.writeOffset = int32_t(data.size());
  }
  std::vector<uint8_t> bytes;
  VideoStreamContext ctx{};
};

// The offsets of the picture shown, divided by 16 toward zero: a B-picture
// its own, a P-picture those of the reference it shows (held since that
// reference was decoded).
TEST(WrittenPanScan, EachCallGivesTheOffsetsOfThePictureItShows) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  const StreamSpec spec = PanScanStream();
  const std::vector<uint8_t> stream = WriteStream(spec);
  const std::vector<std::pair<int, int>> want = {
      {10, -2},   // P3 shows I0
      {2, -1},    // B1
      {0, 0},     // B2: -15 and 15 are 0 toward zero
      {-12, 3},   // P6 shows P3
      {20, -20},  // B4 has no extension: the offsets of P6, parsed before it
      {0, 0},     // B5
  };
  {
    SCOPED_TRACE("VideoDecodePanScan");
    WholeRing ring(stream);
    VideoSequenceInfo info{};
    ASSERT_EQ(api.open(&ring.ctx, &info), VIDEO_OK);
    ASSERT_EQ(api.decodeStart(&ring.ctx), VIDEO_OK);
    std::vector<std::pair<int, int>> got;
    for (;;) {
      VideoPanScanOffsets pan{99, 99};
      const int32_t rc = api.decodePanScan(&ring.ctx, &pan);
      if (rc == VIDEO_SEQUENCE_END) break;
      ASSERT_EQ(rc, 0);
      got.emplace_back(pan.panScanX, pan.panScanY);
    }
    EXPECT_EQ(got, want);
    api.close();
  }
  {
    SCOPED_TRACE("VideoDecodeField");
    WholeRing ring(stream);
    VideoSequenceInfo info{};
    ASSERT_EQ(api.open(&ring.ctx, &info), VIDEO_OK);
    VideoFieldRequest request{};
    ASSERT_EQ(api.decodeStartField(&ring.ctx, &request), VIDEO_OK);
    std::vector<std::pair<int, int>> got;
    for (;;) {
      request.panScanX = request.panScanY = 99;
      const int32_t rc = api.decodeField(&ring.ctx, &request);
      got.emplace_back(request.panScanX, request.panScanY);
      if (rc == VIDEO_SEQUENCE_END) break;
      ASSERT_EQ(rc, 0);
    }
    // The sequence end shows the last reference, P6, with its offsets.
    std::vector<std::pair<int, int>> expected = want;
    expected.emplace_back(20, -20);
    EXPECT_EQ(got, expected);
    api.close();
  }
}

}  // namespace

namespace {

// ---- Damage ------------------------------------------------------------------

// The written streams with bytes changed or bits flipped at random (fixed
// seeds), fed in random chunks on both paths and in every output mode: each
// ends with one of the library's result codes, and nothing reads or writes
// outside the library's stores whatever the damaged vectors, field selects
// and structures say (run under the sanitizers).
TEST(WrittenDamage, MutatedFieldStreamsEndWithAResultCode) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  std::vector<std::vector<uint8_t>> clean;
  for (const FieldCase& c : kFieldCases) {
    StreamSpec spec = MakeFieldStream(c, 5, nullptr);
    clean.push_back(WriteStream(spec));
    AddCoefficients(spec, 10);
    clean.push_back(WriteStream(spec));
  }
  clean.push_back(WriteStream(PanScanStream()));
  const int32_t allowed[] = {0, 2, 7, 8, 9, 10, 12, 13, 14};
  const int32_t modes[] = {0, 1, 2, 3, 4, 5, 10, 11, 13, 15};
  std::mt19937 rng(77);
  int faults = 0, rounds = 0;
  for (const std::vector<uint8_t>& stream : clean)
    for (int round = 0; round < 120; ++round, ++rounds) {
      std::vector<uint8_t> data = stream;
      const int changes = 1 + int(rng() % 4);
      for (int k = 0; k < changes; ++k) {
        // Past the sequence header, so that the stream opens.
        const size_t at = 24 + rng() % (data.size() - 24);
        if (rng() % 2) data[at] = uint8_t(rng());
        else data[at] ^= uint8_t(1u << (rng() % 8));
      }
      FeedOptions options;
      options.chunking = Chunking::Random;
      options.seed = uint32_t(round);
      options.framePath = round % 3 == 0;
      options.outputMode = modes[size_t(round) % std::size(modes)];
      FeedResult r = FeedStream(api, WithSequenceEnd(data), options);
      EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), r.result), std::end(allowed))
          << "round " << rounds << " answered " << r.result;
      faults += !r.error.empty();
    }
  // Some of the damage must have been noticed.
  EXPECT_GT(faults, 0);
}

}  // namespace

namespace {

// ---- Callbacks ---------------------------------------------------------------

struct LoggedMacroblock {
  McasMacroblockInfo info;
  int32_t vectors[8], dualPrime[2], fieldSelects[4];
};
struct CallbackLog {
  std::vector<McasPictureInfo> pictures;
  std::vector<std::vector<LoggedMacroblock>> macroblocks;
  int ends = 0;
};
CallbackLog gLog;

// Each coded macroblock of a field picture reaches McasMacroblockFunc with
// the vectors the stream was written with (field vectors, field units),
// its field selects and dual-prime differential; skipped ones reach nobody.
TEST(WrittenCallbacks, FieldPictureMacroblocksReachTheCallbackWithTheirVectors) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  McasFuncTable table{
      [](McasPictureInfo*) -> int32_t { return 0; },
      [](McasPictureInfo* i) -> int32_t {
        gLog.pictures.push_back(*i);
        gLog.macroblocks.emplace_back();
        return 0;  // take over every picture
      },
      []() { ++gLog.ends; },
      [](McasMacroblockInfo* m) {
        LoggedMacroblock l{};
        l.info = *m;
        std::copy(m->vectors, m->vectors + 8, l.vectors);
        std::copy(m->dualPrime, m->dualPrime + 2, l.dualPrime);
        std::copy(m->fieldSelects, m->fieldSelects + 4, l.fieldSelects);
        gLog.macroblocks.back().push_back(l);
      },
      [](int32_t) {},
      []() {},
  };
  McasFuncTable decline = table;
  decline.pictureStart = [](McasPictureInfo*) -> int32_t { return 5; };
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    const StreamSpec spec = MakeFieldStream(c, 4, nullptr);
    gLog = CallbackLog{};
    ASSERT_EQ(api.setMcasFunc(&table), VIDEO_OK);
    FeedResult r = FeedStream(api, WriteStream(spec), {});
    ASSERT_EQ(api.setMcasFunc(&decline), VIDEO_OK);  // a copy that stays loaded decodes on its own again
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(gLog.pictures.size(), spec.pictures.size());
    EXPECT_EQ(gLog.ends, int(spec.pictures.size()));
    for (size_t p = 0; p < spec.pictures.size(); ++p) {
      const PictureSpec& ps = spec.pictures[p];
      EXPECT_EQ(gLog.pictures[p].structureAndTopFirst, ps.structure) << p;  // top_field_first 0
      EXPECT_EQ(gLog.pictures[p].pictureCodingType, ps.type) << p;
      EXPECT_EQ(gLog.pictures[p].temporalReference, ps.temporalReference) << p;
      size_t k = 0;
      for (size_t a = 0; a < ps.mbs.size(); ++a) {
        const MbSpec& m = ps.mbs[a];
        if (m.kind == MbKind::Skip) continue;
        ASSERT_LT(k, gLog.macroblocks[p].size()) << "picture " << p;
        const LoggedMacroblock& l = gLog.macroblocks[p][k++];
        const std::string at = "picture " + std::to_string(p) + " macroblock " + std::to_string(a);
        EXPECT_EQ(l.info.address, int(a)) << at;
        EXPECT_EQ(l.info.codedBlockPattern, 0) << at;
        EXPECT_EQ(l.info.dctType, 0) << at;
        EXPECT_EQ(l.info.unused, 0) << at;
        if (m.kind == MbKind::Intra) {
          EXPECT_EQ(l.info.direction, 0) << at;
          EXPECT_EQ(l.info.motionType, 0) << at;
          continue;
        }
        EXPECT_EQ(l.info.direction, m.direction) << at;
        EXPECT_EQ(l.info.motionType, m.motionType) << at;
        for (int s = 0; s < 2; ++s) {
          if (!(m.direction & (1 << s))) continue;
          EXPECT_EQ(l.vectors[4 * s], m.mv[0][s].x) << at << " direction " << s;
          EXPECT_EQ(l.vectors[4 * s + 1], m.mv[0][s].y) << at << " direction " << s;
          if (m.motionType != 3) {
            EXPECT_EQ(l.fieldSelects[2 * s], m.fs[0][s]) << at;
          }
          if (m.motionType == 2) {
            EXPECT_EQ(l.vectors[4 * s + 2], m.mv[1][s].x) << at << " direction " << s;
            EXPECT_EQ(l.vectors[4 * s + 3], m.mv[1][s].y) << at << " direction " << s;
            EXPECT_EQ(l.fieldSelects[2 * s + 1], m.fs[1][s]) << at;
          }
        }
        if (m.motionType == 3) {
          EXPECT_EQ(l.dualPrime[0], m.dmv[0]) << at;
          EXPECT_EQ(l.dualPrime[1], m.dmv[1]) << at;
        }
      }
      EXPECT_EQ(k, gLog.macroblocks[p].size()) << "picture " << p;
    }
  }
}

}  // namespace

namespace {

int gPictureStarts = 0;
std::vector<int32_t> gErrors;

// In one-field mode the field path decodes only the first field of each B
// field pair, whichever parity comes first, and shows the frame at once:
// its lines of that parity are the model's, and the reference frames are
// whole. With the callbacks taking over, each dropped field is told to
// McasErrorFunc with 0.
TEST(WrittenOneField, OnlyTheFirstFieldOfEachBPairIsDecoded) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  for (const FieldCase& c : kFieldCases) {
    if (!c.withB) continue;
    SCOPED_TRACE(c.name);
    const StreamSpec spec = MakeFieldStream(c, 6, nullptr);
    const auto want = Model(spec, true, true).Run();
    for (Chunking chunking : {Chunking::Whole, Chunking::Byte}) {
      FeedOptions options;
      options.oneField = 1;
      options.chunking = chunking;
      FeedResult r = FeedStream(api, WriteStream(spec), options);
      ASSERT_EQ(r.error, "") << "chunking " << int(chunking);
      ASSERT_EQ(r.frames.size(), want.size()) << "chunking " << int(chunking);
      // Display order: I, B, B, P, B, B, P.
      const bool bPicture[] = {false, true, true, false, true, true, false};
      const int parity = c.bottomFirst ? 1 : 0;
      const int W = spec.width, H = spec.height;
      for (size_t f = 0; f < want.size(); ++f) {
        int differing = 0;
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y * W + x);
            if (!bPicture[f] || (y & 1) == parity) {
              ASSERT_EQ(int(r.frames[f][i]), int(want[f][i])) << "frame " << f << " x " << x << " y " << y;
            } else {
              differing += r.frames[f][i] != want[f][i];
            }
          }
        // The lines of the other field were not decoded.
        if (bPicture[f]) {
          EXPECT_GT(differing, 0) << "frame " << f;
        }
      }
    }

    McasFuncTable table{
        [](McasPictureInfo*) -> int32_t { return 0; },
        [](McasPictureInfo*) -> int32_t { return ++gPictureStarts, 1; },
        []() {},
        [](McasMacroblockInfo*) {},
        [](int32_t code) { gErrors.push_back(code); },
        []() {},
    };
    McasFuncTable decline = table;
    decline.pictureStart = [](McasPictureInfo*) -> int32_t { return 5; };
    gPictureStarts = 0;
    gErrors.clear();
    ASSERT_EQ(api.setMcasFunc(&table), VIDEO_OK);
    FeedOptions options;
    options.oneField = 1;
    FeedResult r = FeedStream(api, WriteStream(spec), options);
    ASSERT_EQ(api.setMcasFunc(&decline), VIDEO_OK);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(gPictureStarts, int(spec.pictures.size()) - 4);  // four B pairs lose a field
    EXPECT_EQ(gErrors, std::vector<int32_t>(4, 0));
  }
}

}  // namespace

namespace {

// ---- Quantiser matrices ----------------------------------------------------------

std::vector<std::vector<uint8_t>> FfmpegFrames(const ot::TempDir& dir, const std::string& name,
                                               const StreamSpec& spec) {
  const ot::fs::path file = dir / (name + ".m2v"), yuv = dir / (name + ".yuv");
  ot::WriteFile(file, WriteStream(spec));
  ot::DecodeToYuv(file, yuv);
  const std::vector<uint8_t> all = ot::ReadFile(yuv);
  const size_t n = FrameBytes(spec.width, spec.height);
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i + n <= all.size(); i += n) frames.emplace_back(all.begin() + long(i), all.begin() + long(i + n));
  return frames;
}

// Matrices loaded by a quant matrix extension weigh the coefficients of
// their picture and of the pictures after it, exactly as the same
// matrices loaded by the sequence header do, until the next sequence
// header brings the defaults back.
TEST(WrittenQuantMatrices, AnExtensionsMatricesActAsTheSequenceHeadersUntilTheNext) {
  VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  // I, P (with residual in half of its predicted macroblocks), I.
  StreamSpec base;
  base.progressive = true;
  Generator gen(base, 21);
  for (int k = 0; k < 3; ++k) base.pictures.push_back(gen.Picture(k == 1 ? 2 : 1, 3, k, false, {}));
  AddCoefficients(base, 31);
  std::mt19937 rng(32);
  auto rand = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
  std::vector<int> intra(64), nonIntra(64);
  for (int& v : intra) v = rand(8, 64);
  intra[0] = 8;
  for (int& v : nonIntra) v = rand(8, 64);

  StreamSpec extension = base;  // the matrices come with the first picture
  extension.pictures[0].extensionIntra = intra;
  extension.pictures[0].extensionNonIntra = nonIntra;
  StreamSpec header = base;  // the same matrices in the sequence header
  header.intraMatrix = intra;
  header.nonIntraMatrix = nonIntra;
  StreamSpec intraOnly = header;  // the non-intra matrix left at its default
  intraOnly.nonIntraMatrix.clear();
  StreamSpec repeated = extension;  // a sequence header before the last picture
  repeated.pictures[2].sequenceHeaderBefore = true;

  auto decode = [&](const StreamSpec& spec) {
    FeedResult r = FeedStream(api, WriteStream(spec), {});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.frames.size(), 3u);
    r.frames.resize(3);
    return r.frames;
  };
  const auto fromExtension = decode(extension), fromHeader = decode(header), defaults = decode(base),
             intraDefault = decode(intraOnly), afterRepeat = decode(repeated);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(fromExtension[k], fromHeader[k]) << "picture " << k;
    EXPECT_NE(fromExtension[k], defaults[k]) << "picture " << k;
  }
  // The P-picture's residual is weighed by the extension's non-intra matrix.
  EXPECT_EQ(fromExtension[0], intraDefault[0]);
  EXPECT_NE(fromExtension[1], intraDefault[1]);
  // The repeated sequence header brings back the default matrices.
  EXPECT_EQ(afterRepeat[0], fromExtension[0]);
  EXPECT_EQ(afterRepeat[1], fromExtension[1]);
  EXPECT_EQ(afterRepeat[2], defaults[2]);

  // ffmpeg reads the extension the same way; the decoder stays within the
  // transform tolerance of its frames (measured near 55 dB with at most 2
  // levels apart: 40 dB leaves room while a matrix left out costs far more).
  ot::TempDir dir("vdecmatrix");
  const auto peerExtension = FfmpegFrames(dir, "extension", extension);
  ASSERT_EQ(peerExtension.size(), 3u);
  EXPECT_EQ(peerExtension, FfmpegFrames(dir, "header", header));
  for (size_t k = 0; k < 3; ++k) {
    const FrameDiff d = CompareFrames(fromExtension[k].data(), peerExtension[k].data(), base.width, base.height);
    EXPECT_GT(std::min({d.psnrY, d.psnrU, d.psnrV}), 40.0) << "picture " << k;
    const FrameDiff off = CompareFrames(defaults[k].data(), peerExtension[k].data(), base.width, base.height);
    EXPECT_LT(std::min({off.psnrY, off.psnrU, off.psnrV}), 40.0) << "picture " << k << ", default matrices";
  }
}

}  // namespace
