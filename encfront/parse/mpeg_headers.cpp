/*
 * Reads MPEG sequence, user data, GOP, picture and audio headers from a byte buffer into plain
 * records. The sequence scan moves one position forward through the buffer: fixed fields,
 * matrices, extension, the encoder's signed user data, then the GOP flags, each search starting
 * where the last one ended. The extension must come before the user data, because the MPEG-2 flag
 * it sets decides how that data is decoded. Only the sequence header itself is required; the later
 * parts leave their fields as reset when not found.
 */
#include "mpeg_headers.h"

#include <cstring>

#include "common/mpeg_audio_header.h"
#include "common/mpeg_system.h"
#include "common/start_codes.h"

namespace mpegparse {

using orv::StartCodeAt;

namespace {

constexpr uint32_t kSequenceHeaderMinimum = orv::mpeg::kSequenceHeaderBytes;
// Comes to 94 bits, so the next bit read is the intra matrix load flag.
constexpr size_t kSequenceFixedBits = 32 + 12 + 12 + 4 + 4 + 18 + 1 + 10 + 1;
constexpr uint32_t kMatrixBytes = 64;
constexpr uint32_t kBitRateUnit = orv::mpeg::kBitRateUnit;
constexpr uint32_t kVbvUnit = orv::mpeg::kVbvBufferUnitBits;
constexpr size_t kExtensionLook = 8;   // byte positions searched for the sequence extension
constexpr size_t kGroupLook = 64;      // byte positions searched for the GOP header
constexpr size_t kLookMargin = 8;      // bytes that must remain for either look
constexpr size_t kPictureMinimum = 5;  // a start code and one byte

uint32_t BigEndian(const uint8_t* b, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[i];
  return v;
}

// The four bytes at b[0], b[1], b[3] and b[4] (b[2] a marker byte).
uint32_t AroundMarker(const uint8_t* b) { return uint32_t(b[0]) << 24 | b[1] << 16 | b[3] << 8 | b[4]; }

// The block's length selects its layout, and lengths that fit none leave the fields as they were.
// MPEG-1 takes the rate from the sequence header and only the frame count from here; the 7-byte
// MPEG-2 form packs an 18-bit rate and a 32-bit count without marker bytes.
void DecodeUserData(const uint8_t* p, const UserDataBlock& u, SequenceRecord* r) {
  const uint8_t* b = p + u.data;
  const size_t l = u.length;
  if (!r->mpeg2) {
    r->userDataBitRate = r->bitRate;
    if (l == 4) {
      r->userDataFrameCount = BigEndian(b, 4);
    } else if (l >= 10) {
      r->userDataFrameCount = AroundMarker(b + 5);
    }
    return;
  }
  if (l == 7) {
    HeaderBits bits(b, l);
    r->userDataBitRate = bits.Get(18) * kBitRateUnit;
    r->userDataFrameCount = bits.Get(32);
    return;
  }
  if (l >= 5) r->userDataBitRate = AroundMarker(b) * kBitRateUnit;
  if (l >= 10) r->userDataFrameCount = AroundMarker(b + 5);
}

}  // namespace

// Reads the highest bit first. Past the end it supplies zeros but still advances, so callers must
// test for an overrun themselves.
uint32_t HeaderBits::Get(int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++bit_) {
    const size_t byte = bit_ / 8;
    const uint32_t b = byte < length_ ? (data_[byte] >> (7 - bit_ % 8)) & 1 : 0;
    v = v << 1 | b;
  }
  return v;
}

uint32_t FrameRate1000Of(uint32_t code) { return orv::mpeg::FrameRateOfCode(code).x1000; }

size_t NextStartCode(const uint8_t* p, size_t length, size_t from) { return orv::mpeg::FindStartCode(p, length, from); }

bool FindUserDataBlock(const uint8_t* p, size_t length, size_t from, UserDataBlock* u) {
  bool mpeg2 = false;
  for (size_t at = NextStartCode(p, length, from); at < length; at = NextStartCode(p, length, at + 1)) {
    const uint8_t code = p[at + 3];
    if (code == kGroupCode || code == kPictureCode) return false;
    if (code == kExtensionCode) mpeg2 = true;
    if (code != kUserDataCode) continue;
    const size_t data = at + 4 + kSignatureBytes;
    // The first user data block decides: without the signature the search ends rather than trying
    // later blocks.
    if (data > length || std::memcmp(p + at + 4, kEncoderSignature, kSignatureBytes) != 0) return false;
    size_t end = data;
    while (end + 4 <= length && !StartCodeAt(p, end, length, kGroupCode)) ++end;
    if (end + 4 > length) return false;
    size_t l = end - data;
    // Two group codes in a row mean the first was data. A 4-byte frame count of 440 is 00 00 01
    // B8, the same bytes as a group start code, so the length found is 0 and becomes 4 here.
    if (StartCodeAt(p, end + 4, length, kGroupCode)) l += 4;
    *u = UserDataBlock{at, data, l, mpeg2};
    return true;
  }
  return false;
}

int ScanSequenceHeader(const uint8_t* p, size_t length, SequenceRecord* r) {
  if (!p || !r) return kParseNoBuffer;
  *r = SequenceRecord{};
  orv::mpeg::SequenceHeader h;
  if (length < kSequenceHeaderMinimum || orv::mpeg::ReadSequenceHeader(p, length, &h) == orv::mpeg::kHeaderBroken)
    return kParseShort;
  r->width = h.width;
  r->height = h.height;
  r->aspectRatio = h.aspectRatio;
  r->frameRateCode = h.frameRateCode;
  r->bitRate = h.bitRateValue * kBitRateUnit;
  r->vbvBits = h.vbvBufferSize * kVbvUnit;
  // The load flags and matrices follow the 95 bits of fixed fields.
  HeaderBits bits(p, length);
  bits.Skip(kSequenceFixedBits);
  uint32_t* flags[2] = {&r->loadIntra, &r->loadNonIntra};
  uint16_t* matrices[2] = {r->intraMatrix, r->nonIntraMatrix};
  for (int m = 0; m < 2; ++m) {
    *flags[m] = bits.Get(1);
    if (!*flags[m]) continue;
    // Checked before reading, since Get would otherwise fill a cut-off matrix with zeros. Fields
    // already stored stay in the record on this return.
    if (length - bits.ByteAfter() < kMatrixBytes) return kParseShort;
    // The intra matrix starts at bit 95, not on a byte boundary, so it is read through the bit
    // reader; entries keep their stream order.
    for (uint32_t i = 0; i < kMatrixBytes; ++i) matrices[m][i] = uint16_t(bits.Get(8));
  }
  size_t at = bits.ByteAfter();
  // The sequence extension, within a few bytes of the header.
  if (length - at > kLookMargin) {
    for (size_t i = at; i < at + kExtensionLook && i + 4 <= length; ++i) {
      if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
      const uint8_t code = p[i + 3];
      if (code == kExtensionCode) {
        r->mpeg2 = 1;
        // The flag follows a 4-bit identifier and 8 bits of profile and level, which puts it at
        // bit 19 of the word.
        if (i + 8 <= length) r->progressiveSequence = BigEndian(p + i + 4, 4) >> 19 & 1;
        at = i;
        break;
      }
      if (code == kUserDataCode || code == kGroupCode || code == kPictureCode) {
        at = i;
        break;
      }
    }
  }
  UserDataBlock u;
  if (FindUserDataBlock(p, length, at, &u)) {
    DecodeUserData(p, u, r);
    at = u.data + u.length;
  }
  // Closed GOP and broken link of the GOP header that follows.
  if (length > at && length - at > kLookMargin) {
    for (size_t i = at; i < at + kGroupLook && i + 8 <= length; ++i) {
      if (StartCodeAt(p, i, length, kPictureCode)) break;
      if (StartCodeAt(p, i, length, kGroupCode)) {
        // The 25-bit time code comes first, leaving closed GOP at bit 6 and broken link at bit 5.
        const uint32_t w = BigEndian(p + i + 4, 4);
        r->closedGop = w >> 6 & 1;
        r->brokenLink = w >> 5 & 1;
        break;
      }
    }
  }
  return kParsed;
}

int ParseAudioHeader(const uint8_t* p, size_t length, AudioHeaderInfo* info) {
  if (!p || !info) return kParseNoBuffer;
  if (length < 4) return kParseShort;
  // The F8 mask covers the ID bit as well as the sync, so only MPEG-1 audio passes; layer bits 00
  // are reserved. FF FD, for example, is layer 2 without a CRC.
  if (p[0] != 0xFF || (p[1] & 0xF8) != 0xF8 || (p[1] >> 1 & 3) == 0) return kParseBadHeader;
  const uint32_t layerBits = p[1] >> 1 & 3;
  info->layer = LONG(4 - layerBits);
  info->bitRateIndex = p[2] >> 4;
  info->samplingFrequency = p[2] >> 2 & 3;
  info->mode = p[3] >> 6;
  info->modeExtension = p[3] >> 4 & 3;
  info->crcPresent = (p[1] & 1) == 0;
  info->padding = p[2] >> 1 & 1;
  info->privateBit = p[2] & 1;
  info->copyright = p[3] >> 3 & 1;
  info->original = p[3] >> 2 & 1;
  info->emphasis = p[3] & 3;
  return kParsed;
}

uint32_t AudioHeaderBitRate(const AudioHeaderInfo& info) {
  if (info.layer < 1 || info.layer > 3) return 0;
  // 4 - layer turns the layer number back into the header's layer bits.
  return orv::MpegAudioBitRateKbps(uint32_t(4 - info.layer), uint32_t(info.bitRateIndex)) * 1000;
}

uint32_t SamplingRateOf(uint32_t index) { return orv::MpegAudioSamplingRate(index); }

uint32_t AudioFrameBytes(const AudioHeaderInfo& info) {
  const uint32_t rate = AudioHeaderBitRate(info);
  const uint32_t frequency = SamplingRateOf(uint32_t(info.samplingFrequency));
  if (!rate || !frequency) return 0;
  const uint32_t k = info.layer == 1 ? 384 : 1152;
  // Bits per frame rounded up to bytes, whatever the padding bit says: layer 2 at 224000 bit/s and
  // 44100 Hz gives 5851 bits, so 732 bytes.
  return uint32_t((uint64_t{k} * rate / frequency + 7) / 8);
}

int ReadPictureHeader(const uint8_t* p, size_t length, MpegPictureInfo* info) {
  if (!p || !info) return 0;
  size_t at = 0;
  while (at + kPictureMinimum <= length && !StartCodeAt(p, at, length, kPictureCode)) ++at;
  if (at + kPictureMinimum > length) return 0;
  HeaderBits bits(p + at + 4, length - at - 4);
  info->temporalReference = bits.Get(10);
  info->codingType = bits.Get(3);
  info->vbvDelay = bits.Get(16);
  // P and B pictures carry 4 bits of forward vector fields and B pictures 4 more backward;
  // skipping them puts the extension search after the header.
  if (info->codingType == 2 || info->codingType == 3) bits.Skip(4);
  if (info->codingType == 3) bits.Skip(4);
  if (bits.Overrun()) return 0;
  size_t e = at + 4 + bits.ByteAfter();
  while (e + kPictureMinimum <= length && !StartCodeAt(p, e, length, kExtensionCode)) ++e;
  // Still a success: without an extension the structure and field order keep the caller's values,
  // so preset them before the call.
  if (e + kPictureMinimum > length) return 1;
  HeaderBits ext(p + e + 4, length - e - 4);
  ext.Skip(22);
  const uint32_t structure = ext.Get(2);
  const uint32_t topFirst = ext.Get(1);
  if (ext.Overrun()) return 1;
  info->pictureStructure = structure;
  info->topFieldFirst = topFirst;
  return 1;
}

}  // namespace mpegparse
