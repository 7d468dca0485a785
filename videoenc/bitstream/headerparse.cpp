// The sequence-header parser and its bounded bit reader; also the encoder's
// ParseHeaderInfo, which QzVideoDecodeGetHeaderInfo calls.
#include "bitstream/headerparse.h"

#include <cstring>

namespace venc {

namespace {

constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kExtensionStartCode = 0x000001B5;
constexpr uint32_t kUserDataStartCode = 0x000001B2;
constexpr uint32_t kGroupStartCode = 0x000001B8;

constexpr char kIdentification[] = "Orv Video Encoder Ver 2.0";
constexpr int kIdentificationBytes = 25;
static_assert(sizeof(kIdentification) - 1 == kIdentificationBytes);

// The next 4 input bytes big-endian; bytes at or past the end read as 0.
// Advances the read offset by 4 and lowers bytes left by 4 in every case.
uint32_t LoadWord(HeaderBitReader& r) {
  uint32_t word = 0;
  if (r.bytesLeft >= 4) {
    std::memcpy(&word, r.data + r.readOffset, 4);
    word = SwapBytes32(word);
  } else {
    for (int64_t i = 0; i < r.bytesLeft; ++i)
      word |= uint32_t(r.data[r.readOffset + i]) << (24 - 8 * i);
  }
  if (r.bytesLeft > 0) r.readOffset += 4;
  r.bytesLeft -= 4;
  return word;
}

uint32_t BigEndian(const uint8_t* b0, const uint8_t* b1, const uint8_t* b2, const uint8_t* b3) {
  return uint32_t(*b0) << 24 | uint32_t(*b1) << 16 | uint32_t(*b2) << 8 | uint32_t(*b3);
}

}  // namespace

uint32_t SwapBytes32(uint32_t word) {
  return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
}

void StartHeaderReader(HeaderBitReader& r, const uint8_t* data, uint32_t length) {
  r = HeaderBitReader{};
  r.data = data;
  r.length = length;
  r.bytesLeft = int64_t(length);
  r.window = LoadWord(r);
  r.bitsLeft = 32;
}

int64_t HeaderBitsAvailable(const HeaderBitReader& r) {
  int64_t bits = int64_t(r.bitsLeft) + 8 * r.bytesLeft;
  return bits > 0 ? bits : 0;
}

uint32_t GetBits(HeaderBitReader& r, int n) {
  if (HeaderBitsAvailable(r) < n) r.overrun = true;
  const int left = r.bitsLeft;
  if (left > n) {
    uint32_t value = r.window >> (32 - n);
    r.window <<= n;
    r.bitsLeft = uint16_t(left - n);
    return value;
  }
  if (left == n) {
    uint32_t value = r.window >> (32 - n);
    r.window = LoadWord(r);
    r.bitsLeft = 32;
    return value;
  }
  // The rest of the window, then the top bits of the next word.
  const int more = n - left;  // 1..31, since at least one bit is left
  uint32_t high = r.window >> (32 - left);
  uint32_t next = LoadWord(r);
  r.window = next << more;
  r.bitsLeft = uint16_t(32 - more);
  return (high << more) | (next >> (32 - more));
}

uint32_t PeekBits(const HeaderBitReader& r, int n) {
  HeaderBitReader copy = r;
  return GetBits(copy, n);
}

void SkipBits(HeaderBitReader& r, int n) { GetBits(r, n); }

namespace {

// This encoder's user data: its start code (bit by bit; a group start code
// first means there is none), then the identification. True when the
// identification was read and matches.
bool FindEncoderIdentification(HeaderBitReader& r) {
  for (;;) {
    if (HeaderBitsAvailable(r) < 32) return false;
    const uint32_t code = PeekBits(r, 32);
    if (code == kUserDataStartCode) break;
    if (code == kGroupStartCode) return false;
    SkipBits(r, 1);
  }
  SkipBits(r, 32);
  if (HeaderBitsAvailable(r) < 200) return false;
  bool ours = true;
  for (int i = 0; i < kIdentificationBytes; ++i)
    if (GetBits(r, 8) != uint8_t(kIdentification[i])) ours = false;
  return ours;
}

}  // namespace

int ScanEncoderUserData(HeaderBitReader& r, uint8_t* tail) {
  if (!FindEncoderIdentification(r) || HeaderBitsAvailable(r) < 32) return 0;

  // The tail, up to the group start code; never more than the buffer holds.
  size_t copied = 0;
  for (;;) {
    if (copied == kUserDataTailBytes) return int(copied);
    if (HeaderBitsAvailable(r) < 32) return -1;
    if (PeekBits(r, 32) == kGroupStartCode) break;
    tail[copied++] = uint8_t(GetBits(r, 8));
  }
  SkipBits(r, 32);
  if (HeaderBitsAvailable(r) >= 32 && PeekBits(r, 32) == kGroupStartCode) {
    static const uint8_t kCode[4] = {0x00, 0x00, 0x01, 0xB8};
    for (int i = 0; i < 4 && copied < kUserDataTailBytes; ++i) tail[copied++] = kCode[i];
  }
  return int(copied);
}

namespace {

// The fields both builds read alike: the sequence header up to its
// matrices. 0, or 8 when the input does not start with a sequence header or
// ends within it.
DWORD ParseSequenceFields(HeaderBitReader& r, VideoHeaderInfo* info) {
  if (r.bytesLeft < 12 || GetBits(r, 32) != kSequenceHeaderCode) return VENC_WRONG_STATE;
  info->horizontalSize = GetBits(r, 12);
  info->verticalSize = GetBits(r, 12);
  info->aspectRatio = GetBits(r, 4);
  info->frameRateCode = GetBits(r, 4);
  info->bitRate = GetBits(r, 18) * 400u;
  SkipBits(r, 1);  // marker bit
  info->vbvSize = GetBits(r, 10) * 16384u;
  SkipBits(r, 1);  // constrained_parameters_flag

  info->loadIntraMatrix = GetBits(r, 1);
  if (info->loadIntraMatrix) {
    if (r.bytesLeft < 64) return VENC_WRONG_STATE;
    for (int i = 0; i < 64; ++i) info->intraMatrix[i] = WORD(GetBits(r, 8));
  }
  info->loadNonIntraMatrix = GetBits(r, 1);
  if (info->loadNonIntraMatrix) {
    if (r.bytesLeft < 64) return VENC_WRONG_STATE;
    for (int i = 0; i < 64; ++i) info->nonIntraMatrix[i] = WORD(GetBits(r, 8));
  }
  return r.overrun ? VENC_WRONG_STATE : VENC_OK;
}

// An extension start code within the few bits up to the next byte: 1 when
// found. The offline reader stops at a user data or group start code.
DWORD FindSequenceExtension(HeaderBitReader& r, bool stopAtOtherCodes) {
  if (r.bytesLeft <= 8) return 0;
  for (int look = 0; look < 8; ++look) {
    const uint32_t code = PeekBits(r, 32);
    if (code == kExtensionStartCode) return 1;
    if (stopAtOtherCodes && (code == kUserDataStartCode || code == kGroupStartCode)) return 0;
    SkipBits(r, 1);
  }
  return 0;
}

}  // namespace

DWORD ParseSequenceHeader(HeaderBitReader& r, VideoHeaderInfo* info) {
  if (const DWORD fields = ParseSequenceFields(r, info); fields != VENC_OK) return fields;
  const uint32_t headerBitRate = info->bitRate;
  info->mpeg2 = FindSequenceExtension(r, true);

  uint8_t t[kUserDataTailBytes] = {};
  const int copied = ScanEncoderUserData(r, t);
  if (copied < 0) return VENC_WRONG_STATE;
  const int bits = 8 * copied;
  info->userDataBitRate = headerBitRate;
  info->userDataFrameCount = 0;
  if (bits == 0) return VENC_OK;

  if (info->mpeg2 == 0) {
    if (bits == 32)
      info->userDataFrameCount = BigEndian(&t[0], &t[1], &t[2], &t[3]);
    else if (bits >= 80)
      info->userDataFrameCount = BigEndian(&t[5], &t[6], &t[8], &t[9]);
  } else if (bits == 56) {
    // An older 7-byte tail: 18 bits of rate value, then 32 bits of count.
    uint64_t v = 0;
    for (int i = 0; i < 7; ++i) v = v << 8 | t[i];
    info->userDataBitRate = uint32_t(v >> 38) * 400u;
    info->userDataFrameCount = uint32_t(v >> 6);
  } else {
    if (bits >= 40) info->userDataBitRate = BigEndian(&t[0], &t[1], &t[3], &t[4]) * 400u;
    if (bits >= 80) info->userDataFrameCount = BigEndian(&t[5], &t[6], &t[8], &t[9]);
  }
  return VENC_OK;
}

DWORD ParseSequenceHeaderRt(HeaderBitReader& r, VideoHeaderInfo* info) {
  if (const DWORD fields = ParseSequenceFields(r, info); fields != VENC_OK) return fields;
  info->mpeg2 = FindSequenceExtension(r, false);
  info->userDataBitRate = info->bitRate;
  if (!info->mpeg2) return VENC_OK;
  // The rate value of 18 bits follows the identification, unless the group
  // start code does. Where the input ends first, the header's rate stands.
  if (FindEncoderIdentification(r) && HeaderBitsAvailable(r) >= 32 && PeekBits(r, 32) != kGroupStartCode)
    info->userDataBitRate = GetBits(r, 18) * 400u;
  return VENC_OK;
}

namespace {

DWORD ParseOver(const BYTE* data, DWORD length, VideoHeaderInfo* info,
                DWORD (*parse)(HeaderBitReader&, VideoHeaderInfo*)) {
  if (data == nullptr || info == nullptr) return VENC_NULL_POINTER;
  HeaderBitReader reader;
  StartHeaderReader(reader, data, length);
  return parse(reader, info);
}

}  // namespace

DWORD ParseHeaderInfo(const BYTE* data, DWORD length, VideoHeaderInfo* info) {
  return ParseOver(data, length, info, ParseSequenceHeader);
}

DWORD ParseHeaderInfoRt(const BYTE* data, DWORD length, VideoHeaderInfo* info) {
  return ParseOver(data, length, info, ParseSequenceHeaderRt);
}

}  // namespace venc
