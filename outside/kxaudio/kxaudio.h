// KxAudio.dll: the outside MPEG audio decoder library of KxDecode, here a
// stand-in over libmpg123. It decodes MPEG-1 Layer I and II audio one frame
// at a time from a caller's coded buffer into 16-bit PCM. KxDecode imports
// it by ordinal (KxAudio.def): 2 KxAudioBeginRun, 3 KxAudioEndRun,
// 4 KxAudioParseHeader, 5 KxAudioDecodeFrame, 6 KxAudioFindHeader,
// 7 KxAudioSetFormat. The audio decoder filter binds the same decoder by
// name (ordinals 8 to 14): AudioOpen, AudioClose, AudioGetFormat,
// AudioSetPCMFormat, AudioSearchStartCode, AudioDecode, AudioDecodeStop.
//
// Contract:
// - KxAudioFindHeader (6) accepts a header of ID 1, Layer I or II, bit-rate
//   index 1 to 14 and sampling index 0 to 2 and, when the place of the next
//   header (the header's offset plus its frame length) lies within the
//   buffered bytes, a header of the same layer and sampling rate there. It
//   moves the read offset to the first such header and answers 0. Finding
//   none it answers 1 and leaves the read offset at the first byte that could
//   still begin a header (at most 3 bytes before the write offset; the write
//   offset when none could).
// - KxAudioParseHeader (4) fills the stream's header record from the header
//   at the read offset: 0, or 1 when there is no header that 6 accepts.
// - KxAudioDecodeFrame (5) takes the frame at the read offset, its length
//   from its header with the padding slot (4 bytes in Layer I, 1 in Layer
//   II), decodes exactly that frame into the PCM output (384 or 1152
//   samples per channel, mono or stereo as KxAudioSetFormat chose, else as
//   the frame is coded) and moves the read offset past it: 0. It answers 1
//   when the frame is not whole in the buffer and 2 when there is no valid
//   frame at the read offset; then nothing moves.
// - The decoding state belongs to the stream record a call is given: records
//   used alternately decode as each would alone. KxAudioBeginRun (2) makes
//   the next call's record start afresh (libmpg123 keeps filter-bank
//   memory, so the first frame after a restart differs from a continuous
//   decode); KxAudioEndRun (3) ends the run. KxAudioSetFormat (7) applies to
//   the record last parsed with 4.
//
// The by-name entries read headers of either ID: ID 1 (ISO/IEC 11172-3) and
// ID 0 (the lower sampling frequencies of ISO/IEC 13818-3), Layer I or II:
// - AudioSearchStartCode and AudioGetFormat: as 6 and 4 above, except
//   that any header they read confirms a header before it (so a change of
//   rate, channels or ID keeps the frame before it).
// - AudioSetPCMFormat chooses the PCM form of every later AudioDecode of
//   this loaded copy (it takes no context): 0, or 1 for a null request or
//   one other than 16-bit PCM in one or two channels.
// - AudioDecode: as 5 above (0 decoded, 1 not whole, 2 no valid frame).
// - AudioOpen, AudioClose and AudioDecodeStop answer 0; AudioClose and
//   AudioDecodeStop make every context start afresh at its next call.
// Each loaded copy (a file of its own, ARCHITECTURE decision 3) keeps its
// own state, so two copies decode independently.
#pragma once

#include <cstdint>

#include "win32/types.h"

// Filled by KxAudioParseHeader: the header's fields, one word each.
struct KxAudioHeader {
  uint32_t layerBits;      // 1 Layer III, 2 Layer II, 3 Layer I
  uint32_t id;             // 1: ISO/IEC 11172-3
  uint32_t bitRateIndex;
  uint32_t samplingIndex;  // 0 44100 Hz, 1 48000 Hz, 2 32000 Hz
  uint32_t padding;
  uint32_t privateBit;
  uint32_t mode;           // 3: single channel
  uint32_t modeExtension;
  uint32_t copyright;
  uint32_t original;
  uint32_t emphasis;
};
static_assert(sizeof(KxAudioHeader) == 44, "KxAudioHeader is 11 words");

// The PCM output chosen with KxAudioSetFormat.
enum KxAudioChannelCode : uint32_t { kKxAudioTwoChannels = 1, kKxAudioOneChannel = 4 };
struct KxAudioPcmFormat {
  uint32_t tag;            // 1
  uint32_t bitsPerSample;  // 16
  uint32_t channelCode;    // KxAudioChannelCode
};
static_assert(sizeof(KxAudioPcmFormat) == 12, "KxAudioPcmFormat is 3 words");

// The caller's coded buffer and where the PCM goes.
struct KxAudioStream {
  uint8_t* coded;
  void* pcm;             // set before each KxAudioDecodeFrame
  uint32_t readOffset;
  uint32_t writeOffset;  // bytes in the buffer
  uint32_t bufferSize;
  uint32_t decoding;     // set to 1 by the caller before a reading call decodes
  uint32_t reserved;
  KxAudioHeader* header;
};

// The records of the by-name entries: the same words under the filter's
// names. The context's pointer words are pointer-sized.
typedef KxAudioHeader KxAudioFormat;
typedef KxAudioPcmFormat KxAudioPcmRequest;
struct KxAudioContext {
  uint8_t* base;          // the coded bytes
  void* output;           // where AudioDecode writes the frame's PCM
  uint32_t readOffset;    // from base
  uint32_t endOffset;     // bytes of valid data from base
  uint32_t bufferSize;
  uint32_t decoding;      // 1 while decoding frames, 0 while establishing the format
  uint32_t reserved;
  KxAudioFormat* format;  // filled by AudioGetFormat
};
static_assert(sizeof(KxAudioContext) == sizeof(KxAudioStream), "the context and the stream record share one layout");

enum KxAudioDecodeResult : int32_t {
  KXAUDIO_DECODED = 0,
  KXAUDIO_INCOMPLETE_FRAME = 1,
  KXAUDIO_NO_FRAME = 2,
};
enum KxAudioSearchResult : int32_t { KXAUDIO_FOUND = 0, KXAUDIO_NOT_FOUND = 1 };

ORV_API int32_t WINAPI KxAudioBeginRun();
ORV_API int32_t WINAPI KxAudioEndRun();
ORV_API int32_t WINAPI KxAudioParseHeader(KxAudioStream* stream);
ORV_API int32_t WINAPI KxAudioDecodeFrame(KxAudioStream* stream);
ORV_API int32_t WINAPI KxAudioFindHeader(KxAudioStream* stream);
ORV_API int32_t WINAPI KxAudioSetFormat(const KxAudioPcmFormat* format);

ORV_API int32_t WINAPI AudioOpen();
ORV_API int32_t WINAPI AudioClose();
ORV_API int32_t WINAPI AudioGetFormat(KxAudioContext* context);
ORV_API int32_t WINAPI AudioSetPCMFormat(const KxAudioPcmRequest* request);
ORV_API int32_t WINAPI AudioSearchStartCode(KxAudioContext* context);
ORV_API int32_t WINAPI AudioDecode(KxAudioContext* context);
ORV_API int32_t WINAPI AudioDecodeStop();

// Ordinals of the import table.
enum KxAudioOrdinal : uint16_t {
  KXAUDIO_ORDINAL_BEGIN_RUN = 2,
  KXAUDIO_ORDINAL_END_RUN = 3,
  KXAUDIO_ORDINAL_PARSE_HEADER = 4,
  KXAUDIO_ORDINAL_DECODE_FRAME = 5,
  KXAUDIO_ORDINAL_FIND_HEADER = 6,
  KXAUDIO_ORDINAL_SET_FORMAT = 7,
};
typedef int32_t(WINAPI* PFN_KxAudioRun)();
typedef int32_t(WINAPI* PFN_KxAudioStreamCall)(KxAudioStream*);
typedef int32_t(WINAPI* PFN_KxAudioSetFormat)(const KxAudioPcmFormat*);
typedef int32_t(WINAPI* PFN_AudioCall)();
typedef int32_t(WINAPI* PFN_AudioContextCall)(KxAudioContext*);
typedef int32_t(WINAPI* PFN_AudioSetPCMFormat)(const KxAudioPcmRequest*);
