/*
 * Finds start codes in MPEG streams and decodes the headers behind them: pack, system and PES
 * headers, and the video sequence, its extension, group and picture. The header readers clear
 * their result first and read a field only once enough bytes are known to be there. Those
 * returning HeaderRead tell a header that runs past the input (cut) from one that is malformed or
 * of another kind (broken); wrong marker bits are only recorded. For a packet, PesSyntaxOf picks a
 * syntax, and ReadPesHeader hands the bytes to the field reader for it.
 */
#include "common/mpeg_system.h"

namespace orv::mpeg {

namespace {

constexpr uint8_t kPackKindBits = 0xC0;
constexpr uint8_t kMpeg1PackBits = 0x00;
constexpr uint8_t kMpeg2PackBits = 0x40;
constexpr uint8_t kMpeg2PesBits = 0x80;  // '10' at the top of byte 6
constexpr uint8_t kStdBufferBits = 0x40;  // '01' before the MPEG-1 STD buffer field
constexpr uint8_t kStuffingByte = 0xFF;

inline bool Bit(const uint8_t* b, size_t byte, int bit) { return (b[byte] >> bit) & 1; }

// A stamp whose first byte carries `prefix` in the bits `mask` keeps
// (0xE0: '001x' for a PTS, 0xF0: '0001' for a DTS) with its markers.
bool StampValid(const uint8_t* s, uint8_t mask, uint8_t prefix) {
  return (s[0] & mask) == prefix && StampMarkersSet(s);
}

// Indexed by the frame rate code: numerator, denominator and the rate in thousandths, 30000 / 1001
// being 29970. Entry 0 stands for an unknown code; its denominator of 1 lets a caller divide and
// get 0.
constexpr FrameRate kFrameRates[9] = {
    {0, 1, 0},         {24000, 1001, 23976}, {24, 1, 24000},      {25, 1, 25000},      {30000, 1001, 29970},
    {30, 1, 30000},    {50, 1, 50000},       {60000, 1001, 59940}, {60, 1, 60000},
};

}  // namespace

size_t FindStartCode(const uint8_t* p, size_t n, size_t from) {
  // Four bytes must remain so that the code after the prefix can be read; a prefix in the last
  // three bytes is not found.
  for (size_t at = from; at + 4 <= n; ++at)
    if (p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1) return at;
  return n;
}

const char* StartCodeName(uint8_t code) {
  // Must come before the slice test, which has no lower bound and would take the picture code 0x00
  // as a slice.
  if (code == kPictureStartCode) return "picture";
  if (code <= kLastSliceStartCode) return "slice";
  if (code >= kFirstAudioStreamCode && code <= kLastAudioStreamCode) return "audio stream";
  if (code >= kFirstVideoStreamCode && code <= kLastVideoStreamCode) return "video stream";
  switch (code) {
    case kUserDataStartCode: return "user data";
    case kSequenceHeaderCode: return "sequence header";
    case kSequenceErrorCode: return "sequence error";
    case kExtensionStartCode: return "extension";
    case kSequenceEndCode: return "sequence end";
    case kGroupStartCode: return "group of pictures";
    case kProgramEndCode: return "program end";
    case kPackStartCode: return "pack";
    case kSystemHeaderStartCode: return "system header";
    case kProgramStreamMapCode: return "program stream map";
    case kPrivateStream1Code: return "private stream 1";
    case kPaddingStreamCode: return "padding stream";
    case kPrivateStream2Code: return "private stream 2";
    case kEcmStreamCode: return "ECM stream";
    case kEmmStreamCode: return "EMM stream";
    case kDsmccStreamCode: return "DSM-CC stream";
    case kIso13522StreamCode: return "ISO/IEC 13522 stream";
    case kH2221TypeEStreamCode: return "H.222.1 type E stream";
    case kDirectoryStreamCode: return "program stream directory";
    default: return "reserved";
  }
}

PackKind ClassifyPack(const uint8_t* p, size_t n) {
  if (!IsStartCodePrefix(p, n, 5) || p[3] != kPackStartCode) return kPackUnknown;
  // 0x21 begins an MPEG-1 pack ('0010') and 0x44 an MPEG-2 one ('01'); a top bit of 1 fits
  // neither.
  switch (p[4] & kPackKindBits) {
    case kMpeg1PackBits: return kPackMpeg1;
    case kMpeg2PackBits: return kPackMpeg2;
    default: return kPackBroken;
  }
}

HeaderRead ReadPackHeader(const uint8_t* p, size_t n, PackHeader* h) {
  *h = PackHeader{};
  if (!IsStartCodePrefix(p, n) || p[3] != kPackStartCode) return kHeaderBroken;
  h->kind = ClassifyPack(p, n);
  // Prefix and code have matched above, so unknown can only mean that the fifth byte is absent.
  if (h->kind == kPackUnknown) return kHeaderCut;
  if (h->kind == kPackBroken) return kHeaderBroken;
  if (h->kind == kPackMpeg1) {
    h->bytes = kMpeg1PackBytes;
    if (n < kMpeg1PackBytes) return kHeaderCut;
    h->scrBase = ReadStamp(p + 4);
    // 22 bits between two markers: the bytes 80 1B 91 give 27 x 128 + 72 = 3528, in the standard's
    // units of 50 bytes a second.
    h->muxRate = (uint32_t(p[9]) & 0x7F) << 15 | uint32_t(p[10]) << 7 | p[11] >> 1;
    h->markers = (p[4] & 0xF1) == 0x21 && Bit(p, 6, 0) && Bit(p, 8, 0) && Bit(p, 9, 7) && Bit(p, 11, 0);
    return kHeaderRead;
  }
  h->bytes = kMpeg2PackBytes;
  if (n < kMpeg2PackBytes) return kHeaderCut;
  // Marker bits split the 33 bits into 3, 15 and 15, and the masks step over them: p[4] holds bits
  // 32 to 30 and 29 to 28, p[6] bits 19 to 15 and 14 to 13, p[8] bits 4 to 0.
  h->scrBase = uint64_t((p[4] >> 3) & 7) << 30 | uint64_t(p[4] & 3) << 28 | uint64_t(p[5]) << 20 |
               uint64_t(p[6] >> 3) << 15 | uint64_t(p[6] & 3) << 13 | uint64_t(p[7]) << 5 | p[8] >> 3;
  h->scrExtension = (uint32_t(p[8]) & 3) << 7 | p[9] >> 1;
  h->muxRate = uint32_t(p[10]) << 14 | uint32_t(p[11]) << 6 | p[12] >> 2;
  h->stuffing = p[13] & 7;
  // Set before the length test, so that a cut header still tells the size it needs: 3 stuffing
  // bytes make 17.
  h->bytes = kMpeg2PackBytes + h->stuffing;
  if (n < h->bytes) return kHeaderCut;
  h->markers = Bit(p, 4, 2) && Bit(p, 6, 2) && Bit(p, 8, 2) && Bit(p, 9, 0) && (p[12] & 3) == 3 &&
               h->scrExtension < kClockExtensionLimit;
  for (size_t i = kMpeg2PackBytes; i < h->bytes; ++i)
    if (p[i] != kStuffingByte) h->markers = false;
  return kHeaderRead;
}

HeaderRead ReadSystemHeader(const uint8_t* p, size_t n, SystemHeader* h) {
  *h = SystemHeader{};
  if (!IsStartCodePrefix(p, n) || p[3] != kSystemHeaderStartCode) return kHeaderBroken;
  if (n < kPacketHeadBytes) return kHeaderCut;
  h->bytes = PacketBytes(p);
  if (n < h->bytes) return kHeaderCut;
  // With the cut test before it, this puts the fixed fields read below within both the header and
  // the input.
  if (h->bytes < kSystemHeaderFixedBytes) return kHeaderBroken;
  h->rateBound = (uint32_t(p[6]) & 0x7F) << 15 | uint32_t(p[7]) << 7 | p[8] >> 1;
  h->audioBound = p[9] >> 2;
  h->videoBound = p[10] & 0x1F;
  h->markers = Bit(p, 6, 7) && Bit(p, 8, 0) && Bit(p, 10, 5);
  size_t at = kSystemHeaderFixedBytes;
  // Entries take 3 bytes and begin with a set bit; a clear one ends the list. In a header of 14
  // bytes an entry at 12 moves at to 15, past the end, and entriesFit becomes false.
  for (; at < h->bytes && (p[at] & 0x80); at += kSystemEntryBytes) {
    ++h->entries;
    if (at + 1 >= h->bytes || (p[at + 1] & 0xC0) != 0xC0) h->markers = false;
  }
  h->entriesFit = at <= h->bytes;
  return kHeaderRead;
}

// PesSyntaxOf never answers kPesNoFields and ReadPesHeader takes the syntax as given, so a caller
// has to ask here to have these packets read without fields.
bool HasNoPesHeaderFields(uint8_t code) {
  switch (code) {
    case kProgramStreamMapCode:
    case kPaddingStreamCode:
    case kPrivateStream2Code:
    case kEcmStreamCode:
    case kEmmStreamCode:
    case kDsmccStreamCode:
    case kH2221TypeEStreamCode:
    case kDirectoryStreamCode: return true;
    default: return false;
  }
}

PesSyntax PesSyntaxOf(const uint8_t* p, size_t n) {
  // No MPEG-1 form of byte 6 begins with '10': stuffing is 0xFF, the buffer field '01', stamps
  // '0010' or '0011', and 0x0F means no stamps. A packet without a byte 6 is taken as MPEG-1.
  if (n > kPacketHeadBytes && PacketBytes(p) > kPacketHeadBytes && (p[6] & 0xC0) == kMpeg2PesBits) return kPesMpeg2;
  return kPesMpeg1;
}

namespace {

void ReadMpeg1Fields(const uint8_t* p, size_t limit, PesHeader* h) {
  size_t at = kPacketHeadBytes;
  if (h->code == kPrivateStream2Code) {
    h->syntax = kPesNoFields;
    h->known = true;
    h->complete = at <= limit;
    h->payload = at;
    return;
  }
  while (at < limit && p[at] == kStuffingByte) ++at;
  if (at < limit && (p[at] & 0xC0) == kStdBufferBits) {
    h->stdBuffer = true;
    // Can step past limit when the field's second byte is cut; the test below then returns with
    // complete still false.
    at += 2;
  }
  h->payload = at;
  if (at >= limit) return;  // cut before the stamps' byte
  if (p[at] == kMpeg1NoStampByte) {
    h->known = h->complete = true;
    h->payload = at + 1;
    return;
  }
  const uint8_t prefix = p[at] >> 4;
  if (prefix != kPtsOnly && prefix != kPtsAndDts) {
    h->complete = true;  // a byte that is neither stamps nor 0x0F
    return;
  }
  h->known = true;
  h->stampFlags = prefix;
  // 0x21 starts a PTS alone, 5 bytes, and 0x31 a PTS and a DTS, 10 bytes. If they are cut, known
  // stays true, complete false, and payload points at the first stamp.
  const size_t stampBytes = prefix == kPtsAndDts ? 2 * kStampBytes : kStampBytes;
  if (at + stampBytes > limit) return;
  h->complete = true;
  h->hasPts = true;
  h->pts = ReadStamp(p + at);
  h->ptsValid = StampValid(p + at, 0xE0, 0x20);
  if (prefix == kPtsAndDts) {
    h->hasDts = true;
    h->dts = ReadStamp(p + at + kStampBytes);
    h->dtsValid = StampValid(p + at + kStampBytes, 0xF0, 0x10);
  }
  h->payload = at + stampBytes;
}

void ReadMpeg2Fields(const uint8_t* p, size_t limit, PesHeader* h) {
  h->payload = kMpeg2PesFixedBytes;
  if (limit > kPacketHeadBytes) h->known = (p[6] & 0xC0) == kMpeg2PesBits;
  if (limit < kMpeg2PesFixedBytes) return;
  h->stampFlags = p[7] >> 6;
  // p[8] counts the header bytes after the fixed nine, stuffing included: 5 puts the payload at
  // 14.
  h->payload = kMpeg2PesFixedBytes + p[8];
  h->complete = h->payload <= limit;
  // Depends on the bytes at hand, not on complete: a stamp that is there whole is read even when
  // the rest of the header is cut.
  if ((p[7] & 0x80) && kMpeg2PesFixedBytes + kStampBytes <= limit) {
    h->hasPts = true;
    h->pts = ReadStamp(p + kMpeg2PesFixedBytes);
    h->ptsValid = StampValid(p + kMpeg2PesFixedBytes, 0xE0, 0x20);
  }
  // Both flag bits are needed, so flags '01' give no DTS, and a DTS never comes without a PTS.
  if ((p[7] & 0xC0) == 0xC0 && kMpeg2PesFixedBytes + 2 * kStampBytes <= limit) {
    h->hasDts = true;
    h->dts = ReadStamp(p + kMpeg2PesFixedBytes + kStampBytes);
    h->dtsValid = StampValid(p + kMpeg2PesFixedBytes + kStampBytes, 0xF0, 0x10);
  }
}

}  // namespace

// Does not check the start code prefix: p must already stand at one. The declared packet length
// stays in bytes even when n is smaller.
bool ReadPesHeader(const uint8_t* p, size_t n, PesSyntax syntax, PesHeader* h) {
  *h = PesHeader{};
  if (!p || n < kPacketHeadBytes) return false;
  h->code = p[3];
  h->bytes = PacketBytes(p);
  h->syntax = syntax;
  // Fields may come neither from the next packet nor from beyond the input.
  const size_t limit = h->bytes < n ? h->bytes : n;
  switch (syntax) {
    case kPesNoFields:
      h->payload = kPacketHeadBytes;
      h->known = h->complete = true;
      break;
    case kPesMpeg1: ReadMpeg1Fields(p, limit, h); break;
    case kPesMpeg2: ReadMpeg2Fields(p, limit, h); break;
  }
  return true;
}

HeaderRead ReadSequenceHeader(const uint8_t* p, size_t n, SequenceHeader* h) {
  *h = SequenceHeader{};
  if (!IsStartCodePrefix(p, n) || p[3] != kSequenceHeaderCode) return kHeaderBroken;
  h->bytes = kSequenceHeaderBytes;
  if (n < kSequenceHeaderBytes) return kHeaderCut;
  // Two 12-bit sizes share p[5]: the bytes 16 01 20 give 0x160 by 0x120, that is 352 by 288.
  h->width = uint32_t(p[4]) << 4 | p[5] >> 4;
  h->height = (uint32_t(p[5]) & 0x0F) << 8 | p[6];
  h->aspectRatio = p[7] >> 4;
  h->frameRateCode = p[7] & 0x0F;
  h->bitRateValue = uint32_t(p[8]) << 10 | uint32_t(p[9]) << 2 | p[10] >> 6;
  h->marker = Bit(p, 10, 5);
  h->vbvBufferSize = (uint32_t(p[10]) & 0x1F) << 5 | p[11] >> 3;
  h->constrained = (p[11] >> 2) & 1;
  h->loadIntra = Bit(p, 11, 1);
  // The intra matrix's 64 bytes sit one bit off the byte grid: its last
  // byte's low bit is the non-intra load flag.
  size_t flagByte = 11;
  // The non-intra flag is in byte 11 without an intra matrix and in byte 75 with one, so the
  // length is tested before it is read. bytes grows before each test and tells the size known so
  // far; both matrices make 140.
  if (h->loadIntra) {
    flagByte += kQuantiserMatrixBytes;
    h->bytes += kQuantiserMatrixBytes;
    if (n < h->bytes) return kHeaderCut;
  }
  h->loadNonIntra = Bit(p, flagByte, 0);
  if (h->loadNonIntra) {
    h->bytes += kQuantiserMatrixBytes;
    if (n < h->bytes) return kHeaderCut;
  }
  return kHeaderRead;
}

HeaderRead ReadSequenceExtension(const uint8_t* p, size_t n, SequenceExtension* e) {
  *e = SequenceExtension{};
  if (!IsStartCodePrefix(p, n, 5) || p[3] != kExtensionStartCode || p[4] >> 4 != kSequenceExtensionId)
    return kHeaderBroken;
  if (n < kSequenceExtensionBytes) return kHeaderCut;
  e->profileAndLevel = (uint32_t(p[4]) & 0x0F) << 4 | p[5] >> 4;
  e->progressive = (p[5] >> 3) & 1;
  e->chromaFormat = (p[5] >> 1) & 3;
  // The extension fields are the high-order bits of the sequence header's values and are left
  // uncombined here: a widthExtension of 1 adds 4096 to the width.
  e->widthExtension = (uint32_t(p[5]) & 1) << 1 | p[6] >> 7;
  e->heightExtension = (p[6] >> 5) & 3;
  e->bitRateExtension = (uint32_t(p[6]) & 0x1F) << 7 | p[7] >> 1;
  e->marker = Bit(p, 7, 0);
  e->vbvBufferExtension = p[8];
  e->lowDelay = p[9] >> 7;
  // The standard multiplies the coded frame rate by (N + 1) / (D + 1), so 0 and 0 leave it
  // unchanged.
  e->frameRateExtN = (p[9] >> 5) & 3;
  e->frameRateExtD = p[9] & 0x1F;
  return kHeaderRead;
}

HeaderRead ReadGroupHeader(const uint8_t* p, size_t n, GroupHeader* g) {
  *g = GroupHeader{};
  if (!IsStartCodePrefix(p, n) || p[3] != kGroupStartCode) return kHeaderBroken;
  if (n < kGroupHeaderBytes) return kHeaderCut;
  // The same 25 bits are kept whole here and split below, without range checks: 04 28 62 00 is
  // hour 1, minute 2, second 3, picture 4.
  g->timeCode = uint32_t(p[4]) << 17 | uint32_t(p[5]) << 9 | uint32_t(p[6]) << 1 | p[7] >> 7;
  g->dropFrame = Bit(p, 4, 7);
  g->hours = (p[4] >> 2) & 0x1F;
  g->minutes = (uint32_t(p[4]) & 3) << 4 | p[5] >> 4;
  g->marker = Bit(p, 5, 3);
  g->seconds = (uint32_t(p[5]) & 7) << 3 | p[6] >> 5;
  g->pictures = (uint32_t(p[6]) & 0x1F) << 1 | p[7] >> 7;
  g->closedGop = Bit(p, 7, 6);
  g->brokenLink = Bit(p, 7, 5);
  return kHeaderRead;
}

uint32_t PictureCodingType(const uint8_t* p, size_t n, uint32_t* temporalReference) {
  // 0 is no valid coding type (1 is I, 2 P, 3 B), so it can mean no picture header;
  // *temporalReference is then left untouched.
  if (!IsStartCodePrefix(p, n, 6) || p[3] != kPictureStartCode) return 0;
  if (temporalReference) *temporalReference = uint32_t(p[4]) << 2 | p[5] >> 6;
  return (p[5] >> 3) & 7;
}

FrameRate FrameRateOfCode(uint32_t code) {
  // The bounds also keep the index inside the table, since a four-bit code can reach 15.
  return code >= kFirstFrameRateCode && code <= kLastFrameRateCode ? kFrameRates[code] : kFrameRates[0];
}

}  // namespace orv::mpeg
