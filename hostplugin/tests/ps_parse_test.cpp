// The program-stream parser on packs and packets written here.
#include "hostplugin/src/ps_parse.h"

#include <gtest/gtest.h>

#include <vector>

#include "peers.h"

namespace {

using Bytes = std::vector<BYTE>;
using namespace hox;

void Append(Bytes& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(BYTE(b));
}
void AppendBytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The five bytes of a 33-bit time stamp behind the four marker bits.
Bytes TimeStamp(int marker, uint64_t t) {
  return {BYTE(marker << 4 | ((t >> 30) & 7) << 1 | 1), BYTE(t >> 22), BYTE(((t >> 15) & 0x7F) << 1 | 1),
          BYTE(t >> 7), BYTE((t & 0x7F) << 1 | 1)};
}

// An MPEG-2 pack header: mux rate in units of 400 bit/s, stuffing bytes.
Bytes Mpeg2Pack(DWORD muxUnits, int stuffing = 0) {
  Bytes b = {0, 0, 1, 0xBA, 0x44, 0, 0x04, 0, 0x04, 0x01};
  Append(b, {int(muxUnits >> 14), int((muxUnits >> 6) & 0xFF), int((muxUnits & 0x3F) << 2 | 3), 0xF8 | stuffing});
  b.insert(b.end(), size_t(stuffing), 0xFF);
  return b;
}
Bytes Mpeg1Pack(DWORD muxUnits) {
  Bytes b = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1};
  Append(b, {0x80 | int(muxUnits >> 15), int((muxUnits >> 7) & 0xFF), int((muxUnits & 0x7F) << 1 | 1)});
  return b;
}

// An MPEG-2 PES packet with a PTS (and a DTS) and `extra` further header
// bytes before the payload.
Bytes Mpeg2Packet(int code, const Bytes& payload, uint64_t pts, bool dts = false, int extra = 0) {
  Bytes header;
  AppendBytes(header, TimeStamp(dts ? 3 : 2, pts));
  if (dts) AppendBytes(header, TimeStamp(1, pts - 3003));
  header.insert(header.end(), size_t(extra), 0xFF);
  const size_t length = 3 + header.size() + payload.size();
  Bytes b = {0, 0, 1, BYTE(code), BYTE(length >> 8), BYTE(length), 0x81, BYTE(dts ? 0xC0 : 0x80), BYTE(header.size())};
  AppendBytes(b, header);
  AppendBytes(b, payload);
  return b;
}

Bytes Payload(size_t n, BYTE first = 0x10) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = BYTE(first + i * 7);
  return p;
}

struct Item {
  DWORD result, code, length;
};
Item Parse(StreamParser& parser, const Bytes& data, size_t from = 0, size_t length = SIZE_MAX) {
  Item it{};
  const DWORD n = DWORD(std::min(length, data.size() - from));
  it.result = ParseNextStreamItem(parser, data.data() + from, n, &it.code, &it.length);
  return it;
}

// A parser on scanners of its own, both enabled.
struct TestParser {
  VideoScanner video{};
  AudioScanner audio{};
  StreamParser parser{};
  TestParser() {
    parser.videoScanner = &video;
    parser.audioScanner = &audio;
    ScanVideoStartCodes(video, nullptr, 0, SCAN_RESET);
    ScanAudioFrames(audio, nullptr, 0, SCAN_RESET);
  }
};

TEST(StreamItems, LoneStartCodes) {
  struct Case {
    Bytes data;
    DWORD result, code, length;
  };
  const Case cases[] = {
      {{0, 0, 1, 0xB9}, PARSE_OK, 0xB9, 4},
      {{0, 0, 1, 0xBA}, PARSE_INCOMPLETE, 0, 4},
      {{0, 0, 1, 0xE0}, PARSE_INCOMPLETE, 0, 4},
      {{0, 0, 1}, PARSE_INCOMPLETE, 0, 0},
      {{}, PARSE_INCOMPLETE, 0, 0},
      // Video start codes at the system level are items of four bytes.
      {{0, 0, 1, 0xB3, 0x16}, PARSE_OK, 0xB3, 4},
      {{0, 0, 1, 0xF2, 0x00}, PARSE_OK, 0xF2, 4},
  };
  for (const Case& c : cases) {
    TestParser t;
    const Item it = Parse(t.parser, c.data);
    EXPECT_EQ(it.result, c.result) << c.data.size();
    EXPECT_EQ(it.code, c.code) << c.data.size();
    EXPECT_EQ(it.length, c.length) << c.data.size();
  }
}

TEST(StreamItems, BytesBeforeTheFirstStartCodeRunToTheNextSystemStartCode) {
  Bytes d = {0x12, 0x34, 0, 0};
  Append(d, {0, 0, 1, 0x00, 0x12, 0x34});  // a picture start code
  Append(d, {0, 0, 1, 0x01, 0x55});        // a slice
  Append(d, {0, 0, 1, 0xBC, 0, 0});        // a stream map: not a place to stop
  const size_t packAt = d.size();
  AppendBytes(d, Mpeg2Pack(25200));
  TestParser t;
  const Item it = Parse(t.parser, d);
  EXPECT_EQ(it.result, PARSE_OK);
  EXPECT_EQ(it.code, kNotAnItem);
  EXPECT_EQ(it.length, packAt);
  // Without a system start code after them the bytes are not an item.
  EXPECT_EQ(Parse(t.parser, d, 0, packAt + 3).result, PARSE_INCOMPLETE);
}

TEST(StreamItems, PackHeadersOfBothKinds) {
  struct Case {
    const char* name;
    Bytes pack;
    DWORD kind, muxRate, length;
  };
  const Case cases[] = {
      {"MPEG-1", Mpeg1Pack(3528), PACK_MPEG1, 3528 * 400, 12},
      {"MPEG-2", Mpeg2Pack(25200), PACK_MPEG2, 10080000, 14},
      {"MPEG-2 with stuffing", Mpeg2Pack(6972, 3), PACK_MPEG2, 6972 * 400, 17},
  };
  for (const Case& c : cases) {
    TestParser t;
    Bytes d = c.pack;
    d.push_back(0);  // one byte after the header
    const Item it = Parse(t.parser, d);
    EXPECT_EQ(it.result, PARSE_OK) << c.name;
    EXPECT_EQ(it.code, 0xBAu) << c.name;
    EXPECT_EQ(it.length, c.length) << c.name;
    EXPECT_EQ(t.parser.pack.kind, c.kind) << c.name;
    EXPECT_EQ(t.parser.pack.muxRate, c.muxRate) << c.name;
    // Cut short, the header asks for more, with its kind already set.
    TestParser u;
    EXPECT_EQ(Parse(u.parser, d, 0, c.length).result, PARSE_INCOMPLETE) << c.name;
    EXPECT_EQ(u.parser.pack.kind, c.kind) << c.name;
  }
}

TEST(StreamItems, SystemHeaderEntriesMustFitItsLength) {
  auto header = [](int length, int entries) {
    Bytes b = {0, 0, 1, 0xBB, 0, BYTE(length), 0x80, 0x1B, 0x83, 0x04, 0xE1, 0xFF};
    for (int i = 0; i < entries; ++i) Append(b, {0xE0 + i, 0xE0, 0xE8});
    if (b.size() < 6 + size_t(length)) b.resize(6 + size_t(length), 0);
    b.push_back(0);
    return b;
  };
  TestParser t;
  const Item fits = Parse(t.parser, header(12, 2));
  EXPECT_EQ(fits.result, PARSE_OK);
  EXPECT_EQ(fits.length, 18u);
  EXPECT_EQ(Parse(t.parser, header(9, 2)).result, PARSE_MALFORMED);
}

TEST(StreamItems, Mpeg1PacketWithStuffingBufferFieldsAndBothStamps) {
  TestParser t;
  t.parser.pack.kind = PACK_MPEG1;
  const Bytes payload = Payload(20);
  for (int stuffing : {0, 3}) {
    Bytes fields(size_t(stuffing), 0xFF);
    Append(fields, {0x60, 0x2E});  // STD buffer scale and size
    AppendBytes(fields, TimeStamp(3, 0x1FFFFFFFF));
    AppendBytes(fields, TimeStamp(1, 90000));
    const size_t length = fields.size() + payload.size();
    Bytes d = {0, 0, 1, 0xE0, BYTE(length >> 8), BYTE(length)};
    AppendBytes(d, fields);
    AppendBytes(d, payload);
    d.push_back(0);
    const Item it = Parse(t.parser, d);
    EXPECT_EQ(it.result, PARSE_OK);
    EXPECT_EQ(it.length, 6 + length);
    const PesHeaderInfo& v = t.parser.video;
    EXPECT_EQ(v.timestampFlags, 7u);
    EXPECT_EQ(v.payloadOffset, DWORD(6 + stuffing + 2 + 10));
    EXPECT_EQ(v.pts, 0x1FFFFFFFFull);
    EXPECT_EQ(v.dts, 90000u);
    EXPECT_EQ(v.packetLength, length);
  }
  // A packet without time stamps keeps the last ones.
  Bytes plain = {0, 0, 1, 0xE0, 0, 5, 0x0F, 1, 2, 3, 4, 0};
  EXPECT_EQ(Parse(t.parser, plain).result, PARSE_OK);
  EXPECT_EQ(t.parser.video.timestampFlags, 0u);
  EXPECT_EQ(t.parser.video.payloadOffset, 7u);
  EXPECT_EQ(t.parser.video.pts, 0x1FFFFFFFFull);
}

TEST(StreamItems, Mpeg2PacketWithAPresentationStampOnly) {
  TestParser t;
  t.parser.pack.kind = PACK_MPEG2;
  Bytes d = Mpeg2Packet(0xC0, Payload(30), 123456789, false, 2);
  d.push_back(0);
  const Item it = Parse(t.parser, d);
  EXPECT_EQ(it.result, PARSE_OK);
  EXPECT_EQ(it.code, 0xC0u);
  const PesHeaderInfo& a = t.parser.audio;
  EXPECT_EQ(a.timestampFlags, 2u);
  EXPECT_EQ(a.pts, 123456789u);
  EXPECT_EQ(a.dts, 123456789u);
  EXPECT_EQ(a.payloadOffset, 9u + 7u);
  d = Mpeg2Packet(0xE3, Payload(30), 900000, true);
  EXPECT_EQ(Parse(t.parser, d).result, PARSE_OK);
  EXPECT_EQ(t.parser.video.timestampFlags, 3u);
  EXPECT_EQ(t.parser.video.dts, 900000u - 3003u);
}

TEST(StreamItems, ABlockEndingInsideAPacketIsReadAgainFromThePacket) {
  // A pack, then a video packet with a picture start code in its payload.
  Bytes payload = Payload(100);
  payload[40] = 0, payload[41] = 0, payload[42] = 1, payload[43] = 0;
  const Bytes pack = Mpeg2Pack(25200);
  const Bytes packet = Mpeg2Packet(0xE0, payload, 3600);
  Bytes d = pack;
  AppendBytes(d, packet);
  AppendBytes(d, Mpeg2Pack(25200));
  for (size_t cut = pack.size() + 1; cut < pack.size() + packet.size(); cut += 9) {
    TestParser t;
    Item it = Parse(t.parser, d, 0, cut);
    ASSERT_EQ(it.result, PARSE_OK);
    it = Parse(t.parser, d, pack.size(), cut - pack.size());
    EXPECT_EQ(it.result, PARSE_INCOMPLETE) << cut;
    EXPECT_EQ(t.video.table.pictures, 0u) << cut;
    it = Parse(t.parser, d, pack.size());
    EXPECT_EQ(it.result, PARSE_OK) << cut;
    EXPECT_EQ(it.length, packet.size()) << cut;
    EXPECT_EQ(t.video.table.pictures, 1u) << cut;
  }
}

TEST(StreamItems, AudioPacketsMarkTheirFrameHeaders) {
  TestParser t;
  t.parser.pack.kind = PACK_MPEG2;
  Bytes frame = {0xFF, 0xFD, 0xB0, 0x04};
  frame.resize(731, 0x3C);
  Bytes payload = frame;
  AppendBytes(payload, frame);
  const Bytes packet = Mpeg2Packet(0xC0, payload, 3600);
  EXPECT_EQ(Parse(t.parser, packet).result, PARSE_OK);
  EXPECT_EQ(t.audio.table.frameCount, 2u);
  EXPECT_EQ(t.audio.table.headerWord, 0x04B0FDFFu);
  // The next item clears the header word.
  EXPECT_EQ(Parse(t.parser, Mpeg2Pack(25200, 0)).result, PARSE_INCOMPLETE);
  EXPECT_EQ(t.audio.table.headerWord, 0u);
}

TEST(StreamItems, APackOfNeitherKindIsPassedOverKeepingTheKindBeforeIt) {
  for (BYTE first : {BYTE(0x84), BYTE(0xC4), BYTE(0xFF)}) {
    TestParser t;
    Bytes d = Mpeg2Pack(25200);
    d.push_back(0);
    ASSERT_EQ(Parse(t.parser, d).result, PARSE_OK);
    d[4] = first;
    const Item it = Parse(t.parser, d);
    EXPECT_EQ(it.result, PARSE_OK) << int(first);
    EXPECT_EQ(it.code, 0xBAu) << int(first);
    EXPECT_EQ(it.length, 4u) << int(first);
    EXPECT_EQ(t.parser.pack.kind, DWORD(PACK_MPEG2)) << int(first);
    EXPECT_EQ(t.parser.pack.muxRate, 25200u * 400) << int(first);
  }
}

TEST(StreamItems, Mpeg1StampsNeedTheirWholePrefix) {
  // Bits 5-4 say a PTS, but the top bits are not '00': no time stamp, the
  // byte passed over as the one that stands for none.
  TestParser t;
  t.parser.pack.kind = PACK_MPEG1;
  Bytes d = {0, 0, 1, 0xE0, 0, 9};
  AppendBytes(d, TimeStamp(0xE, 90000));
  Append(d, {1, 2, 3, 4, 0});
  const Item it = Parse(t.parser, d);
  EXPECT_EQ(it.result, PARSE_OK);
  EXPECT_EQ(it.length, 15u);
  EXPECT_EQ(t.parser.video.timestampFlags, 0u);
  EXPECT_EQ(t.parser.video.payloadOffset, 7u);
  EXPECT_EQ(t.parser.video.pts, 0u);
}

TEST(StreamItems, PrivateStream2CarriesNoHeaderFields) {
  TestParser t;
  t.parser.pack.kind = PACK_MPEG2;
  // Payload bytes that would read as '10' flags with a PTS.
  Bytes d = {0, 0, 1, 0xBF, 0, 10, 0x81, 0x80, 0x05};
  AppendBytes(d, TimeStamp(2, 90000));
  Append(d, {9, 0});
  const Item it = Parse(t.parser, d);
  EXPECT_EQ(it.result, PARSE_OK);
  EXPECT_EQ(it.length, 16u);
  EXPECT_EQ(t.parser.other.timestampFlags, 0u);
  EXPECT_EQ(t.parser.other.payloadOffset, 6u);
  EXPECT_EQ(t.parser.other.pts, 0u);
}

TEST(StreamItems, AHeaderLongerThanItsPacketPassesThePacketOver) {
  // An MPEG-2 header announcing a PTS and 5 bytes of header data in a
  // packet of 3 bytes after its length field: the stamp's bytes belong to
  // the next packet and are not read.
  TestParser t;
  t.parser.pack.kind = PACK_MPEG2;
  Bytes d = {0, 0, 1, 0xE0, 0, 3, 0x81, 0x80, 0x05};
  AppendBytes(d, Mpeg2Packet(0xE0, Payload(10), 7200));
  const Item it = Parse(t.parser, d);
  EXPECT_EQ(it.result, PARSE_OK);
  EXPECT_EQ(it.length, 9u);
  EXPECT_EQ(t.parser.video.pts, 0u);
  EXPECT_EQ(t.video.table.pictures, 0u);
}

TEST(Finders, FirstHitWhollyWithinTheData) {
  const Bytes d = {0xFF, 0, 0, 1, 0xB3, 0, 0, 1, 0xC0, 0, 0, 1, 0xBA, 0, 0, 1};
  DWORD at = 0, code = 0;
  EXPECT_EQ(FindPackStart(d.data(), DWORD(d.size()), &at), PARSE_OK);
  EXPECT_EQ(at, 9u);
  EXPECT_EQ(FindPackStart(d.data(), 12, &at), PARSE_INCOMPLETE);
  EXPECT_EQ(FindStartCode(d.data(), DWORD(d.size()), &code, &at), PARSE_OK);
  EXPECT_EQ(at, 1u);
  EXPECT_EQ(code, 0xB3u);
  EXPECT_EQ(FindStartPrefix(d.data() + 13, 3, &at), PARSE_INCOMPLETE);
  EXPECT_EQ(SkipToSystemStartCode(d.data(), DWORD(d.size()), &at), PARSE_OK);
  EXPECT_EQ(at, 5u);
  // A system start code must be followed by a byte.
  EXPECT_EQ(SkipToSystemStartCode(d.data(), 9, &at), PARSE_INCOMPLETE);
}

TEST(Positioning, FindsThePackStartInADividedSetAcrossReads) {
  orv::test::TempDir dir("hoxseek");
  Bytes first(1000, 0xAB), second(500, 0xCD);
  // A pack start code split between the two parts and between two reads.
  first[998] = 0, first[999] = 0, second[0] = 1, second[1] = 0xBA;
  second[300] = 0, second[301] = 0, second[302] = 1, second[303] = 0xE0;
  orv::test::WriteFile(dir / "clip.mpg", first);
  orv::test::WriteFile(dir / "clip.001.mpg", second);
  DWORD error = 0;
  orv::DividedSet* set = orv::OpenDividedSet((dir / "clip.mpg").c_str(), orv::kNoSizeLimit, &error);
  ASSERT_NE(set, orv::DividedSetFailed());
  Bytes buffer(100);
  uint64_t position = 0;
  EXPECT_EQ(SeekPackStart(set, 0, &position, buffer.data(), 100), PARSE_OK);
  EXPECT_EQ(position, 998u);
  EXPECT_EQ(SeekStartCode(set, 999, &position, buffer.data(), 100), PARSE_OK);
  EXPECT_EQ(position, 1300u);
  EXPECT_EQ(SeekPackStart(set, 999, &position, buffer.data(), 100), PARSE_MALFORMED);
  position = 7;
  EXPECT_EQ(SeekStartCode(set, 1500, &position, buffer.data(), 100), PARSE_OK);
  EXPECT_EQ(position, 1500u);
  orv::CloseDividedSet(set);
}

}  // namespace
