// The RGB conversion against independent references: ffmpeg converting the
// same picture with the BT.601 studio-range matrix (Yuv Mode 1), and the
// BT.601 matrices computed in double precision over every 24-bit colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/convert.h"
#include "peers.h"

using namespace venc::input;
using venc::RgbYuvCoefficients;
namespace ot = orv::test;

namespace {

// Yuv Mode 1 is the 8-bit integer form of the BT.601 studio-range matrix.
// ffmpeg (accurate rounding, full chroma) converts a testsrc2 picture whose
// 2 x 2 blocks are uniform, so its averaged chroma equals our point-sampled
// chroma up to arithmetic. Tolerances: luma 1 (weight rounding below 0.4
// plus ffmpeg's rounding), chroma 2 (our sums are truncated, not rounded,
// and Cr's red weight is 113 where the standard gives 112.4).
TEST(ConversionReference, Mode1MatchesFfmpegStudioRange) {
  constexpr int kW = 720, kH = 480;
  ot::TempDir dir("venc-input");
  ot::Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=360x240:rate=1", "-frames:v", "1", "-vf",
              "scale=720:480:flags=neighbor,format=bgr24", "-f", "rawvideo", dir / "in.bgr"});
  ot::Ffmpeg(
      {"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "720x480", "-i", dir / "in.bgr", "-vf",
       "scale=out_color_matrix=bt601:out_range=tv:flags=neighbor+accurate_rnd+full_chroma_int,"
       "format=yuv420p",
       "-f", "rawvideo", dir / "ref.yuv"});
  const std::vector<uint8_t> topDown = ot::ReadFile(dir / "in.bgr");
  const std::vector<uint8_t> ref = ot::ReadFile(dir / "ref.yuv");
  ASSERT_EQ(topDown.size(), size_t(kW) * kH * 3);
  ASSERT_EQ(ref.size(), size_t(kW) * kH * 3 / 2);

  // The same picture as a bottom-up 24-bit bitmap (rows of 2160 bytes need
  // no padding).
  std::vector<uint8_t> dib(topDown.size());
  for (int y = 0; y < kH; ++y) {
    std::copy_n(topDown.begin() + size_t(y) * kW * 3, kW * 3,
                dib.begin() + size_t(kH - 1 - y) * kW * 3);
  }
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof h;
  h.biWidth = kW;
  h.biHeight = kH;
  h.biPlanes = 1;
  h.biBitCount = 24;
  ConversionSetup s = {};
  s.weights = MakeRgbYuvCoefficients(1, 100);
  std::vector<uint8_t> out(PictureBytes(kW, kH));
  ASSERT_TRUE(ConvertInputFrame(s, dib.data(), &h, out.data()));
  // 720 x 480 has no padding: the layout is plain yuv420p.
  ASSERT_EQ(out.size(), ref.size());

  const struct {
    const char* plane;
    size_t from, to;
    int tolerance;
  } planes[] = {{"Y", 0, size_t(kW) * kH, 1},
                {"Cb", size_t(kW) * kH, size_t(kW) * kH * 5 / 4, 2},
                {"Cr", size_t(kW) * kH * 5 / 4, ref.size(), 2}};
  for (const auto& p : planes) {
    int worst = 0;
    for (size_t i = p.from; i < p.to; ++i)
      worst = std::max(worst, std::abs(int(out[i]) - int(ref[i])));
    EXPECT_LE(worst, p.tolerance) << p.plane;
  }
}

struct Standard {
  const char* name;
  int yuvMode;
  double lumaOffset, lumaScale, chromaScale;  // scale of 0..255 RGB into the range
};

// Every 24-bit colour through the kernels against the BT.601 matrix in
// double precision. The tolerance of each plane follows from how far our
// integer weights are from the standard's: sum over B, G, R of
// |w / 256 - standard| x 255, plus 1 for the truncation of the sum, rounded up.
TEST(ConversionReference, EveryColourWithinTheWeightBoundsOfBt601) {
  const Standard standards[] = {
      {"mode 1, studio range", 1, 16.0, 219.0 / 255.0, 224.0 / 255.0},
      {"mode 0, full range within 1..246", 0, 1.0, 245.0 / 255.0, 1.0},
  };
  const double kr = 0.299, kb = 0.114, kg = 1.0 - kr - kb;
  for (const Standard& st : standards) {
    const RgbYuvCoefficients w = MakeRgbYuvCoefficients(st.yuvMode, 100);
    // Standard weights of B, G, R per plane.
    const double sy[3] = {kb * st.lumaScale, kg * st.lumaScale, kr * st.lumaScale};
    const double scb[3] = {0.5 * st.chromaScale, -0.5 * kg / (1 - kb) * st.chromaScale,
                           -0.5 * kr / (1 - kb) * st.chromaScale};
    const double scr[3] = {-0.5 * kb / (1 - kr) * st.chromaScale,
                           -0.5 * kg / (1 - kr) * st.chromaScale, 0.5 * st.chromaScale};
    const int iy[3] = {w.lumaB, w.lumaG, w.lumaR};
    const int icb[3] = {w.cbB, w.cbG, w.cbR};
    const int icr[3] = {w.crB, w.crG, w.crR};
    auto bound = [](const int* iw, const double* sw) {
      double b = 1.0;
      for (int i = 0; i < 3; ++i) b += std::fabs(iw[i] / 256.0 - sw[i]) * 255.0;
      return b;
    };
    const double bounds[3] = {bound(iy, sy), bound(icb, scb), bound(icr, scr)};
    double worst[3] = {0, 0, 0};

    const InputKernels& k = ActiveInputKernels();
    constexpr int kRow = 4096;
    std::vector<uint8_t> row(kRow * 3), y(kRow), cb(kRow), cr(kRow);
    for (int line = 0; line < 4096; ++line) {
      // Colours line * 4096 + x: every 24-bit value once over the 4096 lines.
      // Chroma comes from even columns only; a second call one pixel on
      // gives the colours of the odd columns theirs.
      for (int x = 0; x < kRow; ++x) {
        const uint32_t c = uint32_t(line) * kRow + uint32_t(x);
        row[3 * x] = uint8_t(c);
        row[3 * x + 1] = uint8_t(c >> 8);
        row[3 * x + 2] = uint8_t(c >> 16);
      }
      k.rgb24Row(row.data(), kRow, w, y.data(), cb.data(), cr.data());
      std::vector<uint8_t> unusedY(kRow);
      k.rgb24Row(row.data() + 3, kRow - 1, w, unusedY.data(), cb.data() + kRow / 2,
                 cr.data() + kRow / 2);
      for (int x = 0; x < kRow; ++x) {
        const double b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
        const double ry = st.lumaOffset + sy[0] * b + sy[1] * g + sy[2] * r;
        worst[0] = std::max(worst[0], std::fabs(y[x] - std::clamp(ry, 0.0, 255.0)));
        const int at = x % 2 == 0 ? x / 2 : kRow / 2 + x / 2;
        const double rcb = 128 + scb[0] * b + scb[1] * g + scb[2] * r;
        const double rcr = 128 + scr[0] * b + scr[1] * g + scr[2] * r;
        worst[1] = std::max(worst[1], std::fabs(cb[at] - std::clamp(rcb, 0.0, 255.0)));
        worst[2] = std::max(worst[2], std::fabs(cr[at] - std::clamp(rcr, 0.0, 255.0)));
      }
    }
    for (int p = 0; p < 3; ++p) {
      RecordProperty(std::string(st.name) + " plane " + std::to_string(p),
                     std::to_string(worst[p]) + " of " + std::to_string(bounds[p]));
      EXPECT_LE(worst[p], bounds[p]) << st.name << " plane " << p;
      // The bounds are tight enough to mean something.
      EXPECT_LE(bounds[p], 5.0) << st.name << " plane " << p;
    }
  }
}

}  // namespace
