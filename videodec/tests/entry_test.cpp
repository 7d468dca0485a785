// The entry points driven as a program drives them: the library loaded with
// LoadLibrary, its functions found with GetProcAddress, streams fed through
// the ring buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "bitwriter.h"
#include "feeder.h"

using namespace vdectools;
using namespace vdectest;

namespace {

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(api.Load("OrvKxVideo.dll", &error)) << error;
    api.close();  // whatever an earlier test left open
  }
  void TearDown() override {
    api.close();
    api.Unload();
  }
  // Puts `data` into a ring of its own (with the 4 bytes of slack).
  VideoStreamContext& Ring(const std::vector<uint8_t>& data, int32_t size = 0) {
    const int32_t n = size ? size : int32_t(data.size()) + 16;
    ring.assign(size_t(n) + 4, 0);
    ctx = VideoStreamContext{};
    ctx.ringBase = ring.data();
    ctx.ringSize = n;
    std::memcpy(ring.data(), data.data(), data.size());
    ctx.writeOffset = int32_t(data.size());
    return ctx;
  }
  void Add(const std::vector<uint8_t>& data) {
    for (uint8_t b : data) {
      ring[size_t(ctx.writeOffset)] = b;
      if (++ctx.writeOffset == ctx.ringSize) ctx.writeOffset = 0;
    }
  }
  FeedResult Decode(const std::vector<uint8_t>& data, FeedOptions options = {}) {
    return FeedStream(api, data, options);
  }

  VideoApi api;
  std::vector<uint8_t> ring;
  VideoStreamContext ctx{};
  VideoSequenceInfo info{};
};

bool AllEqual(const std::vector<uint8_t>& frame, size_t from, size_t to, uint8_t v) {
  for (size_t i = from; i < to; ++i)
    if (frame[i] != v) return false;
  return true;
}

TEST_F(Entry, EveryStreamCallOnAClosedDecoderAnswers9) {
  Ring(MakeStream(Synthetic{}));
  VideoFormatInfo format{};
  VideoFieldRequest request{};
  VideoPanScanOffsets pan{};
  EXPECT_EQ(api.getFormat(&ctx, &format), 9);
  EXPECT_EQ(api.searchStartCode(&ctx), 9);
  EXPECT_EQ(api.decode(&ctx), 9);
  EXPECT_EQ(api.decodeStart(&ctx), 9);
  EXPECT_EQ(api.decodePanScan(&ctx, &pan), 9);
  EXPECT_EQ(api.decodeField(&ctx, &request), 9);
  EXPECT_EQ(api.decodeStartField(&ctx, &request), 9);
  EXPECT_EQ(ctx.readOffset, 0);
  EXPECT_EQ(api.close(), 3);
}

TEST_F(Entry, OpenOnAnEmptyRingAsksForData) {
  Ring({});
  EXPECT_EQ(api.open(&ctx, &info), 7);
  EXPECT_EQ(ctx.readOffset, 0);
}

TEST_F(Entry, OpenFillsTheSequenceInfoAndCloseTwiceAnswers3) {
  Synthetic s;
  s.width = 100;
  s.height = 60;
  Ring(MakeStream(s));
  ASSERT_EQ(api.open(&ctx, &info), 0);
  EXPECT_EQ(info.kind, 1);
  EXPECT_EQ(info.horizontalSize, 100);
  EXPECT_EQ(info.verticalSize, 60);
  EXPECT_EQ(info.frameRateCode, 3);
  EXPECT_EQ(info.bitRateValue, 5000);
  EXPECT_EQ(info.vbvBufferSizeValue, 20);
  int progressive = -1;
  EXPECT_EQ(api.getSequenceHeaderInfo(&progressive), 0);
  EXPECT_EQ(progressive, 1);
  EXPECT_EQ(api.close(), 0);
  EXPECT_EQ(api.close(), 3);
}

TEST_F(Entry, OpenOnAnOpenDecoderStartsAgain) {
  Synthetic a, b;
  b.width = 176;
  b.height = 144;
  Ring(MakeStream(a));
  ASSERT_EQ(api.open(&ctx, &info), 0);
  Ring(MakeStream(b));
  ASSERT_EQ(api.open(&ctx, &info), 0);
  EXPECT_EQ(info.horizontalSize, 176);
  FeedResult r = Decode(MakeStream(b));
  EXPECT_EQ(r.error, "");
}

TEST_F(Entry, OpenBeforeAnySequenceHeaderCountsPicturesAndAnswers2) {
  BitWriter w;
  for (int i = 0; i < 3; ++i) {
    w.StartCode(0x00);
    w.Put(0x123456, 24);
  }
  w.StartCode(0xB7);
  Ring(w.Bytes());
  EXPECT_EQ(api.open(&ctx, &info), 2);
  EXPECT_EQ(ctx.parsedTotal, 3);
  EXPECT_EQ(api.close(), 3);
}

TEST_F(Entry, OpenThatRunsOutOfDataStaysClosedAndResumesWithoutLosingBytes) {
  // A first stream opens and closes; a second one arrives in small pieces.
  Ring(MakeStream(Synthetic{}));
  ASSERT_EQ(api.open(&ctx, &info), 0);
  ASSERT_EQ(api.close(), 0);
  Synthetic s;
  s.width = 48;
  s.height = 48;
  std::vector<uint8_t> junk = {0x47, 0x11, 0x00, 0x00, 0x00};
  std::vector<uint8_t> data = junk;
  auto stream = MakeStream(s);
  data.insert(data.end(), stream.begin(), stream.end());
  Ring({}, 4096);
  int answers7 = 0;
  size_t fed = 0;
  int32_t rc = 7;
  while (rc == 7 && fed < data.size()) {
    Add({data[fed++]});
    rc = api.open(&ctx, &info);
    if (rc == 7) {
      ++answers7;
      VideoFieldRequest request{};
      EXPECT_EQ(api.decodeField(&ctx, &request), 9) << "open after " << fed << " bytes";
    }
  }
  ASSERT_EQ(rc, 0);
  EXPECT_GT(answers7, 10);
  EXPECT_EQ(info.horizontalSize, 48);
  EXPECT_EQ(info.verticalSize, 48);
}

// Stream: sequence, GOP, I-picture, then `after` (the header the reader
// will stand on once VideoDecodeStart has stopped before it), then more.
std::vector<uint8_t> StreamWith(const Synthetic& s, const std::string& after) {
  BitWriter w;
  PutSequence(w, s);
  PutGop(w, s);
  PutPicture(w, s, 0);
  if (after == "sequence") {
    PutSequence(w, s);
    PutGop(w, s);
  } else if (after == "group") {
    Synthetic g = s;
    g.closedGop = 0;
    PutGop(w, g);
  }
  if (after != "end") PutPicture(w, s, 1);
  w.StartCode(0xB7);
  return w.Bytes();
}

TEST_F(Entry, GetFormatDescribesTheHeaderAtTheReaderWithoutConsumingIt) {
  struct Case {
    const char* after;
    int32_t result, kind;
    int32_t words[7];
    int checked;  // words compared
  };
  const Case cases[] = {
      {"sequence", 0, 1, {64, 32, 1, 3, 5000, 20, 0}, 7},
      // hours 1, minutes 2, seconds 3, pictures 4 as bytes; closed_gop 0
      {"group", 0, 2, {0x04030201, 0, 0, 0, 0, 0, 0}, 2},
      {"picture", 0, 3, {1, 1, 0xFFFF, 0, 0, 0, 0}, 3},
      {"end", 5, 0x55555555, {0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    Synthetic s;
    Ring(StreamWith(s, c.after));
    ASSERT_EQ(api.open(&ctx, &info), 0);
    ASSERT_EQ(api.decodeStart(&ctx), 0);
    EXPECT_EQ(ctx.decodedTotal, 1);
    const int32_t at = ctx.readOffset;
    for (int round = 0; round < 2; ++round) {
      VideoFormatInfo f;
      std::memset(&f, 0x55, sizeof(f));
      ASSERT_EQ(api.getFormat(&ctx, &f), c.result);
      EXPECT_EQ(f.formatKind, c.kind);
      for (int i = 0; i < c.checked; ++i) EXPECT_EQ(f.word[i], c.words[i]) << "word " << i + 2;
      for (int i = c.checked; i < 7 && c.result == 0; ++i) EXPECT_EQ(f.word[i], 0x55555555) << "word " << i + 2;
      EXPECT_EQ(ctx.readOffset, at);
    }
  }
}

TEST_F(Entry, SearchStartCodeAnswers4AtTheSequenceEndEveryTime) {
  Ring(StreamWith(Synthetic{}, "end"));
  ASSERT_EQ(api.open(&ctx, &info), 0);
  ASSERT_EQ(api.decodeStart(&ctx), 0);
  EXPECT_EQ(api.searchStartCode(&ctx), 4);
  EXPECT_EQ(api.searchStartCode(&ctx), 4);
}

TEST_F(Entry, SearchStartCodeFindsACodeSplitAcrossTwoAdditions) {
  Synthetic s;
  auto stream = StreamWith(s, "picture");
  Ring(stream);
  ASSERT_EQ(api.open(&ctx, &info), 0);
  ASSERT_EQ(api.decodeStart(&ctx), 0);  // the reader now stands on picture 1
  // Restart on a ring that holds junk and half a start code, near its end.
  std::vector<uint8_t> tail = {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0x00, 0x00};
  Ring({}, 64);
  ctx.readOffset = ctx.writeOffset = 50;
  Add(tail);
  ASSERT_EQ(api.decodeStart(&ctx), 7);
  EXPECT_EQ(api.searchStartCode(&ctx), 7);
  Add({0x01, 0xB8, 0x00, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01, 0xB7});
  ASSERT_EQ(api.searchStartCode(&ctx), 0);
  VideoFormatInfo f{};
  ASSERT_EQ(api.getFormat(&ctx, &f), 0);
  EXPECT_EQ(f.formatKind, 2);
}

TEST_F(Entry, SetMcasFuncRefusesANullEntry) {
  auto stub1 = +[](McasPictureInfo*) -> int32_t { return 5; };
  auto stub2 = +[]() {};
  auto stub3 = +[](McasMacroblockInfo*) {};
  auto stub4 = +[](int32_t) {};
  McasFuncTable table{stub1, stub1, stub2, stub3, stub4, stub2};
  EXPECT_EQ(api.setMcasFunc(&table), 0);
  for (int i = 0; i < 6; ++i) {
    McasFuncTable t = table;
    reinterpret_cast<void**>(&t)[i] = nullptr;
    EXPECT_EQ(api.setMcasFunc(&t), 9) << "entry " << i;
  }
}

// ---- Decoding synthetic streams ---------------------------------------------

TEST_F(Entry, FlatPicturesDecodeExactlyInOrderOnBothPaths) {
  struct Case {
    bool mpeg2;
    int dcPrecision, lumaDc, chromaDc;
    bool framePath;
    int32_t outputMode;
  };
  const Case cases[] = {{true, 0, 128, 128, false, 0},  {true, 0, 37, 201, false, 0},
                        {true, 3, 250, 3, false, 5},    {true, 2, 90, 160, true, 0},
                        {false, 0, 16, 235, false, 0},  {false, 0, 200, 60, true, 0},
                        {true, 1, 77, 99, false, 10},   {true, 0, 1, 254, false, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mpeg2 " << c.mpeg2 << " precision " << c.dcPrecision << " mode "
                                      << c.outputMode << " frame path " << c.framePath);
    Synthetic s;
    s.mpeg2 = c.mpeg2;
    s.width = 80;
    s.height = 48;
    s.dcPrecision = c.dcPrecision;
    s.lumaDc = c.lumaDc;
    s.chromaDc = c.chromaDc;
    FeedOptions o;
    o.framePath = c.framePath;
    o.outputMode = c.outputMode;
    FeedResult r = Decode(MakeStream(s, 3), o);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.frames.size(), 3u);
    const size_t luma = 80 * 48, chroma = 40 * 24;
    for (const auto& f : r.frames) {
      EXPECT_TRUE(AllEqual(f, 0, luma, uint8_t(c.lumaDc)));
      EXPECT_TRUE(AllEqual(f, luma, luma + 2 * chroma, uint8_t(c.chromaDc)));
    }
  }
}

TEST_F(Entry, StreamsOutsideTheLimitsOrWithFaultsGiveTheirResults) {
  struct Case {
    const char* name;
    void (*patch)(Synthetic&);
    int32_t openResult, decodeResult;
  };
  const Case cases[] = {
      {"marker bit 0", [](Synthetic& s) { s.sequenceMarker = 0; }, 10, 0},
      {"4:2:2", [](Synthetic& s) { s.chromaFormat = 2; }, 10, 0},
      {"720x576 at the limits", [](Synthetic& s) { s.width = 720; s.height = 576; s.frameRateCode = 5; s.bitRate = 37500; }, 0, 8},
      {"721 wide", [](Synthetic& s) { s.width = 721; }, 0, 10},
      {"577 high", [](Synthetic& s) { s.height = 577; }, 0, 10},
      {"frame rate code 6", [](Synthetic& s) { s.frameRateCode = 6; }, 0, 10},
      {"bit rate 37501", [](Synthetic& s) { s.bitRate = 37501; }, 0, 10},
      {"other profile passes", [](Synthetic& s) { s.profileLevel = 0x44; s.bitRate = 60000; }, 0, 8},
      {"picture type 4", [](Synthetic& s) { s.pictureType = 4; }, 0, 12},
      {"picture type 0", [](Synthetic& s) { s.pictureType = 0; }, 0, 12},
      {"B-picture in a low-delay sequence", [](Synthetic& s) { s.pictureType = 3; s.lowDelay = 1; s.fCode[0][0] = s.fCode[0][1] = s.fCode[1][0] = s.fCode[1][1] = 1; }, 0, 12},
      {"P-picture with f_code 0", [](Synthetic& s) { s.pictureType = 2; s.fCode[0][0] = 0; s.fCode[0][1] = 1; }, 0, 13},
      {"P-picture with f_code 10", [](Synthetic& s) { s.pictureType = 2; s.fCode[0][0] = 1; s.fCode[0][1] = 10; }, 0, 13},
      {"B-picture with backward f_code 15", [](Synthetic& s) { s.pictureType = 3; s.fCode[0][0] = s.fCode[0][1] = 2; }, 0, 14},
      {"MPEG-1 P-picture with forward_f_code 0", [](Synthetic& s) { s.mpeg2 = false; s.pictureType = 2; s.forwardFCode = 0; }, 0, 13},
      {"field picture with top_field_first", [](Synthetic& s) { s.progressiveSequence = 0; s.progressiveFrame = 0; s.structure = 1; s.framePredFrameDct = 0; s.topFieldFirst = 1; }, 0, 13},
      {"macroblock beyond the picture", [](Synthetic& s) { s.extraMacroblocks = 1; }, 0, 13},
      {"slice below the picture", [](Synthetic& s) { s.sliceRowOffset = 1; }, 0, 13},
      {"skipped macroblock in an I-picture", [](Synthetic& s) { s.skipIncrement = 2; }, 0, 12},
      {"run past the block in an I-picture", [](Synthetic& s) { s.runPastEnd = 1; }, 0, 13},
      {"run past the block in a B-picture", [](Synthetic& s) { s.runPastEnd = 1; s.pictureType = 3; s.fCode[0][0] = s.fCode[0][1] = s.fCode[1][0] = s.fCode[1][1] = 1; }, 0, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Synthetic last;
    c.patch(last);
    // An I- and a P-picture without faults, then the patched picture.
    BitWriter w;
    PutSequence(w, last);
    PutGop(w, last);
    for (int type = 1; type <= 2; ++type) {
      Synthetic clean = last;
      clean.pictureType = type;
      clean.fCode[0][0] = clean.fCode[0][1] = type == 2 ? 1 : 15;
      clean.fCode[1][0] = clean.fCode[1][1] = 15;
      clean.forwardFCode = 1;
      clean.structure = 3;
      clean.topFieldFirst = 0;
      clean.framePredFrameDct = 1;
      clean.progressiveFrame = 1;
      clean.extraMacroblocks = 0;
      clean.skipIncrement = 1;
      clean.runPastEnd = 0;
      clean.sliceRowOffset = 0;
      PutPicture(w, clean, type - 1);
    }
    PutPicture(w, last, 2);
    w.StartCode(0xB7);
    Ring(w.Bytes());
    ASSERT_EQ(api.open(&ctx, &info), c.openResult);
    if (c.openResult != 0) {
      EXPECT_EQ(api.close(), 3);
      continue;
    }
    int32_t rc = api.decodeStart(&ctx);
    for (int calls = 0; rc == 0 && calls < 4; ++calls) rc = api.decode(&ctx);
    EXPECT_EQ(rc, c.decodeResult);
  }
}

TEST_F(Entry, ALaterSequenceHeaderOfAnotherSizeIsRefused) {
  Synthetic a, b;
  b.width = 96;
  BitWriter w;
  PutSequence(w, a);
  PutGop(w, a);
  PutPicture(w, a, 0);
  PutSequence(w, b);
  PutGop(w, b);
  PutPicture(w, b, 0);
  w.StartCode(0xB7);
  Ring(w.Bytes());
  ASSERT_EQ(api.open(&ctx, &info), 0);
  VideoFieldRequest request{};
  ASSERT_EQ(api.decodeStartField(&ctx, &request), 0);
  EXPECT_EQ(api.decodeField(&ctx, &request), 10);
}

}  // namespace
