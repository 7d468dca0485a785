#include "hostplugin/src/ps_parse.h"

#include <algorithm>
#include <cstring>

#include "common/mpeg_system.h"

namespace hox {
namespace {

namespace mpeg = orv::mpeg;

constexpr DWORD kStartCodeBytes = 4;
constexpr DWORD kPrefixBytes = 3;
// Parts of a program stream opened for its first sequence header, and of a
// video elementary stream.
constexpr uint64_t kProgramStreamBytes = 200000000;
constexpr uint64_t kVideoStreamBytes = 400000000;
// The first sequence header is looked for within this many seconds of the
// first pack's mux rate.
constexpr uint64_t kHeaderSearchSeconds = 6;

// A system header's length field, after its start code.
constexpr DWORD kLengthFieldBytes = 2;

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

// Hands the payload of the packet at `item` (from its header's end on) to
// the scanner of its stream and gives the item's length: 0,
// PARSE_INCOMPLETE when the payload is not all there, or the audio
// scanner's result.
DWORD TakePayload(StreamParser& parser, const BYTE* item, DWORD available, const mpeg::PesHeader& pes,
                  DWORD* length) {
  if (pes.bytes > pes.payload) {
    if (pes.bytes > available) return PARSE_INCOMPLETE;
    const BYTE* p = item + pes.payload;
    const int32_t payload = int32_t(pes.bytes - pes.payload);
    if (IsAudioCode(pes.code) && parser.audioScanner) {
      const DWORD r = ScanAudioFrames(*parser.audioScanner, p, payload, SCAN_PIECE);
      if (r != SCAN_OK) return r;
    } else if (IsVideoCode(pes.code) && parser.videoScanner) {
      ScanVideoStartCodes(*parser.videoScanner, p, payload, SCAN_PIECE);
    }
  }
  *length = DWORD(pes.bytes);
  return PARSE_OK;
}

// Reads the header of the packet at `item` in the given syntax into the
// record of its stream and hands on its payload. The MPEG-1 fields are
// read up to the data's end, the MPEG-2 ones leave at least one byte after
// them. A header that runs past its own packet passes the packet over.
DWORD ParsePacket(StreamParser& parser, const BYTE* item, DWORD available, mpeg::PesSyntax syntax, DWORD* length) {
  if (available <= mpeg::kPacketHeadBytes) return PARSE_INCOMPLETE;
  const DWORD readable = syntax == mpeg::kPesMpeg2 ? available - 1 : available;
  mpeg::PesHeader pes;
  mpeg::ReadPesHeader(item, readable, syntax, &pes);
  PesHeaderInfo& info = InfoOf(parser, pes.code);
  info.packetLength = DWORD(pes.bytes - mpeg::kPacketHeadBytes);
  info.timestampFlags = 0;
  if (syntax == mpeg::kPesMpeg1 && pes.stdBuffer) info.timestampFlags |= PES_STD_BUFFER;
  if (!pes.complete) {
    if (pes.bytes > readable) return PARSE_INCOMPLETE;
    *length = DWORD(pes.bytes);
    return PARSE_OK;
  }
  if (syntax == mpeg::kPesMpeg1) {
    // A byte in place of the stamps that is not 0x0F is passed over as it.
    if (!pes.known) ++pes.payload;
    if (pes.hasPts) {
      info.timestampFlags |= pes.stampFlags;
      info.pts = pes.pts;
      info.dts = pes.hasDts ? pes.dts : pes.pts;
    }
  } else if (syntax == mpeg::kPesMpeg2) {
    // Only stamps that lie within the header data are read.
    info.timestampFlags = pes.stampFlags;
    const size_t headerData = pes.payload - mpeg::kMpeg2PesFixedBytes;
    if (pes.stampFlags == PES_PTS && headerData >= mpeg::kStampBytes) {
      info.pts = info.dts = pes.pts;
    } else if (pes.stampFlags == PES_PTS_DTS && headerData >= 2 * mpeg::kStampBytes) {
      info.pts = pes.pts;
      info.dts = pes.dts;
    }
  }
  info.payloadOffset = DWORD(pes.payload);
  return TakePayload(parser, item, available, pes, length);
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

DWORD ParsePackHeader(StreamParser& parser, const BYTE* item, DWORD available, DWORD* length) {
  const mpeg::PackKind kind = mpeg::ClassifyPack(item, available);
  if (kind == mpeg::kPackUnknown) return PARSE_INCOMPLETE;
  if (kind == mpeg::kPackBroken) {
    // Neither kind: passed over from its start code, the kind and mux rate
    // of the packs before it kept.
    *length = kStartCodeBytes;
    return PARSE_OK;
  }
  parser.pack.kind = kind == mpeg::kPackMpeg2 ? PACK_MPEG2 : PACK_MPEG1;
  // The header leaves at least one byte after it.
  mpeg::PackHeader pack;
  if (mpeg::ReadPackHeader(item, available - 1, &pack) != mpeg::kHeaderRead) return PARSE_INCOMPLETE;
  parser.pack.muxRate = mpeg::MuxRateBits(pack);
  *length = DWORD(pack.bytes);
  return PARSE_OK;
}

DWORD ParseSystemHeader(const BYTE* item, DWORD available, DWORD* length) {
  if (available < mpeg::kPacketHeadBytes) return PARSE_INCOMPLETE;
  const DWORD bytes = DWORD(mpeg::PacketBytes(item));
  if (available <= bytes) return PARSE_INCOMPLETE;
  // The stream entries are counted on within the data, past the header's
  // own length: a length too short for its entries is malformed.
  DWORD entries = 0;
  for (DWORD i = mpeg::kSystemHeaderFixedBytes; i < available && (item[i] & 0x80); i += mpeg::kSystemEntryBytes)
    ++entries;
  if (mpeg::kSystemHeaderFixedBytes + mpeg::kSystemEntryBytes * entries > bytes) return PARSE_MALFORMED;
  *length = bytes;
  return PARSE_OK;
}

DWORD SkipPaddingPacket(const BYTE* item, DWORD available, DWORD* length) {
  if (available <= kStartCodeBytes + kLengthFieldBytes) return PARSE_INCOMPLETE;
  *length = DWORD(mpeg::PacketBytes(item));
  return PARSE_OK;
}

DWORD SkipOtherPacket(const BYTE* item, DWORD available, DWORD* length) {
  return SkipPaddingPacket(item, available, length);
}

DWORD ParseMpeg1Packet(StreamParser& parser, const BYTE* item, DWORD available, DWORD* length) {
  return ParsePacket(parser, item, available, mpeg::kPesMpeg1, length);
}

DWORD ParseMpeg2Packet(StreamParser& parser, const BYTE* item, DWORD available, DWORD* length) {
  // Private stream 2 carries no header fields after its length.
  const mpeg::PesSyntax syntax =
      available > 3 && mpeg::HasNoPesHeaderFields(item[3]) ? mpeg::kPesNoFields : mpeg::kPesMpeg2;
  return ParsePacket(parser, item, available, syntax, length);
}

DWORD ParseStreamPacket(StreamParser& parser, const BYTE* item, DWORD available, DWORD* length) {
  return parser.pack.kind == PACK_MPEG1 ? ParseMpeg1Packet(parser, item, available, length)
                                        : ParseMpeg2Packet(parser, item, available, length);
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
  DWORD sub = kStartCodeBytes;
  DWORD r = PARSE_OK;
  if (IsPacketCode(c))
    r = ParseStreamPacket(parser, data, length, &sub);
  else if (c == CODE_PACK)
    r = ParsePackHeader(parser, data, length, &sub);
  else if (c == CODE_SYSTEM_HEADER)
    r = ParseSystemHeader(data, length, &sub);
  else if (c == CODE_PADDING)
    r = SkipPaddingPacket(data, length, &sub);
  else if (c == CODE_STREAM_MAP || c == CODE_ECM || c == CODE_EMM || c == CODE_DIRECTORY)
    r = SkipOtherPacket(data, length, &sub);
  *itemLength = sub;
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
