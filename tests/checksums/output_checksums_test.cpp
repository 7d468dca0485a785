// What the libraries write, pinned down byte for byte: the checksums of
// the video encoder's streams (intra, IPB with a scene cut, interlaced
// with field prediction in both field orders, the integer transform,
// two-pass variable bit rate, a resized input), the audio encoder's
// streams (every mode, the real-time build, up-sampled streaming input)
// and the decoder's pictures of each test stream at every DownScale. The
// inputs are made here from integer arithmetic alone; the libraries are
// loaded with LoadLibrary and driven through their entry points.
//
// A change that should not alter any output keeps every checksum. A
// change that alters an output on purpose takes the checksums again:
//
//   ORV_PRINT_CHECKSUMS=1 build/bin/output_checksums_test --gtest_brief=1
//
// prints every current checksum as a line of kChecksums below (a failing
// case prints its own line too).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audioenc/tests/stream_util.h"
#include "audioenc/tests/test_util.h"
#include "cpu_features.h"
#include "feeder.h"
#include "field_streams.h"
#include "peers.h"
#include "scoped_env.h"
#include "venc_entries.h"
#include "win32/win32.h"

namespace {

namespace ot = orv::test;

// ---- Checksums ----------------------------------------------------------------

// 64-bit FNV-1a over the bytes, with the length in its first step so that
// two outputs of different lengths never share a checksum by accident.
uint64_t Checksum(const std::vector<uint8_t>& bytes) {
  // The multiplication wraps modulo 2^64 by design. With no bytes the loop is skipped and the
  // result is the start value itself, so callers check for empty output before they come here.
  uint64_t h = 0xCBF29CE484222325ull ^ bytes.size();
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

// The name is the whole link between a test and its value: "video/" or "audio/" plus the case
// name, or "decoded/" plus case, processor class and DownScale. Renaming a case therefore means
// renaming its lines in the table.
struct Pinned {
  const char* name;
  uint64_t checksum;
};

// Taken from the libraries as they stand; see the top of this file.
const Pinned kChecksums[] = {
    {"video/intra", 0x7AEA35D05C66022E},
    {"video/ipb", 0x280C8C77FB787595},
    {"video/ipb_integer_transform", 0xB843EA77BE306377},
    {"video/field_prediction", 0xA21A17E02E8B1DBA},
    {"video/field_prediction_bottom_first", 0x4D1C52785F486584},
    {"video/two_pass", 0x78ADC0C533402429},
    {"video/resized", 0x38CC8CB9F6702C6F},
    {"video/prefilter_iyuv", 0x583FB2BE34F6F003},
    {"video/prefilter_level_change", 0x3774470C96640BE3},
    {"video/prefilter_temporal_to_smoothing", 0x72CDE3410F23A2E4},
    {"video/prefilter_resized", 0xF037402B1C6670BC},
    {"audio/stereo", 0x2D93390A277C2D86},
    {"audio/joint_stereo", 0x6F47BDE6F42BF00A},
    {"audio/dual_channel", 0x089401653080B6FF},
    {"audio/single_channel", 0x1DCC73A9164A6910},
    {"audio/real_time_joint_stereo", 0xDD65E2410B2D934C},
    {"audio/stream_22050_8bit_stereo", 0x0996A820FC9D9E17},
    {"audio/stream_12000_mono", 0x28001E8F78219B17},
    {"decoded/video_intra/portable/0", 0xDE4DAA34DD28181A},
    {"decoded/video_intra/portable/1", 0xF25DC37CB088CA14},
    {"decoded/video_intra/portable/2", 0xCF16CBC3DBABA96E},
    {"decoded/video_intra/portable/3", 0xF25DC37CB088CA14},
    {"decoded/video_intra/portable/4", 0xC3600018EEE81A6F},
    {"decoded/video_intra/portable/5", 0xC3600018EEE81A6F},
    {"decoded/video_intra/sse2/0", 0xDE4DAA34DD28181A},
    {"decoded/video_intra/sse2/1", 0xF25DC37CB088CA14},
    {"decoded/video_intra/sse2/2", 0xCF16CBC3DBABA96E},
    {"decoded/video_intra/sse2/3", 0xF25DC37CB088CA14},
    {"decoded/video_intra/sse2/4", 0xC3600018EEE81A6F},
    {"decoded/video_intra/sse2/5", 0xC3600018EEE81A6F},
    {"decoded/video_ipb/portable/0", 0xBDE8A1BA18FA6B74},
    {"decoded/video_ipb/portable/1", 0x5F31E74BDF9EA7F8},
    {"decoded/video_ipb/portable/2", 0x691D4EF47CB01481},
    {"decoded/video_ipb/portable/3", 0x761AB7E550CB174B},
    {"decoded/video_ipb/portable/4", 0x1F9ACC33EE0F8AF2},
    {"decoded/video_ipb/portable/5", 0x98BD0A3491739623},
    {"decoded/video_ipb/sse2/0", 0xB2A176158CC75878},
    {"decoded/video_ipb/sse2/1", 0x5F31E74BDF9EA7F8},
    {"decoded/video_ipb/sse2/2", 0x691D4EF47CB01481},
    {"decoded/video_ipb/sse2/3", 0x761AB7E550CB174B},
    {"decoded/video_ipb/sse2/4", 0x1F9ACC33EE0F8AF2},
    {"decoded/video_ipb/sse2/5", 0x98BD0A3491739623},
    {"decoded/video_ipb_integer_transform/portable/0", 0x47038026880AC7E0},
    {"decoded/video_ipb_integer_transform/portable/1", 0x341E4DFCCC1352D6},
    {"decoded/video_ipb_integer_transform/portable/2", 0x315A15DAFAADF97A},
    {"decoded/video_ipb_integer_transform/portable/3", 0x34774115F03E02B3},
    {"decoded/video_ipb_integer_transform/portable/4", 0x749EF9E51CD120A0},
    {"decoded/video_ipb_integer_transform/portable/5", 0x6CFA28FEFC14F745},
    {"decoded/video_ipb_integer_transform/sse2/0", 0x94EE165EA9B18455},
    {"decoded/video_ipb_integer_transform/sse2/1", 0x341E4DFCCC1352D6},
    {"decoded/video_ipb_integer_transform/sse2/2", 0x315A15DAFAADF97A},
    {"decoded/video_ipb_integer_transform/sse2/3", 0x34774115F03E02B3},
    {"decoded/video_ipb_integer_transform/sse2/4", 0x749EF9E51CD120A0},
    {"decoded/video_ipb_integer_transform/sse2/5", 0x6CFA28FEFC14F745},
    {"decoded/video_field_prediction/portable/0", 0xF2BFF6BE21D76D16},
    {"decoded/video_field_prediction/portable/1", 0xD70288BEC65B3AC2},
    {"decoded/video_field_prediction/portable/2", 0x5E53E9399B382607},
    {"decoded/video_field_prediction/portable/3", 0x18AA62D1A2860DB2},
    {"decoded/video_field_prediction/portable/4", 0xD97EF49CFAEE7F4C},
    {"decoded/video_field_prediction/portable/5", 0x95018C41376E2648},
    {"decoded/video_field_prediction/sse2/0", 0xB3196F45B008D2DC},
    {"decoded/video_field_prediction/sse2/1", 0xD70288BEC65B3AC2},
    {"decoded/video_field_prediction/sse2/2", 0x5E53E9399B382607},
    {"decoded/video_field_prediction/sse2/3", 0x18AA62D1A2860DB2},
    {"decoded/video_field_prediction/sse2/4", 0xD97EF49CFAEE7F4C},
    {"decoded/video_field_prediction/sse2/5", 0x95018C41376E2648},
    {"decoded/video_field_prediction_bottom_first/portable/0", 0x719E33B917507DFB},
    {"decoded/video_field_prediction_bottom_first/portable/1", 0x1612AB7451A59421},
    {"decoded/video_field_prediction_bottom_first/portable/2", 0xA65EB03C00C97AC7},
    {"decoded/video_field_prediction_bottom_first/portable/3", 0xD6B0A5AF10F2F789},
    {"decoded/video_field_prediction_bottom_first/portable/4", 0x4CAA651E3B9729B8},
    {"decoded/video_field_prediction_bottom_first/portable/5", 0xC57C02F56944023E},
    {"decoded/video_field_prediction_bottom_first/sse2/0", 0x84AD4BAC160BA294},
    {"decoded/video_field_prediction_bottom_first/sse2/1", 0x1612AB7451A59421},
    {"decoded/video_field_prediction_bottom_first/sse2/2", 0xA65EB03C00C97AC7},
    {"decoded/video_field_prediction_bottom_first/sse2/3", 0xD6B0A5AF10F2F789},
    {"decoded/video_field_prediction_bottom_first/sse2/4", 0x4CAA651E3B9729B8},
    {"decoded/video_field_prediction_bottom_first/sse2/5", 0xC57C02F56944023E},
    {"decoded/video_two_pass/portable/0", 0xC7706C0962D71230},
    {"decoded/video_two_pass/portable/1", 0x7AB1D50FDBF972E3},
    {"decoded/video_two_pass/portable/2", 0x9CAB218EC440296D},
    {"decoded/video_two_pass/portable/3", 0x78FFBA1FA30D1D8C},
    {"decoded/video_two_pass/portable/4", 0x0D747939A25EA792},
    {"decoded/video_two_pass/portable/5", 0xFC1171C43680661A},
    {"decoded/video_two_pass/sse2/0", 0x40E866B69523CFCB},
    {"decoded/video_two_pass/sse2/1", 0x7AB1D50FDBF972E3},
    {"decoded/video_two_pass/sse2/2", 0x9CAB218EC440296D},
    {"decoded/video_two_pass/sse2/3", 0x78FFBA1FA30D1D8C},
    {"decoded/video_two_pass/sse2/4", 0x0D747939A25EA792},
    {"decoded/video_two_pass/sse2/5", 0xFC1171C43680661A},
    {"decoded/video_resized/portable/0", 0x7BD844D8B96A12BE},
    {"decoded/video_resized/portable/1", 0x776EEA020A262918},
    {"decoded/video_resized/portable/2", 0x9EE4D91AFC9DFB3F},
    {"decoded/video_resized/portable/3", 0xF7CDFDFB6CA71C59},
    {"decoded/video_resized/portable/4", 0x8589D6D78083A2D0},
    {"decoded/video_resized/portable/5", 0x20AFB90E4352E7B1},
    {"decoded/video_resized/sse2/0", 0x3C80CDFC2563F3C9},
    {"decoded/video_resized/sse2/1", 0x776EEA020A262918},
    {"decoded/video_resized/sse2/2", 0x9EE4D91AFC9DFB3F},
    {"decoded/video_resized/sse2/3", 0xF7CDFDFB6CA71C59},
    {"decoded/video_resized/sse2/4", 0x8589D6D78083A2D0},
    {"decoded/video_resized/sse2/5", 0x20AFB90E4352E7B1},
    {"decoded/fields_dual_prime_top_first/portable/0", 0xBC1D2751AC1F5C83},
    {"decoded/fields_dual_prime_top_first/portable/1", 0xF4B8348583E779EB},
    {"decoded/fields_dual_prime_top_first/portable/2", 0x8832454BFF65C219},
    {"decoded/fields_dual_prime_top_first/portable/3", 0xF4B8348583E779EB},
    {"decoded/fields_dual_prime_top_first/portable/4", 0x9C3ACC0B5FCFD97D},
    {"decoded/fields_dual_prime_top_first/portable/5", 0x9C3ACC0B5FCFD97D},
    {"decoded/fields_dual_prime_top_first/sse2/0", 0x6A69BAC4C77F6C89},
    {"decoded/fields_dual_prime_top_first/sse2/1", 0xF4B8348583E779EB},
    {"decoded/fields_dual_prime_top_first/sse2/2", 0x8832454BFF65C219},
    {"decoded/fields_dual_prime_top_first/sse2/3", 0xF4B8348583E779EB},
    {"decoded/fields_dual_prime_top_first/sse2/4", 0x9C3ACC0B5FCFD97D},
    {"decoded/fields_dual_prime_top_first/sse2/5", 0x9C3ACC0B5FCFD97D},
    {"decoded/fields_dual_prime_bottom_first/portable/0", 0x0E55896ED26F0271},
    {"decoded/fields_dual_prime_bottom_first/portable/1", 0xAA466A9A60EE4DE8},
    {"decoded/fields_dual_prime_bottom_first/portable/2", 0x61DFEEFF3B4E11E7},
    {"decoded/fields_dual_prime_bottom_first/portable/3", 0xAA466A9A60EE4DE8},
    {"decoded/fields_dual_prime_bottom_first/portable/4", 0x8AB5608CDE1746B0},
    {"decoded/fields_dual_prime_bottom_first/portable/5", 0x8AB5608CDE1746B0},
    {"decoded/fields_dual_prime_bottom_first/sse2/0", 0xD664C6953153151C},
    {"decoded/fields_dual_prime_bottom_first/sse2/1", 0xAA466A9A60EE4DE8},
    {"decoded/fields_dual_prime_bottom_first/sse2/2", 0x61DFEEFF3B4E11E7},
    {"decoded/fields_dual_prime_bottom_first/sse2/3", 0xAA466A9A60EE4DE8},
    {"decoded/fields_dual_prime_bottom_first/sse2/4", 0x8AB5608CDE1746B0},
    {"decoded/fields_dual_prime_bottom_first/sse2/5", 0x8AB5608CDE1746B0},
    {"decoded/fields_ipb_top_first/portable/0", 0x784D2C848A36F17D},
    {"decoded/fields_ipb_top_first/portable/1", 0x74EB9C64BEBFB525},
    {"decoded/fields_ipb_top_first/portable/2", 0xF264B6CE5EEE49E1},
    {"decoded/fields_ipb_top_first/portable/3", 0x234F37FA8FD5288C},
    {"decoded/fields_ipb_top_first/portable/4", 0xD8D6F505F20B9B0C},
    {"decoded/fields_ipb_top_first/portable/5", 0xEA71E35E1C580446},
    {"decoded/fields_ipb_top_first/sse2/0", 0x1DF4282A7DDCB147},
    {"decoded/fields_ipb_top_first/sse2/1", 0x74EB9C64BEBFB525},
    {"decoded/fields_ipb_top_first/sse2/2", 0xF264B6CE5EEE49E1},
    {"decoded/fields_ipb_top_first/sse2/3", 0x234F37FA8FD5288C},
    {"decoded/fields_ipb_top_first/sse2/4", 0xD8D6F505F20B9B0C},
    {"decoded/fields_ipb_top_first/sse2/5", 0xEA71E35E1C580446},
    {"decoded/fields_ipb_bottom_first/portable/0", 0x7CF2DD9BB8FE110C},
    {"decoded/fields_ipb_bottom_first/portable/1", 0x760DDD779BEB91CD},
    {"decoded/fields_ipb_bottom_first/portable/2", 0x15EBD114AECC241E},
    {"decoded/fields_ipb_bottom_first/portable/3", 0x876689177B03A5FE},
    {"decoded/fields_ipb_bottom_first/portable/4", 0x459E1D8883945E4D},
    {"decoded/fields_ipb_bottom_first/portable/5", 0x097D518FDA796D87},
    {"decoded/fields_ipb_bottom_first/sse2/0", 0x38AC5268CC3692F2},
    {"decoded/fields_ipb_bottom_first/sse2/1", 0x760DDD779BEB91CD},
    {"decoded/fields_ipb_bottom_first/sse2/2", 0x15EBD114AECC241E},
    {"decoded/fields_ipb_bottom_first/sse2/3", 0x876689177B03A5FE},
    {"decoded/fields_ipb_bottom_first/sse2/4", 0x459E1D8883945E4D},
    {"decoded/fields_ipb_bottom_first/sse2/5", 0x097D518FDA796D87},
};

// Looks the name up from the top of the table, so the first of two equal names would count. The
// failures are non-fatal, which lets a test with several outputs go on and report the new line of
// each one in a single run.
void ExpectChecksum(const std::string& name, const std::vector<uint8_t>& bytes) {
  const uint64_t got = Checksum(bytes);
  // Holds the longest name in use with room to spare; snprintf would cut a much longer one. The
  // format pads to 16 digits, so a value with a leading zero such as 0x089401653080B6FF keeps its
  // width.
  char line[160];
  std::snprintf(line, sizeof line, "    {\"%s\", 0x%016" PRIX64 "},", name.c_str(), got);
  // It is enough that the variable exists; its value is not looked at.
  if (std::getenv("ORV_PRINT_CHECKSUMS")) std::printf("%s\n", line);
  for (const Pinned& p : kChecksums)
    if (name == p.name) {
      EXPECT_EQ(got, p.checksum) << name << " (" << bytes.size() << " bytes) now gives\n" << line;
      return;
    }
  // Reached when no entry matched. A new case thus fails until its line is added, instead of
  // passing without being compared.
  ADD_FAILURE() << name << " has no pinned checksum; its line is\n" << line;
}

// ---- Pictures -----------------------------------------------------------------

// A band-limited random texture of 256 x 256 samples, wrapped at its edges:
// noise from a fixed linear congruential sequence, averaged over 5 x 5 and
// stretched back to 16..235.
int Texture(int x, int y) {
  // Built on the first call and kept for the process. The seed is fixed, so the plane is the same
  // in every run; changing anything in this block changes the input of all the video cases and so
  // their checksums.
  static const std::vector<uint8_t> plane = [] {
    constexpr int kSize = 256;
    std::vector<int> noise(kSize * kSize);
    uint32_t seed = 2024;
    for (int& v : noise) {
      // Unsigned arithmetic wraps modulo 2^32, the same on every compiler. The sample is the top
      // byte, 0..255, because the low bits of such a sequence repeat after short periods.
      seed = seed * 1664525u + 1013904223u;
      v = int(seed >> 24);
    }
    std::vector<uint8_t> out(noise.size());
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        // The sum of 25 neighbours is at most 25 * 255 = 6375. Masking with 255 wraps the
        // neighbours around the edges, negative ones included: -1 & 255 is 255. The plane
        // therefore tiles without a seam.
        int sum = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) sum += noise[((y + dy) & (kSize - 1)) * kSize + ((x + dx) & (kSize - 1))];
        // Averaging pulls the values towards 128, so the distance from 128 is multiplied by 5
        // again: a mean of 140 becomes 128 + 60 = 188, and a mean of 100 becomes -12, which is
        // clamped to 16.
        out[y * kSize + x] = uint8_t(std::clamp(128 + (sum / 25 - 128) * 5, 16, 235));
      }
    return out;
  }();
  // The mask accepts any coordinates, also the negative ones that Moved asks for: row -1 reads row
  // 255.
  return plane[(y & 255) * 256 + (x & 255)];
}

// The texture moved by (ox, oy) half samples, half positions averaged.
int Moved(int x, int y, int ox, int oy) {
  // The shift takes the whole samples out of the offset and the low bit tells whether a half
  // remains: 3 is one whole sample and a half, 2 is one whole sample.
  const int ix = x - (ox >> 1), iy = y - (oy >> 1);
  const int a = Texture(ix, iy), b = Texture(ix + 1, iy), c = Texture(ix, iy + 1), d = Texture(ix + 1, iy + 1);
  // The averages round ties up: 10 and 11 give (21 + 1) >> 1 = 11, and 10, 10, 11, 11 give (42 +
  // 2) >> 2 = 11. The case with both halves must be tested first, or the horizontal one would take
  // it.
  if ((ox & 1) && (oy & 1)) return (a + b + c + d + 2) >> 2;
  if (ox & 1) return (a + b + 1) >> 1;
  if (oy & 1) return (a + c + 1) >> 1;
  return a;
}

enum class Scene {
  kMoving,           // the texture drifting (1.5, 0.5) samples a frame, a square crossing it
  kCut,              // the same, cut to another place of the texture, inverted, half way
  kInterlaced,       // top-field-first fields taken a field period apart
  kInterlacedBottom  // bottom-field-first fields
};

// Channel c (0 luma, 1 and 2 the colour channels) of frame k at (x, y),
// 0..255, for a sequence of `frames` frames.
int SceneSample(Scene scene, int c, int x, int y, int k, int frames) {
  // A frame spans two field times. In frame 3 of a top-first scene the even lines are drawn at
  // time 6 and the odd ones at 7; bottom-first swaps the two. In the other scenes both line sets
  // share time 6.
  int t = 2 * k;  // time in fields
  if (scene == Scene::kInterlaced) t += y & 1;
  if (scene == Scene::kInterlacedBottom) t += 1 - (y & 1);
  // With 36 frames the condition first holds at k = 19, so frames 0 to 18 show the first scene and
  // 19 to 35 the second.
  const bool cut = scene == Scene::kCut && k > frames / 2;
  const int place = cut ? 128 : 0;
  // Each channel reads the texture at its own place, so the colour planes are not copies of the
  // luma. The last two arguments are offsets in half samples: frame 2 has t = 4 and moves by (6,
  // 2), which is (3, 1) whole samples.
  const int v = Moved(x + 37 * c + place, y + 91 * c + place / 2, 3 * t / 2, t / 2);
  if (c == 0) {
    // The square is 24 x 24 and exists in luma only. It starts at (16, 16) and moves by (5, 3) a
    // frame, a different motion from the texture behind it. Its place depends on k and not on t,
    // so both fields of a frame show it at the same spot.
    const int sx = (16 + 5 * k) % 200, sy = (16 + 3 * k) % 100;
    if (x >= sx && x < sx + 24 && y >= sy && y < sy + 24) return cut ? 40 : 225;
  }
  // The texture stays within 16..235, so the inverted one stays within 20..239 and both fit a
  // byte.
  return cut ? 255 - v : v;
}

// Frame k of a scene in the encoder's IYUV layout: luma rows the width
// rounded up to 16 apart, planes 32 lines high.
std::vector<uint8_t> IyuvFrame(Scene scene, int w, int h, int k, int frames) {
  // For 176 x 144 the width is already a multiple of 16 and the height grows to 160, so the frame
  // takes 176 * 160 * 3 / 2 = 42240 bytes.
  const int w16 = (w + 15) & ~15, h32 = (h + 31) & ~31;
  std::vector<uint8_t> out(size_t(w16) * h32 * 3 / 2, 128);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(y) * w16 + x] = uint8_t(SceneSample(scene, 0, x, y, k, frames));
  for (int c = 1; c <= 2; ++c) {
    // The colour planes follow the padded luma, a quarter of its size each: for 176 x 144 the luma
    // ends at 28160, where channel 1 starts, and channel 2 starts at 35200.
    uint8_t* plane = out.data() + size_t(w16) * h32 + (c - 1) * size_t(w16) * h32 / 4;
    // Each colour sample is the scene at every second column and line, without averaging. Odd
    // sizes round up. The distance from 128 is divided by 3 to mute the colours: 235 becomes 128 +
    // 35 = 163 and 16 becomes 128 - 37 = 91.
    for (int y = 0; y < (h + 1) / 2; ++y)
      for (int x = 0; x < (w + 1) / 2; ++x)
        plane[size_t(y) * (w16 / 2) + x] = uint8_t(128 + (SceneSample(scene, c, 2 * x, 2 * y, k, frames) - 128) / 3);
  }
  return out;
}

// Frame k as a bottom-up Windows bitmap of 24 or 32 bits (blue, green, red
// from channels 1, 0, 2), rows padded to 4 bytes.
std::vector<uint8_t> RgbFrame(Scene scene, int w, int h, int bits, int k, int frames) {
  // A row of 5 pixels at 24 bits is 15 bytes and takes 16; at 32 bits the rows need no padding.
  const int bytes = bits / 8, stride = (w * bytes + 3) & ~3;
  std::vector<uint8_t> out(size_t(stride) * h, 0);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = out.data() + size_t(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      // At 32 bits the fourth byte of a pixel is not written and keeps the zero of the fill, as do
      // the padding bytes at the end of a row.
      row[x * bytes + 0] = uint8_t(SceneSample(scene, 1, x, y, k, frames));
      row[x * bytes + 1] = uint8_t(SceneSample(scene, 0, x, y, k, frames));
      row[x * bytes + 2] = uint8_t(SceneSample(scene, 2, x, y, k, frames));
    }
  }
  return out;
}

// ---- The video encoder ---------------------------------------------------------

struct VideoCase {
  // Serves as the gtest name suffix, as the key of the stream cache in VideoStream and as part of
  // the checksum names. It must be unique and made of letters, digits and underscores.
  const char* name;
  Scene scene = Scene::kMoving;
  int bits = 12;  // 12: IYUV; 24 or 32: RGB bitmaps
  int width = 176, height = 144;
  int codedWidth = 0, codedHeight = 0;  // 0: the input's size
  // Apart from `frames`, which also sets the number of frames fed and the place of the scene cut,
  // these values go unchanged into the parameter block.
  DWORD frames = 12, gop = 15, bCount = 2, bitRate = 1000000, rateCode = 3;
  DWORD progressive = 1, fieldPrediction = 0, topFieldFirst = 1;
  DWORD mcMode = 1, preFilter = 0, sceneChange = 0, intTransform = 0;
  bool twoPass = false;  // variable bit rate of two passes (the second's stream kept)
  // Pre-filter levels set between frames of the sequence (SetParam before
  // the frame is fed); frame 0 marks an unused entry.
  struct LevelChange {
    // `frame` counts from 0 and the level holds from that frame on, until the next change.
    DWORD frame, level;
  } preFilterChanges[2] = {};
};

// DecoderCases walks this table too. A new entry therefore needs one "video/" line in kChecksums
// and twelve "decoded/" lines: two processor classes at six DownScale values.
const VideoCase kVideoCases[] = {
    {.name = "intra", .bits = 32, .width = 352, .height = 240, .frames = 8, .gop = 1, .bCount = 0,
     .bitRate = 4000000, .rateCode = 5, .preFilter = 4},
    {.name = "ipb", .scene = Scene::kCut, .width = 352, .height = 288, .frames = 36, .gop = 12,
     .bitRate = 2000000, .sceneChange = 1},
    {.name = "ipb_integer_transform", .frames = 20, .progressive = 0, .mcMode = 2, .intTransform = 1},
    {.name = "field_prediction", .scene = Scene::kInterlaced, .width = 352, .height = 288, .frames = 20,
     .gop = 10, .bitRate = 2000000, .progressive = 0, .fieldPrediction = 1, .mcMode = 3},
    {.name = "field_prediction_bottom_first", .scene = Scene::kInterlacedBottom, .bits = 24, .frames = 16,
     .gop = 8, .bCount = 1, .progressive = 0, .fieldPrediction = 1, .topFieldFirst = 0},
    {.name = "two_pass", .scene = Scene::kCut, .frames = 30, .twoPass = true},
    {.name = "resized", .bits = 24, .width = 400, .height = 224, .codedWidth = 352, .codedHeight = 240,
     .frames = 10, .gop = 6, .rateCode = 5, .preFilter = 2},
};

// Codes one case with one loaded library: the constructor loads the entries, Encode opens a
// handle, sets the parameters, runs the passes and closes it, and the destructor frees the
// library. Any failed step throws std::runtime_error, which gtest reports as a failure of the
// running test.
class VideoEncoder {
 public:
  explicit VideoEncoder(const VideoCase& c) : c_(c) {
    std::string missing;
    if (!api_.Load(&missing)) throw std::runtime_error(missing + " is missing");
  }
  ~VideoEncoder() {
    if (api_.module) FreeLibrary(api_.module);
  }

  std::vector<uint8_t> Encode() {
    // A coded size of 0 falls back to the input's. Only the resized cases differ, for example 400
    // x 224 in and 352 x 240 coded.
    const int codedW = c_.codedWidth ? c_.codedWidth : c_.width;
    const int codedH = c_.codedHeight ? c_.codedHeight : c_.height;
    in_.biSize = sizeof in_;
    in_.biWidth = c_.width;
    in_.biHeight = c_.height;
    in_.biPlanes = 1;
    in_.biBitCount = WORD(c_.bits);
    in_.biCompression = c_.bits == 12 ? MAKEFOURCC('I', 'Y', 'U', 'V') : BI_RGB;
    // Measured on a real frame, because the IYUV layout is padded: 176 x 144 needs 42240 bytes,
    // not the 38016 that width and height alone would give.
    in_.biSizeImage = DWORD(Frame(0).size());
    handle_ = api_.Open();
    Require(handle_ != nullptr, "Open");
    VideoParamRecord record{&in_, &out_, &block_};
    // The defaults are fetched first and the case's values are written over them. Fetching them
    // later could undo the settings below, the coded size in out_ included.
    Require(api_.GetDefaultParam(handle_, &record) == VENC_OK, "GetDefaultParam");
    out_.biWidth = codedW;
    out_.biHeight = codedH;
    // An alias of the block that `record` points to, so what is written through it reaches
    // SetParam without a further copy.
    DWORD* w = block_.word;
    w[VPB_FRAMES] = c_.frames;
    w[VPB_BITRATE] = c_.bitRate;
    w[VPB_PICTURE_RATE] = c_.rateCode;
    w[VPB_MAX_GROUP_INTERVAL] = c_.gop;
    w[VPB_MAX_FRAME_INTERVAL] = c_.bCount;
    w[VPB_PROGRESSIVE] = c_.progressive;
    w[VPB_FIELD_PREDICTION] = c_.fieldPrediction;
    w[VPB_TOP_FIELD_FIRST] = c_.topFieldFirst;
    w[VPB_MC_MODE] = c_.mcMode;
    w[VPB_PRE_FILTER] = c_.preFilter;
    w[VPB_SCENE_CHANGE] = c_.sceneChange;
    w[VPB_INT_TRANSFORM] = c_.intTransform;
    // The peak rate is twice the average: 1000000 bits per second allow up to 2000000. Single-pass
    // cases keep the default bit rate mode.
    if (c_.twoPass) {
      w[VPB_BITRATE_MODE] = 3;
      w[VPB_MAX_BITRATE] = 2 * c_.bitRate;
    }
    // VENC_LOW_BITRATE counts as success here, beside VENC_OK; any other result ends the test.
    const DWORD set = api_.SetParam(handle_, &record);
    Require(set == VENC_OK || set == VENC_LOW_BITRATE, "SetParam");
    std::vector<uint8_t> stream;
    if (c_.twoPass) {
      // Both passes are given the same statistics file, so the folder has to live until the second
      // has ended. The first pass gets no stream, and its coded bytes are dropped.
      ot::TempDir dir("checksum_2pass");
      const std::string stats = (dir / "clip.stat").string();
      Pass(1, stats.c_str(), nullptr);
      Pass(2, stats.c_str(), &stream);
    } else {
      Pass(0, nullptr, &stream);
    }
    Require(api_.Close(handle_) == VENC_OK, "Close");
    return stream;
  }

 private:
  // The ASSERT macros of gtest work only in functions that return void. Encode returns the stream,
  // so its failures travel as exceptions.
  static void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
  }

  // The total number of frames goes along because SceneSample derives the moment of the cut from
  // it.
  std::vector<uint8_t> Frame(int k) const {
    const int frames = int(c_.frames);
    return c_.bits == 12 ? IyuvFrame(c_.scene, c_.width, c_.height, k, frames)
                         : RgbFrame(c_.scene, c_.width, c_.height, c_.bits, k, frames);
  }

  // Every frame and the flush; the coded bytes appended to `stream`.
  void Pass(DWORD pass, const char* stats, std::vector<uint8_t>* stream) {
    BITMAPINFOHEADER* formats[2] = {&in_, &out_};
    // Begin receives the address of this local through resultCell, so it must stay in scope until
    // End has returned.
    DWORD cell = 0;
    VideoBeginRecord begin{};
    begin.resultCell = &cell;
    begin.pass = pass;
    begin.statsName = stats;
    Require(api_.Begin(handle_, formats, &begin) == VENC_OK, "Begin");
    // 4 MiB, reused by every round; the coded bytes are copied out before the next round starts.
    std::vector<BYTE> buffer(4u << 20);
    // The loop runs once more than there are frames: 12 frames make 13 rounds, and the last one
    // has no pixels and calls Flush to collect what the encoder still holds.
    for (DWORD i = 0; i <= c_.frames; ++i) {
      // Kept in a local for the whole round, since the coding may still read the pixels after
      // Encode has returned and until the completion wait ends.
      std::vector<uint8_t> pixels = i < c_.frames ? Frame(int(i)) : std::vector<uint8_t>();
      // In "prefilter_level_change" the start level 6 covers frames 0 to 4, {5, 2} covers 5 to 8
      // and {9, 4} covers 9 to 11. An entry for frame 0 cannot work, as 0 marks it unused; the
      // start level is preFilter.
      for (const VideoCase::LevelChange& change : c_.preFilterChanges) {
        if (change.frame == 0 || change.frame != i) continue;
        block_.word[VPB_PRE_FILTER] = change.level;
        VideoParamRecord record{&in_, &out_, &block_};
        const DWORD set = api_.SetParam(handle_, &record);
        Require(set == VENC_OK || set == VENC_LOW_BITRATE, "SetParam between frames");
      }
      VideoEncodeRecord r{&in_, pixels.empty() ? nullptr : pixels.data(), buffer.data(), DWORD(buffer.size()),
                          0, 0, i + 1, 0};
      // Put in before each call so that a round whose result is not written fails the check below,
      // instead of passing on the VENC_OK left by the round before.
      cell = 0xDEADBEEF;
      // Both entries take the same handle and record, so the choice is just which one to call. Its
      // return value covers the call alone; the result of the coding arrives in `cell`.
      Require((i < c_.frames ? api_.Encode : api_.Flush)(handle_, &r) == VENC_OK, "Encode");
      // The event comes from Begin, as the code here does not fill it in. `cell`, the buffer and
      // bytesWritten are read only after this wait.
      Require(WaitForSingleObject(begin.completionEvent, INFINITE) == WAIT_OBJECT_0, "the completion wait");
      Require(cell == VENC_OK, "a coding command");
      // Only the first bytesWritten bytes belong to this round; behind them the buffer may hold
      // data of an earlier one.
      if (stream) stream->insert(stream->end(), buffer.begin(), buffer.begin() + r.bytesWritten);
    }
    const DWORD ended = api_.End(handle_, 1);
    Require(ended == VENC_OK || ended == VENC_WAITED, "End");
  }

  // A reference, so the case has to outlive the encoder. The uses here pass an entry of a static
  // table or the parameter of the running test.
  const VideoCase& c_;
  ot::VideoEncoderEntries api_;
  HANDLE handle_ = nullptr;
  // The records passed to the library hold the addresses of these members, so the object must stay
  // in place while its handle is open.
  BITMAPINFOHEADER in_{}, out_{};
  VideoParamBlock block_{};
};

// The stream of a case, coded once per process.
const std::vector<uint8_t>& VideoStream(const VideoCase& c) {
  // Filled on demand, because the encoder test and the decoder test of a case need the same stream
  // in whichever order they run. References into a std::map stay valid when more entries are
  // added. If the encoder throws, nothing is stored and the next call tries again.
  static std::map<std::string, std::vector<uint8_t>> streams;
  auto it = streams.find(c.name);
  if (it == streams.end()) it = streams.emplace(c.name, VideoEncoder(c).Encode()).first;
  return it->second;
}

// Found by gtest through the argument's namespace; without it a failure would print the bytes of
// the structure.
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class VideoEncoderOutput : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoEncoderOutput, KeepsItsChecksum) {
  const std::vector<uint8_t>& stream = VideoStream(GetParam());
  ASSERT_FALSE(stream.empty());
  ExpectChecksum(std::string("video/") + GetParam().name, stream);
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoEncoderOutput, ::testing::ValuesIn(kVideoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The pre-filter on IYUV frames (levels 4 to 6 smooth each frame on its way
// from the caller's pixels into the frame store and keep it unfiltered for
// levels 1 to 3), with the level changed between frames of a sequence both
// ways (176 samples make chroma rows of 88), and on resized frames.
const VideoCase kPreFilterCases[] = {
    {.name = "prefilter_iyuv", .frames = 10, .preFilter = 5},
    {.name = "prefilter_level_change", .frames = 12, .preFilter = 6, .preFilterChanges = {{5, 2}, {9, 4}}},
    {.name = "prefilter_temporal_to_smoothing", .frames = 10, .preFilter = 3, .preFilterChanges = {{4, 6}, {7, 1}}},
    // Resized RGB frames are smoothed in the frame store entry itself.
    {.name = "prefilter_resized", .bits = 24, .width = 400, .height = 224, .codedWidth = 352, .codedHeight = 240,
     .frames = 6, .gop = 6, .rateCode = 5, .preFilter = 5},
};

// These cases have a table of their own, apart from kVideoCases, so their streams are not decoded
// and need only a "video/" line each.
class PreFilterOutput : public ::testing::TestWithParam<VideoCase> {};

// The smoothing runs by bands on the encoder's threads: one thread and four
// give the same stream.
TEST_P(PreFilterOutput, KeepsItsChecksumOnOneAndFourThreads) {
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("ORV_THREADS=") + threads);
    // Set before the encoder is built, and so before the library is loaded, and in force until the
    // end of the round.
    ot::ScopedEnv env("ORV_THREADS", threads);
    // Coded anew and not taken from VideoStream: the cache is keyed by name alone and would hand
    // the stream of one thread to the run with four. Both runs are compared with the same pinned
    // value.
    const std::vector<uint8_t> stream = VideoEncoder(GetParam()).Encode();
    ASSERT_FALSE(stream.empty());
    ExpectChecksum(std::string("video/") + GetParam().name, stream);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, PreFilterOutput, ::testing::ValuesIn(kPreFilterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The audio encoder -----------------------------------------------------------

// Interleaved 16-bit PCM of integer arithmetic alone: per channel a
// triangle tone, a slower triangle swelling and fading, and noise from a
// fixed linear congruential sequence, with a loud burst in the middle.
std::vector<int16_t> Pcm(int channels, size_t frames) {
  std::vector<int16_t> pcm(frames * size_t(channels));
  // The sequence advances once per sample in interleaved order, so the channels get different
  // noise. Swapping the two loops would change every audio checksum.
  uint32_t seed = 99;
  auto triangle = [](size_t i, int period, int amplitude) {
    const int p = int(i % size_t(period));
    // Rises from -amplitude at p = 0 to the middle of the period and falls again. With period 37
    // and amplitude 6000, p = 18 gives 432000 / 37 - 6000 = 5675; the integer division keeps the
    // peak just below the amplitude.
    return (4 * amplitude * std::min(p, period - p)) / period - amplitude;
  };
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      seed = seed * 1664525u + 1013904223u;
      // Counts 0 to 255 in steps of 64 frames. The amplitude 16 * min(swell, 256 - swell) thus
      // climbs to 2048 and returns to 0 every 16384 frames.
      const int swell = int((i / 64) % 256);
      int v = triangle(i, 37 + 14 * c, 6000) + triangle(i, 411 - 60 * c, 16 * std::min(swell, 256 - swell)) +
              int(seed >> 22) - 512;
      // The burst fills the tenth of the input before its middle: with 66150 frames, frames 26461
      // to 33074. The sum stays within about 8600 before it and 25700 when tripled, so the clamp
      // below is a guard and does not flatten the peaks.
      if (i > frames * 2 / 5 && i < frames / 2) v *= 3;
      pcm[i * size_t(channels) + size_t(c)] = int16_t(std::clamp(v, -32768, 32767));
    }
  return pcm;
}

// Turns the samples into the byte layout of PCM audio, where 8-bit samples are unsigned and 16-bit
// ones are signed, low byte first. Any value of `bits` other than 8 is taken as 16.
std::vector<uint8_t> Bytes(const std::vector<int16_t>& pcm, int bits) {
  std::vector<uint8_t> out;
  for (int16_t s : pcm) {
    if (bits == 8) {
      // Keeps the high byte and moves the zero to 128: -32768 becomes 0, 0 becomes 128 and 32767
      // becomes 255.
      out.push_back(uint8_t((s >> 8) + 128));
    } else {
      out.push_back(uint8_t(s & 0xFF));
      out.push_back(uint8_t(uint16_t(s) >> 8));
    }
  }
  return out;
}

struct AudioCase {
  const char* name;
  const char* file = "Qz2Audio.dll";
  // Frame interface: Layer II parameters.
  LONG bitRateIndex = 0, samplingFrequency = 0, mode = 0, crc = 0, modeExtension = 0;
  // Streaming interface instead when rate is set: the input's format, coded
  // with the defaults it gets.
  WORD channels = 0;
  // The switch between the two interfaces in EncodeAudio: when nonzero, the Layer II fields above
  // are ignored; when 0, `channels` and `bits` are ignored and the channel count follows from
  // `mode`.
  DWORD rate = 0;
  WORD bits = 16;
};

// The frame cases go through modes 0 to 3 and use each of the three sampling rates at least once.
// A new entry needs one "audio/" line in kChecksums.
const AudioCase kAudioCases[] = {
    {.name = "stereo", .bitRateIndex = 12, .samplingFrequency = 1, .mode = 0},
    {.name = "joint_stereo", .bitRateIndex = 10, .samplingFrequency = 0, .mode = 1, .crc = 1},
    {.name = "dual_channel", .bitRateIndex = 11, .samplingFrequency = 2, .mode = 2},
    {.name = "single_channel", .bitRateIndex = 8, .samplingFrequency = 1, .mode = 3},
    {.name = "real_time_joint_stereo", .file = "RTQz2Audio.dll", .bitRateIndex = 10, .mode = 1},
    {.name = "stream_22050_8bit_stereo", .channels = 2, .rate = 22050, .bits = 8},
    {.name = "stream_12000_mono", .channels = 1, .rate = 12000},
};

std::vector<uint8_t> EncodeAudio(const AudioCase& c) {
  if (c.rate) {
    audiotest::StreamLibrary lib(c.file);
    // Two functions of the same name are at work: audiotest::Pcm takes the format for the session,
    // while the local Pcm below makes the samples.
    audiotest::StreamSession s(lib, audiotest::Pcm(c.channels, c.rate, c.bits));
    if (s.beginResult != 0) throw std::runtime_error("Begin failed: " + std::to_string(s.beginResult));
    // One and a half seconds of input: 22050 Hz gives 33075 frames, which in 8-bit stereo are
    // 66150 bytes.
    return s.EncodeAll(Bytes(Pcm(c.channels, c.rate * 3 / 2), c.bits), 4000);
  }
  audiotest::Library lib(c.file);
  // Mode 3 is the single-channel one and gets mono input; the others get two interleaved channels.
  const int channels = c.mode == 3 ? 1 : 2;
  // Indexed by samplingFrequency, which must be 0, 1 or 2. Index 1 is 48000 Hz, so one and a half
  // seconds are 72000 frames.
  const LONG rates[3] = {44100, 48000, 32000};
  return audiotest::EncodeAll(
      lib, audiotest::Param(c.bitRateIndex, c.samplingFrequency, c.mode, c.crc, c.modeExtension),
      Pcm(channels, size_t(rates[c.samplingFrequency]) * 3 / 2), channels);
}

void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class AudioEncoderOutput : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioEncoderOutput, KeepsItsChecksum) {
  const std::vector<uint8_t> stream = EncodeAudio(GetParam());
  ASSERT_FALSE(stream.empty());
  ExpectChecksum(std::string("audio/") + GetParam().name, stream);
}

INSTANTIATE_TEST_SUITE_P(Streams, AudioEncoderOutput, ::testing::ValuesIn(kAudioCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The video decoder -------------------------------------------------------------

// A test stream: one of the video encoder's streams above, or a field-picture
// stream of the test side's writer (field, 16x8 and dual-prime prediction,
// with coefficients).
struct DecoderCase {
  // One of the two pointers is set and the other is null; DecoderInput looks at `encoded` first.
  // They point into static tables and own nothing.
  std::string name;
  const VideoCase* encoded = nullptr;
  const vdectest::FieldCase* written = nullptr;
};

std::vector<DecoderCase> DecoderCases() {
  std::vector<DecoderCase> cases;
  // The encoder streams keep their case name behind "video_", so "ipb" is pinned as
  // "decoded/video_ipb/...".
  for (const VideoCase& c : kVideoCases) cases.push_back({std::string("video_") + c.name, &c, nullptr});
  // Matched to kFieldCases by position, so both lists need the same order and length. A change to
  // that table has to be followed here, or checksums are compared under the wrong name.
  const char* written[] = {"fields_dual_prime_top_first", "fields_dual_prime_bottom_first", "fields_ipb_top_first",
                           "fields_ipb_bottom_first"};
  for (size_t i = 0; i < std::size(vdectest::kFieldCases); ++i)
    cases.push_back({written[i], nullptr, &vdectest::kFieldCases[i]});
  return cases;
}

std::vector<uint8_t> DecoderInput(const DecoderCase& c) {
  if (c.encoded) return VideoStream(*c.encoded);
  // The coefficients are added to the description of the stream, so this has to happen before
  // WriteStream turns it into bytes.
  vdectest::StreamSpec spec = vdectest::MakeFieldStream(*c.written, 3, nullptr);
  vdectest::AddCoefficients(spec, 4);
  return vdectest::WriteStream(spec);
}

void PrintTo(const DecoderCase& c, std::ostream* os) { *os << c.name; }

class DecoderOutput : public ::testing::TestWithParam<DecoderCase> {};

// The decoder's full-size pictures follow the processor class on purpose
// (its SSE routine set rounds the diagonal half sample its own way), so
// every stream is decoded with the portable kernels and with the SSE2 ones.
TEST_P(DecoderOutput, KeepsItsChecksumAtEveryDownScale) {
  const DecoderCase& c = GetParam();
  // Made once and fed to all twelve runs. The end code added here is what lets each run finish
  // with VIDEO_SEQUENCE_END, which is checked below.
  const std::vector<uint8_t> stream = vdectools::WithSequenceEnd(DecoderInput(c));
  vdectools::VideoApi api;
  std::string error;
  ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
  vdectools::DecoderSettings settings;
  const struct {
    const char* name;
    const char* features;
  } classes[] = {{"portable", ""}, {"sse2", "mmx,mmxext,sse,sse2"}};
  // In kChecksums the two classes have the same values at scales 1 to 5 and differ at 0. The intra
  // stream, which has no motion prediction, agrees at 0 as well.
  for (const auto& processor : classes)
    for (int downScale = 0; downScale <= 5; ++downScale) {
      SCOPED_TRACE(std::string(processor.name) + ", DownScale " + std::to_string(downScale));
      // The processor features and the DownScale setting are both in place before FeedStream runs.
      // The features are held by a scoped object, so each round sets its own.
      ot::ScopedCpuFeatures features(processor.features);
      ASSERT_TRUE(settings.DownScale(uint32_t(downScale)));
      vdectools::FeedOptions options;
      options.downScale = downScale;
      const vdectools::FeedResult r = vdectools::FeedStream(api, stream, options);
      ASSERT_EQ(r.result, VIDEO_SEQUENCE_END) << r.error;
      if (c.encoded) {
        // The number of frames is known for the encoder's streams alone: each coded frame must
        // come out as one picture, 36 for "ipb". For the written streams it is only checked that
        // there are some.
        ASSERT_EQ(r.frames.size(), size_t(c.encoded->frames));
      }
      ASSERT_FALSE(r.frames.empty());
      std::vector<uint8_t> pictures;
      // The pictures are joined in the order they were delivered, so a picture that is missing,
      // repeated or out of order changes the checksum as a wrong pixel does.
      for (const std::vector<uint8_t>& f : r.frames) pictures.insert(pictures.end(), f.begin(), f.end());
      // Gives names such as "decoded/video_ipb/sse2/0", which must match the table letter for
      // letter.
      ExpectChecksum("decoded/" + c.name + "/" + processor.name + "/" + std::to_string(downScale), pictures);
    }
  api.Unload();
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderOutput, ::testing::ValuesIn(DecoderCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
