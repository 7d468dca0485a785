// Rate control in the library: Qz3Video2.dll, loaded and driven as the front
// end drives it, codes ffmpeg's testsrc2; ffmpeg decodes the stream, its size
// matches the bit rate, and a VBV replay of the stream (its
// vbv_buffer_size, the first picture's vbv_delay and every picture's size)
// finds the decoder buffer neither empty nor over-full.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "peers.h"
#include "videoenc/videoenc.h"
#include "win32/win32.h"

namespace {

namespace t = orv::test;

struct Library {
  PFN_QzVideoEncodeOpen Open = nullptr;
  PFN_QzVideoEncodeClose Close = nullptr;
  PFN_QzVideoEncodeParam GetDefaultParam = nullptr;
  PFN_QzVideoEncodeParam SetParam = nullptr;
  PFN_QzVideoEncodeBegin Begin = nullptr;
  PFN_QzVideoEncode Encode = nullptr;
  PFN_QzVideoEncode Flush = nullptr;
  PFN_QzVideoEncodeEnd End = nullptr;

  static const Library& Get() {
    static const Library lib = Load();
    return lib;
  }

 private:
  template <typename T>
  static void Bind(HMODULE m, T& slot, const char* name) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name)));
    EXPECT_NE(slot, nullptr) << name;
  }
  static Library Load() {
    Library l;
    HMODULE m = LoadLibraryA("Qz3Video2.dll");
    EXPECT_NE(m, nullptr) << "Qz3Video2.dll does not load";
    if (!m) return l;
    Bind(m, l.Open, "QzVideoEncodeOpen");
    Bind(m, l.Close, "QzVideoEncodeClose");
    Bind(m, l.GetDefaultParam, "QzVideoEncodeGetDefaultParam");
    Bind(m, l.SetParam, "QzVideoEncodeSetParam");
    Bind(m, l.Begin, "QzVideoEncodeBegin");
    Bind(m, l.Encode, "QzVideoEncode");
    Bind(m, l.Flush, "QzVideoEncodeFlush");
    Bind(m, l.End, "QzVideoEncodeEnd");
    return l;
  }
};

constexpr int kWidth = 720, kHeight = 480;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 3 / 2;

// Codes `frames` pictures taken in turn from `source` (IYUV frames back to
// back) at 29.97 Hz with 2 B pictures and GOP 15.
struct Words {
  DWORD rateControl = 1;
  DWORD quantiser = 16;
};

std::vector<uint8_t> EncodeStream(const std::vector<uint8_t>& source, DWORD frames, DWORD bitRate,
                                  Words words = {}) {
  const Library& lib = Library::Get();
  std::vector<uint8_t> stream;
  if (!lib.End) return stream;
  HANDLE handle = lib.Open();
  EXPECT_NE(handle, nullptr);
  BITMAPINFOHEADER in{};
  in.biSize = sizeof(BITMAPINFOHEADER);
  in.biWidth = kWidth;
  in.biHeight = kHeight;
  in.biPlanes = 1;
  in.biBitCount = 12;
  in.biCompression = MAKEFOURCC('I', 'Y', 'U', 'V');
  in.biSizeImage = static_cast<DWORD>(kFrameBytes);
  BITMAPINFOHEADER out{};
  VideoParamBlock block{};
  VideoParamRecord params{&in, &out, &block};
  EXPECT_EQ(lib.GetDefaultParam(handle, &params), DWORD{VENC_OK});
  block.word[VPB_FRAMES] = frames;
  block.word[VPB_BITRATE] = bitRate;
  block.word[VPB_PICTURE_RATE] = 4;
  block.word[VPB_MAX_GROUP_INTERVAL] = 15;
  block.word[VPB_MAX_FRAME_INTERVAL] = 2;
  block.word[VPB_PROGRESSIVE] = 1;
  block.word[VPB_RATE_CONTROL] = words.rateControl;
  block.word[VPB_QUANT] = words.quantiser;
  const DWORD set = lib.SetParam(handle, &params);
  EXPECT_TRUE(set == VENC_OK || set == VENC_LOW_BITRATE) << set;

  BITMAPINFOHEADER* formats[2] = {&in, &out};
  DWORD cell = 0;
  VideoBeginRecord begin{};
  begin.resultCell = &cell;
  EXPECT_EQ(lib.Begin(handle, formats, &begin), DWORD{VENC_OK});
  std::vector<BYTE> buffer(4u << 20);
  auto run = [&](PFN_QzVideoEncode command, VideoEncodeRecord* record) {
    EXPECT_EQ(command(handle, record), DWORD{VENC_OK});
    WaitForSingleObject(begin.completionEvent, INFINITE);
    EXPECT_EQ(cell, DWORD{VENC_OK}) << "picture result";
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + record->bytesWritten);
    return cell == VENC_OK;
  };
  const size_t available = source.size() / kFrameBytes;
  bool ok = true;
  for (DWORD i = 0; ok && i < frames; ++i) {
    VideoEncodeRecord record{&in, const_cast<uint8_t*>(source.data() + (i % available) * kFrameBytes),
                             buffer.data(), static_cast<DWORD>(buffer.size()), 0, 0, i + 1, 0};
    ok = run(lib.Encode, &record);
  }
  if (ok) {
    VideoEncodeRecord record{&in, nullptr, buffer.data(), static_cast<DWORD>(buffer.size()), 0, 0, 0, 0};
    run(lib.Flush, &record);
  }
  EXPECT_EQ(lib.End(handle, 1), DWORD{VENC_OK});
  EXPECT_EQ(lib.Close(handle), DWORD{VENC_OK});
  return stream;
}

// What the VBV replay needs from a stream: the buffer size of the sequence
// header, and per picture where its data starts (the sequence and GOP
// headers before it included) and its vbv_delay.
struct StreamFacts {
  int64_t vbvBits = 0;
  uint32_t bitRateValue = 0;
  std::vector<size_t> unitStart;
  std::vector<size_t> pictureCode;  // offset of the picture start code
  std::vector<uint32_t> vbvDelay;
};

StreamFacts ReadStream(const std::vector<uint8_t>& s) {
  StreamFacts f;
  bool afterSlice = true;
  size_t unit = 0;
  for (size_t i = 0; i + 8 <= s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const uint8_t code = s[i + 3];
    const bool header = code == 0xB3 || code == 0xB8 || code == 0x00;
    if (header && afterSlice) unit = i;
    if (code == 0xB3 && f.vbvBits == 0) {
      // 12 + 12 + 4 + 4 + 18 + 1 bits, then vbv_buffer_size_value (10).
      const uint64_t bits = (uint64_t{s[i + 4]} << 56) | (uint64_t{s[i + 5]} << 48) | (uint64_t{s[i + 6]} << 40) |
                            (uint64_t{s[i + 7]} << 32) | (uint64_t{s[i + 8]} << 24) | (uint64_t{s[i + 9]} << 16) |
                            (uint64_t{s[i + 10]} << 8) | s[i + 11];
      f.vbvBits = static_cast<int64_t>((bits >> (64 - 61)) & 0x3FF) * 16384;
      f.bitRateValue = static_cast<uint32_t>((bits >> (64 - 50)) & 0x3FFFF);
    }
    if (code == 0x00) {
      // temporal_reference (10), picture_coding_type (3), vbv_delay (16).
      const uint32_t bits = (uint32_t{s[i + 4]} << 24) | (uint32_t{s[i + 5]} << 16) | (uint32_t{s[i + 6]} << 8) | s[i + 7];
      f.unitStart.push_back(unit);
      f.pictureCode.push_back(i);
      f.vbvDelay.push_back((bits >> 3) & 0xFFFF);
    }
    afterSlice = code >= 0x01 && code <= 0xAF;
    i += 3;
  }
  return f;
}

struct Replay {
  int underflows = 0, overflows = 0;
  double lowest = 1e30, highest = -1e30;
};

// Decoding starts vbv_delay after the first picture start code has arrived
// and takes one picture per period; data arrives at the bit rate.
Replay ReplayVbv(const StreamFacts& f, size_t streamBytes, double rate, double perSecond) {
  Replay r;
  const double start = (f.pictureCode[0] + 4) * 8.0 / rate + f.vbvDelay[0] / 90000.0;
  for (size_t n = 0; n < f.unitStart.size(); ++n) {
    const double arrived = rate * (start + n / perSecond);
    const double unitEnd = (n + 1 < f.unitStart.size() ? f.unitStart[n + 1] : streamBytes) * 8.0;
    const double held = arrived - f.unitStart[n] * 8.0;  // before the removal
    if (held > f.vbvBits) ++r.overflows;
    if (arrived < unitEnd) ++r.underflows;
    r.lowest = std::min(r.lowest, arrived - unitEnd);
    r.highest = std::max(r.highest, held);
  }
  return r;
}

TEST(RateControlStream, SizeAndVbvFollowTheBitRate) {
  t::TempDir dir("venc_rate");
  const auto yuv = dir / "src.yuv";
  t::MakeTestsrcYuv({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001, .frames = 60}, yuv);
  const std::vector<uint8_t> source = t::ReadFile(yuv);
  ASSERT_EQ(source.size(), 60 * kFrameBytes);

  const DWORD frames = 300;
  const double perSecond = 30000.0 / 1001;
  for (const DWORD rate : {4000000u, 8000000u}) {
    SCOPED_TRACE(rate);
    const std::vector<uint8_t> stream = EncodeStream(source, frames, rate);
    const auto file = dir / "out.m2v";
    t::WriteFile(file, stream);
    t::Ffmpeg({"-xerror", "-i", file, "-f", "null", "-"});

    const StreamFacts f = ReadStream(stream);
    ASSERT_EQ(f.unitStart.size(), frames);
    EXPECT_EQ(f.vbvBits, 1835008);
    for (uint32_t delay : f.vbvDelay) EXPECT_LT(delay, 0xFFFFu);

    // A constant-rate stream differs from rate x duration by less than its
    // buffer holds.
    const double expected = rate * (frames / perSecond);
    EXPECT_LT(std::abs(stream.size() * 8.0 - expected), static_cast<double>(f.vbvBits))
        << stream.size() * 8 << " bits for " << expected;

    const Replay r = ReplayVbv(f, stream.size(), rate, perSecond);
    EXPECT_EQ(r.underflows, 0) << "lowest " << r.lowest;
    EXPECT_EQ(r.overflows, 0) << "highest " << r.highest;
    if (::testing::Test::HasFailure() || getenv("ORV_RC_TRACE"))
      printf("%u bit/s: %zu bits for %.0f; buffer %.0f..%.0f of %lld\n", rate, stream.size() * 8, expected,
             r.lowest, r.highest, static_cast<long long>(f.vbvBits));
  }
}

TEST(RateControlStream, RateControlOffCodesAtFourMbitWhateverTheQuantiser) {
  // Word 3 = 0: the loop runs at 4,000,000 bit/s whatever word 1 says, the
  // headers carry bit_rate_value 0x3FFF and vbv_delay 0xFFFF, and the fixed
  // quantiser of word 2 changes nothing.
  t::TempDir dir("venc_rate_off");
  const auto yuv = dir / "src.yuv";
  t::MakeTestsrcYuv({.width = kWidth, .height = kHeight, .rateNum = 30000, .rateDen = 1001, .frames = 30}, yuv);
  const std::vector<uint8_t> source = t::ReadFile(yuv);
  const DWORD frames = 90;
  const std::vector<uint8_t> a = EncodeStream(source, frames, 8000000, {.rateControl = 0, .quantiser = 4});
  const std::vector<uint8_t> b = EncodeStream(source, frames, 8000000, {.rateControl = 0, .quantiser = 31});
  EXPECT_TRUE(a == b);
  const std::vector<uint8_t> on = EncodeStream(source, frames, 4000000);

  const StreamFacts f = ReadStream(a);
  ASSERT_EQ(f.unitStart.size(), frames);
  EXPECT_EQ(f.bitRateValue, 0x3FFFu);
  for (uint32_t delay : f.vbvDelay) EXPECT_EQ(delay, 0xFFFFu);
  const StreamFacts h = ReadStream(on);
  EXPECT_EQ(h.bitRateValue, 10000u);  // 4,000,000 / 400

  // The same loop at the same rate: the pictures match those of rate
  // control on at 4 Mbit/s; only the headers differ.
  ASSERT_EQ(h.unitStart.size(), frames);
  for (size_t n = 0; n < frames; ++n) {
    const size_t endA = n + 1 < frames ? f.unitStart[n + 1] : a.size();
    const size_t endOn = n + 1 < frames ? h.unitStart[n + 1] : on.size();
    EXPECT_EQ(endA - f.unitStart[n], endOn - h.unitStart[n]) << "picture " << n;
  }
}

}  // namespace
