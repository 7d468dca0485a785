// The field-prediction family on an interlaced moving source, checked by the
// real peers: Qz3Video2.dll is loaded and driven as the front end drives it,
// ffmpeg and mpeg2dec decode what it writes, ffmpeg's macroblock debug shows
// field-predicted macroblocks, the decoded pictures stay close to the
// source, and the reconstruction the encoder predicts from (handed to its
// VideoCallBack) is what the decoder rebuilds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "peers.h"
#include "videoenc/tests/venc_api.h"

namespace {

using namespace orv::test;

constexpr int kW = 352, kH = 288, kFrames = 12;
constexpr size_t kPicture = size_t(kW) * kH * 3 / 2;

// 50 progressive pictures a second of testsrc2 woven into 25 interlaced
// ones: each field is its own moment, the first field in time the top one
// (top field first) or the bottom one.
void MakeInterlacedSource(bool topFirst, const fs::path& out) {
  const std::string weave = topFirst ? "interleave_top" : "interleave_bottom";
  Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=50", "-vf", "tinterlace=mode=" + weave,
          "-frames:v", std::to_string(kFrames), "-pix_fmt", "yuv420p", "-f", "rawvideo", out.string()});
}

struct Encoded {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> recon;  // I and P pictures, coding order
};
Encoded* g_sink = nullptr;

// The planes of a 352x288 reconstruction lie back to back without padding.
DWORD WINAPI OnAnchor(HANDLE, DWORD, BYTE* y) {
  if (g_sink) g_sink->recon.emplace_back(y, y + kPicture);
  return 0;
}

struct FieldCase {
  const char* name;
  bool topFirst;
  DWORD fieldPrediction;
  DWORD mcMode;
};

Encoded Encode(const FieldCase& c, const std::vector<uint8_t>& source) {
  VencApi& api = VencApi::Get();
  Encoded e;
  if (!api.module) return e;
  HANDLE h = api.Open();
  EXPECT_NE(h, nullptr);
  BITMAPINFOHEADER in = RgbFormat(kW, kH, 12), out = RgbFormat(kW, kH);
  in.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
  VideoParamBlock block{};
  VideoParamRecord r{&in, &out, &block};
  EXPECT_EQ(api.GetDefaultParam(h, &r), VENC_OK);
  block.word[VPB_FRAMES] = kFrames;
  block.word[VPB_BITRATE] = 1500000;
  block.word[VPB_PICTURE_RATE] = 3;  // 25 pictures/s
  block.word[VPB_MAX_GROUP_INTERVAL] = 15;
  block.word[VPB_MAX_FRAME_INTERVAL] = 2;
  block.word[VPB_MC_MODE] = c.mcMode;
  block.word[VPB_PRE_FILTER] = 0;
  block.word[VPB_PROGRESSIVE] = 0;
  block.word[VPB_FIELD_PREDICTION] = c.fieldPrediction;
  block.word[VPB_TOP_FIELD_FIRST] = c.topFirst ? 1 : 0;
  const DWORD set = api.SetParam(h, &r);
  EXPECT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;
  BITMAPINFOHEADER* formats[2] = {&in, &out};
  DWORD cell = 0;
  VideoBeginRecord begin{};
  begin.resultCell = &cell;
  begin.callBack = OnAnchor;
  EXPECT_EQ(api.Begin(h, formats, &begin), VENC_OK);
  g_sink = &e;
  std::vector<BYTE> buffer(1 << 21);
  auto run = [&](PFN_QzVideoEncode command, VideoEncodeRecord* record) {
    cell = 0xDEADBEEF;
    EXPECT_EQ(command(h, record), VENC_OK);
    EXPECT_EQ(WaitForSingleObject(begin.completionEvent, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(cell, VENC_OK);
    e.stream.insert(e.stream.end(), buffer.begin(), buffer.begin() + record->bytesWritten);
  };
  for (int i = 0; i < kFrames; ++i) {
    std::vector<BYTE> frame(source.begin() + i * kPicture, source.begin() + (i + 1) * kPicture);
    VideoEncodeRecord rec{&in, frame.data(), buffer.data(), DWORD(buffer.size()), 0, 0, DWORD(i + 1), 0};
    run(api.Encode, &rec);
  }
  VideoEncodeRecord flush{&in, nullptr, buffer.data(), DWORD(buffer.size()), 0, 0, 0, 0};
  run(api.Flush, &flush);
  g_sink = nullptr;
  EXPECT_EQ(api.End(h, 1), VENC_OK);
  EXPECT_EQ(api.Close(h), VENC_OK);
  return e;
}

// Macroblocks of P and B pictures by ffmpeg's debug map: three characters a
// macroblock, the second '-' for a 16x8 partition, which is how it marks
// field prediction in a frame picture.
struct MacroblockCounts {
  int inter = 0;
  int field = 0;
  int fieldP = 0;  // of them in P pictures
  int fieldB = 0;  // and in B pictures
};
MacroblockCounts CountFieldMacroblocks(const fs::path& stream) {
  const RunResult r = RunCommandOk({RequirePeer("ffmpeg").string(), "-hide_banner", "-nostdin", "-debug",
                                    "mb_type", "-i", stream.string(), "-f", "null", "-"});
  MacroblockCounts counts;
  char pictureType = '?';
  size_t at = 0;
  while (at < r.err.size()) {
    size_t end = r.err.find('\n', at);
    if (end == std::string::npos) end = r.err.size();
    const std::string line = r.err.substr(at, end - at);
    at = end + 1;
    // "[mpeg2video @ 0x...] New frame, type: P", then the map of every
    // macroblock row, each on a line of its own.
    const size_t close = line.find("] ");
    if (line.rfind("[mpeg2video", 0) != 0 || close == std::string::npos) continue;
    std::string row = line.substr(close + 2);
    const std::string newFrame = "New frame, type: ";
    if (row.rfind(newFrame, 0) == 0) {
      pictureType = row.size() > newFrame.size() ? row[newFrame.size()] : '?';
      continue;
    }
    if (row.size() < 3 * (kW / 16)) continue;
    row = row.substr(row.size() - 3 * (kW / 16));
    for (size_t m = 0; m + 2 < row.size(); m += 3) {
      const char type = row[m], partition = row[m + 1];
      if (type == 'I' || type == 'i' || type == 'A') continue;
      ++counts.inter;
      if (partition != '-') continue;
      ++counts.field;
      counts.fieldP += pictureType == 'P';
      counts.fieldB += pictureType == 'B';
    }
  }
  return counts;
}

struct Coded {
  fs::path stream;
  Encoded encoded;
  MacroblockCounts counts;
  double psnr = 0;  // of ffmpeg's decode against the source
};

Coded CodeAndMeasure(const FieldCase& c, const TempDir& dir, const std::vector<uint8_t>& source) {
  Coded r;
  r.encoded = Encode(c, source);
  r.stream = dir / (std::string(c.name) + ".m2v");
  WriteFile(r.stream, r.encoded.stream);
  r.counts = CountFieldMacroblocks(r.stream);
  const fs::path decoded = dir / (std::string(c.name) + ".yuv");
  DecodeToYuv(r.stream, decoded);
  const YuvComparison vsSource = CompareYuv420Files(decoded, dir / "src.yuv", kW, kH);
  EXPECT_EQ(vsSource.frames, size_t(kFrames));
  r.psnr = vsSource.mean.all.psnr;
  return r;
}

// ffmpeg's own MPEG-2 encoder (interlaced DCT and motion on, same GOP and B
// count) reaches 42.3 dB on this source at the size the encoder writes at
// 1.5 Mbit/s (about 85 kB for the 12 pictures, its -q:v 5); a coder of that
// class stays within 3 dB of it.
constexpr double kPsnrFloor = 39.3;

class FieldStream : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldStream, DecodesCleanlyWithFieldPredictedMacroblocks) {
  const FieldCase& c = GetParam();
  TempDir dir;
  MakeInterlacedSource(c.topFirst, dir / "src.yuv");
  const std::vector<uint8_t> source = ReadFile(dir / "src.yuv");
  ASSERT_EQ(source.size(), kPicture * kFrames);
  const Coded coded = CodeAndMeasure(c, dir, source);
  const fs::path& out = coded.stream;
  ASSERT_FALSE(coded.encoded.stream.empty());

  // A strict decode by ffmpeg prints nothing and succeeds.
  const RunResult strict = RunCommand({RequirePeer("ffmpeg").string(), "-v", "error", "-xerror", "-i",
                                       out.string(), "-f", "null", "-"});
  EXPECT_EQ(strict.exitCode, 0) << strict.Describe();
  EXPECT_EQ(strict.err, "");
  // mpeg2dec decodes every picture without complaint.
  const fs::path pictures = dir / "pgm";
  fs::create_directory(pictures);
  RunOptions inPictures;
  inPictures.workDir = pictures;
  const RunResult m2d = RunCommand({RequirePeer("mpeg2dec").string(), "-o", "pgm", out.string()}, inPictures);
  EXPECT_EQ(m2d.exitCode, 0) << m2d.Describe();
  EXPECT_EQ(m2d.err.find("rror"), std::string::npos) << m2d.err;
  int pgm = 0;
  for (const auto& f : fs::directory_iterator(pictures)) pgm += f.path().extension() == ".pgm";
  EXPECT_EQ(pgm, kFrames);

  const std::vector<FrameInfo> frames = ProbeFrames(out);
  ASSERT_EQ(frames.size(), size_t(kFrames));
  EXPECT_TRUE(frames[0].interlaced);
  EXPECT_EQ(frames[0].topFieldFirst, c.topFirst);
  EXPECT_EQ(PictureTypes(out), "IBBPBBPBBPBP");

  EXPECT_GT(coded.counts.inter, 3000) << "P and B pictures of 396 macroblocks";
  EXPECT_GT(coded.counts.field, coded.counts.inter / 10) << "field prediction for moving fields";
  EXPECT_GT(coded.counts.fieldP, 0);
  EXPECT_GT(coded.counts.fieldB, 0);
  EXPECT_GT(coded.psnr, kPsnrFloor) << c.name;

  // The encoder's references are the decoder's pictures: the k-th callback
  // is the k-th anchor in display order. A field predicted from the wrong
  // lines or the wrong reference field would differ by tens of levels; what
  // remains is the mismatch of the two inverse transforms, which each P
  // picture carries a little further, as in the frame family.
  const std::vector<uint8_t> decoded = ReadFile(dir / (std::string(c.name) + ".yuv"));
  ASSERT_EQ(decoded.size(), kPicture * kFrames);

  // The two decoders agree on every picture, B pictures included (the
  // skipped macroblocks and the field predictions of the B pictures mean the
  // same to both); what separates them is their inverse transforms.
  for (int i = 0; i < kFrames; ++i) {
    const std::vector<uint8_t> pgmFile = ReadFile(pictures / (std::to_string(i) + ".pgm"));
    const std::string header = "P5\n352 432\n255\n";
    ASSERT_GE(pgmFile.size(), header.size() + size_t(kW) * kH) << i;
    ASSERT_EQ(std::string(pgmFile.begin(), pgmFile.begin() + header.size()), header) << i;
    const std::span<const uint8_t> luma(pgmFile.data() + header.size(), size_t(kW) * kH);
    const std::span<const uint8_t> ffLuma(decoded.data() + i * kPicture, size_t(kW) * kH);
    EXPECT_LE(MaxAbsDiff(luma, ffLuma), 4) << "picture " << i;
  }
  std::vector<size_t> anchors;
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].pictType != 'B') anchors.push_back(i);
  ASSERT_EQ(coded.encoded.recon.size(), anchors.size());
  for (size_t k = 0; k < anchors.size(); ++k) {
    const std::span<const uint8_t> d(decoded.data() + anchors[k] * kPicture, kPicture);
    const int diff = MaxAbsDiff(d, coded.encoded.recon[k]);
    EXPECT_LE(diff, k <= 1 ? 2 : 8) << "anchor " << k;
    EXPECT_GT(CompareYuv420(d, coded.encoded.recon[k], kW, kH).mean.all.psnr, 45.0) << "anchor " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Interlaced, FieldStream,
    ::testing::Values(FieldCase{"top_first_fp1_mc1", true, 1, 1}, FieldCase{"bottom_first_fp2_mc1", false, 2, 1},
                      FieldCase{"top_first_fp1_mc2", true, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// On the same source and bit rate the frame family codes no field-predicted
// macroblock, and the field family codes the moving fields better.
TEST(FieldFamily, CodesMovingFieldsBetterThanTheFrameFamily) {
  TempDir dir;
  MakeInterlacedSource(true, dir / "src.yuv");
  const std::vector<uint8_t> source = ReadFile(dir / "src.yuv");
  const Coded frame = CodeAndMeasure({"frame", true, 0, 1}, dir, source);
  const Coded field = CodeAndMeasure({"field", true, 1, 1}, dir, source);
  EXPECT_EQ(frame.counts.field, 0);
  EXPECT_GT(field.counts.field, 0);
  const double sizeRatio = double(field.encoded.stream.size()) / double(frame.encoded.stream.size());
  EXPECT_NEAR(sizeRatio, 1.0, 0.03);
  EXPECT_GT(field.psnr, frame.psnr + 0.5);
}

}  // namespace
