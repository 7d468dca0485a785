#include "hostplugin/src/ps_parse.h"

#include <algorithm>
#include <cstring>

namespace hox {
namespace {

constexpr DWORD kStartCodeBytes = 4;
constexpr DWORD kPrefixBytes = 3;
// Parts of a program stream opened for its first sequence header, and of a
// video elementary stream.
constexpr uint64_t kProgramStreamBytes = 200000000;
constexpr uint64_t kVideoStreamBytes = 400000000;
// The first sequence header is looked for within this many seconds of the
// first pack's mux rate.
constexpr uint64_t kHeaderSearchSeconds = 6;
constexpr DWORD kMuxRateUnit = 400;

// Pack header sizes after the start code: the fixed fields, and the field
// of the MPEG-2 stuffing length.
constexpr DWORD kMpeg1PackBytes = 8;
constexpr DWORD kMpeg2PackBytes = 10;
constexpr BYTE kMpeg2PackBit = 0x40;
constexpr BYTE kStuffingLengthMask = 0x07;
// System header: the length field, then the fixed fields before the stream
// entries of three bytes each.
constexpr DWORD kLengthFieldBytes = 2;
constexpr DWORD kSystemEntriesAt = 8;
constexpr DWORD kSystemFixedBytes = 6;
constexpr DWORD kSystemEntryBytes = 3;
// PES headers: MPEG-1 stuffing, the STD buffer fields (top bits 01), the
// time stamps; MPEG-2 the flag bytes and header data length.
constexpr BYTE kStuffingByte = 0xFF;
constexpr DWORD kStdBufferBytes = 2;
constexpr DWORD kTimeStampBytes = 5;
constexpr DWORD kMpeg2FixedBytes = 5;  // length field, two flag bytes, header data length

bool IsSystemCode(BYTE code) {
  return code >= CODE_PROGRAM_END && code != CODE_STREAM_MAP && code != CODE_PADDING && code != CODE_ECM &&
         code != CODE_EMM && code != CODE_DIRECTORY;
}
bool IsVideoCode(BYTE code) { return code >= CODE_VIDEO_FIRST && code <= CODE_VIDEO_LAST; }
bool IsAudioCode(BYTE code) { return code >= CODE_AUDIO_FIRST && code <= CODE_AUDIO_LAST; }
bool IsPacketCode(BYTE code) {
  return IsVideoCode(code) || IsAudioCode(code) || code == CODE_PRIVATE_1 || code == CODE_PRIVATE_2 ||
         code == CODE_ISO_13522;
}

PesHeaderInfo& InfoOf(StreamParser& parser, BYTE code) {
  if (IsVideoCode(code)) return parser.video;
  if (IsAudioCode(code)) return parser.audio;
  return parser.other;
}

DWORD LengthField(const BYTE* b) { return DWORD(b[0]) << 8 | b[1]; }

// Hands a packet's payload to the scanner of its stream and gives the
// item's length: 0, PARSE_INCOMPLETE when the payload is not all there, or
// the audio scanner's result.
DWORD TakePayload(StreamParser& parser, const BYTE* b, DWORD available, BYTE code, DWORD headerEnd,
                  DWORD* length) {
  const DWORD packetLength = LengthField(b);
  const int64_t payload = int64_t(packetLength) + kLengthFieldBytes - headerEnd;
  if (payload > 0) {
    if (uint64_t(headerEnd) + uint64_t(payload) > available) return PARSE_INCOMPLETE;
    const BYTE* p = b + headerEnd;
    if (IsAudioCode(code) && parser.audioScanner) {
      const DWORD r = ScanAudioFrames(*parser.audioScanner, p, int32_t(payload), SCAN_PIECE);
      if (r != SCAN_OK) return r;
    } else if (IsVideoCode(code) && parser.videoScanner) {
      ScanVideoStartCodes(*parser.videoScanner, p, int32_t(payload), SCAN_PIECE);
    }
  }
  *length = packetLength + kLengthFieldBytes;
  return PARSE_OK;
}

// Reads blocks of a set from `start` and searches each with `find`.
template <typename Find>
DWORD SeekInSet(orv::DividedSet* set, uint64_t start, uint64_t* position, BYTE* buffer, DWORD bufferSize,
                Find find) {
  uint64_t at = start;
  const uint64_t end = orv::DividedSetSize(set);
  if (at >= end) {
    *position = at;
    return PARSE_OK;
  }
  for (;;) {
    DWORD got = 0;
    if (orv::DividedSetSeek(set, int64_t(at), orv::kSetFromStart) != at ||
        !orv::DividedSetRead(set, buffer, bufferSize, &got))
      return PARSE_READ_FAILED;
    if (got == 0) return PARSE_MALFORMED;
    DWORD offset = 0;
    if (find(buffer, got, &offset)) {
      *position = at + offset;
      return PARSE_OK;
    }
    if (at + got >= end) return PARSE_MALFORMED;
    // The next block starts over the last three bytes, so that a start code
    // split between two blocks is found.
    at += got > kPrefixBytes ? got - kPrefixBytes : got;
  }
}

void KeepFirstSequenceHeader(const VideoScanner& scanner) {
  FirstSequenceHeader& f = ProcessFirstSequenceHeader();
  f.length = std::min(scanner.state.keptLength, kKeptHeaderBytes);
  std::memcpy(f.bytes, scanner.state.keptHeader, f.length);
}

}  // namespace

bool NextStartPrefix(const BYTE* data, DWORD length, DWORD from, DWORD* offset) {
  if (!data || length < kStartCodeBytes) return false;
  for (DWORD i = from; i + kStartCodeBytes <= length;) {
    // A byte above 1 two places on rules out a prefix at i, i + 1 and i + 2.
    const BYTE b = data[i + 2];
    if (b > 1) {
      i += 3;
    } else if (b == 1 && data[i] == 0 && data[i + 1] == 0) {
      *offset = i;
      return true;
    } else {
      ++i;
    }
  }
  return false;
}

StreamParser& ProcessStreamParser() {
  static StreamParser parser{{}, {}, {}, {}, &ProcessVideoScanner(), &ProcessAudioScanner()};
  return parser;
}

FirstSequenceHeader& ProcessFirstSequenceHeader() {
  static FirstSequenceHeader header{};
  return header;
}

DWORD FindPackStart(const BYTE* data, DWORD length, DWORD* offset) {
  for (DWORD from = 0, at = 0; NextStartPrefix(data, length, from, &at); from = at + 1) {
    if (data[at + 3] == CODE_PACK) {
      *offset = at;
      return PARSE_OK;
    }
  }
  return PARSE_INCOMPLETE;
}

DWORD FindStartCode(const BYTE* data, DWORD length, DWORD* code, DWORD* offset) {
  DWORD at = 0;
  if (!NextStartPrefix(data, length, 0, &at)) return PARSE_INCOMPLETE;
  *code = data[at + 3];
  *offset = at;
  return PARSE_OK;
}

DWORD FindStartPrefix(const BYTE* data, DWORD length, DWORD* offset) {
  return NextStartPrefix(data, length, 0, offset) ? PARSE_OK : PARSE_INCOMPLETE;
}

DWORD SkipToSystemStartCode(const BYTE* data, DWORD length, DWORD* offset) {
  for (DWORD from = 0, at = 0; NextStartPrefix(data, length, from, &at); from = at + 1) {
    if (IsSystemCode(data[at + 3]) && at + kStartCodeBytes < length) {
      *offset = at;
      return PARSE_OK;
    }
  }
  return PARSE_INCOMPLETE;
}

DWORD SeekPackStart(orv::DividedSet* set, uint64_t start, uint64_t* position, BYTE* buffer, DWORD bufferSize) {
  return SeekInSet(set, start, position, buffer, bufferSize,
                   [](const BYTE* d, DWORD n, DWORD* at) { return FindPackStart(d, n, at) == PARSE_OK; });
}

DWORD SeekStartCode(orv::DividedSet* set, uint64_t start, uint64_t* position, BYTE* buffer, DWORD bufferSize) {
  return SeekInSet(set, start, position, buffer, bufferSize,
                   [](const BYTE* d, DWORD n, DWORD* at) { return FindStartPrefix(d, n, at) == PARSE_OK; });
}

uint64_t ReadTimeStamp(const BYTE* t) {
  return uint64_t((t[0] >> 1) & 7) << 30 | uint64_t(t[1]) << 22 | uint64_t(t[2] >> 1) << 15 | uint64_t(t[3]) << 7 |
         uint64_t(t[4] >> 1);
}

DWORD ParsePackHeader(StreamParser& parser, const BYTE* b, DWORD available, DWORD* length) {
  if (available == 0) return PARSE_INCOMPLETE;
  if (b[0] & kMpeg2PackBit) {
    parser.pack.kind = PACK_MPEG2;
    if (available <= kMpeg2PackBytes) return PARSE_INCOMPLETE;
    parser.pack.muxRate = (DWORD(b[6]) << 14 | DWORD(b[7]) << 6 | b[8] >> 2) * kMuxRateUnit;
    const DWORD stuffing = b[9] & kStuffingLengthMask;
    if (available <= kMpeg2PackBytes + stuffing) return PARSE_INCOMPLETE;
    *length = kMpeg2PackBytes + stuffing;
    return PARSE_OK;
  }
  parser.pack.kind = PACK_MPEG1;
  if (available <= kMpeg1PackBytes) return PARSE_INCOMPLETE;
  parser.pack.muxRate = (DWORD(b[5] & 0x7F) << 15 | DWORD(b[6]) << 7 | b[7] >> 1) * kMuxRateUnit;
  *length = kMpeg1PackBytes;
  return PARSE_OK;
}

DWORD ParseSystemHeader(const BYTE* b, DWORD available, DWORD* length) {
  if (available < kLengthFieldBytes) return PARSE_INCOMPLETE;
  const DWORD headerLength = LengthField(b);
  if (available <= headerLength + kLengthFieldBytes) return PARSE_INCOMPLETE;
  DWORD entries = 0;
  for (DWORD i = kSystemEntriesAt; i < available && (b[i] & 0x80); i += kSystemEntryBytes) ++entries;
  if (kSystemEntryBytes * entries + kSystemFixedBytes > headerLength) return PARSE_MALFORMED;
  *length = headerLength + kLengthFieldBytes;
  return PARSE_OK;
}

DWORD SkipPaddingPacket(const BYTE* b, DWORD available, DWORD* length) {
  if (available <= kLengthFieldBytes) return PARSE_INCOMPLETE;
  *length = LengthField(b) + kLengthFieldBytes;
  return PARSE_OK;
}

DWORD SkipOtherPacket(const BYTE* b, DWORD available, DWORD* length) { return SkipPaddingPacket(b, available, length); }

DWORD ParseMpeg1Packet(StreamParser& parser, const BYTE* b, DWORD available, BYTE code, DWORD* length) {
  // Every header byte read leaves at least one more byte available.
  auto fits = [available](DWORD end) { return end < available; };
  if (!fits(kLengthFieldBytes)) return PARSE_INCOMPLETE;
  PesHeaderInfo& info = InfoOf(parser, code);
  info.packetLength = LengthField(b);
  info.timestampFlags = 0;
  DWORD i = kLengthFieldBytes;
  while (b[i] == kStuffingByte) {
    if (!fits(++i)) return PARSE_INCOMPLETE;
  }
  if ((b[i] >> 6) == 1) {
    info.timestampFlags |= PES_STD_BUFFER;
    i += kStdBufferBytes;
    if (!fits(i)) return PARSE_INCOMPLETE;
  }
  switch ((b[i] >> 4) & 3) {
    case 2:
      if (!fits(i + kTimeStampBytes - 1)) return PARSE_INCOMPLETE;
      info.timestampFlags |= PES_PTS;
      info.pts = info.dts = ReadTimeStamp(b + i);
      i += kTimeStampBytes;
      break;
    case 3:
      if (!fits(i + 2 * kTimeStampBytes - 1)) return PARSE_INCOMPLETE;
      info.timestampFlags |= PES_PTS_DTS;
      info.pts = ReadTimeStamp(b + i);
      info.dts = ReadTimeStamp(b + i + kTimeStampBytes);
      i += 2 * kTimeStampBytes;
      break;
    default:
      ++i;
      break;
  }
  info.payloadOffset = kStartCodeBytes + i;
  return TakePayload(parser, b, available, code, i, length);
}

DWORD ParseMpeg2Packet(StreamParser& parser, const BYTE* b, DWORD available, BYTE code, DWORD* length) {
  if (available <= kMpeg2FixedBytes) return PARSE_INCOMPLETE;
  PesHeaderInfo& info = InfoOf(parser, code);
  info.packetLength = LengthField(b);
  info.timestampFlags = b[3] >> 6;
  const DWORD headerData = b[4];
  if (available <= kMpeg2FixedBytes + headerData) return PARSE_INCOMPLETE;
  const BYTE* stamps = b + kMpeg2FixedBytes;
  // Only time stamps that lie within the header data are read (a packet
  // without the optional header, such as private stream 2, has none).
  if (info.timestampFlags == PES_PTS && headerData >= kTimeStampBytes) {
    info.pts = info.dts = ReadTimeStamp(stamps);
  } else if (info.timestampFlags == PES_PTS_DTS && headerData >= 2 * kTimeStampBytes) {
    info.pts = ReadTimeStamp(stamps);
    info.dts = ReadTimeStamp(stamps + kTimeStampBytes);
  }
  const DWORD headerEnd = kMpeg2FixedBytes + headerData;
  info.payloadOffset = kStartCodeBytes + headerEnd;
  return TakePayload(parser, b, available, code, headerEnd, length);
}

DWORD ParseStreamPacket(StreamParser& parser, const BYTE* b, DWORD available, BYTE code, DWORD* length) {
  return parser.pack.kind == PACK_MPEG1 ? ParseMpeg1Packet(parser, b, available, code, length)
                                        : ParseMpeg2Packet(parser, b, available, code, length);
}

DWORD ParseNextStreamItem(StreamParser& parser, const BYTE* data, DWORD length, DWORD* code, DWORD* itemLength) {
  if (parser.audioScanner) parser.audioScanner->table.headerWord = 0;
  *code = 0;
  *itemLength = 0;
  DWORD at = 0;
  if (FindStartPrefix(data, length, &at) != PARSE_OK) return PARSE_INCOMPLETE;
  if (at != 0) {
    if (SkipToSystemStartCode(data, length, &at) != PARSE_OK) return PARSE_INCOMPLETE;
    *code = kNotAnItem;
    *itemLength = at;
    return PARSE_OK;
  }
  if (length == kStartCodeBytes) {
    if (data[3] == CODE_PROGRAM_END) {
      *code = CODE_PROGRAM_END;
      *itemLength = kStartCodeBytes;
      return PARSE_OK;
    }
    *itemLength = length;
    return PARSE_INCOMPLETE;
  }
  const BYTE c = data[3];
  *code = c;
  const BYTE* b = data + kStartCodeBytes;
  const DWORD available = length - kStartCodeBytes;
  DWORD sub = 0;
  DWORD r = PARSE_OK;
  if (IsPacketCode(c))
    r = ParseStreamPacket(parser, b, available, c, &sub);
  else if (c == CODE_PACK)
    r = ParsePackHeader(parser, b, available, &sub);
  else if (c == CODE_SYSTEM_HEADER)
    r = ParseSystemHeader(b, available, &sub);
  else if (c == CODE_PADDING)
    r = SkipPaddingPacket(b, available, &sub);
  else if (c == CODE_STREAM_MAP || c == CODE_ECM || c == CODE_EMM || c == CODE_DIRECTORY)
    r = SkipOtherPacket(b, available, &sub);
  *itemLength = kStartCodeBytes + sub;
  if (r == PARSE_OK && *itemLength > length) {
    *itemLength = length;
    return PARSE_INCOMPLETE;
  }
  return r;
}

DWORD ParseNextStreamItem(const BYTE* data, DWORD length, DWORD* code, DWORD* itemLength) {
  return ParseNextStreamItem(ProcessStreamParser(), data, length, code, itemLength);
}

DWORD dmxGetSeqenceHeaderFromMPEGFile(const char* fileName, BYTE* buffer, DWORD bufferSize) {
  StreamParser& parser = ProcessStreamParser();
  ProcessFirstSequenceHeader().length = 0;
  parser.pack = PackInfo{};
  parser.video = PesHeaderInfo{};
  parser.audio = PesHeaderInfo{};
  if (!fileName || !buffer || bufferSize == 0) return PARSE_NO_SEQUENCE_HEADER;
  DWORD error = 0;
  orv::DividedSet* set = orv::OpenDividedSet(fileName, kProgramStreamBytes, &error);
  if (set == orv::DividedSetFailed()) return PARSE_NO_SEQUENCE_HEADER;

  uint64_t limit = orv::DividedSetSize(set);
  ScanVideoStartCodes(*parser.videoScanner, nullptr, 0, SCAN_RESET);
  ScanAudioFrames(*parser.audioScanner, nullptr, 0, SCAN_DISABLE);
  DWORD result = PARSE_NO_SEQUENCE_HEADER;
  uint64_t position = 0;
  bool limited = false;
  if (SeekPackStart(set, 0, &position, buffer, bufferSize) == PARSE_OK) {
    bool walking = true;
    while (walking && position < limit) {
      DWORD got = 0;
      if (orv::DividedSetSeek(set, int64_t(position), orv::kSetFromStart) != position ||
          !orv::DividedSetRead(set, buffer, bufferSize, &got) || got == 0)
        break;
      DWORD offset = 0;
      while (offset < got) {
        if (position + offset >= limit) {
          walking = false;
          break;
        }
        DWORD code = 0, itemLength = 0;
        const DWORD r = ParseNextStreamItem(parser, buffer + offset, got - offset, &code, &itemLength);
        if (r == PARSE_INCOMPLETE) {
          // Read again from the item's start, unless the data ends first or
          // the item does not fit the buffer.
          if (position + got >= limit || offset == 0) walking = false;
          break;
        }
        if (r != PARSE_OK) {
          walking = false;
          break;
        }
        if (code == CODE_PACK && !limited && parser.pack.muxRate != 0) {
          limited = true;
          limit = std::min<uint64_t>(limit, uint64_t(parser.pack.muxRate / 8) * kHeaderSearchSeconds);
        }
        if (code <= 0xFF && IsVideoCode(BYTE(code)) && parser.videoScanner->table.sequenceHeaders != 0) {
          KeepFirstSequenceHeader(*parser.videoScanner);
          result = PARSE_OK;
          walking = false;
          break;
        }
        offset += itemLength;
      }
      position += offset;
    }
  }
  orv::CloseDividedSet(set);
  return result;
}

DWORD dmxGetSeqenceHeaderFromVideoFile(const char* fileName, BYTE* buffer, DWORD bufferSize) {
  ProcessFirstSequenceHeader().length = 0;
  if (!fileName || !buffer || bufferSize == 0) return PARSE_NO_SEQUENCE_HEADER;
  DWORD error = 0;
  orv::DividedSet* set = orv::OpenDividedSet(fileName, kVideoStreamBytes, &error);
  if (set == orv::DividedSetFailed()) return PARSE_NO_SEQUENCE_HEADER;
  VideoScanner& scanner = ProcessVideoScanner();
  ScanVideoStartCodes(scanner, nullptr, 0, SCAN_RESET);
  DWORD result = PARSE_NO_SEQUENCE_HEADER;
  uint64_t position = 0;
  if (SeekStartCode(set, 0, &position, buffer, bufferSize) == PARSE_OK &&
      orv::DividedSetSeek(set, int64_t(position), orv::kSetFromStart) == position) {
    DWORD got = 0;
    while (orv::DividedSetRead(set, buffer, bufferSize, &got) && got != 0) {
      ScanVideoStartCodes(scanner, buffer, int32_t(got), SCAN_PIECE);
      if (scanner.table.sequenceHeaders != 0) {
        KeepFirstSequenceHeader(scanner);
        result = PARSE_OK;
        break;
      }
    }
  }
  orv::CloseDividedSet(set);
  return result;
}

}  // namespace hox
