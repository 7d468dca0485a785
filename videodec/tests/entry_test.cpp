// The entry points driven as a program drives them: the library loaded with
// LoadLibrary, its functions found with GetProcAddress, streams fed through
// the ring buffer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bitwriter.h"
#include "feeder.h"
#include "win32/modules.h"
#include "win32/registry.h"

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
    if (!data.empty()) std::memcpy(ring.data(), data.data(), data.size());
    ctx.writeOffset = int32_t(data.size());
    return ctx;
  }
  void Add(const std::vector<uint8_t>& data) {
    for (uint8_t b : data) {
      ring[size_t(ctx.writeOffset)] = b;
      if (++ctx.writeOffset == ctx.ringSize) ctx.writeOffset = 0;
    }
  }
  // A fresh ring of 512 bytes holding `head` and the first `n` bytes of
  // `tail`; returns the rest of `tail`, for the caller to add later.
  std::vector<uint8_t> RingWithCut(const std::vector<uint8_t>& head, const std::vector<uint8_t>& tail, size_t n) {
    Ring({}, 512);
    std::vector<uint8_t> first = head;
    first.insert(first.end(), tail.begin(), tail.begin() + long(n));
    Add(first);
    return {tail.begin() + long(n), tail.end()};
  }
  FeedResult Decode(const std::vector<uint8_t>& data, FeedOptions options = {}) {
    return FeedStream(api, data, options);
  }
  // On the frame path or on the field path, the other options as they come.
  FeedResult DecodeOnPath(const std::vector<uint8_t>& data, bool framePath) {
    FeedOptions o;
    o.framePath = framePath;
    return Decode(data, o);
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
  EXPECT_EQ(api.getFormat(&ctx, &format), VIDEO_FAILED);
  EXPECT_EQ(api.searchStartCode(&ctx), VIDEO_FAILED);
  EXPECT_EQ(api.decode(&ctx), VIDEO_FAILED);
  EXPECT_EQ(api.decodeStart(&ctx), VIDEO_FAILED);
  EXPECT_EQ(api.decodePanScan(&ctx, &pan), VIDEO_FAILED);
  EXPECT_EQ(api.decodeField(&ctx, &request), VIDEO_FAILED);
  EXPECT_EQ(api.decodeStartField(&ctx, &request), VIDEO_FAILED);
  EXPECT_EQ(ctx.readOffset, 0);
  EXPECT_EQ(api.close(), VIDEO_NOT_OPEN);
}

TEST_F(Entry, OpenOnAnEmptyRingAsksForData) {
  Ring({});
  EXPECT_EQ(api.open(&ctx, &info), VIDEO_NEED_MORE_DATA);
  EXPECT_EQ(ctx.readOffset, 0);
}

TEST_F(Entry, OpenFillsTheSequenceInfoAndCloseTwiceAnswers3) {
  Synthetic s;
  s.width = 100;
  s.height = 60;
  Ring(MakeStream(s));
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  EXPECT_EQ(info.kind, 1);
  EXPECT_EQ(info.horizontalSize, 100);
  EXPECT_EQ(info.verticalSize, 60);
  EXPECT_EQ(info.frameRateCode, 3);
  EXPECT_EQ(info.bitRateValue, 5000);
  EXPECT_EQ(info.vbvBufferSizeValue, 20);
  int progressive = -1;
  EXPECT_EQ(api.getSequenceHeaderInfo(&progressive), VIDEO_OK);
  EXPECT_EQ(progressive, 1);
  EXPECT_EQ(api.close(), VIDEO_OK);
  EXPECT_EQ(api.close(), VIDEO_NOT_OPEN);
}

TEST_F(Entry, OpenOnAnOpenDecoderStartsAgain) {
  Synthetic a, b;
  b.width = 176;
  b.height = 144;
  Ring(MakeStream(a));
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  Ring(MakeStream(b));
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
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
  EXPECT_EQ(api.open(&ctx, &info), VIDEO_END_BEFORE_SEQUENCE);
  EXPECT_EQ(ctx.parsedTotal, 3);
  EXPECT_EQ(api.close(), VIDEO_NOT_OPEN);
}

TEST_F(Entry, OpenThatRunsOutOfDataStaysClosedAndResumesWithoutLosingBytes) {
  // A first stream opens and closes; a second one arrives a byte at a time.
  Ring(MakeStream(Synthetic{}));
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  ASSERT_EQ(api.close(), VIDEO_OK);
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
      EXPECT_EQ(api.decodeField(&ctx, &request), VIDEO_FAILED) << "open after " << fed << " bytes";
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
    ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
    ASSERT_EQ(api.decodeStart(&ctx), VIDEO_OK);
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

// A group of pictures header read back from three places of the reader:
// right after VideoOpen, after VideoSearchStartCode, and where a start call
// stopped before it. Every field alone and together, with time codes that
// are not zero.
TEST_F(Entry, GetFormatGivesEveryFieldOfAGroupHeader) {
  struct Case {
    int hours, minutes, seconds, pictures, drop, closed, broken;
  };
  const Case cases[] = {
      {1, 2, 3, 4, 0, 0, 0},     {1, 2, 3, 4, 0, 1, 0},     {23, 59, 59, 29, 1, 0, 0}, {0, 0, 0, 1, 0, 0, 1},
      {31, 63, 63, 63, 1, 1, 1}, {10, 20, 30, 24, 1, 1, 0}, {2, 0, 58, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hours << ":" << c.minutes << ":" << c.seconds << ":" << c.pictures
                                    << " drop " << c.drop << " closed " << c.closed << " broken " << c.broken);
    Synthetic s;
    s.hours = c.hours;
    s.minutes = c.minutes;
    s.seconds = c.seconds;
    s.pictures = c.pictures;
    s.dropFrame = c.drop;
    s.closedGop = c.closed;
    s.brokenLink = c.broken;
    const uint8_t bytes[4] = {uint8_t(c.hours), uint8_t(c.minutes), uint8_t(c.seconds), uint8_t(c.pictures)};
    int32_t time;
    std::memcpy(&time, bytes, 4);
    const int32_t flags = c.drop | c.closed << 1 | c.broken << 2;
    // Sequence, GOP, I-picture, then the GOP again before a P-picture.
    BitWriter w;
    PutSequence(w, s);
    PutGop(w, s);
    PutPicture(w, s, 0);
    PutGop(w, s);
    Synthetic p = s;
    p.pictureType = 2;
    p.fCode[0][0] = p.fCode[0][1] = 1;
    p.forwardFCode = 1;
    PutPicture(w, p, 0);
    w.StartCode(0xB7);
    struct Place {
      const char* name;
      bool search, start;
    };
    for (const Place& where : {Place{"after VideoOpen", false, false}, Place{"after VideoSearchStartCode", true, false},
                               Place{"where the start call stopped", false, true}}) {
      SCOPED_TRACE(where.name);
      Ring(w.Bytes());
      ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
      if (where.search) ASSERT_EQ(api.searchStartCode(&ctx), VIDEO_OK);
      if (where.start) ASSERT_EQ(api.decodeStart(&ctx), VIDEO_OK);
      const int32_t at = ctx.readOffset;
      for (int round = 0; round < 2; ++round) {
        VideoFormatInfo f;
        std::memset(&f, 0x55, sizeof(f));
        ASSERT_EQ(api.getFormat(&ctx, &f), VIDEO_OK);
        EXPECT_EQ(f.formatKind, 2);
        EXPECT_EQ(f.word[0], time);
        EXPECT_EQ(f.word[1], flags);
        for (int i = 2; i < 7; ++i) EXPECT_EQ(f.word[i], 0x55555555) << "word " << i + 2;
        EXPECT_EQ(ctx.readOffset, at);
      }
    }
  }
}

// VideoSearchStartCode reads on from where the reader stands, also right
// after VideoOpen (which leaves readOffset at the start for the start
// calls): past a slice to the sequence end code, and 4 again there.
TEST_F(Entry, SearchStartCodeAfterOpenPassesASliceToTheSequenceEnd) {
  Synthetic s;
  BitWriter w;
  PutSequence(w, s);
  w.StartCode(0x01);
  w.Put(0x5A5A5A, 24);
  w.StartCode(0xB7);
  const std::vector<uint8_t> stream = w.Bytes();
  Ring(stream);
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  EXPECT_EQ(ctx.readOffset, 0);
  EXPECT_EQ(api.searchStartCode(&ctx), VIDEO_SEQUENCE_END_NEXT);
  const int32_t at = ctx.readOffset;
  EXPECT_GE(at, int32_t(stream.size()) - 4);
  EXPECT_EQ(api.searchStartCode(&ctx), VIDEO_SEQUENCE_END_NEXT);
  EXPECT_EQ(ctx.readOffset, at);
  VideoFormatInfo f{};
  EXPECT_EQ(api.getFormat(&ctx, &f), VIDEO_NOT_A_HEADER);
}

// A group header, an I-picture and the sequence end code.
std::vector<uint8_t> GroupPictureEnd(const Synthetic& s) {
  BitWriter w;
  PutGop(w, s);
  PutPicture(w, s, 0);
  w.StartCode(0xB7);
  return w.Bytes();
}

// The reader's cases through the entry points: a start code split where the
// data end (at each byte of the prefix and of the code), data that end 1 to
// 3 bytes into a word, and a readOffset the caller moves.
TEST_F(Entry, SearchStartCodeFindsACodeSplitWhereTheDataEnd) {
  Synthetic s;
  BitWriter w;
  PutSequence(w, s);
  w.StartCode(0x01);
  w.Put(0x33445566, 32);
  w.Put(0x778899, 24);
  const std::vector<uint8_t> head = w.Bytes();
  Synthetic g;
  g.hours = 7;
  const std::vector<uint8_t> tail = GroupPictureEnd(g);
  for (size_t split = 0; split < 4; ++split) {
    SCOPED_TRACE(testing::Message() << split << " bytes of the group start code before the data end");
    const std::vector<uint8_t> rest = RingWithCut(head, tail, split);
    ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
    EXPECT_EQ(api.searchStartCode(&ctx), VIDEO_NEED_MORE_DATA);
    EXPECT_EQ(api.searchStartCode(&ctx), VIDEO_NEED_MORE_DATA);
    Add(rest);
    ASSERT_EQ(api.searchStartCode(&ctx), VIDEO_OK);
    VideoFormatInfo f{};
    ASSERT_EQ(api.getFormat(&ctx, &f), VIDEO_OK);
    EXPECT_EQ(f.formatKind, 2);
    EXPECT_EQ(f.word[0] & 0xFF, 7);
    EXPECT_EQ(api.decodeStart(&ctx), VIDEO_OK);
    EXPECT_EQ(ctx.decodedTotal, 1);
  }
}

TEST_F(Entry, GetFormatOnDataThatEndInsideTheHeaderAsksForMore) {
  Synthetic s;
  s.minutes = 45;
  BitWriter w;
  PutSequence(w, s);
  const std::vector<uint8_t> sequence = w.Bytes();
  const std::vector<uint8_t> tail = GroupPictureEnd(s);
  // The header's 59 bits end in its eighth byte; the reader wants 32 more
  // bits than it takes, so the next start code must have come too.
  for (size_t cut : {4, 5, 6, 7, 8, 9, 10, 11}) {
    SCOPED_TRACE(testing::Message() << cut << " bytes of the group header");
    const std::vector<uint8_t> rest = RingWithCut(sequence, tail, cut);
    ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
    const int32_t at = ctx.readOffset;
    VideoFormatInfo f{};
    EXPECT_EQ(api.getFormat(&ctx, &f), VIDEO_NEED_MORE_DATA);
    EXPECT_EQ(ctx.readOffset, at);
    Add(rest);
    ASSERT_EQ(api.getFormat(&ctx, &f), VIDEO_OK);
    EXPECT_EQ(f.formatKind, 2);
    EXPECT_EQ((f.word[0] >> 8) & 0xFF, 45);
    EXPECT_EQ(ctx.readOffset, at);
  }
}

TEST_F(Entry, ARingThatWrapsAnywhereGivesTheFramesOfAWholeFeed) {
  Synthetic s;
  s.width = 48;
  s.height = 32;
  s.lumaDc = 77;
  const std::vector<uint8_t> stream = MakeStream(s, 3);
  const FeedResult whole = Decode(stream);
  ASSERT_EQ(whole.error, "");
  ASSERT_EQ(whole.frames.size(), 3u);
  // The stream starts k bytes before the end of a ring just big enough.
  for (int32_t k : {1, 2, 3, 5, 6, 7, 9}) {
    SCOPED_TRACE(testing::Message() << "start " << k << " bytes before the ring's end");
    Ring({}, int32_t(stream.size()) + 8);
    ctx.readOffset = ctx.writeOffset = ctx.ringSize - k;
    Add(stream);
    ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
    VideoFieldRequest request{};
    std::vector<std::vector<uint8_t>> frames;
    int32_t rc = api.decodeStartField(&ctx, &request);
    while (rc == 0) {
      ctx.showLuma = nullptr;
      rc = api.decodeField(&ctx, &request);
      if (ctx.showLuma) frames.emplace_back(ctx.showLuma, ctx.showLuma + 48 * 32);
    }
    EXPECT_EQ(rc, 8);
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_TRUE(std::equal(frames[i].begin(), frames[i].end(), whole.frames[i].begin())) << "frame " << i;
  }
  // Without the sequence end code the same stream ends asking for data.
  std::vector<uint8_t> open = stream;
  open.resize(open.size() - 4);
  FeedOptions o;
  o.ringSize = 4096;
  EXPECT_EQ(Decode(open, o).result, 7);
}

// A readOffset moved by the caller is searched after the bytes the reader
// still holds from where it stood: here the group start code it had found.
TEST_F(Entry, SearchAfterTheCallerMovesReadOffsetSearchesTheHeldBytesFirst) {
  Synthetic s;
  Ring(MakeStream(s), 512);
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  ASSERT_EQ(api.searchStartCode(&ctx), VIDEO_OK);
  // Further on in the ring: a picture start code and the end.
  BitWriter w;
  PutPicture(w, s, 0);
  w.StartCode(0xB7);
  const std::vector<uint8_t> more = w.Bytes();
  std::memcpy(ring.data() + 200, more.data(), more.size());
  ctx.readOffset = 200;
  ctx.writeOffset = 200 + int32_t(more.size());
  ASSERT_EQ(api.searchStartCode(&ctx), VIDEO_OK);
  VideoFormatInfo f{};
  ASSERT_EQ(api.getFormat(&ctx, &f), VIDEO_OK);
  EXPECT_EQ(f.formatKind, 2);
}

TEST_F(Entry, SearchStartCodeAnswers4AtTheSequenceEndEveryTime) {
  Ring(StreamWith(Synthetic{}, "end"));
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  ASSERT_EQ(api.decodeStart(&ctx), VIDEO_OK);
  EXPECT_EQ(api.searchStartCode(&ctx), VIDEO_SEQUENCE_END_NEXT);
  EXPECT_EQ(api.searchStartCode(&ctx), VIDEO_SEQUENCE_END_NEXT);
}

TEST_F(Entry, SearchStartCodeFindsACodeSplitAcrossTwoAdditions) {
  Synthetic s;
  auto stream = StreamWith(s, "picture");
  Ring(stream);
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  ASSERT_EQ(api.decodeStart(&ctx), VIDEO_OK);  // the reader now stands on picture 1
  // Restart on a ring that holds junk and half a start code, near its end.
  std::vector<uint8_t> tail = {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0x00, 0x00};
  Ring({}, 64);
  ctx.readOffset = ctx.writeOffset = 50;
  Add(tail);
  ASSERT_EQ(api.decodeStart(&ctx), VIDEO_NEED_MORE_DATA);
  EXPECT_EQ(api.searchStartCode(&ctx), VIDEO_NEED_MORE_DATA);
  Add({0x01, 0xB8, 0x00, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01, 0xB7});
  ASSERT_EQ(api.searchStartCode(&ctx), VIDEO_OK);
  VideoFormatInfo f{};
  ASSERT_EQ(api.getFormat(&ctx, &f), VIDEO_OK);
  EXPECT_EQ(f.formatKind, 2);
}

TEST_F(Entry, SetMcasFuncRefusesANullEntry) {
  auto stub1 = +[](McasPictureInfo*) -> int32_t { return 5; };
  auto stub2 = +[]() {};
  auto stub3 = +[](McasMacroblockInfo*) {};
  auto stub4 = +[](int32_t) {};
  McasFuncTable table{stub1, stub1, stub2, stub3, stub4, stub2};
  EXPECT_EQ(api.setMcasFunc(&table), VIDEO_OK);
  for (int i = 0; i < 6; ++i) {
    McasFuncTable t = table;
    reinterpret_cast<void**>(&t)[i] = nullptr;
    EXPECT_EQ(api.setMcasFunc(&t), VIDEO_FAILED) << "entry " << i;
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
      {"bit rate not given (all ones)", [](Synthetic& s) { s.bitRate = 0x3FFFF; }, 0, 8},
      {"bit rate all ones but one", [](Synthetic& s) { s.bitRate = 0x3FFFE; }, 0, 10},
      {"all ones with an extension bit", [](Synthetic& s) { s.bitRate = 0x3FFFF | 1 << 18; }, 0, 10},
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
      EXPECT_EQ(api.close(), VIDEO_NOT_OPEN);
      continue;
    }
    int32_t rc = api.decodeStart(&ctx);
    for (int calls = 0; rc == 0 && calls < 4; ++calls) rc = api.decode(&ctx);
    EXPECT_EQ(rc, c.decodeResult);
  }
}

// Picture sizes the frame stores cannot hold are refused with 10 before
// anything is sized or divided by them, at VideoOpen and at a later sequence
// header; the sizes next to them decode.
TEST_F(Entry, PictureSizesTheStoresCannotHoldAreRefused) {
  auto synthetic = [](int width, int height, int progressive) {
    Synthetic s;
    s.width = width;
    s.height = height;
    s.progressiveSequence = progressive;
    s.progressiveFrame = progressive;
    s.framePredFrameDct = progressive;
    s.profileLevel = 0x44;  // no Main Level limits
    return MakeStream(s);
  };
  // An MPEG-1 sequence header with horizontal_size 0, a GOP header, an
  // I-picture header and the end code: 28 bytes.
  const std::vector<uint8_t> mpeg1Zero = {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x40, 0x13, 0x04, 0xE2, 0x20, 0x0C,
                                          0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                          0x00, 0x0F, 0xFF, 0xF8};
  // A good picture, then a sequence header of width 0 and another picture.
  BitWriter later;
  Synthetic good;
  PutSequence(later, good);
  PutGop(later, good);
  PutPicture(later, good, 0);
  Synthetic empty = good;
  empty.width = 0;
  PutSequence(later, empty);
  PutGop(later, empty);
  PutPicture(later, good, 0);
  later.StartCode(0xB7);
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    int32_t openResult, decodeResult;
  };
  const Case cases[] = {
      {"MPEG-1, width 0", WithSequenceEnd(mpeg1Zero), 10, 0},
      {"width 0", synthetic(0, 32, 1), 10, 0},
      {"height 0", synthetic(64, 0, 1), 10, 0},
      {"width 4096 from the extension bits", synthetic(4096, 16, 1), 0, 8},
      {"2800 lines, progressive: 175 macroblock rows", synthetic(16, 2800, 1), 0, 8},
      {"2801 lines, progressive", synthetic(16, 2801, 1), 10, 0},
      {"2784 lines, interlaced: 174 macroblock rows", synthetic(16, 2784, 0), 0, 8},
      {"2785 lines, interlaced", synthetic(16, 2785, 0), 10, 0},
      {"a later sequence header of width 0", later.Bytes(), 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring(c.stream);
    ASSERT_EQ(api.open(&ctx, &info), c.openResult);
    if (c.openResult != 0) {
      VideoFieldRequest request{};
      EXPECT_EQ(api.decodeStartField(&ctx, &request), VIDEO_FAILED);
      EXPECT_EQ(api.close(), VIDEO_NOT_OPEN);
    }
    for (bool framePath : {false, true}) {
      FeedResult r = DecodeOnPath(c.stream, framePath);
      EXPECT_EQ(r.result, c.openResult ? c.openResult : c.decodeResult) << (framePath ? "frame path" : "field path");
    }
  }
}

TEST_F(Entry, PicturesAreShownInDisplayOrder) {
  // I P B B P in coding order, every macroblock intra with a value of its own.
  struct Pic {
    int type, temporalReference, value;
  };
  const Pic pictures[] = {{1, 0, 10}, {2, 3, 20}, {3, 1, 30}, {3, 2, 40}, {2, 6, 50}};
  Synthetic s;
  s.closedGop = 0;
  BitWriter w;
  PutSequence(w, s);
  PutGop(w, s);
  for (const Pic& p : pictures) {
    Synthetic q = s;
    q.pictureType = p.type;
    q.fCode[0][0] = q.fCode[0][1] = 1;
    if (p.type == 3) q.fCode[1][0] = q.fCode[1][1] = 1;
    q.forwardFCode = q.backwardFCode = 1;
    q.lumaDc = p.value;
    PutPicture(w, q, p.temporalReference);
  }
  w.StartCode(0xB7);
  const auto stream = w.Bytes();
  for (bool framePath : {false, true}) {
    SCOPED_TRACE(framePath ? "frame path" : "field path");
    FeedResult r = DecodeOnPath(stream, framePath);
    ASSERT_EQ(r.error, "");
    std::vector<int> shown;
    for (const auto& f : r.frames) shown.push_back(f[0]);
    // The I-picture once the first P is complete, each B when decoded, the
    // first P after the second, the last at the sequence end.
    EXPECT_EQ(shown, (std::vector<int>{10, 30, 40, 20, 50}));
  }
}

TEST_F(Entry, FieldPicturesFillAlternateLinesOfOneFrame) {
  Synthetic top;
  top.progressiveSequence = 0;
  top.progressiveFrame = 0;
  top.framePredFrameDct = 0;
  top.structure = 1;
  top.lumaDc = 50;
  top.chromaDc = 90;
  Synthetic bottom = top;
  bottom.structure = 2;
  bottom.lumaDc = 150;
  bottom.chromaDc = 170;
  BitWriter w;
  PutSequence(w, top);
  PutGop(w, top);
  for (int frame = 0; frame < 3; ++frame) {
    PutPicture(w, top, frame);
    PutPicture(w, bottom, frame);
  }
  w.StartCode(0xB7);
  const auto stream = w.Bytes();
  for (bool framePath : {false, true}) {
    SCOPED_TRACE(framePath ? "frame path" : "field path");
    FeedResult r = DecodeOnPath(stream, framePath);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.frames.size(), 3u);
    for (const auto& f : r.frames) {
      for (int y = 0; y < 32; ++y) EXPECT_TRUE(AllEqual(f, size_t(y) * 64, size_t(y + 1) * 64, y % 2 ? 150 : 50)) << y;
      const size_t luma = 64 * 32;
      for (int y = 0; y < 16; ++y) {
        EXPECT_TRUE(AllEqual(f, luma + size_t(y) * 32, luma + size_t(y + 1) * 32, y % 2 ? 170 : 90)) << y;
        EXPECT_TRUE(AllEqual(f, luma + 512 + size_t(y) * 32, luma + 512 + size_t(y + 1) * 32, y % 2 ? 170 : 90));
      }
    }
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
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  VideoFieldRequest request{};
  ASSERT_EQ(api.decodeStartField(&ctx, &request), VIDEO_OK);
  EXPECT_EQ(api.decodeField(&ctx, &request), VIDEO_UNSUPPORTED);
}

TEST_F(Entry, EveryNameOfTheOrdinalTableIsExportedByBothFiles) {
  for (const char* file : {"OrvKxVideo.dll", "KxVideo.dll"}) {
    HMODULE module = LoadLibraryA((ProgramFolder() + file).c_str());
    ASSERT_NE(module, nullptr) << file;
    std::vector<std::string> missing = OrvMissingDefExports(module, VDEC_DEF_FILE);
    EXPECT_TRUE(missing.empty()) << file << " lacks " << (missing.empty() ? "" : missing[0]);
    // Programs that import by ordinal find the same entry points.
    const std::pair<int, const char*> ordinals[] = {{2, "VideoOpen"}, {9, "VideoDecodeField"},
                                                    {10, "VideoDecodeStartField"}, {14, "VideoGetPictureInfo"}};
    for (auto [ordinal, name] : ordinals)
      EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)), GetProcAddress(module, name)) << file << " " << name;
    FreeLibrary(module);
  }
}

TEST_F(Entry, EachLoadedCopyKeepsItsOwnDecoder) {
  VideoApi other;
  std::string error;
  ASSERT_TRUE(other.Load("KxVideo.dll", &error)) << error;
  other.close();
  Synthetic a, b;
  b.width = 32;
  b.height = 16;
  Ring(MakeStream(a));
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  EXPECT_EQ(other.close(), 3);  // the other copy was never opened
  FeedResult r = FeedStream(other, MakeStream(b), {});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.width, 32);
  // This copy still holds its own stream.
  VideoFieldRequest request{};
  ctx.readOffset = 0;
  EXPECT_EQ(api.decodeStartField(&ctx, &request), VIDEO_OK);
  EXPECT_EQ(ctx.decodedTotal, 1);
  EXPECT_EQ(api.close(), VIDEO_OK);
  other.Unload();
}

// ---- Callbacks -------------------------------------------------------------

struct CallbackLog {
  int sequenceStarts = 0, pictureStarts = 0, pictureEnds = 0, macroblocks = 0, errors = 0;
  int32_t answer = 0;
  std::vector<int> addresses;
  std::vector<std::string> order;
};
CallbackLog gLog;

McasFuncTable LoggingTable() {
  return McasFuncTable{
      [](McasPictureInfo* i) -> int32_t {
        ++gLog.sequenceStarts;
        gLog.order.push_back("sequence " + std::to_string(i->pictureCodingType));
        return 0;
      },
      [](McasPictureInfo* i) -> int32_t {
        ++gLog.pictureStarts;
        gLog.order.push_back("picture " + std::to_string(i->temporalReference));
        return gLog.answer;
      },
      []() { ++gLog.pictureEnds; },
      [](McasMacroblockInfo* m) {
        ++gLog.macroblocks;
        gLog.addresses.push_back(m->address);
      },
      [](int32_t) { ++gLog.errors; },
      []() {},
  };
}

TEST_F(Entry, CallbacksTakeOverThePicturesTheyAccept) {
  struct Case {
    int32_t answer;
    bool callbackPath;
  };
  for (Case c : {Case{2, true}, Case{5, false}, Case{-1, false}}) {
    SCOPED_TRACE(c.answer);
    gLog = CallbackLog{};
    gLog.answer = c.answer;
    McasFuncTable table = LoggingTable();
    ASSERT_EQ(api.setMcasFunc(&table), VIDEO_OK);
    Synthetic s;  // 4 x 2 macroblocks
    s.lumaDc = 60;
    FeedResult r = Decode(MakeStream(s, 3));
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.frames.size(), 3u);
    EXPECT_EQ(gLog.sequenceStarts, 1);
    EXPECT_EQ(gLog.pictureStarts, 3);
    ASSERT_FALSE(gLog.order.empty());
    EXPECT_EQ(gLog.order[0], "sequence 1");
    if (c.callbackPath) {
      EXPECT_EQ(gLog.pictureEnds, 3);
      EXPECT_EQ(gLog.macroblocks, 3 * 8);
      EXPECT_EQ(gLog.addresses[7], 7);
      // The software path wrote nothing: the stores keep their first contents.
      EXPECT_FALSE(AllEqual(r.frames[0], 0, 64 * 32, 60));
    } else {
      EXPECT_EQ(gLog.pictureEnds, 0);
      EXPECT_EQ(gLog.macroblocks, 0);
      EXPECT_TRUE(AllEqual(r.frames[0], 0, 64 * 32, 60));
    }
    int type = 0, progressive = 0, top = 0, state = -1;
    api.getPictureInfo(&type, &progressive, &top, &state);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(progressive, 1);
    if (c.callbackPath) {
      EXPECT_EQ(state, c.answer);
    }
  }
}

TEST_F(Entry, DiscontinuityCallsSequenceStartBeforeTheNextPictureOnly) {
  gLog = CallbackLog{};
  gLog.answer = 9;
  McasFuncTable table = LoggingTable();
  ASSERT_EQ(api.setMcasFunc(&table), VIDEO_OK);
  Ring(MakeStream(Synthetic{}, 3));
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  VideoFieldRequest request{};
  ASSERT_EQ(api.decodeStartField(&ctx, &request), VIDEO_OK);
  ASSERT_EQ(api.setDiscontinuty(), VIDEO_OK);
  ASSERT_EQ(api.decodeField(&ctx, &request), VIDEO_OK);
  ASSERT_EQ(api.decodeField(&ctx, &request), VIDEO_OK);
  const std::vector<std::string> expected = {"sequence 1", "picture 0", "sequence 1", "picture 1", "picture 2"};
  EXPECT_EQ(gLog.order, expected);
}

// ---- Settings ----------------------------------------------------------------

// Points the registry at a file of the test's own and writes DWORD values
// under "Software\Orv\MPEG Decoder".
class Settings {
 public:
  Settings() {
    path_ = "/tmp/vdec-registry-" + std::to_string(getpid());
    setenv("ORV_REGISTRY", path_.c_str(), 1);
  }
  ~Settings() {
    unsetenv("ORV_REGISTRY");
    std::remove(path_.c_str());
  }
  void Set(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Orv\\MPEG Decoder", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

 private:
  std::string path_;
};

TEST_F(Entry, ColourOffsetsLiftIntraBlocksOnTheFieldPathOnly) {
  struct Case {
    DWORD y, u, v;
    bool framePath;
    int luma, cb, cr;
  };
  const Case cases[] = {
      {8, 16, DWORD(-24), false, 61, 102, 97},   // 8 units lift a sample by 1
      {401, DWORD(-500), 0, false, 110, 50, 100},  // clamped to 400 and -400
      {8, 16, DWORD(-24), true, 60, 100, 100},   // the frame path has no offsets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.y << " " << c.framePath);
    Settings settings;
    settings.Set("YOffset", c.y);
    settings.Set("UOffset", c.u);
    settings.Set("VOffset", c.v);
    Synthetic s;
    s.lumaDc = 60;
    s.chromaDc = 100;
    FeedOptions o;
    o.framePath = c.framePath;
    FeedResult r = Decode(MakeStream(s, 2), o);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.frames.size(), 2u);
    const size_t luma = 64 * 32, chroma = 32 * 16;
    EXPECT_TRUE(AllEqual(r.frames[1], 0, luma, uint8_t(c.luma)));
    EXPECT_TRUE(AllEqual(r.frames[1], luma, luma + chroma, uint8_t(c.cb)));
    EXPECT_TRUE(AllEqual(r.frames[1], luma + chroma, luma + 2 * chroma, uint8_t(c.cr)));
  }
}

// ---- Seeking and skipping ------------------------------------------------------

// A stream of intra-coded pictures, each flat at a value of its own so that
// the picture shown can be told: 'G' starts an open group of pictures, 'C'
// a closed one; a picture is its type (I, P or B), its temporal reference
// and its value. With `fields` each picture is a field pair, top first; 'J'
// is an I frame whose second field is a P field (an I-picture without).
struct Coded {
  char kind;
  int temporalReference = 0, value = 0;
};
std::vector<uint8_t> CodedStream(const std::vector<Coded>& items, bool fields = false) {
  Synthetic s;
  if (fields) {
    s.progressiveSequence = s.progressiveFrame = s.framePredFrameDct = 0;
    s.structure = 1;
  }
  BitWriter w;
  PutSequence(w, s);
  for (const Coded& c : items) {
    if (c.kind == 'G' || c.kind == 'C') {
      Synthetic g = s;
      g.closedGop = c.kind == 'C';
      PutGop(w, g);
      continue;
    }
    Synthetic q = s;
    q.pictureType = c.kind == 'I' || c.kind == 'J' ? 1 : c.kind == 'P' ? 2 : 3;
    q.fCode[0][0] = q.fCode[0][1] = q.fCode[1][0] = q.fCode[1][1] = 1;
    q.forwardFCode = q.backwardFCode = 1;
    q.lumaDc = c.value;
    PutPicture(w, q, c.temporalReference);
    if (fields) {
      q.structure = 2;
      if (c.kind == 'J') q.pictureType = 2;
      PutPicture(w, q, c.temporalReference);
    }
  }
  w.StartCode(0xB7);
  return w.Bytes();
}

// The counters of the last call: total, I, P, B parsed; total, I, P, B decoded.
std::vector<int> Counters(const VideoStreamContext& c) {
  return {c.parsedTotal,  c.parsedByType[0],  c.parsedByType[1],  c.parsedByType[2],
          c.decodedTotal, c.decodedByType[0], c.decodedByType[1], c.decodedByType[2]};
}

// Type of the picture header the reader stands on (0 for another header).
int NextPictureType(const VideoApi& api, VideoStreamContext* ctx) {
  VideoFormatInfo f{};
  return api.getFormat(ctx, &f) == 0 && f.formatKind == 3 ? f.word[1] : 0;
}

TEST_F(Entry, StartingDecodesTheIPictureAndDropsTheBPicturesAfterIt) {
  // I B B P: the start decodes the I-picture, passes over both B-pictures
  // and stops before the P-picture. The field path stops right after the
  // I-picture of a closed group, showing it.
  struct Case {
    bool fieldPath, closed;
    std::vector<int> counters;
    int next;   // type of the picture the reader is left on
    int shown;  // value of the frame shown, 0 for none
  } const cases[] = {
      {false, false, {3, 1, 0, 2, 1, 1, 0, 0}, 2, 0},
      {false, true, {3, 1, 0, 2, 1, 1, 0, 0}, 2, 0},
      {true, false, {3, 1, 0, 2, 1, 1, 0, 0}, 2, 0},
      {true, true, {1, 1, 0, 0, 1, 1, 0, 0}, 3, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.fieldPath ? "field path" : "frame path") << ", closed " << c.closed);
    Ring(CodedStream({{c.closed ? 'C' : 'G'}, {'I', 2, 10}, {'B', 0, 30}, {'B', 1, 40}, {'P', 5, 20}}));
    ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
    VideoFieldRequest request{};
    ASSERT_EQ(c.fieldPath ? api.decodeStartField(&ctx, &request) : api.decodeStart(&ctx), 0);
    EXPECT_EQ(Counters(ctx), c.counters);
    EXPECT_EQ(NextPictureType(api, &ctx), c.next);
    if (c.shown) {
      ASSERT_NE(ctx.showLuma, nullptr);
      EXPECT_EQ(ctx.showLuma[0], c.shown);
    }
    api.close();
  }
}

// Closed I P B B, then two open groups I B B P B B; `intra` is the kind of
// the I-pictures.
std::vector<Coded> ThreeGroups(char intra = 'I') {
  return {{'C'}, {intra, 0, 10}, {'P', 3, 20}, {'B', 1, 30}, {'B', 2, 40},
          {'G'}, {intra, 2, 50}, {'B', 0, 60}, {'B', 1, 70}, {'P', 5, 80}, {'B', 3, 90}, {'B', 4, 100},
          {'G'}, {intra, 2, 110}, {'B', 0, 120}, {'B', 1, 130}, {'P', 5, 140}};
}

TEST_F(Entry, SeekingPassesTheIPictureUnderTheReaderAndStopsBeforeTheNext) {
  const std::vector<Coded> pictures = ThreeGroups();
  // The field path takes a field pair per step as the frame path takes a
  // frame picture.
  for (int run = 0; run < 3; ++run) {
    const bool fieldPath = run > 0, fieldPairs = run == 2;
    SCOPED_TRACE(fieldPairs ? "field pairs" : fieldPath ? "field path" : "frame path");
    Ring(fieldPairs ? CodedStream(pictures, true) : CodedStream(pictures));
    ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
    VideoFieldRequest request{};
    auto start = [&] { return fieldPath ? api.decodeStartField(&ctx, &request) : api.decodeStart(&ctx); };
    auto next = [&] {
      ctx.showLuma = nullptr;
      return fieldPath ? api.decodeField(&ctx, &request) : api.decode(&ctx);
    };
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(next(), 0);  // P
    ASSERT_EQ(next(), 0);  // B
    // A B-picture dropped on request: parsed, not decoded, nothing shown.
    ctx.skipB = 1;
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(Counters(ctx), (std::vector<int>{1, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(ctx.showLuma, nullptr);
    ctx.skipB = 0;
    ASSERT_EQ(NextPictureType(api, &ctx), 1);

    // The reader stands on an I-picture: the seek passes over it and the
    // five pictures after it, and stops before the next I-picture.
    ctx.seekToI = 1;
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(Counters(ctx), (std::vector<int>{6, 1, 1, 4, 0, 0, 0, 0}));
    EXPECT_EQ(ctx.showLuma, nullptr);
    EXPECT_EQ(NextPictureType(api, &ctx), 1);

    // The next call decodes that I-picture (showing the newest reference,
    // the P-picture of the first group) and drops the B-pictures after it.
    ctx.seekToI = 0;
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(Counters(ctx), (std::vector<int>{3, 1, 0, 2, 1, 1, 0, 0}));
    ASSERT_NE(ctx.showLuma, nullptr);
    EXPECT_EQ(ctx.showLuma[0], 20);
    EXPECT_EQ(NextPictureType(api, &ctx), 2);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(Counters(ctx), (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0}));
    ASSERT_NE(ctx.showLuma, nullptr);
    EXPECT_EQ(ctx.showLuma[0], 110);
    ASSERT_EQ(next(), VIDEO_SEQUENCE_END);
    ASSERT_NE(ctx.showLuma, nullptr);
    EXPECT_EQ(ctx.showLuma[0], 140);
    api.close();
  }
}

// The frame path decodes one field per call: its seek passes over whole
// field pairs too (it stops before an I field that starts a frame, not
// before the second field of an I frame), and the B-pictures after the I
// frame it finds are dropped once that frame is complete.
TEST_F(Entry, TheFramePathSeeksAndSkipsWholeFieldPairs) {
  const std::vector<Coded> pictures = ThreeGroups();
  Ring(CodedStream(pictures, true));
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  auto next = [&] {
    ctx.showLuma = nullptr;
    return api.decode(&ctx);
  };
  ASSERT_EQ(api.decodeStart(&ctx), VIDEO_OK);  // the top field of the first I frame
  EXPECT_EQ(Counters(ctx), (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0}));
  for (int field = 0; field < 7; ++field) ASSERT_EQ(next(), 0);  // its bottom field, P, B, B
  ASSERT_NE(ctx.showLuma, nullptr);
  EXPECT_EQ(ctx.showLuma[0], 40);

  ctx.seekToI = 1;
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(Counters(ctx), (std::vector<int>{12, 2, 2, 8, 0, 0, 0, 0}));
  ctx.seekToI = 0;
  ASSERT_EQ(next(), 0);  // the top field of the I frame found
  EXPECT_EQ(Counters(ctx), (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0}));
  ASSERT_EQ(next(), 0);  // its bottom field; then the four B fields are dropped
  EXPECT_EQ(Counters(ctx), (std::vector<int>{5, 1, 0, 4, 1, 1, 0, 0}));
  ASSERT_NE(ctx.showLuma, nullptr);
  EXPECT_EQ(ctx.showLuma[0], 20);
  EXPECT_EQ(NextPictureType(api, &ctx), 2);
  ASSERT_EQ(next(), 0);
  ASSERT_EQ(next(), 0);
  ASSERT_NE(ctx.showLuma, nullptr);
  EXPECT_EQ(ctx.showLuma[0], 110);
  // Both fields of the frame shown are the I frame's.
  EXPECT_EQ(ctx.showLuma[64], 110);
  ASSERT_EQ(next(), VIDEO_SEQUENCE_END);
  EXPECT_EQ(ctx.showLuma[0], 140);
  EXPECT_EQ(ctx.showLuma[64], 140);

  // A seek right after the start, which stopped between the fields of its
  // I frame, abandons that frame: the I frame it finds is decoded whole.
  api.close();
  Ring(CodedStream(pictures, true));
  ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
  ASSERT_EQ(api.decodeStart(&ctx), VIDEO_OK);
  ctx.seekToI = 1;
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(Counters(ctx), (std::vector<int>{7, 1, 2, 4, 0, 0, 0, 0}));
  ctx.seekToI = 0;
  ASSERT_EQ(next(), 0);
  ASSERT_EQ(next(), 0);
  EXPECT_EQ(Counters(ctx), (std::vector<int>{5, 1, 0, 4, 1, 1, 0, 0}));
  ASSERT_EQ(next(), 0);
  ASSERT_EQ(next(), 0);
  ASSERT_NE(ctx.showLuma, nullptr);
  EXPECT_EQ(ctx.showLuma[0], 50);
  EXPECT_EQ(ctx.showLuma[64], 50);
}

// An I frame whose second field is a P field is an I frame for the seek
// and for the B-pictures dropped after it, on both paths.
TEST_F(Entry, AnIFrameEndingWithAPFieldDropsTheBPicturesAfterIt) {
  const std::vector<Coded> pictures = ThreeGroups('J');
  for (bool fieldPath : {false, true}) {
    SCOPED_TRACE(fieldPath ? "field path" : "frame path");
    Ring(CodedStream(pictures, true));
    ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
    VideoFieldRequest request{};
    auto next = [&] {
      ctx.showLuma = nullptr;
      return fieldPath ? api.decodeField(&ctx, &request) : api.decode(&ctx);
    };
    ASSERT_EQ(fieldPath ? api.decodeStartField(&ctx, &request) : api.decodeStart(&ctx), 0);
    for (int call = 0; call < (fieldPath ? 3 : 7); ++call) ASSERT_EQ(next(), 0);  // up to the second J
    ctx.seekToI = 1;
    ASSERT_EQ(next(), 0);
    ctx.seekToI = 0;
    // The field path decodes the I frame in one call and counts it by its
    // last field; the frame path takes a field per call.
    if (!fieldPath) {
      ASSERT_EQ(next(), 0);
      EXPECT_EQ(Counters(ctx), (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0}));
    }
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(Counters(ctx), fieldPath ? (std::vector<int>{3, 0, 1, 2, 1, 0, 1, 0})
                                       : (std::vector<int>{5, 0, 1, 4, 1, 0, 1, 0}));
    ASSERT_NE(ctx.showLuma, nullptr);
    EXPECT_EQ(ctx.showLuma[0], 20);
    EXPECT_EQ(NextPictureType(api, &ctx), 2);
    api.close();
  }
}

// A group of pictures starts a new frame: a field pair that opens it is
// not taken for the second half of the pair before, even when both carry
// the same temporal_reference in opposite field orders.
TEST_F(Entry, AFieldPairAfterAGroupHeaderIsNeverTheSecondHalfOfThePairBefore) {
  const std::vector<Coded> pictures = {{'C'}, {'I', 0, 10}, {'P', 3, 20}, {'B', 1, 30}, {'B', 2, 40},
                                       {'G'}, {'I', 2, 50}, {'B', 0, 60}, {'B', 1, 70}, {'P', 5, 80}};
  for (bool framePath : {false, true}) {
    SCOPED_TRACE(framePath ? "frame path" : "field path");
    FeedResult r = DecodeOnPath(CodedStream(pictures, true), framePath);
    ASSERT_EQ(r.error, "");
    std::vector<int> shown;
    for (const auto& f : r.frames) shown.push_back(f[0] == f[64] ? f[0] : -1);
    EXPECT_EQ(shown, (std::vector<int>{10, 30, 40, 20, 60, 70, 50, 80}));
  }
}

TEST_F(Entry, AChangedColourOffsetDropsTheBPicturesAfterTheIPicture) {
  const auto stream = CodedStream({{'C'},
                                   {'I', 0, 10},
                                   {'P', 3, 20},
                                   {'B', 1, 30},
                                   {'B', 2, 40},
                                   {'G'},
                                   {'I', 2, 50},
                                   {'B', 0, 60},
                                   {'B', 1, 70},
                                   {'P', 5, 80}});
  for (bool change : {false, true}) {
    SCOPED_TRACE(change ? "UOffset changed" : "offsets kept");
    Settings settings;
    settings.Set("UOffset", 8);
    Ring(stream);
    ASSERT_EQ(api.open(&ctx, &info), VIDEO_OK);
    VideoFieldRequest request{};
    ASSERT_EQ(api.decodeStartField(&ctx, &request), VIDEO_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(api.decodeField(&ctx, &request), VIDEO_OK);  // P B B
    if (change) settings.Set("UOffset", 16);
    ASSERT_EQ(api.decodeField(&ctx, &request), VIDEO_OK);  // the second I-picture
    EXPECT_EQ(Counters(ctx), change ? (std::vector<int>{3, 1, 0, 2, 1, 1, 0, 0})
                                    : (std::vector<int>{1, 1, 0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(NextPictureType(api, &ctx), change ? 2 : 3);
    api.close();
  }
}

// ---- Hostile input -----------------------------------------------------------

TEST_F(Entry, TruncatedAndCorruptedStreamsEndWithAResultCode) {
  Synthetic s;
  s.width = 48;
  s.height = 48;
  s.lumaDc = 99;
  const auto stream = MakeStream(s, 2);
  std::vector<std::vector<uint8_t>> inputs;
  for (size_t n = 0; n < stream.size(); n += 3) inputs.emplace_back(stream.begin(), stream.begin() + long(n));
  uint32_t x = 12345;
  for (int n = 0; n < 300; ++n) {
    std::vector<uint8_t> bad = stream;
    for (int k = 0; k < 1 + n % 4; ++k) {
      x = x * 1103515245u + 12345u;
      bad[(x >> 8) % bad.size()] ^= uint8_t(1u << ((x >> 4) % 8));
    }
    inputs.push_back(bad);
  }
  const int32_t allowed[] = {0, 2, 7, 8, 9, 10, 12, 13, 14};
  for (size_t i = 0; i < inputs.size(); ++i) {
    FeedOptions o;
    o.chunking = i % 2 ? Chunking::Random : Chunking::Whole;
    o.ringSize = 4096;
    FeedResult r = Decode(WithSequenceEnd(inputs[i]), o);
    EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), r.result), std::end(allowed))
        << "input " << i << " answered " << r.result;
  }
}

}  // namespace
