// The elementary-stream scanners of Keepcut copying. The video scanner
// counts sequence headers, GOP headers and picture start codes in the coded
// video handed to it piece by piece and keeps the first sequence header of
// a file; the audio scanner keeps in step with MPEG audio frame headers.
// Both carry up to four bytes from one piece to the next, so that a start
// code or a frame header split between two pieces is still recognised.
//
// A scanner is an object: its table (the results of the last call) and its
// state (what is kept between calls). The job's thread uses the
// process-wide scanners (the forms without a scanner argument); the audio
// feeder thread of a Keepcut job uses scanners of its own.
#pragma once

#include <cstdint>

#include "common/mpeg_system.h"
#include "win32/types.h"

namespace hox {

// Modes of both scanners: scan a piece, enable and reset, disable.
enum : DWORD { SCAN_PIECE = 0, SCAN_RESET = 1, SCAN_DISABLE = 2 };
// Results of the audio scanner.
enum : DWORD { SCAN_OK = 0, SCAN_DEVIATING_HEADERS = 20, SCAN_SYNC_LOST = 21 };

// Start codes as little-endian words of their four bytes (00 00 01 xx).
enum : DWORD {
  WORD_PICTURE_START = 0x00010000,
  WORD_USER_DATA = 0xB2010000,
  WORD_SEQUENCE_HEADER = 0xB3010000,
  WORD_SEQUENCE_END = 0xB7010000,
  WORD_GOP_HEADER = 0xB8010000,
};

// Bytes a scanner carries from one piece to the next, at most.
inline constexpr DWORD kScanCarryBytes = 4;
// Bytes of a kept sequence header, at most.
inline constexpr DWORD kKeptHeaderBytes = 256;
// Bytes ReadSequenceHeaderFields reads: the start code and 8 bytes of fields.
inline constexpr DWORD kSequenceFieldBytes = DWORD(orv::mpeg::kSequenceHeaderBytes);

// The fields of a sequence header, in the order of the scan table.
struct SequenceHeaderFields {
  DWORD horizontalSize;
  DWORD verticalSize;
  DWORD frameRateCode;
  DWORD aspectRatio;
  DWORD bitRateValue;  // units of 400 bit/s
  DWORD vbvBufferSizeValue;
  DWORD constrainedParameters;
};

// What the last call of the video scanner met.
struct VideoScanTable {
  DWORD sequenceHeaders;
  DWORD gopHeaders;
  DWORD pictures;
  DWORD straddle;  // the call began by completing a carried access start code
  SequenceHeaderFields sequence;  // of the last sequence header of the call
};

struct VideoScanState {
  DWORD enabled;
  BYTE carry[kScanCarryBytes];
  DWORD carried;
  DWORD lastAccessCode;  // WORD_SEQUENCE_HEADER, WORD_GOP_HEADER, WORD_PICTURE_START or 0
  DWORD headerKept;
  BYTE keptHeader[kKeptHeaderBytes];
  DWORD keptLength;  // 0: none kept
};

struct VideoScanner {
  VideoScanTable table;
  VideoScanState state;
};

// The fields of one MPEG audio frame header.
struct AudioHeaderFields {
  DWORD maskedWord;  // the word without padding, private, copyright and original bits
  DWORD layerCode;   // 1 Layer III, 2 Layer II, 3 Layer I, 0 reserved
  DWORD samplingIndex;
  DWORD bitRateIndex;
  DWORD mode;
  DWORD modeExtension;
};

// What the last call of the audio scanner met.
struct AudioScanTable {
  DWORD headerWord;  // the last accepted header, 0 when none
  DWORD frameCount;
  DWORD carriedFlag;  // the first header of the call began in the carried bytes
  AudioHeaderFields last;
};

// The audio scanner's sync, which the coded-data transfer also reads: a
// reference stored by a caller after a reset filters the first header.
struct AudioSyncState {
  AudioHeaderFields reference;
  DWORD referenceTaken;
  DWORD frameSize;  // bytes of a reference frame, no padding slot
  DWORD enabled;
  DWORD inSync;
  uint64_t distance;  // bytes from the last accepted header's start
  DWORD deviating;
  BYTE carry[kScanCarryBytes];
  DWORD carried;
};

struct AudioScanner {
  AudioScanTable table;
  AudioSyncState sync;
};

// The process-wide scanners of the job's thread (disabled at load).
VideoScanner& ProcessVideoScanner();
AudioScanner& ProcessAudioScanner();

// Scans a piece of coded video (mode SCAN_PIECE) or enables and resets
// (SCAN_RESET) or disables (SCAN_DISABLE) the scanner; always 0.
DWORD ScanVideoStartCodes(VideoScanner& scanner, const BYTE* data, int32_t length, DWORD mode);
DWORD ScanVideoStartCodes(const BYTE* data, int32_t length, DWORD mode);

// 1 with the fields when the bytes begin with a sequence header start code
// and hold its kSequenceFieldBytes bytes; 0 (out untouched) otherwise.
DWORD ReadSequenceHeaderFields(const BYTE* bytes, DWORD length, SequenceHeaderFields* out);

// The little-endian word of four bytes.
inline DWORD WordAt(const BYTE* p) {
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// 1 with the fields when the word carries the audio sync, else 0 (out
// untouched). No field is judged.
DWORD ParseAudioHeader(DWORD word, AudioHeaderFields* out);
// 1 when the word is a frame header agreeing with the sync's reference (any
// synced word while the reference has no layer).
DWORD IsSameAudioHeader(const AudioSyncState& sync, DWORD word);
DWORD IsSameAudioHeader(DWORD word);
// Bytes of a frame of the header without its padding slot; 0 when unknown.
DWORD CalcAudioFrameSize(const AudioHeaderFields& fields);

// Scans a piece of coded audio, or resets or disables as the video form:
// 0, SCAN_DEVIATING_HEADERS after the fifth deviating header, or
// SCAN_SYNC_LOST when no header follows within three frames.
DWORD ScanAudioFrames(AudioScanner& scanner, const BYTE* data, int32_t length, DWORD mode);
DWORD ScanAudioFrames(const BYTE* data, int32_t length, DWORD mode);

}  // namespace hox
