// Program-stream parsing for Keepcut copying: the item walk over blocks of
// an MPEG-1 or MPEG-2 program stream (pack headers, system headers, PES
// packets, padding and other packets), the start-code searches it rests
// on, the positioning of a divided source at its first pack header or
// start code, and the first video sequence header of a source file.
//
// The walk hands each audio payload to an audio scanner and each video
// payload to a video scanner (keepcut/scan.h) and leaves the packet's
// header fields in the parser's PesHeaderInfo records.
#pragma once

#include <cstdint>

#include "common/divided_set.h"
#include "hostplugin/keepcut/scan.h"
#include "win32/types.h"

namespace hox {

// Results of the parser and the searches.
enum : DWORD {
  PARSE_OK = 0,
  PARSE_MALFORMED = 8,
  PARSE_READ_FAILED = 12,
  PARSE_NO_SEQUENCE_HEADER = 18,
  PARSE_INCOMPLETE = 0x101,  // not found, or the item does not end in the data
};

// The code of an item of bytes that is not a stream item.
inline constexpr DWORD kNotAnItem = 0xFFFFFFFF;

// Start code bytes of the system layer.
enum : BYTE {
  CODE_PROGRAM_END = 0xB9,
  CODE_PACK = 0xBA,
  CODE_SYSTEM_HEADER = 0xBB,
  CODE_STREAM_MAP = 0xBC,
  CODE_PRIVATE_1 = 0xBD,
  CODE_PADDING = 0xBE,
  CODE_PRIVATE_2 = 0xBF,
  CODE_AUDIO_FIRST = 0xC0,
  CODE_AUDIO_LAST = 0xDF,
  CODE_VIDEO_FIRST = 0xE0,
  CODE_VIDEO_LAST = 0xEF,
  CODE_ECM = 0xF0,
  CODE_EMM = 0xF1,
  CODE_DSMCC = 0xF2,
  CODE_ISO_13522 = 0xF3,
  CODE_DIRECTORY = 0xFF,
};

// Pack kinds.
enum : DWORD { PACK_NONE = 0, PACK_MPEG1 = 1, PACK_MPEG2 = 2 };

struct PackInfo {
  DWORD kind;     // PACK_*; set by every pack header
  DWORD muxRate;  // bit/s, of the last pack header
};

// Time-stamp flags: a PTS, a PTS and a DTS, and (MPEG-1 syntax) the STD
// buffer fields.
enum : DWORD { PES_PTS = 2, PES_PTS_DTS = 3, PES_STD_BUFFER = 4 };

struct PesHeaderInfo {
  DWORD packetLength;   // PES_packet_length
  DWORD timestampFlags;
  DWORD payloadOffset;  // from the first byte of the start code
  uint64_t pts;         // unchanged when the packet carries none
  uint64_t dts;         // the PTS when the packet carries only a PTS
};

struct FirstSequenceHeader {
  BYTE bytes[kKeptHeaderBytes];
  DWORD length;  // 0: none
};

// The walk's records and the scanners it feeds.
struct StreamParser {
  PackInfo pack;
  PesHeaderInfo video;  // streams 0xE0 to 0xEF
  PesHeaderInfo audio;  // streams 0xC0 to 0xDF
  PesHeaderInfo other;  // 0xBD, 0xBF, 0xF3
  VideoScanner* videoScanner;
  AudioScanner* audioScanner;
};

// The process-wide parser of the job's thread, on the process-wide
// scanners, and the first sequence header of the last source analysed.
StreamParser& ProcessStreamParser();
FirstSequenceHeader& ProcessFirstSequenceHeader();

// The first start code prefix at or after `from` whose code byte lies
// within the data.
bool NextStartPrefix(const BYTE* data, DWORD length, DWORD from, DWORD* offset);

// Searches: 0 with the offset of the first hit wholly within the data, or
// PARSE_INCOMPLETE. FindStartCode also gives the code byte.
DWORD FindPackStart(const BYTE* data, DWORD length, DWORD* offset);
DWORD FindStartCode(const BYTE* data, DWORD length, DWORD* code, DWORD* offset);
DWORD FindStartPrefix(const BYTE* data, DWORD length, DWORD* offset);
// The first start code of the system layer followed by at least one byte.
DWORD SkipToSystemStartCode(const BYTE* data, DWORD length, DWORD* offset);

// The position in a divided set of the first pack start code, or of the
// first start code prefix, at or after `start`: 0, PARSE_MALFORMED when
// none before the end of the set, PARSE_READ_FAILED when a read fails.
DWORD SeekPackStart(orv::DividedSet* set, uint64_t start, uint64_t* position, BYTE* buffer, DWORD bufferSize);
DWORD SeekStartCode(orv::DividedSet* set, uint64_t start, uint64_t* position, BYTE* buffer, DWORD bufferSize);

// The next item of the data: its code (the start code byte, kNotAnItem for
// bytes up to the next system start code) and its length. 0, or
// PARSE_INCOMPLETE (read on from the item's start), PARSE_MALFORMED, or
// the audio scanner's SCAN_DEVIATING_HEADERS or SCAN_SYNC_LOST.
DWORD ParseNextStreamItem(StreamParser& parser, const BYTE* data, DWORD length, DWORD* code, DWORD* itemLength);
DWORD ParseNextStreamItem(const BYTE* data, DWORD length, DWORD* code, DWORD* itemLength);

// The item parsers, on the item from its four-byte start code and the
// bytes available from there: 0 with the item's length, PARSE_INCOMPLETE,
// PARSE_MALFORMED or a scanner's result. A pack header that is neither an
// MPEG-1 nor an MPEG-2 pack is passed over as a four-byte item.
DWORD ParsePackHeader(StreamParser& parser, const BYTE* item, DWORD available, DWORD* length);
DWORD ParseSystemHeader(const BYTE* item, DWORD available, DWORD* length);
DWORD SkipPaddingPacket(const BYTE* item, DWORD available, DWORD* length);
DWORD SkipOtherPacket(const BYTE* item, DWORD available, DWORD* length);
DWORD ParseStreamPacket(StreamParser& parser, const BYTE* item, DWORD available, DWORD* length);
DWORD ParseMpeg1Packet(StreamParser& parser, const BYTE* item, DWORD available, DWORD* length);
DWORD ParseMpeg2Packet(StreamParser& parser, const BYTE* item, DWORD available, DWORD* length);

// The first video sequence header of a program stream (within six seconds
// of its mux rate) or of a video elementary stream, kept in the process's
// FirstSequenceHeader: 0, or PARSE_NO_SEQUENCE_HEADER. The buffer is the
// work buffer of the reads (it must hold the largest item).
DWORD dmxGetSeqenceHeaderFromMPEGFile(const char* fileName, BYTE* buffer, DWORD bufferSize);
DWORD dmxGetSeqenceHeaderFromVideoFile(const char* fileName, BYTE* buffer, DWORD bufferSize);

}  // namespace hox
