// QzVideoDecodeGetHeaderInfo through the loaded library: our own streams'
// bit rate and frame count, the values of ffmpeg-made streams, the tails of
// the user data, and truncated and hostile buffers (each handed over in a
// heap block of exactly its length, so that a read past it shows under
// AddressSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bitwriter.h"
#include "bitstream/headers.h"
#include "peers.h"
#include "settings_util.h"
#include "videoenc/videoenc.h"
#include "win32/win32.h"

using namespace venc;
using Bytes = std::vector<uint8_t>;

namespace {

PFN_QzVideoDecodeGetHeaderInfo GetHeaderInfo() {
  static PFN_QzVideoDecodeGetHeaderInfo fn = [] {
    HMODULE m = LoadLibraryA("Qz3Video2.dll");
    EXPECT_NE(m, nullptr) << "Qz3Video2.dll does not load";
    return m ? reinterpret_cast<PFN_QzVideoDecodeGetHeaderInfo>(
                   reinterpret_cast<void*>(GetProcAddress(m, "QzVideoDecodeGetHeaderInfo")))
             : nullptr;
  }();
  return fn;
}

// Parses `bytes` from a block of exactly that size.
DWORD Parse(const Bytes& bytes, VideoHeaderInfo* info) {
  auto fn = GetHeaderInfo();
  if (fn == nullptr) {
    ADD_FAILURE() << "QzVideoDecodeGetHeaderInfo is not exported";
    return ~0u;
  }
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  return fn(block.get(), DWORD(bytes.size()), info);
}

// Bytes written through the encoder's own bit writer.
struct Composer {
  Bytes buffer = Bytes(4096);
  BitWriter w;
  HeaderState hs;
  Composer() {
    SetBitWriterOutput(w, buffer.data(), buffer.size());
    ResetBitWriter(w);
  }
  void Put(uint32_t n, uint32_t v) { PutBits(w, n, v); }
  void Raw(const Bytes& b) {
    AlignBitWriter(w);
    for (uint8_t x : b) PutBits(w, 8, x);
  }
  void Text(const char* s) {
    for (; *s; ++s) PutBits(w, 8, uint8_t(*s));
  }
  Bytes Take() {
    FlushBitWriter(w);
    return Bytes(buffer.begin(), buffer.begin() + w.byteCount);
  }
};

StreamSettings OwnSettings() { return venc::testing::Settings720x480(300); }

// The start of a stream as the encoder writes it: the sequence header with
// its extensions and (optionally) the user data, the first GOP header and a
// picture header.
Bytes OwnStream(const StreamSettings& s, int withUserData = 1) {
  Composer c;
  WriteSequenceHeader(c.w, c.hs, s, withUserData);
  WriteGopHeader(c.w, 0, 1, 0);
  WritePictureHeader(c.w, c.hs, s, PictureSettings{});
  return c.Take();
}

size_t Find(const Bytes& b, uint8_t code, size_t from = 0) {
  for (size_t i = from; i + 4 <= b.size(); ++i)
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == code) return i;
  return b.size();
}

// A plain sequence header: 352x288, aspect 1, frame rate code 3, bit rate
// value `rateValue`, VBV value 20, no matrices.
void PlainSequenceHeader(Composer& c, uint32_t rateValue = 3000) {
  c.Put(32, 0x1B3);
  c.Put(12, 352);
  c.Put(12, 288);
  c.Put(4, 1);
  c.Put(4, 3);
  c.Put(18, rateValue);
  c.Put(1, 1);
  c.Put(10, 20);
  c.Put(1, 0);
  c.Put(1, 0);
  c.Put(1, 0);
}

}  // namespace

TEST(HeaderParse, OwnStreamsGiveBackBitRateAndFrameCount) {
  struct Case {
    const char* name;
    uint32_t bitRate, frameCount;
    bool rateControl, intra, nonIntra;
    uint32_t headerRate, userRate;
  };
  const Case cases[] = {
      {"4 Mbit/s, 300 frames", 4000000, 300, true, false, false, 4000000, 4000000},
      {"rate control off", 4000000, 300, false, false, false, 0x3FFF * 400, 4000000},
      {"rate rounded up to 400", 4000001, 17, true, false, false, 4000400, 4000400},
      {"both matrices", 6000000, 0x12345, true, true, true, 6000000, 6000000},
      {"intra matrix only", 5000000, 70000, true, true, false, 5000000, 5000000},
      {"rate above 16 bits of value", 80000000, 1, true, false, true, 80000000, 80000000},
      {"no frames", 1500000, 0, true, false, false, 1500000, 1500000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StreamSettings s = OwnSettings();
    s.bitRate = k.bitRate;
    s.frameCount = k.frameCount;
    s.rateControl = k.rateControl;
    s.loadIntraMatrix = k.intra;
    s.loadNonIntraMatrix = k.nonIntra;
    for (int i = 0; i < 64; ++i) {
      s.intraMatrixZigzag[i] = uint16_t(8 + i);
      s.nonIntraMatrixZigzag[i] = uint16_t(16 + 3 * i);
    }
    VideoHeaderInfo info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(Parse(OwnStream(s), &info), VENC_OK);
    EXPECT_EQ(info.horizontalSize, 720u);
    EXPECT_EQ(info.verticalSize, 480u);
    EXPECT_EQ(info.aspectRatio, 2u);
    EXPECT_EQ(info.frameRateCode, 4u);
    EXPECT_EQ(info.bitRate, k.headerRate);
    EXPECT_EQ(info.vbvSize, 1835008u);
    EXPECT_EQ(info.loadIntraMatrix, k.intra ? 1u : 0u);
    EXPECT_EQ(info.loadNonIntraMatrix, k.nonIntra ? 1u : 0u);
    for (int i = 0; i < 64; ++i) {
      // A matrix that is not loaded leaves the caller's bytes alone.
      EXPECT_EQ(info.intraMatrix[i], k.intra ? 8 + i : 0xEEEE) << i;
      EXPECT_EQ(info.nonIntraMatrix[i], k.nonIntra ? 16 + 3 * i : 0xEEEE) << i;
    }
    EXPECT_EQ(info.mpeg2, 1u);
    EXPECT_EQ(info.userDataBitRate, k.userRate);
    EXPECT_EQ(info.userDataFrameCount, k.frameCount);
  }
}

TEST(HeaderParse, RepeatedSequenceHeaderWithoutUserData) {
  StreamSettings s = OwnSettings();
  VideoHeaderInfo info{};
  ASSERT_EQ(Parse(OwnStream(s, 0), &info), VENC_OK);
  EXPECT_EQ(info.mpeg2, 1u);
  EXPECT_EQ(info.bitRate, 4000000u);
  EXPECT_EQ(info.userDataBitRate, 4000000u);
  EXPECT_EQ(info.userDataFrameCount, 0u);
}

// Tails of user data that begin with our identification, in MPEG-1 and
// MPEG-2 streams, and what they give.
TEST(HeaderParse, UserDataTails) {
  struct Case {
    const char* name;
    bool mpeg2;
    Bytes tail;         // bytes between the identification and the group start code
    bool repeatedGroup; // the group start code twice in a row
    uint32_t userRate, frames;
  };
  const uint32_t header = 3000 * 400;
  const Case cases[] = {
      {"MPEG-1, 4-byte count", false, {0x00, 0x01, 0x02, 0x03}, false, header, 0x00010203},
      {"MPEG-1, encoder tail", false, {0, 1, 0xFF, 0, 2, 0x00, 0x04, 0xFF, 0x93, 0xE0}, false, header,
       0x000493E0},
      {"MPEG-1, 5 bytes: no count", false, {1, 2, 3, 4, 5}, false, header, 0},
      {"MPEG-1, empty tail and a repeated group start code", false, {}, true, header, 0x1B8},
      {"MPEG-2, encoder tail", true, {0x00, 0x00, 0xFF, 0x27, 0x10, 0x00, 0x00, 0xFF, 0x01, 0x2C},
       true, 10000u * 400, 300},
      {"MPEG-2, 7-byte tail", true, {0x09, 0xC4, 0x00, 0x00, 0x00, 0x4B, 0x00}, false, 10000u * 400,
       300},
      {"MPEG-2, 5 bytes: rate only", true, {0x00, 0x01, 0xFF, 0x86, 0xA0}, false, 100000u * 400, 0},
      {"MPEG-2, 3 bytes: nothing", true, {0x12, 0x34, 0x56}, false, header, 0},
      // Only the first 12 bytes of a long tail are kept; they give the values.
      {"MPEG-2, 20-byte tail", true, {0x00, 0x00, 0xFF, 0x00, 0x64, 0x00, 0x01, 0xFF, 0x00, 0x02, 9, 9,
                                      9, 9, 9, 9, 9, 9, 9, 9},
       false, 100u * 400, 0x00010002},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Composer c;
    PlainSequenceHeader(c);
    if (k.mpeg2) c.Raw({0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
    c.Raw({0x00, 0x00, 0x01, 0xB2});
    c.Text("Orv Video Encoder Ver 2.0");
    c.Raw(k.tail);
    if (k.repeatedGroup) c.Raw({0x00, 0x00, 0x01, 0xB8});
    c.Raw({0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40});
    c.Raw({0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8});
    VideoHeaderInfo info{};
    ASSERT_EQ(Parse(c.Take(), &info), VENC_OK);
    EXPECT_EQ(info.mpeg2, k.mpeg2 ? 1u : 0u);
    EXPECT_EQ(info.bitRate, header);
    EXPECT_EQ(info.userDataBitRate, k.userRate);
    EXPECT_EQ(info.userDataFrameCount, k.frames);
  }
}

TEST(HeaderParse, OtherUserDataAndNone) {
  struct Case {
    const char* name;
    Bytes after;  // what follows the sequence header
    uint32_t mpeg2;
  };
  const Bytes gop = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00};
  Bytes foreign = {0x00, 0x00, 0x01, 0xB2};
  for (char ch : std::string("Orv Video Encoder Ver 1.0 and more")) foreign.push_back(uint8_t(ch));
  foreign.insert(foreign.end(), gop.begin(), gop.end());
  const Case cases[] = {
      {"GOP header right after the sequence header", gop, 0},
      {"user data of another program", foreign, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Composer c;
    PlainSequenceHeader(c, 0x3FFFF);
    c.Raw(k.after);
    VideoHeaderInfo info{};
    ASSERT_EQ(Parse(c.Take(), &info), VENC_OK);
    EXPECT_EQ(info.mpeg2, k.mpeg2);
    EXPECT_EQ(info.bitRate, 0x3FFFFu * 400);
    EXPECT_EQ(info.userDataBitRate, 0x3FFFFu * 400);
    EXPECT_EQ(info.userDataFrameCount, 0u);
  }
}

TEST(HeaderParse, RefusedBuffers) {
  StreamSettings s = OwnSettings();
  s.loadIntraMatrix = true;
  s.loadNonIntraMatrix = true;
  const Bytes both = OwnStream(s);
  const Bytes gopFirst = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  Composer c;
  PlainSequenceHeader(c);
  Bytes plain = c.Take();
  plain.resize(15);  // the header's 12 bytes and 3 more: fewer than 12 after the first word
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"a group start code first", gopFirst},
      {"15 bytes", plain},
      {"the non-intra matrix cut short", Bytes(both.begin(), both.begin() + 12 + 64 + 40)},
      {"the intra matrix cut short", Bytes(both.begin(), both.begin() + 40)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VideoHeaderInfo info{};
    EXPECT_EQ(Parse(k.bytes, &info), VENC_WRONG_STATE);
  }
  auto fn = GetHeaderInfo();
  ASSERT_NE(fn, nullptr);
  VideoHeaderInfo info{};
  EXPECT_EQ(fn(nullptr, 100, &info), VENC_NULL_POINTER);
  EXPECT_EQ(fn(both.data(), DWORD(both.size()), nullptr), VENC_NULL_POINTER);
}

// Every prefix of one of our streams: the header alone is enough for 0 with
// the header's values; a prefix that ends inside our user data tail, before
// the group start code that closes it, gives 8; from the whole group start
// code on, everything comes back.
TEST(HeaderParse, EveryPrefixOfOwnStream) {
  for (bool matrices : {false, true}) {
    SCOPED_TRACE(matrices ? "with matrices" : "without matrices");
    StreamSettings s = OwnSettings();
    s.bitRate = 7000000;
    s.frameCount = 123456;
    s.loadIntraMatrix = s.loadNonIntraMatrix = matrices;
    const Bytes full = OwnStream(s);
    const size_t headerBytes = matrices ? 12 + 128 : 12;
    const size_t userData = Find(full, 0xB2);
    const size_t group = Find(full, 0xB8);
    ASSERT_LT(userData, group);
    ASSERT_EQ(group - userData, 39u);
    for (size_t n = 0; n <= full.size(); ++n) {
      SCOPED_TRACE(n);
      VideoHeaderInfo info{};
      const DWORD r = Parse(Bytes(full.begin(), full.begin() + n), &info);
      if (n < headerBytes + 4) {
        EXPECT_EQ(r, VENC_WRONG_STATE);
        continue;
      }
      if (n >= userData + 33 && n < group + 4) {
        EXPECT_EQ(r, VENC_WRONG_STATE);
        continue;
      }
      ASSERT_EQ(r, VENC_OK);
      EXPECT_EQ(info.horizontalSize, 720u);
      EXPECT_EQ(info.bitRate, 7000000u);
      EXPECT_EQ(info.vbvSize, 1835008u);
      if (n >= group + 4) {
        EXPECT_EQ(info.mpeg2, 1u);
        EXPECT_EQ(info.userDataBitRate, 7000000u);
        EXPECT_EQ(info.userDataFrameCount, 123456u);
      } else {
        EXPECT_EQ(info.userDataBitRate, 7000000u);
        EXPECT_EQ(info.userDataFrameCount, 0u);
      }
    }
  }
}

// Random bytes, random damage to a valid stream, and start codes right at
// the end: every buffer gives 0 or 8 and nothing is read outside it.
TEST(HeaderParse, HostileBuffers) {
  std::mt19937 rng(1108);
  StreamSettings s = OwnSettings();
  s.loadNonIntraMatrix = true;
  const Bytes valid = OwnStream(s);
  const Bytes ident = [] {
    Bytes b = {0x00, 0x00, 0x01, 0xB2};
    for (char ch : std::string("Orv Video Encoder Ver 2.0")) b.push_back(uint8_t(ch));
    return b;
  }();
  auto check = [](const Bytes& b) {
    VideoHeaderInfo info{};
    const DWORD r = Parse(b, &info);
    EXPECT_TRUE(r == 0 || r == 8) << r;
  };

  for (int i = 0; i < 3000; ++i) {
    Bytes b(rng() % 200);
    for (auto& x : b) x = uint8_t(rng());
    if (i % 2 && b.size() >= 4) b[0] = 0, b[1] = 0, b[2] = 1, b[3] = 0xB3;
    check(b);

    Bytes damaged(valid.begin(), valid.begin() + rng() % (valid.size() + 1));
    for (int k = 0, hits = int(rng() % 6); k < hits && damaged.size() > 4; ++k)
      damaged[4 + rng() % (damaged.size() - 4)] = uint8_t(rng());
    check(damaged);
  }

  // A header followed by our identification, then a tail of every length
  // 0..20 bytes and a start code cut at every point.
  Composer c;
  PlainSequenceHeader(c);
  const Bytes header = c.Take();
  for (size_t tail = 0; tail <= 20; ++tail) {
    for (uint8_t code : {0xB8, 0xB2, 0xB5, 0x00}) {
      for (size_t cut = 0; cut <= 4; ++cut) {
        Bytes b = header;
        b.insert(b.end(), ident.begin(), ident.end());
        for (size_t t = 0; t < tail; ++t) b.push_back(uint8_t(0xA0 + t));
        const uint8_t start[4] = {0x00, 0x00, 0x01, code};
        b.insert(b.end(), start, start + cut);
        check(b);
      }
    }
  }
  // Buffers that end in start codes and are a few bytes long.
  for (uint8_t code : {0xB3, 0xB5, 0xB2, 0xB8}) {
    for (size_t pad = 0; pad <= 24; ++pad) {
      Bytes b(pad, 0xFF);
      b.insert(b.end(), {0x00, 0x00, 0x01, code});
      check(b);
      Bytes h = {0x00, 0x00, 0x01, 0xB3};
      h.insert(h.end(), pad, 0x00);
      h.insert(h.end(), {0x00, 0x00, 0x01, code});
      check(h);
    }
  }
}

// Streams made by ffmpeg: the picture size is ffprobe's, and so is the bit
// rate of MPEG-1; the header fields of MPEG-2 are those ffmpeg's header
// trace shows; and without our user data the
// user-data fields take the header's rate and a count of 0.
TEST(HeaderParse, FfmpegStreams) {
  orv::test::TempDir dir;
  std::string matrix;
  for (int i = 0; i < 64; ++i) {
    if (i) matrix += ',';
    matrix += std::to_string(8 + i);
  }
  struct Case {
    const char* name;
    std::vector<std::string> codec;
    uint32_t mpeg2, intra;
  };
  const Case cases[] = {
      {"MPEG-2", {"-c:v", "mpeg2video", "-b:v", "3M", "-maxrate", "3M", "-bufsize", "1835008"}, 1, 0},
      {"MPEG-2 with an intra matrix",
       {"-c:v", "mpeg2video", "-b:v", "2M", "-maxrate", "2M", "-bufsize", "1000000", "-intra_matrix",
        matrix},
       1, 1},
      {"MPEG-1", {"-c:v", "mpeg1video", "-b:v", "1150k", "-maxrate", "1150k", "-bufsize", "327680"}, 0, 0},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string name = "s";
    name += std::to_string(n++);
    name += ".m2v";
    const auto file = dir / name;
    orv::test::Args args = {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25", "-frames:v", "5"};
    args.insert(args.end(), k.codec.begin(), k.codec.end());
    args.push_back(file.string());
    orv::test::Ffmpeg(args);
    const auto video = orv::test::Probe(file, {.inputFormat = "", .countFrames = false}).Video();
    VideoHeaderInfo info{};
    ASSERT_EQ(Parse(orv::test::ReadFile(file), &info), VENC_OK);
    EXPECT_EQ(info.horizontalSize, uint32_t(video.width));
    EXPECT_EQ(info.verticalSize, uint32_t(video.height));
    EXPECT_EQ(info.mpeg2, k.mpeg2);
    EXPECT_EQ(info.userDataBitRate, info.bitRate);
    EXPECT_EQ(info.userDataFrameCount, 0u);
    if (!k.mpeg2) {
      // ffprobe reports the header's rate of MPEG-1 only; the header trace
      // reads MPEG-2 only.
      EXPECT_EQ(info.bitRate, uint32_t(video.bitRate));
      continue;
    }

    const auto trace = orv::test::TraceHeaders(file).Units("Sequence Header");
    ASSERT_FALSE(trace.empty());
    const auto& seq = trace[0];
    EXPECT_EQ(info.aspectRatio, uint32_t(seq.Get("aspect_ratio_information")));
    EXPECT_EQ(info.frameRateCode, uint32_t(seq.Get("frame_rate_code")));
    EXPECT_EQ(info.bitRate, uint32_t(seq.Get("bit_rate_value") * 400));
    EXPECT_EQ(info.vbvSize, uint32_t(seq.Get("vbv_buffer_size_value") * 16384));
    EXPECT_EQ(info.loadIntraMatrix, k.intra);
    EXPECT_EQ(info.loadIntraMatrix, uint32_t(seq.Get("load_intra_quantiser_matrix")));
    EXPECT_EQ(info.loadNonIntraMatrix, uint32_t(seq.Get("load_non_intra_quantiser_matrix")));
    if (k.intra) {
      for (int i = 0; i < 64; ++i) {
        const std::string field = "intra_quantiser_matrix[" + std::to_string(i) + "]";
        EXPECT_EQ(info.intraMatrix[i], seq.Get(field)) << i;
      }
    }
  }
}
