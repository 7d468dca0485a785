// The pieces of two-pass coding that need no files or frames: the analysis
// kernels' groups (the kernel check proves the SSE2 kernels equal to the
// portable ones), the companion names, the GOP and picture searches and
// the VBV sizes of the second pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <cstdio>

#include "motion/motion.h"
#include "twopass/twopass.h"
#include "win32/win32.h"

namespace venc {
namespace {

struct alignas(16) Entry {
  int16_t w[384];
};

// The mean of each group is rounded, (sum + 32) >> 6, and the field groups
// take every other line of two blocks side by side.
TEST(ActivityKernels, GroupsAndTheirRoundedMeans) {
  Entry flat;
  for (int16_t& v : flat.w) v = 77;
  EXPECT_EQ(BlockActivityLumaC(flat.w), 0u);
  EXPECT_EQ(BlockActivityChromaC(flat.w), 0u);

  // Lines alternate 0 and 2 in the luma blocks: every frame block has mean
  // 1 and activity 64, every field group is flat.
  Entry lines{};
  for (int b = 0; b < 4; ++b)
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) lines.w[64 * b + 8 * r + c] = static_cast<int16_t>(r % 2 ? 2 : 0);
  EXPECT_EQ(BlockActivityLumaC(lines.w), 4u * 64u);
  EXPECT_EQ(BlockActivityLumaFieldC(lines.w), 0u);

  // A group summing to 32 has mean 1 (rounded up from 0.5), one summing to
  // -33 mean -1 (arithmetic shift of -1).
  Entry chroma{};
  chroma.w[256] = 32;
  chroma.w[320] = -33;
  EXPECT_EQ(BlockActivityChromaC(chroma.w), (31u + 63u) + (32u + 63u));

  const LumaStatistics s = LumaStatisticsC(lines.w);
  EXPECT_EQ(s.sum, 256);
  EXPECT_EQ(s.sad, 256);
  EXPECT_EQ(s.ssq, 512);
}

// Only a '.' after the last separator, not the file name's first character,
// starts the extension; a name without one gets the extension appended; a
// stem that leaves no room in the 256-byte buffer is refused.
TEST(CompanionNames, ExtensionOfTheFileNameOnly) {
  struct Case {
    const char* stats;
    const char* expected;
  } cases[] = {
      {"D:\\video\\clip.stat", "D:\\video\\clip.INF2"},
      {"/data/clip.stat", "/data/clip.INF2"},
      {"/data/clip.v1.stat", "/data/clip.v1.INF2"},
      {"/data/run.d/clip", "/data/run.d/clip.INF2"},
      {"C:\\run.d\\clip", "C:\\run.d\\clip.INF2"},
      {"clip", "clip.INF2"},
      {"/data/.stats", "/data/.stats.INF2"},
  };
  for (const Case& c : cases) {
    char out[kCompanionNameBytes];
    ASSERT_TRUE(BuildCompanionName(c.stats, ".INF2", out)) << c.stats;
    EXPECT_STREQ(out, c.expected);
  }
  // The stem may hold 250 characters: 250 + ".INF2" + the terminator.
  char out[kCompanionNameBytes];
  EXPECT_TRUE(BuildCompanionName((std::string(250, 'a') + ".s").c_str(), ".INF2", out));
  EXPECT_EQ(std::string(out), std::string(250, 'a') + ".INF2");
  EXPECT_FALSE(BuildCompanionName((std::string(251, 'a') + ".s").c_str(), ".INF2", out));
  EXPECT_FALSE(BuildCompanionName(std::string(251, 'a').c_str(), ".INF2", out));
  EXPECT_TRUE(BuildCompanionName((std::string(251, 'a') + ".s").c_str(), ".VEC", out));
}

TEST(SecondPassVbv, FromTheLargestGopRate) {
  EXPECT_EQ(SecondPassVbvSizeFor(8000000), 1589248);  // vbv_buffer_size_value 97
  EXPECT_EQ(SecondPassVbvSizeFor(8000000) / 16384, 97);
  EXPECT_EQ(SecondPassVbvSizeFor(15000000), 1835008);  // the cap, 112
  EXPECT_EQ(SecondPassVbvSizeFor(1856000), 45 * 8192);
  EXPECT_EQ(SecondPassVbvSizeFor(1856001), 46 * 8192);
  struct Case {
    uint32_t rate;
    int32_t vbv;
  } cases[] = {{0, 81920},         {399999, 81920},   {400000, 163840},  {799999, 163840},
               {800000, 245760},   {999999, 245760},  {1000000, 327680}, {1855999, 327680},
               {1856000, 368640},  {8000000, 1589248}, {20000000, 1835008}};
  for (const Case& c : cases) EXPECT_EQ(GopRateVbvSize(c.rate), c.vbv) << c.rate;
}

double Sum(const std::vector<GopStatsRecord>& gops) {
  double s = 0;
  for (const auto& g : gops) s += g.complexity;
  return s;
}

// Complexities proportional to the picture counts: exponent 1.00 passes and
// every GOP gets its pictures' part of the bytes.
TEST(GopSearch, ProportionalComplexitiesGiveProportionalShares) {
  const std::vector<GopStatsRecord> gops = {{13, 1300.0f}, {15, 1500.0f}, {15, 1500.0f}, {12, 1200.0f}};
  const double total = 3000000.0 * 55 / 8.0 / 25;
  const GopSearch s = SearchGopExponent(gops.data(), 4, total, Sum(gops), 25, 1500000, 6000000);
  EXPECT_TRUE(s.passed);
  EXPECT_EQ(s.exponent, 1.0);
  for (const auto& g : gops) {
    const int64_t bytes = GopBytes(g, total, Sum(gops), s);
    EXPECT_NEAR(static_cast<double>(bytes), total * g.pictures / 55, 1.0);
    EXPECT_NEAR(GopRate(bytes, g.pictures, 25), 3000000, 2);
  }
}

// MaxBitRate equal to BitRate with unequal complexities: the exponent falls
// until no GOP exceeds it, which only the even shares of 0.00 achieve.
TEST(GopSearch, MaxRateEqualToTheRateEndsAtEvenShares) {
  const std::vector<GopStatsRecord> gops = {{15, 900.0f}, {15, 3000.0f}, {15, 1500.0f}};
  const double total = 2000000.0 * 45 / 8.0 / 25;
  const GopSearch s = SearchGopExponent(gops.data(), 3, total, Sum(gops), 25, 1000000, 2000000);
  EXPECT_TRUE(s.passed);
  EXPECT_EQ(s.exponent, 0.0);
  for (const auto& g : gops) EXPECT_EQ(GopRate(GopBytes(g, total, Sum(gops), s), 15, 25), 2000000u);

  // With room above the rate a higher exponent passes.
  const GopSearch wide = SearchGopExponent(gops.data(), 3, total, Sum(gops), 25, 1000000, 3000000);
  EXPECT_GT(wide.exponent, 0.0);
  EXPECT_LT(wide.exponent, 1.0);
}

// A remaining GOP of complexity 0 gets 0 bytes at every exponent above 0:
// the search ends at 0; a remainder of complexity 0 takes the even shares
// at once instead of dividing by it.
TEST(GopSearch, ZeroComplexityEndsAtEvenShares) {
  const double total = 1500000.0 * 30 / 8.0 / 25;
  const std::vector<GopStatsRecord> oneFlat = {{15, 0.0f}, {15, 2000.0f}};
  GopSearch s = SearchGopExponent(oneFlat.data(), 2, total, Sum(oneFlat), 25, 750000, 3000000);
  EXPECT_EQ(s.exponent, 0.0);
  const std::vector<GopStatsRecord> allFlat = {{15, 0.0f}, {15, 0.0f}};
  s = SearchGopExponent(allFlat.data(), 2, total, 0.0, 25, 750000, 3000000);
  EXPECT_TRUE(s.passed);
  EXPECT_EQ(s.exponent, 0.0);
  EXPECT_TRUE(std::isfinite(s.scale));
  for (const auto& g : allFlat) EXPECT_EQ(GopRate(GopBytes(g, total, 0.0, s), 15, 25), 1500000u);
}

// Pictures share the GOP's bits by their complexities when the buffer
// allows it; complexities summing to 0 take the even shares.
TEST(PictureSearch, SharesFollowComplexityOrFallBackToEvenShares) {
  const uint32_t even[4] = {100, 100, 100, 100};
  int32_t a[4];
  const uint32_t bpp = 60000;
  const int32_t initial = static_cast<int32_t>(bpp * 25 / 30 + 49152);
  const int32_t lower = static_cast<int32_t>(bpp * 5 / 30 + 49152);
  EXPECT_EQ(SharePictureBits(240000, even, 4, initial, lower, bpp, 1835008, a), 1.0);
  for (int32_t v : a) EXPECT_EQ(v, 60000);

  const uint32_t flat[4] = {0, 0, 0, 0};
  EXPECT_EQ(SharePictureBits(240001, flat, 4, initial, lower, bpp, 1835008, a), 0.0);
  for (int32_t v : a) EXPECT_EQ(v, 60000);

  // One picture holding everything would overfill a small buffer: the
  // exponent falls until the trajectory stays below 95% of it.
  const uint32_t skewed[4] = {1000000, 1, 1, 1};
  const double e = SharePictureBits(240000, skewed, 4, initial, lower, bpp, 245760, a);
  EXPECT_LT(e, 1.0);
  int64_t f = initial;
  for (int32_t v : a) {
    f += v - int64_t{bpp};
    EXPECT_LE(f, 245760 * 95 / 100);
    EXPECT_GE(f, lower);
  }
}

// The second pass refuses statistics that do not describe the sequence.
TEST(SecondPassInput, CountsAndComplexitiesMustAgree) {
  const uint32_t pictures[5] = {10, 20, 30, 40, 50};
  struct Case {
    const char* name;
    std::vector<GopStatsRecord> gops;
    uint32_t pictureCount, frames;
    DWORD result;
  } cases[] = {
      {"consistent", {{2, 30.0f}, {3, 120.0f}}, 5, 5, VENC_OK},
      {"no GOP", {}, 5, 5, VENC_STATS_FILE},
      {"a GOP of 0 pictures", {{0, 0.0f}, {5, 150.0f}}, 5, 5, VENC_STATS_FILE},
      {"GOPs hold more pictures than the file", {{3, 60.0f}, {3, 120.0f}}, 5, 5, VENC_STATS_FILE},
      {"GOPs hold fewer pictures than the file", {{2, 30.0f}, {2, 70.0f}}, 5, 5, VENC_STATS_FILE},
      {"pictures other than the frames", {{2, 30.0f}, {3, 120.0f}}, 5, 6, VENC_STATS_FILE},
      {"complexity not the pictures' sum", {{2, 31.5f}, {3, 120.0f}}, 5, 5, VENC_STATS_FILE},
      {"negative complexity", {{2, -30.0f}, {3, 120.0f}}, 5, 5, VENC_STATS_FILE},
      {"NaN complexity", {{2, NAN}, {3, 120.0f}}, 5, 5, VENC_STATS_FILE},
      {"a count that wraps", {{2, 30.0f}, {0xFFFFFFFFu, 120.0f}}, 5, 5, VENC_STATS_FILE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckSecondPassInput(c.gops.data(), static_cast<uint32_t>(c.gops.size()), pictures,
                                   c.pictureCount, c.frames, 99),
              c.result)
        << c.name;
  // A picture beyond what any macroblock can hold.
  const uint32_t huge[1] = {0xFFFFFFF0u};
  const GopStatsRecord one{1, static_cast<float>(huge[0])};
  EXPECT_EQ(CheckSecondPassInput(&one, 1, huge, 1, 1, 99), VENC_STATS_FILE);
}

}  // namespace
}  // namespace venc

namespace venc {
namespace {

// The second pass takes each picture's record of the .VEC file into the
// motion arrays of its entry: the words its family and type store, with
// vectors that its f_codes cannot carry or that point outside the picture
// replaced by zero vectors; a record cut short by the file's end is zero.
TEST(StoredVectors, RecordsReachTheMotionArraysChecked) {
  char dir[] = "/tmp/venc_vec_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/clip.VEC";

  constexpr uint32_t kMbs = 99;
  std::vector<VecRecord> records(2 * kMbs + kMbs / 2);
  auto set = [&](size_t picture, uint32_t mb, std::initializer_list<std::pair<int, int16_t>> words) {
    for (auto [w, v] : words) records[picture * kMbs + mb].word[w] = v;
  };
  // Picture 0, a P picture of the frame family, forward f_code 2 ([-32, 31]).
  set(0, 12, {{0, 6}, {1, -5}, {2, 9}, {3, 9}});  // inside; the backward words are not a P's
  set(0, 0, {{0, -2}, {1, 0}});                    // left of the picture
  set(0, 13, {{0, 40}, {1, 0}});                   // beyond f_code 2
  set(0, 98, {{0, 0}, {1, 1}});                    // a half line below the last row
  // Picture 1, a B picture of the field family, both f_codes 2.
  set(1, 12, {{4, 4}, {5, -4}, {6, 3}, {7, -3}, {12, 1}, {13, 0}, {8, 2}, {9, 2}, {10, 1}, {11, 1}, {14, 0}, {15, 1}});
  set(1, 13, {{4, 4}, {12, 2}});                   // a field select of 2
  set(1, 14, {{0, 2}, {1, 2}});                    // frame words stay frame words
  set(2, 0, {{0, 4}, {1, 4}});                     // the third record is cut short
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(records.data(), sizeof(VecRecord), records.size(), f);
    std::fclose(f);
  }

  std::vector<int32_t> arrays(16 * kMbs, 777);
  int32_t* motion[16];
  for (int k = 0; k < 16; ++k) motion[k] = arrays.data() + k * kMbs;
  std::vector<BYTE> buffer(kMbs * sizeof(VecRecord));
  TwoPassParams params;
  params.mbColumns = 11;
  params.mbRows = 9;
  params.macroblocks = kMbs;
  params.lumaWidth = 176;
  params.lumaHeight = 144;
  params.fieldFamily = false;
  TwoPassState state;
  state.storedMotion = true;
  TwoPassFiles& files = state.files;
  files.vec = CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(files.vec, INVALID_HANDLE_VALUE);
  files.vecBuffer = buffer.data();
  auto at = [&](int array, uint32_t mb) { return arrays[array * kMbs + mb]; };

  LoadStoredVectors(state, params, motion, 2, 2, 15);
  EXPECT_EQ(at(0, 12), 6);
  EXPECT_EQ(at(1, 12), -5);
  EXPECT_EQ(at(2, 12), 777) << "a P record leaves the backward vectors alone";
  for (uint32_t mb : {0u, 13u, 98u}) {
    EXPECT_EQ(at(0, mb), 0) << mb;
    EXPECT_EQ(at(1, mb), 0) << mb;
  }
  ASSERT_NE(StoredVectorsFor(state, params, 12), nullptr);
  EXPECT_EQ(StoredVectorsFor(state, params, 12)->word[0], 6);
  EXPECT_EQ(StoredVectorsFor(state, params, 12)->word[2], 0);
  EXPECT_EQ(StoredVectorsFor(state, params, kMbs), nullptr);

  params.fieldFamily = true;
  LoadStoredVectors(state, params, motion, 3, 2, 2);
  EXPECT_EQ(at(kFieldFwdTopX, 12), 4);
  EXPECT_EQ(at(kFieldFwdBotX, 12), -4);
  EXPECT_EQ(at(kFieldFwdTopY, 12), 3);
  EXPECT_EQ(at(kFieldFwdBotY, 12), -3);
  EXPECT_EQ(at(kFieldFwdTopSel, 12), 1);
  EXPECT_EQ(at(kFieldFwdBotSel, 12), 0);
  EXPECT_EQ(at(kFieldBwdTopX, 12), 2);
  EXPECT_EQ(at(kFieldBwdBotSel, 12), 1);
  EXPECT_EQ(at(kFieldFwdTopX, 13), 0) << "a select other than 0 and 1";
  EXPECT_EQ(at(kFieldFwdTopSel, 13), 0);
  EXPECT_EQ(at(kFrameFwdX, 14), 2);
  EXPECT_EQ(at(kFrameFwdY, 14), 2);

  params.fieldFamily = false;
  LoadStoredVectors(state, params, motion, 3, 3, 3);
  EXPECT_EQ(at(0, 0), 4);
  EXPECT_EQ(at(0, kMbs / 2), 0) << "beyond the end of the file";
  EXPECT_EQ(at(2, kMbs - 1), 0);

  CloseHandle(files.vec);
  std::remove(file.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace venc
