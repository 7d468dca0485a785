#include "session/keepcut.h"

#include <cstring>

#include "common/start_codes.h"
#include "encfront/encfront.h"
#include "base/session_log.h"

namespace encfront {
namespace {

constexpr const char* kFunction = "UpdateVideoHeader";
constexpr BYTE kPictureStart = 0x00, kUserData = 0xB2, kSequenceHeader = 0xB3, kSequenceEnd = 0xB7,
               kGroupStart = 0xB8, kExtension = 0xB5;
constexpr char kSignature[] = "Orv Video Encoder Ver 2.0";
constexpr DWORD kSignatureBytes = sizeof kSignature - 1;
constexpr DWORD kPayloadBytes = 10;
constexpr DWORD kStartCodeBytes = 4;
constexpr DWORD kSmallestScan = 5;        // a start code and one byte
constexpr DWORD kSequenceFieldBytes = 11; // through the bit rate's last bits
constexpr DWORD kGroupHeaderBytes = 8;
constexpr DWORD kBitRateUnit = 400;
constexpr DWORD kBitRateValueMask = (1u << 18) - 1;
constexpr BYTE kMarkerByte = 0xFF;
constexpr BYTE kDisabled = 0xFF;
// Whole pictures per second of the picture-rate codes 1 to 8.
constexpr DWORD kWholeRates[9] = {30, 24, 24, 25, 30, 30, 50, 60, 60};
constexpr DWORD kDropFrameCode = 4;
constexpr DWORD kDropTenMinutes = 17982, kDropHour = 107892, kDropMinute = 1798, kFirstMinute = 1800;

bool PrefixAt(const BYTE* p, DWORD at, DWORD bytes) {
  return at + 3 <= bytes && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1;
}
using orv::StartCodeAt;
// The next start code prefix from `from`, or `bytes`.
DWORD NextPrefix(const BYTE* p, DWORD from, DWORD bytes) {
  for (DWORD at = from; at + 3 <= bytes; ++at)
    if (PrefixAt(p, at, bytes)) return at;
  return bytes;
}
DWORD NextStartCode(const BYTE* p, DWORD from, DWORD bytes, BYTE code) {
  for (DWORD at = NextPrefix(p, from, bytes); at < bytes; at = NextPrefix(p, at + 1, bytes))
    if (StartCodeAt(p, at, bytes, code)) return at;
  return bytes;
}

// A value as the identification block holds it: byte 3, byte 2, 0xFF,
// byte 1, byte 0.
BYTE* PutSplit(BYTE* out, DWORD v) {
  *out++ = BYTE(v >> 24);
  *out++ = BYTE(v >> 16);
  *out++ = kMarkerByte;
  *out++ = BYTE(v >> 8);
  *out++ = BYTE(v);
  return out;
}

// A user data block between a sequence header and its group.
struct UserData {
  DWORD start = 0, end = 0;  // its start code, the next start code
  bool identification = false;
  DWORD Payload() const { return end - (start + kStartCodeBytes + kSignatureBytes); }
};

// The user data blocks from `from` to `group`: the first of any kind and
// the first identification block.
void FindUserData(const BYTE* p, DWORD from, DWORD group, DWORD bytes, UserData* first, UserData* ident) {
  for (DWORD at = NextPrefix(p, from, group); at < group; at = NextPrefix(p, at + 1, group)) {
    if (!StartCodeAt(p, at, bytes, kUserData)) continue;
    UserData u;
    u.start = at;
    u.end = NextPrefix(p, at + kStartCodeBytes, bytes);
    const DWORD text = at + kStartCodeBytes;
    u.identification =
        text + kSignatureBytes <= u.end && std::memcmp(p + text, kSignature, kSignatureBytes) == 0;
    if (!first->end) *first = u;
    if (u.identification && !ident->end) *ident = u;
  }
}

// The sequence header's own fields: the aspect code, and in a
// variable-rate session a bit rate of at least the maximum.
void RewriteSequenceFields(BYTE* p, DWORD at, const KeepcutHeaderParams& k) {
  BYTE* f = p + at + kStartCodeBytes;
  f[3] = BYTE((k.aspect & 0x0F) << 4 | (f[3] & 0x0F));
  if (!k.raiseBitRate) return;
  const DWORD value = DWORD(f[4]) << 10 | DWORD(f[5]) << 2 | DWORD(f[6]) >> 6;
  const DWORD least = (k.maxBitRate / kBitRateUnit) & kBitRateValueMask;
  if (value >= least) return;
  f[4] = BYTE(least >> 10);
  f[5] = BYTE(least >> 2);
  f[6] = BYTE((least & 3) << 6 | (f[6] & 0x3F));
}

// Puts the identification block at [from, to) of the block, moving the
// rest: false when the block would not fit its capacity.
bool PutIdentification(BYTE* p, DWORD* bytes, DWORD capacity, DWORD from, DWORD to, const KeepcutHeaderParams& k) {
  const DWORD grown = *bytes - (to - from) + kIdentificationBytes;
  if (grown > capacity) return false;
  std::memmove(p + from + kIdentificationBytes, p + to, *bytes - to);
  BYTE* out = p + from;
  *out++ = 0;
  *out++ = 0;
  *out++ = 1;
  *out++ = kUserData;
  std::memcpy(out, kSignature, kSignatureBytes);
  out = PutSplit(out + kSignatureBytes, (k.bitRate + kBitRateUnit - 1) / kBitRateUnit);
  PutSplit(out, k.plannedFrames);
  *bytes = grown;
  return true;
}

// A sequence header at `at`: its fields, then the identification. The
// position to go on from, or ~0 when the block does not fit.
DWORD SequenceHeader(KeepcutHeaderState& state, const KeepcutHeaderParams& k, BYTE* p, DWORD at, DWORD* bytes,
                     DWORD capacity) {
  if (at + kStartCodeBytes + kSequenceFieldBytes <= *bytes) RewriteSequenceFields(p, at, k);
  const DWORD from = at + kStartCodeBytes;
  DWORD group = NextStartCode(p, from, *bytes, kGroupStart);
  const bool grouped = group < *bytes;
  UserData first, ident;
  FindUserData(p, from, group, *bytes, &first, &ident);
  if (!state.firstSequenceSeen) {
    state.firstSequenceSeen = true;
    if (!(ident.end && ident.Payload() == kPayloadBytes)) {
      // In place of the user data there, or before the group (or what
      // follows the header's extensions).
      const UserData& old = ident.end ? ident : first;
      DWORD start = old.start, end = old.end;
      if (!old.end) {
        start = NextPrefix(p, from, *bytes);
        while (start + kStartCodeBytes <= *bytes && p[start + 3] == kExtension) start = NextPrefix(p, start + 1, *bytes);
        if (grouped) start = group;
        end = start;
      }
      const DWORD before = *bytes;
      if (!PutIdentification(p, bytes, capacity, start, end, k)) return ~DWORD{0};
      if (grouped) group += *bytes - before;
    }
  } else if (ident.end && ident.Payload() != kPayloadBytes) {
    // A later identification of another length is made unreadable.
    std::memset(p + ident.start + kStartCodeBytes + kSignatureBytes - 1, kDisabled, ident.Payload() + 1);
  }
  return grouped ? group : from;
}

// A group start at `at`: its time code. The position of the next picture.
DWORD GroupStart(const KeepcutHeaderState& state, const KeepcutHeaderParams& k, BYTE* p, DWORD at, DWORD bytes) {
  if (StartCodeAt(p, at + kStartCodeBytes, bytes, kGroupStart)) at += kStartCodeBytes;
  if (at + kGroupHeaderBytes <= bytes) {
    const DWORD tc = Integer2TimeCode(state.frameCount, k.pictureRateCode);
    BYTE* f = p + at + kStartCodeBytes;
    f[0] = BYTE(tc >> 17);
    f[1] = BYTE(tc >> 9);
    f[2] = BYTE(tc >> 1);
    f[3] = BYTE((tc & 1) << 7 | (f[3] & 0x7F));
  }
  return NextStartCode(p, at + kStartCodeBytes, bytes, kPictureStart);
}

}  // namespace

DWORD Integer2TimeCode(DWORD n, DWORD pictureRateCode) {
  DWORD drop = 0, hours, minutes, seconds, pictures;
  if (pictureRateCode == kDropFrameCode) {
    drop = 1;
    hours = n / kDropHour % 24;
    const DWORD inHour = n % kDropHour;
    const DWORD r = inHour % kDropTenMinutes, t = inHour / kDropTenMinutes;
    DWORD s;
    if (r >= kFirstMinute) {
      minutes = (r - kFirstMinute) / kDropMinute + 10 * t + 1;
      s = (r - kFirstMinute) % kDropMinute + 2;
    } else {
      minutes = 10 * t;
      s = r;
    }
    seconds = s / 30;
    pictures = s % 30;
  } else {
    const DWORD p = kWholeRates[pictureRateCode < 9 ? pictureRateCode : 0];
    pictures = n % p;
    const DWORD all = n / p;
    hours = all / 3600 % 24;
    minutes = all / 60 % 60;
    seconds = all % 60;
  }
  return drop << 24 | hours << 19 | minutes << 13 | 1u << 12 | seconds << 6 | pictures;
}

DWORD WithoutTrailingSequenceEnd(const BYTE* block, DWORD bytes) {
  if (bytes > 3 && StartCodeAt(block, bytes - kStartCodeBytes, bytes, kSequenceEnd)) return bytes - kStartCodeBytes;
  return bytes;
}

DWORD UpdateVideoHeader(KeepcutHeaderState& state, const KeepcutHeaderParams& params, DWORD maxPictures,
                        BYTE* block, DWORD* bytes, DWORD capacity) {
  BYTE* p = block;
  if (*bytes > 0 && !StartCodeAt(p, 0, *bytes, kSequenceHeader) && !StartCodeAt(p, 0, *bytes, kGroupStart) &&
      !StartCodeAt(p, 0, *bytes, kPictureStart)) {
    if (StartCodeAt(p, 0, *bytes, kSequenceEnd) && *bytes < kSmallestScan) return ENC_OK;
    DWORD first = 0;
    for (DWORD i = 0; i < 4; ++i) first = first << 8 | (i < *bytes ? p[i] : 0);
    OutputLogString(kFunction, LOG_NOT_A_HEADER_CODE, first);
    if (params.checkCount && state.frameCount + 1 != params.picturesCoded)
      OutputLogString(kFunction, LOG_FRAME_COUNT_MISMATCH,
                      long(state.frameCount), long(params.picturesCoded));
  }
  DWORD pictures = 0;
  for (DWORD at = 0; at + kSmallestScan <= *bytes;) {
    if (StartCodeAt(p, at, *bytes, kSequenceHeader)) {
      at = SequenceHeader(state, params, p, at, bytes, capacity);
      if (at == ~DWORD{0}) return ENC_OUTPUT_OVERFLOW;
    } else if (StartCodeAt(p, at, *bytes, kGroupStart)) {
      at = GroupStart(state, params, p, at, *bytes);
    } else if (StartCodeAt(p, at, *bytes, kPictureStart)) {
      at += kStartCodeBytes;
      ++state.frameCount;
      if (++pictures >= maxPictures) return ENC_OK;
    } else {
      ++at;
    }
  }
  return ENC_OK;
}

}  // namespace encfront
