// Two-pass variable bit rate through the exported names, as the front end
// runs it: the first pass writes the statistics, ".INF2" and ".VEC" files,
// the second pass codes from them and its End deletes them; ffmpeg decodes
// and traces what the second pass writes. Statistics files that are cut,
// corrupted or inconsistent are refused, and failed writes are reported.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "peers.h"
#include "twopass/twopass.h"
#include "videoenc/tests/venc_api.h"

namespace t = orv::test;
namespace fs = std::filesystem;

// Writes to the file named here fail as on a full disk. The platform's
// WriteFile calls write(), which this program's definition interposes.
namespace {
std::mutex g_failMutex;
std::string g_failPath;

bool WriteShouldFail(int fd) {
  std::lock_guard<std::mutex> lock(g_failMutex);
  if (g_failPath.empty()) return false;
  char link[64], target[PATH_MAX + 1];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, PATH_MAX);
  if (n <= 0) return false;
  target[n] = 0;
  return g_failPath == target;
}

void FailWritesTo(const fs::path& file) {
  std::lock_guard<std::mutex> lock(g_failMutex);
  g_failPath = file.empty() ? std::string() : fs::absolute(file).lexically_normal().string();
}
}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t bytes) {
  if (fd > 2 && WriteShouldFail(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return syscall(SYS_write, fd, data, bytes);
}

namespace {

constexpr LONG kW = 176, kH = 144;
constexpr size_t kFrameBytes = size_t{kW} * kH * 3 / 2;
constexpr DWORD kMacroblocks = (kW / 16) * (kH / 16);
constexpr DWORD kRate = 1000000, kMaxRate = 2000000;

std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
float F32(const std::vector<uint8_t>& b, size_t at) {
  float v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void PutF32(std::vector<uint8_t>& b, size_t at, float v) { std::memcpy(b.data() + at, &v, 4); }

// testsrc2 frames of 176x144 at 25 Hz, made once per process.
const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> source = [] {
    t::TempDir dir("venc_2pass_src");
    t::MakeTestsrcYuv({.width = kW, .height = kH, .rateNum = 25, .rateDen = 1, .frames = 100},
                      dir / "src.yuv");
    return ReadBytes(dir / "src.yuv");
  }();
  return source;
}

struct Settings {
  DWORD frames = 100;
  DWORD gop = 15;
  DWORD bCount = 2;
  float extraFreeBytes = 0.0f;
  bool flat = false;        // mid-grey frames instead of the test pattern
  DWORD fieldPrediction = 0;  // 1: an interlaced sequence with field prediction
  std::vector<int> pick = {}; // the source frame of each frame (default: its own)
  const std::vector<uint8_t>* pictures = nullptr;  // frames to pick from instead of the test pattern
};

// One sequence on an open encoder; the results of every call are kept.
class Encoder {
 public:
  explicit Encoder(const Settings& s) : s_(s), api_(VencApi::Get()) {
    handle_ = api_.Open();
    EXPECT_NE(handle_, nullptr);
    in_.biSize = sizeof(BITMAPINFOHEADER);
    in_.biWidth = kW;
    in_.biHeight = kH;
    in_.biPlanes = 1;
    in_.biBitCount = 12;
    in_.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
    in_.biSizeImage = static_cast<DWORD>(kFrameBytes);
    VideoParamRecord params{&in_, &out_, &block_};
    EXPECT_EQ(api_.GetDefaultParam(handle_, &params), DWORD{VENC_OK});
    block_.word[VPB_FRAMES] = s.frames;
    block_.word[VPB_BITRATE] = kRate;
    block_.word[VPB_PICTURE_RATE] = 3;
    block_.word[VPB_MAX_GROUP_INTERVAL] = s.gop;
    block_.word[VPB_MAX_FRAME_INTERVAL] = s.bCount;
    block_.word[VPB_PROGRESSIVE] = s.fieldPrediction ? 0 : 1;
    block_.word[VPB_FIELD_PREDICTION] = s.fieldPrediction;
    block_.word[VPB_BITRATE_MODE] = 3;
    block_.word[VPB_MAX_BITRATE] = kMaxRate;
    const DWORD set = api_.SetParam(handle_, &params);
    EXPECT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;
  }
  ~Encoder() {
    if (begun_) api_.End(handle_, 1);
    EXPECT_EQ(api_.Close(handle_), DWORD{VENC_OK});
  }

  DWORD Begin(DWORD pass, const std::string& stats) {
    stats_ = stats;
    BITMAPINFOHEADER* formats[2] = {&in_, &out_};
    begin_ = VideoBeginRecord{};
    begin_.resultCell = &cell_;
    begin_.pass = pass;
    begin_.statsName = stats_.c_str();
    begin_.extraFreeBytes = s_.extraFreeBytes;
    const DWORD r = api_.Begin(handle_, formats, &begin_);
    begun_ = r == VENC_OK;
    return r;
  }

  // Every frame, then the flush; the results of the commands in order.
  std::vector<DWORD> Run(std::vector<uint8_t>* stream, const std::function<void(DWORD)>& before = {}) {
    std::vector<DWORD> results;
    std::vector<uint8_t> grey(kFrameBytes, 128), buffer(1 << 20);
    const std::vector<uint8_t>& source = s_.flat ? grey : (s_.pictures ? *s_.pictures : Source());
    const size_t available = source.size() / kFrameBytes;
    for (DWORD i = 0; i <= s_.frames; ++i) {
      if (before) before(i);
      VideoEncodeRecord r{&in_, nullptr, buffer.data(), static_cast<DWORD>(buffer.size()), 0, 0, i + 1, 0};
      const size_t frame = i < s_.pick.size() ? static_cast<size_t>(s_.pick[i]) : i;
      if (i < s_.frames) r.pixels = const_cast<uint8_t*>(source.data() + (frame % available) * kFrameBytes);
      cell_ = 0xDEADBEEF;
      EXPECT_EQ((i < s_.frames ? api_.Encode : api_.Flush)(handle_, &r), DWORD{VENC_OK});
      EXPECT_EQ(WaitForSingleObject(begin_.completionEvent, INFINITE), WAIT_OBJECT_0);
      results.push_back(cell_);
      if (stream) stream->insert(stream->end(), buffer.begin(), buffer.begin() + r.bytesWritten);
      else EXPECT_EQ(r.bytesWritten, 0u) << "the first pass writes nothing";
    }
    return results;
  }

  DWORD End() {
    begun_ = false;
    return api_.End(handle_, 1);
  }

 private:
  Settings s_;
  VencApi& api_;
  HANDLE handle_ = nullptr;
  BITMAPINFOHEADER in_{}, out_{};
  VideoParamBlock block_{};
  VideoBeginRecord begin_{};
  DWORD cell_ = 0;
  bool begun_ = false;
  std::string stats_;
};

bool AllOk(const std::vector<DWORD>& results) {
  for (DWORD r : results)
    if (r != VENC_OK) return false;
  return true;
}

struct Files {
  fs::path stats, inf2, vec;
};
Files FilesOf(const t::TempDir& dir, const std::string& stem = "clip") {
  return {dir / (stem + ".stat"), dir / (stem + ".INF2"), dir / (stem + ".VEC")};
}

// Start codes of a stream: (offset, code byte).
std::vector<std::pair<size_t, uint8_t>> StartCodes(const std::vector<uint8_t>& s) {
  std::vector<std::pair<size_t, uint8_t>> codes;
  for (size_t i = 0; i + 3 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.emplace_back(i, s[i + 3]);
  return codes;
}

// The layout of the first pass's files for a few GOP structures: sizes
// fixed by the frame count from creation on, counts written last, GOP
// records whose pictures and complexities are those of the .INF2 file.
TEST(TwoPassFirstPass, FilesHaveTheirLayout) {
  struct Case {
    DWORD gop, bCount, fieldPrediction;
    std::vector<uint32_t> gopPictures;
    DWORD macroblocks;  // interlaced coding has pairs of 16-line rows
  } cases[] = {
      {15, 2, 0, {13, 15, 15, 15, 15, 15, 12}, kMacroblocks},
      {1, 0, 0, std::vector<uint32_t>(100, 1), kMacroblocks},
      {60, 2, 0, {58, 42}, kMacroblocks},  // longer than the 30 pictures a fixed table would hold
      {15, 2, 1, {13, 15, 15, 15, 15, 15, 12}, 11 * 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "GOP " << c.gop << " field prediction " << c.fieldPrediction);
    t::TempDir dir("venc_2pass_layout");
    const Files f = FilesOf(dir);
    Encoder enc({.gop = c.gop, .bCount = c.bCount, .fieldPrediction = c.fieldPrediction});
    ASSERT_EQ(enc.Begin(1, f.stats.string()), DWORD{VENC_OK});
    EXPECT_EQ(fs::file_size(f.stats), 804u);
    EXPECT_EQ(fs::file_size(f.inf2), 404u);
    EXPECT_TRUE(AllOk(enc.Run(nullptr)));
    ASSERT_EQ(enc.End(), DWORD{VENC_OK});

    const std::vector<uint8_t> stats = ReadBytes(f.stats), inf2 = ReadBytes(f.inf2);
    ASSERT_EQ(stats.size(), 804u);
    ASSERT_EQ(inf2.size(), 404u);
    const uint32_t gops = U32(stats, 0);
    EXPECT_EQ(U32(inf2, 0), 100u);
    std::vector<uint32_t> pictures;
    size_t next = 0;
    for (uint32_t k = 0; k < gops; ++k) {
      const uint32_t n = U32(stats, 4 + 8 * k);
      pictures.push_back(n);
      float sum = 0.0f;
      for (uint32_t p = 0; p < n && next < 100; ++p, ++next) sum += static_cast<float>(U32(inf2, 4 + 4 * next));
      EXPECT_EQ(F32(stats, 8 + 8 * k), sum) << "GOP " << k;
    }
    EXPECT_EQ(next, 100u);
    EXPECT_EQ(pictures, c.gopPictures);
    for (size_t at = 4 + 8 * gops; at < stats.size(); ++at) EXPECT_EQ(stats[at], 0) << "beyond the records";

    // One record per P and B picture, 32 bytes a macroblock; frame
    // prediction stores words 0-3 only.
    const std::vector<uint8_t> vec = ReadBytes(f.vec);
    EXPECT_EQ(vec.size(), size_t{100 - gops} * c.macroblocks * 32);
    if (!c.fieldPrediction) {
      for (size_t m = 0; m + 32 <= vec.size(); m += 32) {
        for (size_t w = 4; w < 16; ++w) EXPECT_EQ(vec[m + 2 * w] | vec[m + 2 * w + 1], 0) << m;
      }
    }
  }
}

// Complexity is the activity of the residual the analysis chooses: B
// pictures equal to their next anchor and a P picture equal to its
// reference leave none; pictures unlike their references do. (Two noise
// pictures: no vector matches one to the other, so no tie of the luma
// energies picks a candidate whose chroma differs.)
TEST(TwoPassFirstPass, ComplexityIsWhatThePredictionLeaves) {
  t::TempDir dir("venc_2pass_complexity");
  const Files f = FilesOf(dir);
  std::vector<uint8_t> noise(2 * kFrameBytes);
  uint32_t x = 2024;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  Encoder enc({.frames = 7, .pick = {0, 1, 1, 1, 1, 1, 1}, .pictures = &noise});
  ASSERT_EQ(enc.Begin(1, f.stats.string()), DWORD{VENC_OK});
  ASSERT_TRUE(AllOk(enc.Run(nullptr)));
  ASSERT_EQ(enc.End(), DWORD{VENC_OK});
  const std::vector<uint8_t> stats = ReadBytes(f.stats), inf2 = ReadBytes(f.inf2);
  ASSERT_EQ(U32(stats, 0), 1u);
  EXPECT_EQ(U32(stats, 4), 7u);
  ASSERT_EQ(U32(inf2, 0), 7u);
  // Coding order: I0, P3, B1, B2, P6, B4, B5.
  std::vector<uint32_t> c;
  for (int i = 0; i < 7; ++i) c.push_back(U32(inf2, 4 + 4 * i));
  EXPECT_GT(c[0], 0u);
  EXPECT_GT(c[1], 0u) << "the first P picture is unlike its reference";
  EXPECT_EQ(c[2], 0u);
  EXPECT_EQ(c[3], 0u);
  EXPECT_EQ(c[4], 0u) << "a P picture equal to its reference";
  EXPECT_EQ(c[5], 0u);
  EXPECT_EQ(c[6], 0u);
}

// The whole road: pass 1, pass 2 from its files, ffmpeg's decode and header
// trace of the stream, the rate of every GOP, and no file left after End.
TEST(TwoPassStream, SecondPassCodesWithinTheLimitsAndEndDeletesTheFiles) {
  t::TempDir dir("venc_2pass_stream");
  const Files f = FilesOf(dir);
  Encoder enc({});
  ASSERT_EQ(enc.Begin(1, f.stats.string()), DWORD{VENC_OK});
  ASSERT_TRUE(AllOk(enc.Run(nullptr)));
  ASSERT_EQ(enc.End(), DWORD{VENC_OK});
  ASSERT_TRUE(fs::exists(f.vec));

  // The VBV size the second pass must announce: from the largest GOP rate
  // of the allocation over the first pass's records.
  const std::vector<uint8_t> stats = ReadBytes(f.stats);
  std::vector<venc::GopStatsRecord> gops(U32(stats, 0));
  std::memcpy(gops.data(), stats.data() + 4, gops.size() * 8);
  double complexity = 0;
  for (const auto& g : gops) complexity += g.complexity;
  const double total = kRate * 100.0 / 8.0 / 25;
  const auto search = venc::SearchGopExponent(gops.data(), static_cast<uint32_t>(gops.size()), total, complexity,
                                              25, kRate - kRate / 2, kMaxRate);
  uint32_t largest = 0;
  for (const auto& g : gops)
    largest = std::max(largest, venc::GopRate(venc::GopBytes(g, total, complexity, search), g.pictures, 25));

  ASSERT_EQ(enc.Begin(2, f.stats.string()), DWORD{VENC_OK});
  std::vector<uint8_t> stream;
  EXPECT_TRUE(AllOk(enc.Run(&stream)));
  ASSERT_EQ(enc.End(), DWORD{VENC_OK});
  EXPECT_FALSE(fs::exists(f.stats));
  EXPECT_FALSE(fs::exists(f.inf2));
  EXPECT_FALSE(fs::exists(f.vec));

  const fs::path m2v = dir / "pass2.m2v";
  WriteBytes(m2v, stream);
  t::DecodeToYuv(m2v, dir / "pass2.yuv");
  EXPECT_EQ(fs::file_size(dir / "pass2.yuv"), 100 * kFrameBytes);
  const t::YuvComparison cmp =
      t::CompareYuv420(ReadBytes(dir / "pass2.yuv"), Source(), kW, kH);
  EXPECT_GT(cmp.mean.y.psnr, 25.0);
  EXPECT_NEAR(stream.size() * 8.0 * 25 / 100, kRate, kRate / 10) << "the sequence's average rate";

  const t::HeaderTrace trace = t::TraceHeaders(m2v);
  const auto sequences = trace.Units("Sequence Header");
  ASSERT_FALSE(sequences.empty());
  for (const auto& u : sequences) {
    EXPECT_EQ(u.Get("bit_rate_value"), (kMaxRate + 399) / 400);
    EXPECT_EQ(u.Get("vbv_buffer_size_value"), venc::SecondPassVbvSizeFor(largest) / 16384);
  }
  for (int64_t delay : trace.Values("vbv_delay")) EXPECT_EQ(delay, 0xFFFF);

  // Every GOP (with the sequence header before it) at or below MaxBitRate.
  std::vector<size_t> gopStarts;
  std::vector<int> gopPictures;
  size_t sequence = SIZE_MAX;  // a sequence header since the last picture
  for (auto [at, code] : StartCodes(stream)) {
    if (code == 0xB3) sequence = at;
    if (code == 0xB8) {
      gopStarts.push_back(sequence != SIZE_MAX ? sequence : at);
      gopPictures.push_back(0);
      sequence = SIZE_MAX;
    }
    if (code == 0x00) {
      sequence = SIZE_MAX;
      if (!gopPictures.empty()) ++gopPictures.back();
    }
  }
  ASSERT_EQ(gopStarts.size(), gops.size());
  gopStarts.push_back(stream.size());
  for (size_t k = 0; k < gops.size(); ++k) {
    EXPECT_EQ(gopPictures[k], static_cast<int>(gops[k].pictures)) << k;
    const double rate = (gopStarts[k + 1] - gopStarts[k]) * 8.0 * 25 / gopPictures[k];
    EXPECT_LE(rate, kMaxRate) << "GOP " << k;
  }
}

// Variable bit rate: GOPs of a still picture get fewer bits than GOPs of
// the moving pattern, the sequence keeps its average rate and no GOP passes
// MaxBitRate.
TEST(TwoPassStream, BitsFollowTheFirstPassComplexity) {
  t::TempDir dir("venc_2pass_vbr");
  const Files f = FilesOf(dir);
  std::vector<int> pick(90);
  for (int i = 0; i < 90; ++i) pick[i] = i < 45 ? 0 : i;
  Encoder enc({.frames = 90, .pick = pick});
  ASSERT_EQ(enc.Begin(1, f.stats.string()), DWORD{VENC_OK});
  ASSERT_TRUE(AllOk(enc.Run(nullptr)));
  ASSERT_EQ(enc.End(), DWORD{VENC_OK});
  ASSERT_EQ(enc.Begin(2, f.stats.string()), DWORD{VENC_OK});
  std::vector<uint8_t> stream;
  ASSERT_TRUE(AllOk(enc.Run(&stream)));
  ASSERT_EQ(enc.End(), DWORD{VENC_OK});

  // Bytes per GOP header to the next (GOPs of 13 and 15 pictures).
  std::vector<size_t> starts;
  for (auto [at, code] : StartCodes(stream))
    if (code == 0xB8) starts.push_back(at);
  ASSERT_EQ(starts.size(), 6u);
  starts.push_back(stream.size());
  const int pictures[6] = {13, 15, 15, 15, 15, 17};
  std::vector<double> rate;
  for (size_t k = 0; k < 6; ++k) {
    rate.push_back((starts[k + 1] - starts[k]) * 8.0 * 25 / pictures[k]);
    EXPECT_LE(rate[k], kMaxRate) << k;
  }
  // GOPs 0-2 hold the still frames 0-42, GOPs 4 and 5 the moving ones.
  EXPECT_GT(std::min(rate[4], rate[5]), 1.2 * std::max({rate[0], rate[1], rate[2]}));
  // The still pictures are predicted perfectly and cannot spend a share of
  // the budget at any quantiser, so the average may fall short of the target;
  // it must never overshoot it.
  EXPECT_LE(stream.size() * 8.0 * 25 / 90, kRate * 1.1);
}

// Flat frames have complexity 0 everywhere: the second pass takes the even
// shares instead of dividing by the sum, and codes a valid stream.
TEST(TwoPassStream, FlatPicturesTakeEvenShares) {
  t::TempDir dir("venc_2pass_flat");
  const Files f = FilesOf(dir);
  Encoder enc({.frames = 30, .flat = true});
  ASSERT_EQ(enc.Begin(1, f.stats.string()), DWORD{VENC_OK});
  ASSERT_TRUE(AllOk(enc.Run(nullptr)));
  ASSERT_EQ(enc.End(), DWORD{VENC_OK});
  const std::vector<uint8_t> inf2 = ReadBytes(f.inf2);
  for (uint32_t i = 0; i < 30; ++i) EXPECT_EQ(U32(inf2, 4 + 4 * i), 0u) << i;
  ASSERT_EQ(enc.Begin(2, f.stats.string()), DWORD{VENC_OK});
  std::vector<uint8_t> stream;
  EXPECT_TRUE(AllOk(enc.Run(&stream)));
  ASSERT_EQ(enc.End(), DWORD{VENC_OK});
  WriteBytes(dir / "flat.m2v", stream);
  t::DecodeToYuv(dir / "flat.m2v", dir / "flat.yuv");
  EXPECT_EQ(fs::file_size(dir / "flat.yuv"), 30 * kFrameBytes);
}

// Companion names come from the file name's extension only; without room
// for the vectors there is no .VEC file and the second pass estimates
// motion itself; a stem too long for the name buffers is refused.
TEST(TwoPassFiles, CompanionNamesAndTheVectorFile) {
  t::TempDir dir("venc_2pass_names");
  fs::create_directory(dir / "run.d");
  struct Case {
    std::string stats, inf2, vec;
    float extra;
  } cases[] = {
      {"run.d/clip", "run.d/clip.INF2", "run.d/clip.VEC", 0.0f},
      {"run.d/clip.v1.stat", "run.d/clip.v1.INF2", "run.d/clip.v1.VEC", 0.0f},
      {"clip.stat", "clip.INF2", "", 1e30f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stats);
    Encoder enc({.frames = 8, .gop = 6, .extraFreeBytes = c.extra});
    ASSERT_EQ(enc.Begin(1, (dir / c.stats).string()), DWORD{VENC_OK});
    ASSERT_TRUE(AllOk(enc.Run(nullptr)));
    ASSERT_EQ(enc.End(), DWORD{VENC_OK});
    EXPECT_TRUE(fs::exists(dir / c.inf2));
    EXPECT_EQ(fs::exists(dir / (c.vec.empty() ? "clip.VEC" : c.vec)), !c.vec.empty());
    EXPECT_FALSE(fs::exists(dir / "run.INF2")) << "no companion beside the folder";
    ASSERT_EQ(enc.Begin(2, (dir / c.stats).string()), DWORD{VENC_OK});
    std::vector<uint8_t> stream;
    EXPECT_TRUE(AllOk(enc.Run(&stream)));
    ASSERT_EQ(enc.End(), DWORD{VENC_OK});
    EXPECT_FALSE(fs::exists(dir / c.stats));
    EXPECT_FALSE(fs::exists(dir / c.inf2));
    WriteBytes(dir / "s.m2v", stream);
    t::DecodeToYuv(dir / "s.m2v", dir / "s.yuv");
  }
  // 251 characters before the extension: no 256-byte companion name holds it.
  const fs::path longName = dir / (std::string(251 - dir.path().string().size() - 1, 'n') + ".stat");
  Encoder enc({.frames = 8, .gop = 6});
  EXPECT_EQ(enc.Begin(1, longName.string()), DWORD{VENC_STATS_FILE});
  EXPECT_FALSE(fs::exists(longName)) << "a refused Begin leaves no file";
}

// Statistics that are cut, corrupted or inconsistent with each other or
// with the sequence are refused at Begin with 15; the untouched files code.
TEST(TwoPassFiles, HostileStatisticsAreRefused) {
  t::TempDir dir("venc_2pass_hostile");
  const Files f = FilesOf(dir);
  Encoder enc({.frames = 30});
  ASSERT_EQ(enc.Begin(1, f.stats.string()), DWORD{VENC_OK});
  ASSERT_TRUE(AllOk(enc.Run(nullptr)));
  ASSERT_EQ(enc.End(), DWORD{VENC_OK});
  const std::vector<uint8_t> stats = ReadBytes(f.stats), inf2 = ReadBytes(f.inf2), vec = ReadBytes(f.vec);
  const uint32_t gops = U32(stats, 0);
  ASSERT_GE(gops, 2u);
  const uint32_t last = U32(stats, 4 + 8 * (gops - 1));

  using Edit = std::function<void(std::vector<uint8_t>& s, std::vector<uint8_t>& i, std::vector<uint8_t>& v)>;
  struct Case {
    const char* name;
    Edit edit;
    bool removeStats = false, removeInf2 = false;
  } cases[] = {
      {"statistics cut inside the records", [&](auto& s, auto&, auto&) { s.resize(4 + 8 * gops - 3); }},
      {"statistics empty", [](auto& s, auto&, auto&) { s.clear(); }},
      {"statistics count beyond the file", [](auto& s, auto&, auto&) { PutU32(s, 0, 0x20000000u); }},
      {"statistics count that overflows", [](auto& s, auto&, auto&) { PutU32(s, 0, 0xFFFFFFFFu); }},
      {"statistics without records", [](auto& s, auto&, auto&) { PutU32(s, 0, 0); }},
      {".INF2 cut inside the pictures", [](auto&, auto& i, auto&) { i.resize(4 + 4 * 29); }},
      {".INF2 count that overflows", [](auto&, auto& i, auto&) { PutU32(i, 0, 0xFFFFFFFFu); }},
      {"a GOP of 0 pictures",
       [](auto& s, auto&, auto&) {
         PutU32(s, 12, U32(s, 12) + U32(s, 4));
         PutF32(s, 16, F32(s, 16) + F32(s, 8));
         PutU32(s, 4, 0);
         PutF32(s, 8, 0.0f);
       }},
      {"GOP pictures other than the .INF2 count", [](auto& s, auto&, auto&) { PutU32(s, 4, U32(s, 4) + 1); }},
      {"pictures other than the frames",
       [&](auto& s, auto& i, auto&) {
         PutU32(s, 4 + 8 * (gops - 1), last - 1);
         PutF32(s, 8 + 8 * (gops - 1), F32(s, 8 + 8 * (gops - 1)) - static_cast<float>(U32(i, 4 + 4 * 29)));
         PutU32(i, 0, 29);
       }},
      {"complexity NaN", [](auto& s, auto&, auto&) { PutF32(s, 8, NAN); }},
      {"complexity not the pictures' sum", [](auto& s, auto&, auto&) { PutF32(s, 8, F32(s, 8) * 2 + 1000); }},
      {"picture complexity no picture can have",
       [](auto& s, auto& i, auto&) {
         PutF32(s, 8, F32(s, 8) - static_cast<float>(U32(i, 4)) + 4.0e9f);
         PutU32(i, 4, 4000000000u);
       }},
      {".VEC not whole records", [](auto&, auto&, auto& v) { v.push_back(0); }},
      {"statistics file missing", nullptr, true, false},
      {".INF2 file missing", nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> s = stats, i = inf2, v = vec;
    if (c.edit) c.edit(s, i, v);
    WriteBytes(f.stats, s);
    WriteBytes(f.inf2, i);
    WriteBytes(f.vec, v);
    if (c.removeStats) fs::remove(f.stats);
    if (c.removeInf2) fs::remove(f.inf2);
    EXPECT_EQ(enc.Begin(2, f.stats.string()), DWORD{VENC_STATS_FILE});
  }
  // Vectors are not counts: whatever the .VEC file holds, the second pass
  // codes a stream that decodes.
  std::vector<uint8_t> noise(vec.size());
  uint32_t x = 12345;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  WriteBytes(f.stats, stats);
  WriteBytes(f.inf2, inf2);
  WriteBytes(f.vec, noise);
  ASSERT_EQ(enc.Begin(2, f.stats.string()), DWORD{VENC_OK});
  std::vector<uint8_t> stream;
  EXPECT_TRUE(AllOk(enc.Run(&stream)));
  EXPECT_EQ(enc.End(), DWORD{VENC_OK});
  WriteBytes(dir / "noise.m2v", stream);
  t::DecodeToYuv(dir / "noise.m2v", dir / "noise.yuv");
}

// A statistics write that fails is reported with 15, at Begin (pre-sizing),
// during the pass (a GOP record) and at End (the counts), never as success.
TEST(TwoPassFiles, FailedWritesAreReported) {
  t::TempDir dir("venc_2pass_full");
  const Files f = FilesOf(dir);
  {
    SCOPED_TRACE("pre-sizing");
    Encoder enc({.frames = 30});
    FailWritesTo(f.stats);
    EXPECT_EQ(enc.Begin(1, f.stats.string()), DWORD{VENC_STATS_FILE});
    FailWritesTo({});
    EXPECT_FALSE(fs::exists(f.stats)) << "a refused Begin leaves no file";
    EXPECT_FALSE(fs::exists(f.inf2));
  }
  {
    SCOPED_TRACE("a GOP record");
    Encoder enc({.frames = 30});
    ASSERT_EQ(enc.Begin(1, f.stats.string()), DWORD{VENC_OK});
    const std::vector<DWORD> results = enc.Run(nullptr, [&](DWORD i) {
      if (i == 5) FailWritesTo(f.inf2);
    });
    EXPECT_NE(std::find(results.begin(), results.end(), DWORD{VENC_STATS_FILE}), results.end());
    for (DWORD r : results) EXPECT_TRUE(r == VENC_OK || r == VENC_STATS_FILE) << r;
    EXPECT_EQ(enc.End(), DWORD{VENC_STATS_FILE});
    FailWritesTo({});
  }
  {
    SCOPED_TRACE("the counts at End");
    Encoder enc({.frames = 30});
    ASSERT_EQ(enc.Begin(1, f.stats.string()), DWORD{VENC_OK});
    EXPECT_TRUE(AllOk(enc.Run(nullptr)));
    FailWritesTo(f.stats);
    EXPECT_EQ(enc.End(), DWORD{VENC_STATS_FILE});
    FailWritesTo({});
  }
}

}  // namespace
