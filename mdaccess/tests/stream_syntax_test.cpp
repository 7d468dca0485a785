// The program-stream validators, cursor steps and time stamps on bytes
// from the test's own writer: each marker and field broken once.
#include <gtest/gtest.h>

#include "mdaccess/src/stream_syntax.h"
#include "tests/support/ps_writer.h"

namespace {

using mdtest::Bytes;

// One deliberate fault in a valid header. The mask is XORed in, so the same 0x01 clears a marker
// that is set and sets a bit that is clear; whether a case breaks a rule depends on the valid byte
// it starts from.
struct Broken {
  const char* what;
  size_t index;
  uint8_t flip;  // xor mask
};

// Takes the bytes by value, so the caller's header stays valid and each case carries a single
// fault. The index is not checked against the size. The result is a temporary: its data() may be
// used only within the same full expression, as the checks below do.
Bytes With(Bytes b, const Broken& c) {
  b[c.index] ^= c.flip;
  return b;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PackValidators, Mpeg1PackMarkersAndFields) {
  // The header takes 12 bytes and the end code 4, hence 16. The validator is given the start code
  // that follows too, so 15 bytes are refused although the header itself is complete.
  const Bytes pack = Joined({mdtest::Mpeg1Pack(0x123456789), mdtest::kEndCode});
  ASSERT_EQ(pack.size(), 16u);
  EXPECT_TRUE(md::IsMpeg1Pack(pack.data(), 16));
  EXPECT_FALSE(md::IsMpeg1Pack(pack.data(), 15));  // not all there
  // Mask 0x40 on byte 4 lifts it out of the MPEG-1 range, while 0x20 clears the only set bit of
  // the '0010' prefix. The remaining masks clear marker bits.
  const Broken cases[] = {{"kind byte 0x40 or more", 4, 0x40}, {"'0010' prefix", 4, 0x20},
                          {"clock marker byte 6", 6, 0x01},    {"clock marker byte 8", 8, 0x01},
                          {"rate marker byte 9", 9, 0x80},     {"rate marker byte 11", 11, 0x01}};
  for (const Broken& c : cases) EXPECT_FALSE(md::IsMpeg1Pack(With(pack, c).data(), 16)) << c.what;
}

TEST(PackValidators, Mpeg2PackMarkersFieldsAndStuffing) {
  // 14 header bytes, 2 stuffing bytes and the 4-byte end code make 20, so 19 is one short. The
  // extension 299 is the highest value accepted: 300 is refused below.
  const Bytes pack = Joined({mdtest::Mpeg2Pack(0x1FEDCBA98, 299, 2), mdtest::kEndCode});
  EXPECT_TRUE(md::IsMpeg2Pack(pack.data(), uint32_t(pack.size())));
  EXPECT_FALSE(md::IsMpeg2Pack(pack.data(), 19));  // its stuffing not all there
  EXPECT_FALSE(md::IsMpeg2Pack(pack.data(), 17));
  const Broken cases[] = {{"kind byte below 0x40", 4, 0x40},   {"clock marker byte 4", 4, 0x04},
                          {"clock marker byte 6", 6, 0x04},    {"clock marker byte 8", 8, 0x04},
                          {"extension marker byte 9", 9, 0x01}, {"rate marker 1 byte 12", 12, 0x02},
                          {"rate marker 2 byte 12", 12, 0x01}, {"a stuffing byte", 15, 0x01}};
  for (const Broken& c : cases)
    EXPECT_FALSE(md::IsMpeg2Pack(With(pack, c).data(), uint32_t(pack.size()))) << c.what;
  // Every marker is intact here, so only the range check on the extension can refuse this pack.
  const Bytes extension300 = Joined({mdtest::Mpeg2Pack(0, 300), mdtest::kEndCode});
  EXPECT_FALSE(md::IsMpeg2Pack(extension300.data(), uint32_t(extension300.size())));
}

TEST(PacketValidators, Mpeg1PacketHeaderFields) {
  mdtest::Mpeg1Fields plain, pts, both;
  pts.pts = true;
  pts.ptsValue = 90000;
  both = pts;
  both.dts = true;
  both.dtsValue = 86400;
  both.stuffing = 2;
  both.bufferField = true;
  // The three shapes are a header without stamps, one with a presentation stamp alone, and one
  // with stuffing, buffer field and both stamps.
  for (const mdtest::Mpeg1Fields& f : {plain, pts, both}) {
    const Bytes p = mdtest::Mpeg1Packet(0xE0, f);
    EXPECT_TRUE(md::IsMpeg1Packet(p.data(), uint32_t(p.size())));
    EXPECT_FALSE(md::IsMpeg1Packet(p.data(), uint32_t(p.size() - 1)));  // the packet judged whole
  }
  const Bytes p = mdtest::Mpeg1Packet(0xE0, both);
  const size_t stamps = 6 + 2 + 2;  // after the stuffing and the buffer field
  // With stamps at 10, the presentation stamp fills bytes 10 to 14 and the decoding stamp 15 to
  // 19. Each has its markers in the low bit of its first, third and fifth byte, hence the offsets
  // 0, 2, 4 and 5, 7, 9.
  const Broken cases[] = {{"presentation marker 1", stamps, 0x01},     {"presentation marker 2", stamps + 2, 0x01},
                          {"presentation marker 3", stamps + 4, 0x01}, {"decoding marker 1", stamps + 5, 0x01},
                          {"decoding marker 2", stamps + 7, 0x01},     {"decoding marker 3", stamps + 9, 0x01},
                          {"'0011' becomes '0001'", stamps, 0x20}};
  for (const Broken& c : cases) EXPECT_FALSE(md::IsMpeg1Packet(With(p, c).data(), uint32_t(p.size()))) << c.what;
  // Time stamps that do not fit in the packet.
  Bytes cut(p.begin(), p.begin() + stamps + 7);
  // The cut leaves 7 of the 10 stamp bytes. The length field has to match the shortened packet, or
  // it would be refused for not being whole and the stamp check would not be reached.
  mdtest::SetLength(&cut);
  EXPECT_FALSE(md::IsMpeg1Packet(cut.data(), uint32_t(cut.size())));
}

TEST(PacketValidators, Mpeg2PacketMarker) {
  const Bytes p = mdtest::Mpeg2Packet(0xE0, true, 1000, false, 0);
  EXPECT_TRUE(md::IsMpeg2Packet(p.data(), uint32_t(p.size())));
  EXPECT_FALSE(md::IsMpeg2Packet(With(p, {"'10' marker", 6, 0x80}).data(), uint32_t(p.size())));
  // Six bytes end with the length field, so the marker in byte 6 is not there to be judged.
  EXPECT_FALSE(md::IsMpeg2Packet(p.data(), 6));
  // Streams without the optional header pass unchecked.
  for (uint8_t id : {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF}) {
    Bytes other = {0, 0, 1, id, 0, 4, 0x00, 0, 0, 0};
    EXPECT_TRUE(md::IsMpeg2Packet(other.data(), uint32_t(other.size()))) << int(id);
  }
  // The same bytes as in the loop under an audio id: here the missing '10' marker counts.
  Bytes audio = {0, 0, 1, 0xC0, 0, 4, 0x00, 0, 0, 0};
  EXPECT_FALSE(md::IsMpeg2Packet(audio.data(), uint32_t(audio.size())));
}

TEST(TimeStamps, ThirtyThreeBitsFromTheirFields) {
  // The values include both ends of the 33-bit range; 8589934000 lies 592 below the wrap at
  // 8589934592.
  for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{0x123456789}, uint64_t{0x1FFFFFFFF}, uint64_t{8589934000}}) {
    const auto field = mdtest::StampField(0x2, v);
    EXPECT_EQ(md::ReadTimeStamp(field.data()), v);
  }
}

struct WrapCase {
  const char* what;
  uint64_t start, end, value, expected;
};

// After the stream's end stamp has been marked as lying past the wrap, a
// value strictly below the start stamp lies past it too.
TEST(TimeStamps, WrapMarksValuesBelowTheStart) {
  const uint64_t wrapBit = uint64_t{1} << 33;
  const uint64_t start = 8589800000;
  // The first two cases differ only in bit 33 of the end stamp. Without it 100 stays 100, though
  // it is below the start; with it 100 becomes 100 + 8589934592 = 8589934692. A value equal to the
  // start is left unmarked.
  const WrapCase cases[] = {
      {"end not wrapped", start, 8589900000, 100, 100},
      {"below the start", start, 50000 | wrapBit, 100, 100 | wrapBit},
      {"equal to the start", start, 50000 | wrapBit, start, start},
      {"above the start", start, 50000 | wrapBit, start + 1, start + 1},
      {"start compared on 33 bits", start | wrapBit, 50000 | wrapBit, 100, 100 | wrapBit},
  };
  for (const WrapCase& c : cases) {
    const auto field = mdtest::StampField(0x2, c.value);
    EXPECT_EQ(md::ReadTimeStampWrapped(field.data(), {c.start, c.end}), c.expected) << c.what;
  }
}

TEST(TimeStamps, Mpeg2PacketPrefersTheDecodingStamp) {
  uint64_t stamp = 0;
  const Bytes pts = mdtest::Mpeg2Packet(0xE0, true, 7200, false, 0);
  ASSERT_TRUE(md::Mpeg2PacketStamp(pts.data(), uint32_t(pts.size()), {}, &stamp));
  EXPECT_EQ(stamp, 7200u);
  const Bytes both = mdtest::Mpeg2Packet(0xE0, true, 10800, true, 7200);
  ASSERT_TRUE(md::Mpeg2PacketStamp(both.data(), uint32_t(both.size()), {}, &stamp));
  EXPECT_EQ(stamp, 7200u);
  // Byte 16 is the third byte of the decoding stamp, which starts at 14. A damaged decoding stamp
  // falls back to the presentation stamp, 10800, but a damaged presentation stamp yields none,
  // even with the decoding stamp intact.
  ASSERT_TRUE(md::Mpeg2PacketStamp(With(both, {"decoding marker", 16, 0x01}).data(), uint32_t(both.size()), {}, &stamp));
  EXPECT_EQ(stamp, 10800u);
  EXPECT_FALSE(md::Mpeg2PacketStamp(With(both, {"presentation marker", 11, 0x01}).data(), uint32_t(both.size()), {}, &stamp));
  const Bytes none = mdtest::Mpeg2Packet(0xE0, false, 0, false, 0);
  EXPECT_FALSE(md::Mpeg2PacketStamp(none.data(), uint32_t(none.size()), {}, &stamp));
}

TEST(TimeStamps, Mpeg1HeaderWalkSkipsStuffingAndTheBufferField) {
  mdtest::Mpeg1Fields f;
  f.bufferField = true;
  f.pts = true;
  f.ptsValue = 123456;
  Bytes p = mdtest::Mpeg1Packet(0xC0, f);
  uint32_t payload = 0;
  bool has = false;
  uint64_t stamp = 0;
  // The walk returns the length of the whole packet, while payload receives the offset where the
  // header ends.
  EXPECT_EQ(md::WalkMpeg1PacketHeader(p.data(), uint32_t(p.size()), {}, &payload, &has, &stamp), p.size());
  EXPECT_TRUE(has);
  EXPECT_EQ(stamp, 123456u);
  EXPECT_EQ(payload, 6u + 2 + 5);

  f.stuffing = 3;
  f.dts = true;
  f.dtsValue = 120000;
  p = mdtest::Mpeg1Packet(0xE0, f);
  EXPECT_EQ(md::WalkMpeg1PacketHeader(p.data(), uint32_t(p.size()), {}, &payload, &has, &stamp), p.size());
  EXPECT_EQ(stamp, 120000u);
  EXPECT_EQ(payload, 6u + 3 + 2 + 10);
  bool hasPts, hasDts;
  uint64_t pts, dts;
  md::Mpeg1PacketStamps(p.data(), uint32_t(p.size()), {}, &hasPts, &pts, &hasDts, &dts);
  EXPECT_TRUE(hasPts && hasDts);
  EXPECT_EQ(pts, 123456u);
  EXPECT_EQ(dts, 120000u);

  p = mdtest::Mpeg1Packet(0xE0, mdtest::Mpeg1Fields{});
  // has is still true from the walk before, so this also checks that the walk clears it.
  md::WalkMpeg1PacketHeader(p.data(), uint32_t(p.size()), {}, &payload, &has, &stamp);
  EXPECT_FALSE(has);
  EXPECT_EQ(payload, 7u);
  // A private-stream-2 packet has no header fields.
  Bytes private2 = {0, 0, 1, 0xBF, 0, 4, 0x20, 0x01, 0x02, 0x03};
  // The first byte after the length, 0x20, looks like a presentation stamp's prefix; the stream id
  // must keep it from being read as one. Both flags enter as true and must be cleared.
  md::Mpeg1PacketStamps(private2.data(), uint32_t(private2.size()), {}, &hasPts, &pts, &hasDts, &dts);
  EXPECT_FALSE(hasPts || hasDts);
  // Five bytes cannot hold the start code and length, and the answer is 0.
  EXPECT_EQ(md::WalkMpeg1PacketHeader(p.data(), 5, {}, &payload, &has, &stamp), 0u);
}

struct SkipCase {
  const char* what;
  Bytes bytes;
  uint32_t kind;
  uint32_t available;
  uint32_t moved;
  uint32_t needed;
};

TEST(PacketWalkSteps, PackHeadersAreSkippedByTheirKind) {
  const Bytes mpeg1 = Joined({mdtest::Mpeg1Pack(900), mdtest::kEndCode, Bytes(16, 0)});
  const Bytes mpeg2 = Joined({mdtest::Mpeg2Pack(900, 0, 3), mdtest::kEndCode, Bytes(16, 0)});
  const Bytes junk = Joined({{0, 0, 1, 0xBA}, Bytes(30, 0x11)});
  // A valid header is skipped whole, 14 + 3 stuffing = 17 for MPEG-2; an invalid one by its 4-byte
  // start code, an unknown kind by one byte. A header cut short leaves the cursor in place and
  // asks for header plus next start code: 12 + 4 = 16, or 17 + 4 = 21.
  const SkipCase cases[] = {
      {"valid MPEG-1", mpeg1, md::kPackMpeg1, uint32_t(mpeg1.size()), 12, 14},
      {"invalid MPEG-1", junk, md::kPackMpeg1, uint32_t(junk.size()), 4, 14},
      {"MPEG-1 not whole", mpeg1, md::kPackMpeg1, 15, 0, 16},
      {"valid MPEG-2 with stuffing", mpeg2, md::kPackMpeg2, uint32_t(mpeg2.size()), 17, 14},
      {"invalid MPEG-2", junk, md::kPackMpeg2, uint32_t(junk.size()), 4, 14},
      {"MPEG-2 not whole", mpeg2, md::kPackMpeg2, 20, 0, 21},
      {"unknown kind", mpeg2, md::kPackUnknown, uint32_t(mpeg2.size()), 1, 14},
  };
  for (const SkipCase& c : cases) {
    // The cursor is told c.available rather than the buffer's size, which is how a partly read
    // header is imitated.
    md::ScanCursor cursor{c.bytes.data(), c.available, md::kScanNeededBytes};
    md::SkipPackHeader(&cursor, c.kind);
    EXPECT_EQ(uint32_t(cursor.at - c.bytes.data()), c.moved) << c.what;
    EXPECT_EQ(cursor.remaining, c.available - c.moved) << c.what;
    EXPECT_EQ(cursor.needed, c.needed) << c.what;
  }
}

struct EndCase {
  const char* what;
  Bytes after;          // the bytes after the packet
  int packetBytes;
  md::Plausibility expected;
  uint32_t needed;      // when more bytes are needed
};

TEST(PacketWalkSteps, APacketEndsAtAStartCodeOrAVideoCdSectorGap) {
  const Bytes start = {0, 0, 1, 0xBA};
  const Bytes zeros = {0, 0, 0, 0};
  // Sector gaps count only up to a packet length of 2324; at 2325 the same 28-byte gap is
  // implausible. The requests are 100 + 4 = 104 for the code right behind the packet and 100 + 28
  // + 4 = 132 for the one behind the shorter gap. The 60 filler bytes reach past the longer gap's
  // code, 52 + 4, so that refusal is final.
  const EndCase cases[] = {
      {"start code", start, 100, md::kPlausible, 0},
      {"zero stuffing", zeros, 100, md::kPlausible, 0},
      {"28-byte sector gap", Joined({Bytes(28, 0x77), start}), 100, md::kPlausible, 0},
      {"52-byte sector gap", Joined({Bytes(52, 0x77), start}), 2324, md::kPlausible, 0},
      {"gap after a long packet", Joined({Bytes(28, 0x77), start}), 2325, md::kImplausible, 0},
      {"nothing there", Bytes(60, 0x77), 100, md::kImplausible, 0},
      {"end not read yet", {0, 0}, 100, md::kNeedMoreBytes, 104},
      {"gap not read yet", Bytes(20, 0x77), 100, md::kNeedMoreBytes, 132},
  };
  for (const EndCase& c : cases) {
    // The header with one stamp takes 9 + 5 = 14 bytes, so this payload size makes the packet
    // exactly packetBytes long.
    Bytes b = mdtest::Mpeg2Packet(0xE0, true, 0, false, 0, c.packetBytes - 14);
    ASSERT_EQ(int(b.size()), c.packetBytes);
    b.insert(b.end(), c.after.begin(), c.after.end());
    md::ScanCursor cursor{b.data(), uint32_t(b.size()), md::kScanNeededBytes};
    EXPECT_EQ(md::PacketEndPlausible(&cursor, uint32_t(c.packetBytes)), c.expected) << c.what;
    // A refusal steps one byte on, so that a scan can resume behind the false start; the other
    // verdicts leave the cursor on the packet.
    const uint32_t moved = c.expected == md::kImplausible ? 1 : 0;
    EXPECT_EQ(uint32_t(cursor.at - b.data()), moved) << c.what;
    EXPECT_EQ(cursor.remaining, b.size() - moved) << c.what;
    if (c.expected == md::kNeedMoreBytes) {
      EXPECT_EQ(cursor.needed, c.needed) << c.what;
    }
  }
}

}  // namespace
