/*
 * Runs the header readers of common/mpeg_system.h over headers with known contents, built by the
 * mdtest writers or spelled out as bytes. The first tests share the table from Cases(), which
 * pairs each header with an adapter that reduces its reader's result to an Outcome. That table is
 * read as written, cut at each shorter length, and with each listed bit flipped. The other tests
 * call the readers directly and compare single fields, sizes and result codes with values worked
 * out by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/mpeg_system.h"
#include "tests/support/ps_writer.h"

namespace {

using mdtest::Bytes;
using namespace orv::mpeg;

// A sequence header of 352x240 at 29.97 Hz, 1.152 Mbit/s, VBV 20, with the
// intra matrix loaded when asked.
Bytes SequenceBytes(bool intraMatrix) {
  // After the start code, 16 00 F0 holds two 12-bit sizes, 0x160 = 352 and 0x0F0 = 240. 0x14 is
  // aspect ratio 1 and frame rate code 4.
  Bytes b = {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, 0x14, 0x02, 0xD0, 0x20, 0xA0};
  if (!intraMatrix) return b;
  // Bit 1 announces the intra matrix. Bit 0 then becomes the top bit of the first matrix entry,
  // which is why the entries sit one bit off the byte grid.
  b[11] |= 0x02;
  // 64 entries of 16 one bit off the byte grid give bytes of 0x20; the
  // last byte carries the non-intra flag (0) in its low bit.
  b.insert(b.end(), 64, 0x20);
  return b;
}

// What a reader made of a header: whole within the bytes, its markers
// right (an unknown kind counts as not whole).
struct Outcome {
  bool whole = false;
  bool markers = false;
};
using Reader = std::function<Outcome(const uint8_t*, size_t)>;

// The markers are looked at only after kHeaderRead, so a cut or broken header gives false for both
// members whatever h holds.
Outcome ReadPack(const uint8_t* p, size_t n) {
  PackHeader h;
  const HeaderRead r = ReadPackHeader(p, n, &h);
  return {r == kHeaderRead, r == kHeaderRead && h.markers};
}
// Besides the markers, the stream entries must fit the header length, so a flipped bit that upsets
// the entry list also counts as wrong markers.
Outcome ReadSystem(const uint8_t* p, size_t n) {
  SystemHeader h;
  const HeaderRead r = ReadSystemHeader(p, n, &h);
  return {r == kHeaderRead, r == kHeaderRead && h.markers && h.entriesFit};
}
// The packet reader has to be told its syntax, so it is bound here by value and the result has the
// same shape as the other readers.
Reader PesReader(PesSyntax syntax) {
  return [syntax](const uint8_t* p, size_t n) {
    PesHeader h;
    if (!ReadPesHeader(p, n, syntax, &h)) return Outcome{};
    // A true return does not yet mean a whole packet: the fields must be known and complete, and
    // the packet must end within the n bytes given.
    const bool whole = h.known && h.complete && h.bytes <= n;
    // A stamp that is absent cannot be wrong; only those flagged as present must be valid.
    const bool stamps = (!h.hasPts || h.ptsValid) && (!h.hasDts || h.dtsValid);
    return Outcome{whole, whole && stamps};
  };
}
Outcome ReadSequence(const uint8_t* p, size_t n) {
  SequenceHeader h;
  const HeaderRead r = ReadSequenceHeader(p, n, &h);
  return {r == kHeaderRead, r == kHeaderRead && h.marker};
}

// A bit to flip, as an offset from the first byte of the start code and a mask with a single bit
// set.
struct MarkerBit {
  size_t byte;
  uint8_t mask;
};

struct HeaderCase {
  const char* what;
  Bytes bytes;
  Reader read;
  std::vector<MarkerBit> markers;  // each one cleared (or, for a prefix bit, flipped) makes it wrong
};

std::vector<HeaderCase> Cases() {
  // Stuffing and the buffer field move the stamps: 6 bytes of start code and length, 2 of stuffing
  // and 2 of buffer size put the PTS at byte 10 and the DTS at byte 15. The marker offsets of the
  // MPEG-1 packet below depend on these settings.
  mdtest::Mpeg1Fields stamped;
  stamped.stuffing = 2;
  stamped.bufferField = true;
  stamped.pts = stamped.dts = true;
  // This value has its 33rd bit set and the DTS has it clear, so both states of the top stamp bit
  // occur.
  stamped.ptsValue = 0x1F0F0F0F0;
  stamped.dtsValue = 0x0A5A5A5A5;
  // Without payload the packet ends with its header, so each cut of it falls inside the header.
  stamped.payload = 0;
  return {
      {"MPEG-1 pack", mdtest::Mpeg1Pack(0x123456789, 3528), ReadPack,
       {{4, 0x01}, {4, 0x20}, {4, 0x10}, {6, 0x01}, {8, 0x01}, {9, 0x80}, {11, 0x01}}},
      {"MPEG-2 pack", mdtest::Mpeg2Pack(0x1DEADBEEF, 123, 2, 25200), ReadPack,
       {{4, 0x04}, {6, 0x04}, {8, 0x04}, {9, 0x01}, {12, 0x02}, {12, 0x01}, {14, 0x01}, {15, 0x80}}},
      {"system header", mdtest::SystemHeader(3528, 1, 1, {0xE0, 0xC0}), ReadSystem,
       {{6, 0x80}, {8, 0x01}, {10, 0x20}, {13, 0x80}, {13, 0x40}, {16, 0x40}}},
      {"MPEG-1 packet", mdtest::Mpeg1Packet(0xE0, stamped), PesReader(kPesMpeg1),
       {{10, 0x01}, {12, 0x01}, {14, 0x01}, {15, 0x20}, {15, 0x01}, {17, 0x01}, {19, 0x01}}},
      {"MPEG-2 packet", mdtest::Mpeg2Packet(0xC0, true, 0x100000001, true, 0xFFFF, 0), PesReader(kPesMpeg2),
       {{9, 0x20}, {9, 0x01}, {11, 0x01}, {13, 0x01}, {14, 0x10}, {14, 0x01}, {16, 0x01}, {18, 0x01}}},
      {"sequence header", SequenceBytes(false), ReadSequence, {{10, 0x20}}},
      {"sequence header with a matrix", SequenceBytes(true), ReadSequence, {{10, 0x20}}},
  };
}

TEST(MpegSystem, EveryHeaderIsWholeAndSoundAsWritten) {
  for (const HeaderCase& c : Cases()) {
    const Outcome o = c.read(c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(o.whole) << c.what;
    EXPECT_TRUE(o.markers) << c.what;
  }
}

TEST(MpegSystem, AHeaderCutAtAnyByteIsNotWhole) {
  // Each prefix sits in a buffer of exactly its length, so that a read
  // past it is caught by the sanitizers.
  for (const HeaderCase& c : Cases())
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      const Bytes cut(c.bytes.begin(), c.bytes.begin() + n);
      // An empty prefix is passed as a null pointer with length 0, which the readers must accept
      // without reading.
      EXPECT_FALSE(c.read(cut.empty() ? nullptr : cut.data(), n).whole) << c.what << " cut to " << n;
    }
}

TEST(MpegSystem, EachWrongMarkerBitIsSeen) {
  for (const HeaderCase& c : Cases())
    for (const MarkerBit& m : c.markers) {
      // A fresh copy for each bit keeps the errors apart; otherwise an earlier flip could hide one
      // that goes unnoticed.
      Bytes wrong = c.bytes;
      wrong[m.byte] ^= m.mask;
      const Outcome o = c.read(wrong.data(), wrong.size());
      // Only the markers are checked, because a reader may either refuse the header or read it and
      // report the bad bit. Both give false here.
      EXPECT_FALSE(o.markers) << c.what << ": byte " << m.byte << " bit mask " << int(m.mask);
    }
}

TEST(MpegSystem, APackWithItsTopBitSetIsBrokenNeitherKind) {
  Bytes pack = mdtest::Mpeg2Pack(0);
  for (int first = 0; first < 0x100; ++first) {
    // Only byte 4 changes while the rest stays an MPEG-2 pack, so the kind must come from its top
    // two bits: 00 is MPEG-1, 01 is MPEG-2, and 10 or 11 is broken.
    pack[4] = uint8_t(first);
    const PackKind expected = first < 0x40 ? kPackMpeg1 : first < 0x80 ? kPackMpeg2 : kPackBroken;
    EXPECT_EQ(ClassifyPack(pack.data(), pack.size()), expected) << first;
    PackHeader h;
    if (expected == kPackBroken) {
      EXPECT_EQ(ReadPackHeader(pack.data(), pack.size(), &h), kHeaderBroken) << first;
    }
  }
  // Without its first byte, or without a pack start code, a pack has no kind.
  EXPECT_EQ(ClassifyPack(pack.data(), 4), kPackUnknown);
  // A packet has a valid start code of another kind, which is reported as unknown and not as
  // broken.
  const Bytes packet = mdtest::Mpeg2Packet(0xE0, false, 0, false, 0);
  EXPECT_EQ(ClassifyPack(packet.data(), packet.size()), kPackUnknown);
}

TEST(MpegSystem, PackFieldsReadBack) {
  PackHeader h;
  const Bytes one = mdtest::Mpeg1Pack(0x123456789, 3528);
  ASSERT_EQ(ReadPackHeader(one.data(), one.size(), &h), kHeaderRead);
  EXPECT_EQ(h.kind, kPackMpeg1);
  EXPECT_EQ(h.scrBase, 0x123456789u);
  // The rate field counts units of 50 bytes per second, or 400 bits: 3528 x 400 = 1,411,200 bit/s.
  EXPECT_EQ(MuxRateBits(h), 3528u * 400);
  EXPECT_EQ(h.bytes, 12u);
  const Bytes two = mdtest::Mpeg2Pack(0x1DEADBEEF, 300, 3, 25200);
  ASSERT_EQ(ReadPackHeader(two.data(), two.size(), &h), kHeaderRead);
  EXPECT_EQ(h.kind, kPackMpeg2);
  EXPECT_EQ(h.scrBase, 0x1DEADBEEFu);
  EXPECT_EQ(h.scrExtension, 300u);
  EXPECT_EQ(h.muxRate, 25200u);
  // 14 fixed bytes and the 3 stuffing bytes asked for above.
  EXPECT_EQ(h.bytes, 17u);
  EXPECT_FALSE(h.markers);  // an extension of 300 system clock cycles or more is not one
}

TEST(MpegSystem, PacketStampsAndPayloadReadBack) {
  struct Case {
    const char* what;
    Bytes bytes;
    PesSyntax syntax;
    size_t payload;
    bool pts, dts;
  };
  mdtest::Mpeg1Fields ptsOnly;
  ptsOnly.pts = true;
  // The largest 33-bit stamp: a reader that drops any bit of it gives a different number.
  ptsOnly.ptsValue = 0x1FFFFFFFF;
  ptsOnly.bufferField = true;
  mdtest::Mpeg1Fields none;
  none.stuffing = 3;
  const Case cases[] = {
      {"MPEG-1 PTS", mdtest::Mpeg1Packet(0xE0, ptsOnly), kPesMpeg1, 13, true, false},
      {"MPEG-1 0x0F", mdtest::Mpeg1Packet(0xC0, none), kPesMpeg1, 10, false, false},
      {"MPEG-2 PTS", mdtest::Mpeg2Packet(0xE0, true, 0x1FFFFFFFF, false, 0), kPesMpeg2, 14, true, false},
      {"MPEG-2 both", mdtest::Mpeg2Packet(0xE0, true, 0x1FFFFFFFF, true, 0xFFFF), kPesMpeg2, 19, true, true},
      {"MPEG-2 none", mdtest::Mpeg2Packet(0xE0, false, 0, false, 0), kPesMpeg2, 9, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PesSyntaxOf(c.bytes.data(), c.bytes.size()), c.syntax) << c.what;
    PesHeader h;
    ASSERT_TRUE(ReadPesHeader(c.bytes.data(), c.bytes.size(), c.syntax, &h)) << c.what;
    EXPECT_EQ(h.bytes, c.bytes.size()) << c.what;
    // The payload offset follows from the fields: 6 + 2 + 5 = 13 for MPEG-1 with buffer size and
    // PTS, 6 + 3 + 1 = 10 for three stuffing bytes and 0x0F, and 9 + 5 + 5 = 19 for MPEG-2 with
    // both stamps.
    EXPECT_EQ(h.payload, c.payload) << c.what;
    EXPECT_EQ(h.hasPts, c.pts) << c.what;
    EXPECT_EQ(h.hasDts, c.dts) << c.what;
    // An absent stamp must read as 0, not as a leftover value.
    EXPECT_EQ(h.pts, c.pts ? 0x1FFFFFFFFu : 0u) << c.what;
    EXPECT_EQ(h.dts, c.dts ? 0xFFFFu : 0u) << c.what;
  }
  // A byte that is neither stamps nor 0x0F leaves an MPEG-1 header unknown
  // at that byte; a private stream 2 packet has no header fields.
  Bytes odd = mdtest::Mpeg1Packet(0xE0, none);
  // Byte 9 follows the 6 leading bytes and 3 stuffing bytes, where 0x0F stood.
  odd[9] = 0x85;
  PesHeader h;
  // The call still succeeds for an unknown header, so callers must look at known before they rely
  // on the fields.
  ASSERT_TRUE(ReadPesHeader(odd.data(), odd.size(), kPesMpeg1, &h));
  EXPECT_FALSE(h.known);
  EXPECT_EQ(h.payload, 9u);
  const Bytes private2 = mdtest::Mpeg1Packet(0xBF, none);
  ASSERT_TRUE(ReadPesHeader(private2.data(), private2.size(), kPesMpeg1, &h));
  EXPECT_EQ(h.syntax, kPesNoFields);
  EXPECT_EQ(h.payload, 6u);
  for (uint8_t code : {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF}) EXPECT_TRUE(HasNoPesHeaderFields(code));
  // 0xBD does carry header fields, although its close neighbours 0xBC, 0xBE and 0xBF do not.
  for (uint8_t code : {0xBD, 0xC0, 0xE0, 0xF3}) EXPECT_FALSE(HasNoPesHeaderFields(code));
}

TEST(MpegSystem, SequenceFieldsReadBack) {
  SequenceHeader h;
  const Bytes plain = SequenceBytes(false);
  ASSERT_EQ(ReadSequenceHeader(plain.data(), plain.size(), &h), kHeaderRead);
  EXPECT_EQ(h.width, 352u);
  EXPECT_EQ(h.height, 240u);
  EXPECT_EQ(h.aspectRatio, 1u);
  EXPECT_EQ(h.frameRateCode, 4u);
  // The 18 bits are 02 D0 and the top two bits of 0x20: 720 x 4 = 2880, in units of 400 bit/s.
  EXPECT_EQ(h.bitRateValue, 2880u);
  // Ten bits split around a byte edge: the low five of 0x20 are 0 and the top five of 0xA0 are 20.
  EXPECT_EQ(h.vbvBufferSize, 20u);
  EXPECT_EQ(h.constrained, 0u);
  EXPECT_FALSE(h.loadIntra);
  EXPECT_EQ(h.bytes, 12u);
  const Bytes loaded = SequenceBytes(true);
  ASSERT_EQ(ReadSequenceHeader(loaded.data(), loaded.size(), &h), kHeaderRead);
  EXPECT_TRUE(h.loadIntra);
  EXPECT_FALSE(h.loadNonIntra);
  EXPECT_EQ(h.bytes, 76u);
  Bytes both = loaded;
  both.back() |= 1;  // the non-intra flag: its matrix is missing
  EXPECT_EQ(ReadSequenceHeader(both.data(), both.size(), &h), kHeaderCut);
  // A cut header still reports the size it needs, here 12 + 64 + 64, so a caller can tell how many
  // bytes to supply.
  EXPECT_EQ(h.bytes, 140u);
}

TEST(MpegSystem, FrameRatesOfEachCode) {
  struct Case {
    uint32_t code, num, den, x1000;
  };
  // Codes without a rate give 0/1, which keeps a division by den defined. The x1000 values drop
  // the rest: 30000000 / 1001 = 29970.03 becomes 29970.
  const Case cases[] = {{0, 0, 1, 0},         {1, 24000, 1001, 23976}, {2, 24, 1, 24000},
                        {3, 25, 1, 25000},    {4, 30000, 1001, 29970}, {5, 30, 1, 30000},
                        {6, 50, 1, 50000},    {7, 60000, 1001, 59940}, {8, 60, 1, 60000},
                        {9, 0, 1, 0},         {15, 0, 1, 0},           {0xFFFFFFFF, 0, 1, 0}};
  for (const Case& c : cases) {
    const FrameRate r = FrameRateOfCode(c.code);
    EXPECT_EQ(r.num, c.num) << c.code;
    EXPECT_EQ(r.den, c.den) << c.code;
    EXPECT_EQ(r.x1000, c.x1000) << c.code;
  }
}

TEST(MpegSystem, StartCodesAndTheirNames) {
  // The first prefix starts at index 1 and its code byte is at 4. A search from 2 misses it and
  // meets only the prefix at 5, which ends the buffer.
  const Bytes b = {1, 0, 0, 1, 0xB3, 0, 0, 1};
  EXPECT_EQ(FindStartCode(b.data(), b.size(), 0), 1u);
  EXPECT_EQ(FindStartCode(b.data(), b.size(), 2), b.size());  // the last prefix has no code byte
  EXPECT_EQ(std::string(StartCodeName(0xBA)), "pack");
  EXPECT_EQ(std::string(StartCodeName(0x01)), "slice");
  EXPECT_EQ(std::string(StartCodeName(0xC3)), "audio stream");
  EXPECT_EQ(std::string(StartCodeName(0xB0)), "reserved");
}

}  // namespace

// This test and the next stand outside the unnamed namespace, but its using lines still reach
// them, since its names are visible in the rest of the file.
TEST(MpegSystem, SequenceExtensionFieldsReadBack) {
  struct Case {
    Bytes bytes;
    uint32_t profile, level, progressive, chroma, widthExt, heightExt, rateExt, vbvExt, lowDelay, extN, extD;
  };
  const Case cases[] = {
      // Main profile at Main level, 4:2:0 progressive, low delay.
      {{0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x80}, 4, 8, 1, 1, 0, 0, 0, 0, 1, 0, 0},
      // Every extension field away from zero.
      {{0, 0, 1, 0xB5, 0x14, 0x85, 0xD5, 0x79, 0x12, 0x45}, 4, 8, 0, 2, 3, 2, 0xABC, 0x12, 0, 2, 5},
  };
  for (const Case& c : cases) {
    SequenceExtension e;
    ASSERT_EQ(ReadSequenceExtension(c.bytes.data(), c.bytes.size(), &e), kHeaderRead);
    // Profile and level straddle two bytes: the low half of 0x14 and the high half of the next
    // byte make 0x48, so profile 4 and level 8.
    EXPECT_EQ(ProfileOf(e), c.profile);
    EXPECT_EQ(LevelOf(e), c.level);
    EXPECT_EQ(e.progressive, c.progressive);
    EXPECT_EQ(e.chromaFormat, c.chroma);
    EXPECT_EQ(e.widthExtension, c.widthExt);
    EXPECT_EQ(e.heightExtension, c.heightExt);
    // In the second case the low five bits of 0xD5 (10101) and the top seven of 0x79 (0111100)
    // join to 0xABC; the last bit of 0x79 is the marker.
    EXPECT_EQ(e.bitRateExtension, c.rateExt);
    EXPECT_EQ(e.vbvBufferExtension, c.vbvExt);
    EXPECT_EQ(e.lowDelay, c.lowDelay);
    EXPECT_EQ(e.frameRateExtN, c.extN);
    EXPECT_EQ(e.frameRateExtD, c.extD);
    EXPECT_TRUE(e.marker);
    // Five bytes are the shortest cut that still holds the extension's identifier, so the reader
    // knows the kind and must report a cut.
    for (size_t cut = 5; cut < c.bytes.size(); ++cut)
      EXPECT_EQ(ReadSequenceExtension(c.bytes.data(), cut, &e), kHeaderCut) << cut;
  }
  SequenceExtension e;
  // Here the two halves make 0x85. Its top bit is the escape, so neither a profile nor a level can
  // be taken from it and both read as 0.
  const Bytes escaped = {0, 0, 1, 0xB5, 0x18, 0x5A, 0x00, 0x01, 0x00, 0x80};  // 4:2:2 profile (escape bit)
  ASSERT_EQ(ReadSequenceExtension(escaped.data(), escaped.size(), &e), kHeaderRead);
  EXPECT_EQ(ProfileOf(e), 0u);
  EXPECT_EQ(LevelOf(e), 0u);
  // The identifier is the high half of byte 4: 2 here, where a sequence extension has 1.
  const Bytes display = {0, 0, 1, 0xB5, 0x23, 0x05, 0x05, 0x05, 0x00, 0x00};  // another extension
  EXPECT_EQ(ReadSequenceExtension(display.data(), display.size(), &e), kHeaderBroken);
  const Bytes group = {0, 0, 1, 0xB8, 0x04, 0x28, 0x62, 0x40};
  EXPECT_EQ(ReadSequenceExtension(group.data(), group.size(), &e), kHeaderBroken);
}

TEST(MpegSystem, GroupAndPictureHeadersReadBack) {
  GroupHeader g;
  const Bytes group = {0, 0, 1, 0xB8, 0x04, 0x28, 0x62, 0x40};  // 01:02:03 picture 4, closed
  ASSERT_EQ(ReadGroupHeader(group.data(), group.size(), &g), kHeaderRead);
  EXPECT_EQ(g.hours, 1u);
  EXPECT_EQ(g.minutes, 2u);
  EXPECT_EQ(g.seconds, 3u);
  EXPECT_EQ(g.pictures, 4u);
  EXPECT_FALSE(g.dropFrame);
  EXPECT_TRUE(g.marker);
  EXPECT_TRUE(g.closedGop);
  EXPECT_FALSE(g.brokenLink);
  // The time code keeps its 25 bits in stream order, with the marker at bit 12 between minutes and
  // seconds, so it is not a plain count of time.
  EXPECT_EQ(g.timeCode, uint32_t(1) << 19 | 2u << 13 | 1u << 12 | 3u << 6 | 4u);
  EXPECT_EQ(ReadGroupHeader(group.data(), 7, &g), kHeaderCut);
  const Bytes dropped = {0, 0, 1, 0xB8, 0x80, 0x08, 0x00, 0x20};  // drop frame, broken link
  ASSERT_EQ(ReadGroupHeader(dropped.data(), dropped.size(), &g), kHeaderRead);
  EXPECT_TRUE(g.dropFrame);
  EXPECT_TRUE(g.brokenLink);
  EXPECT_FALSE(g.closedGop);
  EXPECT_EQ(ReadGroupHeader(SequenceBytes(false).data(), 12, &g), kHeaderBroken);

  struct PictureCase {
    Bytes bytes;
    uint32_t type, temporalReference;
  };
  // Ten bits of temporal reference come before three of type: 01 48 gives 1 x 4 + 1 = 5 and type
  // 1. The last two entries, one cut short and one with another start code, give type 0.
  const PictureCase pictures[] = {
      {{0, 0, 1, 0x00, 0x01, 0x48}, 1, 5},    {{0, 0, 1, 0x00, 0xFF, 0xD0}, 2, 1023},
      {{0, 0, 1, 0x00, 0x00, 0x18}, 3, 0},    {{0, 0, 1, 0x00, 0x00, 0x20}, 4, 0},
      {{0, 0, 1, 0x00, 0x01}, 0, 0},          {{0, 0, 1, 0xB3, 0x01, 0x48}, 0, 0},
  };
  for (const PictureCase& c : pictures) {
    // Reset for each case, so the 0 expected of a refused header cannot be a value left by the
    // case before.
    uint32_t tr = 0;
    EXPECT_EQ(PictureCodingType(c.bytes.data(), c.bytes.size(), &tr), c.type);
    EXPECT_EQ(tr, c.temporalReference);
  }
}
