// Full IPB streams of Qz3Video2.dll checked by the real peers: GOP
// structure, temporal references and time codes as ffmpeg's trace shows
// them, clean decodes by ffmpeg and mpeg2dec, decoded frames in their
// place, the encoder's reconstruction against the decoder's pictures, and
// the vectors of a global translation as ffmpeg's decoder exports them (the
// quantisers: quantiser_map_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "exported_vectors.h"
#include "ipb_encode.h"
#include "moving_source.h"
#include "peers.h"

namespace venc::test {
namespace {

using namespace orv::test;

fs::path Write(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path p = dir / name;
  WriteFile(p, bytes);
  return p;
}

// ffmpeg with -xerror prints nothing and exits 0.
void ExpectStrictDecode(const fs::path& stream) {
  const RunResult r = RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-xerror", "-i", stream.string(),
                                  "-f", "null", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_EQ(r.err, "");
}

// Pictures mpeg2dec decodes (one PGM each on its pipe output).
int Mpeg2decPictures(const fs::path& stream) {
  RunOptions o;
  o.timeout = std::chrono::milliseconds(30000);
  const RunResult r = RunCommandOk({RequirePeer("mpeg2dec").string(), "-o", "pgmpipe", stream.string()}, o);
  int pictures = 0;
  for (size_t at = r.out.find("P5\n"); at != std::string::npos; at = r.out.find("P5\n", at + 3)) ++pictures;
  return pictures;
}

// --- GOP structure -----------------------------------------------------------------

struct GopCase {
  const char* name;
  int frames;
  const char* display;                 // picture types in display order
  std::vector<int64_t> temporalReferences;  // coding order
  std::vector<int64_t> closedGop;
  std::vector<int64_t> timeCodePictures;    // the pictures field of each GOP's time_code
  size_t sequenceHeaders;
};

// GOP length 15 with two B pictures. The first GOP is closed, later ones
// open (their leading B pictures predict from the previous GOP's last P);
// the B pictures before a GOP's I belong to it and count from 0, so its
// time code names the first of them. A last B of the list left buffered is
// made a P by the flush.
const GopCase kGops[] = {
    {"thirty", 30, "IBBPBBPBBPBBPBBIBBPBBPBBPBBPBP",
     {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11, 2, 0, 1, 5, 3, 4, 8, 6, 7, 11, 9, 10, 14, 12, 13, 16, 15},
     {1, 0}, {0, 13}, 2},
    {"nine", 9, "IBBPBBPBP", {0, 3, 1, 2, 6, 4, 5, 8, 7}, {1}, {0}, 1},
};

class GopStructure : public ::testing::TestWithParam<GopCase> {};

TEST_P(GopStructure, HeadersTypesAndFramesAreWhereTheyBelong) {
  const GopCase& c = GetParam();
  constexpr int kW = 176, kH = 144;
  TempDir dir;
  const Yuv420Video source = MovingSource(kW, kH, c.frames, 3, 1, true);
  IpbParams p;
  p.bitRate = 1500000;
  const IpbResult r = EncodeIpb(source, p);
  for (DWORD cell : r.results) EXPECT_EQ(cell, DWORD(VENC_OK));
  const fs::path out = Write(dir, "gop.m2v", r.stream);

  ExpectStrictDecode(out);
  EXPECT_EQ(PictureTypes(out), c.display);
  const HeaderTrace trace = TraceHeaders(out);
  EXPECT_EQ(trace.Values("temporal_reference"), c.temporalReferences);
  EXPECT_EQ(trace.Values("closed_gop"), c.closedGop);
  EXPECT_EQ(trace.Values("broken_link"), std::vector<int64_t>(c.closedGop.size(), 0));
  std::vector<int64_t> pictures;
  for (int64_t t : trace.Values("time_code")) {
    EXPECT_EQ((t >> 12) & 1, 1) << "marker bit";
    EXPECT_EQ(t >> 13, 0) << "hours, minutes and seconds of a short sequence";
    pictures.push_back(t & 63);
  }
  EXPECT_EQ(pictures, c.timeCodePictures);
  EXPECT_EQ(trace.Units("Sequence Header").size(), c.sequenceHeaders);
  EXPECT_EQ(r.stream.size() >= 4 ? r.stream[r.stream.size() - 1] : 0, 0xB7) << "sequence_end_code last";

  EXPECT_EQ(Mpeg2decPictures(out), c.frames);

  // Decoded frame k is source frame k: it is nearer to it than to any other.
  DecodeToYuv(out, dir / "dec.yuv");
  const std::vector<uint8_t> decoded = ReadFile(dir / "dec.yuv");
  const size_t frameBytes = source.FrameBytes();
  ASSERT_EQ(decoded.size(), frameBytes * c.frames);
  for (int k = 0; k < c.frames; ++k) {
    int best = -1;
    double bestPsnr = -1;
    for (int j = 0; j < c.frames; ++j) {
      const double psnr = CompareYuv420(std::span(decoded).subspan(k * frameBytes, frameBytes), source.Frame(j), kW, kH)
                              .mean.all.psnr;
      if (psnr > bestPsnr) bestPsnr = psnr, best = j;
    }
    EXPECT_EQ(best, k) << "decoded frame " << k;
    EXPECT_GT(bestPsnr, 30.0) << "decoded frame " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, GopStructure, ::testing::ValuesIn(kGops),
                         [](const auto& info) { return std::string(info.param.name); });


// Other GOP lengths and B counts: the display-order types repeat the
// list of one GOP (an I, then groups of B pictures closed by a P), a last
// buffered B becomes a P, and every decoded frame is in its place.
struct ShapeCase {
  const char* name;
  int gop, bCount, frames;
};

std::string ExpectedTypes(int gop, int bCount, int frames) {
  std::string list(size_t(gop) + bCount + 2, 'B');
  list[0] = 'I';
  for (int k = 1, position = 1; position < gop; position += bCount + 1, k += bCount + 1)
    list[size_t(k + bCount)] = 'P';
  std::string types;
  for (int k = 0; k < frames; ++k) types += list[size_t(k % gop)];
  if (types.back() == 'B') types.back() = 'P';
  return types;
}

const ShapeCase kShapes[] = {
    {"gop12_b3", 12, 3, 20}, {"gop6_b1", 6, 1, 14}, {"gop4_b0", 4, 0, 10}, {"gop1", 1, 0, 5},
};

class GopShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(GopShapes, DecodeInPlace) {
  const ShapeCase& c = GetParam();
  constexpr int kW = 176, kH = 144;
  TempDir dir;
  const Yuv420Video source = MovingSource(kW, kH, c.frames, 3, 1, true);
  IpbParams p;
  p.gop = c.gop;
  p.bCount = c.bCount;
  const IpbResult r = EncodeIpb(source, p);
  for (DWORD cell : r.results) EXPECT_EQ(cell, DWORD(VENC_OK));
  const fs::path out = Write(dir, "shape.m2v", r.stream);
  ExpectStrictDecode(out);
  EXPECT_EQ(PictureTypes(out), ExpectedTypes(c.gop, c.bCount, c.frames));
  DecodeToYuv(out, dir / "dec.yuv");
  const std::vector<uint8_t> decoded = ReadFile(dir / "dec.yuv");
  const size_t frameBytes = source.FrameBytes();
  ASSERT_EQ(decoded.size(), frameBytes * c.frames);
  for (int k = 0; k < c.frames; ++k) {
    const auto picture = std::span(decoded).subspan(k * frameBytes, frameBytes);
    const double own = CompareYuv420(picture, source.Frame(k), kW, kH).mean.all.psnr;
    EXPECT_GT(own, 27.0) << "frame " << k;
    for (int j : {k - 1, k + 1}) {
      if (j >= 0 && j < c.frames) {
        EXPECT_GT(own, CompareYuv420(picture, source.Frame(j), kW, kH).mean.all.psnr) << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, GopShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

// --- reconstruction -----------------------------------------------------------------

struct ReconCase {
  const char* name;
  int bitRate;
  int intTransform;
  bool interlaced;
};

// The encoder's own picture of every I and P picture (its VideoCallBack)
// against ffmpeg's decode of the stream. Intra pictures differ only by the
// two inverse transforms (one level, two at most). Predicted pictures add
// their own transform's difference to the one they predict from, so the
// difference can only widen towards the end of a GOP; each I picture
// restarts it.
const ReconCase kRecons[] = {{"default_transform", 1500000, 0, false},
                             {"integer_transform", 1500000, 1, false},
                             {"interlaced_field_dct", 1500000, 0, true}};

class Reconstruction : public ::testing::TestWithParam<ReconCase> {};

TEST_P(Reconstruction, EncodersPicturesAreTheDecodersWithinTheTransformsDrift) {
  const ReconCase& c = GetParam();
  constexpr int kW = 176, kH = 144, kFrames = 30;
  TempDir dir;
  const Yuv420Video source = MovingSource(kW, kH, kFrames, 3, 1, false);
  IpbParams p;
  p.bitRate = c.bitRate;
  p.intTransform = c.intTransform;
  p.interlaced = c.interlaced;
  const IpbResult r = EncodeIpb(source, p);
  const fs::path out = Write(dir, "recon.m2v", r.stream);
  const std::string types = PictureTypes(out);
  ASSERT_EQ(types.size(), size_t(kFrames));

  DecodeToYuv(out, dir / "dec.yuv");
  const std::vector<uint8_t> decoded = ReadFile(dir / "dec.yuv");
  const size_t frameBytes = source.FrameBytes();
  std::vector<int> anchors;
  for (int k = 0; k < kFrames; ++k)
    if (types[k] != 'B') anchors.push_back(k);
  ASSERT_EQ(r.recon.size(), anchors.size());
  int since = 0;
  for (size_t j = 0; j < anchors.size(); ++j) {
    const int k = anchors[j];
    since = types[k] == 'I' ? 0 : since + 1;
    const YuvComparison cmp =
        CompareYuv420(std::span(decoded).subspan(k * frameBytes, frameBytes), r.recon[j], kW, kH);
    EXPECT_LE(cmp.mean.all.maxAbsDiff, 2 + since) << "frame " << k;
    EXPECT_GT(cmp.mean.all.psnr, 45.0) << "frame " << k;
  }
  EXPECT_EQ(r.callbackCounts.front(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transforms, Reconstruction, ::testing::ValuesIn(kRecons),
                         [](const auto& info) { return std::string(info.param.name); });

// --- global translation ------------------------------------------------------------

struct TranslationCase {
  const char* name;
  int mcMode;
  int sx, sy;  // half samples per frame
  bool exact;  // every interior vector exact, else within a half sample
};

// Interior macroblocks (one macroblock away from every edge, so that every
// candidate block of the right vector lies inside the picture) of every P
// and B picture carry the translation times their distance. The
// coarse-grid searches (MCMode 1 and 3) choose the half sample from their
// full-sample distances without interpolating, and a predictor that lands
// on a full-sample neighbour of a half-sample displacement keeps its bias of
// 96 against the estimate: there the vector may stay half a sample short.
const TranslationCase kTranslations[] = {
    {"mode1_integer", 1, 2, -2, true}, {"mode2_integer", 2, 2, -2, true}, {"mode3_integer", 3, 2, -2, true},
    {"mode1_half", 1, 1, 1, false},    {"mode2_half", 2, 1, 1, true},     {"mode3_half", 3, 1, 1, false},
};

class Translation : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(Translation, InteriorMacroblocksCarryTheMotion) {
  const TranslationCase& c = GetParam();
  constexpr int kW = 176, kH = 144, kFrames = 13;
  const Yuv420Video source = MovingSource(kW, kH, kFrames, c.sx, c.sy, false);
  IpbParams p;
  p.bitRate = 3000000;
  p.mcMode = c.mcMode;
  p.halfPel = 1;
  const IpbResult r = EncodeIpb(source, p);
  const std::vector<ExportedPicture> pictures = DecodeExportedVectors(r.stream);
  ASSERT_EQ(pictures.size(), size_t(kFrames));
  // Display order I B B P B B P B B P B B P: the anchors before and after
  // each picture. The last P is left out: ffmpeg exports no vectors for the
  // picture it hands out when the stream ends.
  int checked = 0, exact = 0;
  for (int k = 0; k + 1 < kFrames; ++k) {
    const ExportedPicture& pic = pictures[k];
    if (pic.type == 'I') continue;
    const int previous = k / 3 * 3 == k ? k - 3 : k / 3 * 3;
    const int next = pic.type == 'B' ? (k / 3 + 1) * 3 : k;
    std::map<std::pair<int, int>, std::vector<const ExportedVector*>> byBlock;
    for (const ExportedVector& v : pic.vectors) byBlock[{v.blockX, v.blockY}].push_back(&v);
    for (int by = 16; by + 32 <= kH; by += 16)
      for (int bx = 16; bx + 32 <= kW; bx += 16) {
        const auto found = byBlock.find({bx, by});
        ASSERT_NE(found, byBlock.end()) << "frame " << k << " block " << bx << "," << by << " has no vector";
        for (const ExportedVector* v : found->second) {
          const int d = v->direction < 0 ? -(k - previous) : next - k;
          const bool same = v->x == d * c.sx && v->y == d * c.sy;
          if (c.exact) {
            EXPECT_TRUE(same) << "frame " << k << " block " << bx << "," << by << " direction " << v->direction
                              << ": (" << v->x << ", " << v->y << ") for (" << d * c.sx << ", " << d * c.sy << ")";
          } else {
            EXPECT_LE(std::abs(v->x - d * c.sx), 1) << "frame " << k << " block " << bx << "," << by;
            EXPECT_LE(std::abs(v->y - d * c.sy), 1) << "frame " << k << " block " << bx << "," << by;
          }
          exact += same;
          ++checked;
        }
      }
  }
  EXPECT_GT(checked, 9 * 7 * 10);
  EXPECT_GE(exact, checked * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Modes, Translation, ::testing::ValuesIn(kTranslations),
                         [](const auto& info) { return std::string(info.param.name); });

// A hard cut inside a segment, with scene-change detection on (past its
// warm-up: the five pictures after the first segment) and more than 15
// frames to go: the segment's anchor becomes an I opening a new GOP, and
// the type pattern starts again from it.
TEST(SceneCut, AnchorAfterTheCutOpensANewGop) {
  constexpr int kW = 176, kH = 144, kFrames = 40, kCut = 10;
  Yuv420Video source = MovingSource(kW, kH, kFrames, 2, 0, false);
  // From the cut on, a far part of the texture, moving the other way.
  const Yuv420Video other = MovingSource(kW, kH, kFrames, -2, 2, false);
  const size_t frameBytes = source.FrameBytes();
  for (int k = kCut; k < kFrames; ++k) {
    auto from = other.Frame(k);
    // Turned upside down: nothing of it matches the frames before the cut.
    for (int y = 0; y < kH; ++y)
      std::copy_n(from.data() + size_t(kH - 1 - y) * kW, kW, source.data.begin() + k * frameBytes + size_t(y) * kW);
  }
  IpbParams p;
  p.sceneChange = 1;
  const IpbResult r = EncodeIpb(source, p);
  TempDir dir;
  const fs::path out = Write(dir, "cut.m2v", r.stream);
  ExpectStrictDecode(out);
  const std::string types = PictureTypes(out);
  ASSERT_EQ(types.size(), size_t(kFrames));
  std::vector<int> intra;
  for (int k = 0; k < kFrames; ++k)
    if (types[k] == 'I') intra.push_back(k);
  EXPECT_EQ(intra, (std::vector<int>{0, 12, 27})) << types;
  EXPECT_EQ(TraceHeaders(out).Values("closed_gop"), (std::vector<int64_t>{1, 0, 0}));
}

// MCMode 0 estimates nothing: every P and B macroblock predicts with the
// zero vector, and the stream still decodes cleanly.
TEST(NoMotionEstimation, EveryVectorIsZero) {
  constexpr int kW = 176, kH = 144, kFrames = 10;
  const Yuv420Video source = MovingSource(kW, kH, kFrames, 2, -2, false);
  IpbParams p;
  p.mcMode = 0;
  const IpbResult r = EncodeIpb(source, p);
  TempDir dir;
  ExpectStrictDecode(Write(dir, "mc0.m2v", r.stream));
  int vectors = 0;
  for (const ExportedPicture& picture : DecodeExportedVectors(r.stream))
    for (const ExportedVector& v : picture.vectors) {
      EXPECT_EQ(v.x, 0);
      EXPECT_EQ(v.y, 0);
      ++vectors;
    }
  EXPECT_GT(vectors, 0);
}

// A frame handed over with the identity of the frame before it is that
// frame again, whatever pixels come with it; as a B picture repeating the
// anchor before it, it is not searched: its forward vectors are zero
// wherever it predicts forward, and the rest of the segment still carries
// the motion.
TEST(RepeatedFrame, BPictureRepeatingTheAnchorPredictsWithZeroVectors) {
  constexpr int kW = 176, kH = 144, kFrames = 13;
  const Yuv420Video source = MovingSource(kW, kH, kFrames, 2, -2, false);
  const size_t frameBytes = source.FrameBytes();
  IpbParams p;
  p.bitRate = 3000000;
  p.identities = {1, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  const IpbResult r = EncodeIpb(source, p);
  const std::vector<ExportedPicture> pictures = DecodeExportedVectors(r.stream);
  ASSERT_EQ(pictures.size(), size_t(kFrames));
  ASSERT_EQ(pictures[1].type, 'B');
  TempDir dir;
  DecodeToYuv(Write(dir, "repeat.m2v", r.stream), dir / "dec.yuv");
  const std::vector<uint8_t> decoded = ReadFile(dir / "dec.yuv");
  ASSERT_EQ(decoded.size(), frameBytes * kFrames);
  const auto second = std::span(decoded).subspan(frameBytes, frameBytes);
  EXPECT_GT(CompareYuv420(second, source.Frame(0), kW, kH).mean.all.psnr, 35.0);
  EXPECT_LT(CompareYuv420(second, source.Frame(1), kW, kH).mean.all.psnr, 25.0);
  int forward = 0;
  for (const ExportedVector& v : pictures[1].vectors) {
    if (v.direction > 0 || v.blockX < 16 || v.blockY < 16 || v.blockX + 32 > kW || v.blockY + 32 > kH) continue;
    EXPECT_EQ(v.x, 0) << v.blockX << "," << v.blockY;
    EXPECT_EQ(v.y, 0) << v.blockX << "," << v.blockY;
    ++forward;
  }
  EXPECT_GT(forward, 9 * 7 / 2);
  // Frame 2 (not repeated) is searched: two frames of motion from frame 0.
  int moved = 0;
  for (const ExportedVector& v : pictures[2].vectors)
    if (v.direction < 0 && v.blockX >= 16 && v.blockY >= 16 && v.blockX + 32 <= kW && v.blockY + 32 <= kH)
      moved += v.x == -4 && v.y == 4;
  EXPECT_GT(moved, 9 * 7 / 2);
}

}  // namespace
}  // namespace venc::test
