// The quantiser of every macroblock as ffmpeg's decoder reports it (-debug
// qp) against the quantiser the encoder left the decoder holding after that
// macroblock: the macroblock layer is watched from inside (the stage objects
// linked in, EncodeMacroblockLayer wrapped), the stream decoded outside.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream/macroblock.h"
#include "motion/motion.h"
#include "ipb_encode.h"
#include "moving_source.h"
#include "peers.h"

namespace {

// quantiser_scale_code of every macroblock, per picture in coding order, as
// the decoder holds it after the macroblock.
std::vector<std::vector<int>> g_codes;

}  // namespace

extern "C" int32_t __real__ZN4venc21EncodeMacroblockLayerERKNS_17MacroblockContextERNS_15MacroblockStateE(
    const venc::MacroblockContext& ctx, venc::MacroblockState& mb);

extern "C" int32_t __wrap__ZN4venc21EncodeMacroblockLayerERKNS_17MacroblockContextERNS_15MacroblockStateE(
    const venc::MacroblockContext& ctx, venc::MacroblockState& mb) {
  const int32_t index = mb.macroblockIndex;
  const int32_t bits = __real__ZN4venc21EncodeMacroblockLayerERKNS_17MacroblockContextERNS_15MacroblockStateE(ctx, mb);
  if (index == 0 || g_codes.empty()) g_codes.emplace_back();
  g_codes.back().push_back(mb.rememberedCode);
  return bits;
}

namespace venc::test {
namespace {

using namespace orv::test;

int NonLinearScale(int code) {
  static const int kScales[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20, 22,
                                  24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
  return code >= 0 && code < 32 ? kScales[code] : -1;
}

// The qscale maps ffmpeg prints, in display order (it prints none for the
// pictures it hands out when the stream ends). Repeated log lines are kept:
// equal rows would otherwise be folded into one.
std::vector<std::vector<int>> DecoderQuantisers(const fs::path& stream, int columns) {
  const RunResult r = RunCommandOk({RequirePeer("ffmpeg").string(), "-hide_banner", "-nostats", "-loglevel",
                                    "repeat+debug", "-debug", "qp", "-i", stream.string(), "-f", "null", "-"});
  std::vector<std::vector<int>> pictures;
  std::istringstream lines(r.err);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t from = line.find("[mpeg2video @ ");
    const size_t bracket = from == std::string::npos ? from : line.find("] ", from);
    if (bracket == std::string::npos) continue;
    const std::string text = line.substr(bracket + 2);
    if (text.rfind("New frame", 0) == 0) {
      pictures.emplace_back();
      continue;
    }
    if (pictures.empty() || text.size() != size_t(2 * columns) ||
        text.find_first_not_of(" 0123456789") != std::string::npos)
      continue;
    for (int c = 0; c < columns; ++c) pictures.back().push_back(std::stoi(text.substr(2 * c, 2)));
  }
  return pictures;
}

// Display index of each coded picture: the pictures of earlier GOPs, plus
// temporal_reference.
std::vector<int> DisplayIndices(const fs::path& stream) {
  std::vector<int> display;
  int base = 0, inGop = 0;
  for (const TraceUnit& u : TraceHeaders(stream).units) {
    if (u.kind == "Group of Pictures Header") {
      base += inGop;
      inGop = 0;
    } else if (u.kind == "Picture Header") {
      display.push_back(base + int(u.Get("temporal_reference")));
      ++inGop;
    }
  }
  return display;
}

VencApi LinkedEntryPoints() {
  VencApi a;
  a.module = reinterpret_cast<HMODULE>(1);
  a.Open = QzVideoEncodeOpen;
  a.Close = QzVideoEncodeClose;
  a.GetDefaultParam = QzVideoEncodeGetDefaultParam;
  a.SetParam = QzVideoEncodeSetParam;
  a.Begin = QzVideoEncodeBegin;
  a.Encode = QzVideoEncode;
  a.Flush = QzVideoEncodeFlush;
  a.End = QzVideoEncodeEnd;
  return a;
}

TEST(QuantiserMap, DecoderHoldsTheQuantiserTheEncoderMeantForEveryMacroblock) {
  constexpr int kW = 176, kH = 144, kFrames = 30, kColumns = kW / 16, kMacroblocks = kColumns * kH / 16;
  const Yuv420Video source = MovingSource(kW, kH, kFrames, 3, 1, false);
  VencApi api = LinkedEntryPoints();
  IpbParams p;
  p.bitRate = 1200000;
  g_codes.clear();
  // The layer is watched on one thread: with more, rows ahead of the coding
  // walk code their macroblocks too, on their own threads.
  SetMotionThreads(1);
  const IpbResult r = EncodeIpb(source, p, api);
  SetMotionThreads(0);
  ASSERT_EQ(g_codes.size(), size_t(kFrames));
  TempDir dir;
  const fs::path out = dir / "qp.m2v";
  WriteFile(out, r.stream);
  const std::vector<std::vector<int>> maps = DecoderQuantisers(out, kColumns);
  ASSERT_GE(maps.size(), size_t(kFrames - 2));
  const std::vector<int> display = DisplayIndices(out);
  ASSERT_EQ(display.size(), size_t(kFrames));
  std::map<int, int> distinct;
  for (int coded = 0; coded < kFrames; ++coded) {
    const int shown = display[coded];
    if (shown >= int(maps.size())) continue;
    ASSERT_EQ(g_codes[coded].size(), size_t(kMacroblocks)) << coded;
    ASSERT_EQ(maps[shown].size(), size_t(kMacroblocks)) << shown;
    for (int m = 0; m < kMacroblocks; ++m) {
      EXPECT_EQ(maps[shown][m], NonLinearScale(g_codes[coded][m])) << "picture " << shown << " macroblock " << m;
      ++distinct[maps[shown][m]];
    }
  }
  // Rate control moves the quantiser: more than one value is in use.
  EXPECT_GT(distinct.size(), 1u);
}

}  // namespace
}  // namespace venc::test
