// The coded-data transfer of a Keepcut job: coded video and audio read
// from source files is fed in as it comes, cut into whole pictures and
// whole audio frames, counted against the range being copied, renumbered
// (temporal references) across cuts, completed with skipped pictures where
// the source has gaps, and handed to the front end's session with its
// MPEGFileTransCode* calls, waiting while the session asks a stream to
// wait for the other one.
//
// A transfer is an object: the job's thread uses the process-wide ones
// (the forms without a transfer argument); the audio feeder thread of a
// Keepcut job uses an audio transfer of its own, with a scanner of its own
// holding its reference header.
#pragma once

#include <cstdint>

#include "encfront/encfront.h"
#include "hostplugin/keepcut/scan.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/src/ps_parse.h"
#include "win32/types.h"

namespace hox {

// Results of the transfer beside the front end's own codes.
enum : DWORD {
  TRANSFER_OK = 0,
  TRANSFER_STOPPED = 1,          // the audio feeder was asked to stop
  TRANSFER_FAILED = 6,           // a time-out, or the code buffer overflowed
  TRANSFER_OTHER_ENDED = 0x105,  // the other stream ended while this one waited
};

// Modes of the video transfer: normal, the range is a single cut picture
// held for the range after it, the range continues after a held picture.
enum : DWORD { VIDEO_CODE_NORMAL = 1, VIDEO_CODE_HOLD_CUT = 2, VIDEO_CODE_AFTER_CUT = 3 };
// What a reset starts: a new output, or the next range of it.
enum : DWORD { CODE_OUTPUT_NEW = 0, CODE_OUTPUT_RANGE = 1 };
// GOP flags of a range, for its first GOP header.
enum : DWORD { CODE_GOP_CLOSED = 1, CODE_GOP_BROKEN = 2 };
// The audio range without a sample limit.
inline constexpr int32_t kNoSampleLimit = -1;

// Picture coding types.
enum : DWORD { PICTURE_I = 1, PICTURE_P = 2, PICTURE_B = 3 };

// The two streams of the session.
enum TransferStream : int { TRANSFER_VIDEO = 0, TRANSFER_AUDIO = 1 };

// The session as the transfer uses it. The library binds its imports of
// the front end and the session's events and statuses; tests bind their
// own. The waits: a data hand-over's processing (only with bWaitCallBack),
// the end of a flush, the end of a stop.
struct TransferSession {
  PFN_MPEGFileEncode videoData = nullptr, videoFlush = nullptr, videoStop = nullptr;
  PFN_MPEGFileEncode audioData = nullptr, audioFlush = nullptr, audioStop = nullptr;
  PFN_MPEGEncodeVideoSkipFrame skipFrame = nullptr;
  void (*waitData)(TransferStream) = nullptr;
  void (*waitFlushDone)(TransferStream) = nullptr;
  void (*waitStopDone)(TransferStream) = nullptr;
  // The last callback status of the stream.
  DWORD (*callbackStatus)(TransferStream) = nullptr;
  // The bytes the session takes per audio hand-over, reported at its begin.
  DWORD (*audioHandOffBytes)() = nullptr;
  // The session's coded silent audio frame (null when it has none).
  void (*silentFrame)(const BYTE** data, DWORD* bytes, DWORD* samples) = nullptr;
};
void SetTransferSession(const TransferSession& session);
const TransferSession& GetTransferSession();

// The job a transfer works for, handed to it by the job that links it:
// the front end's session it hands the coded data to, and the job's values
// (bWaitCallBack read, the code of a failure kept). Without values nothing
// is kept and no hand-over waits for its callback.
struct TransferJob {
  HANDLE session = nullptr;
  JobValues* values = nullptr;
};

// A picture held in the video transfer's table.
struct PictureRecord {
  DWORD start;          // offset in the code buffer: its sequence or GOP header, or its picture start code
  DWORD pictureOffset;  // of the picture start code from the start
  DWORD length;         // bytes, fixed when the next record starts
  DWORD temporalReference;
  DWORD codingType;
  DWORD vbvDelay;
  DWORD missing;  // skipped pictures to insert for it
};
inline constexpr DWORD kPictureRecords = 31;
// Bytes of a start code split between hand-ins that are carried, at most.
inline constexpr DWORD kTransferCarryBytes = 7;

struct VideoTransfer {
  // The job's code buffer.
  BYTE* buffer = nullptr;
  DWORD capacity = 0;
  DWORD fill = 0;
  DWORD recordedEnd = 0;  // bytes of the buffer walked for picture records
  PictureRecord records[kPictureRecords] = {};
  DWORD recordCount = 0;
  DWORD nextMissing = 0;  // the missing pictures of the record that opens next
  BYTE carry[kTransferCarryBytes] = {};
  DWORD carried = 0;
  // The range.
  DWORD rangeCount = 0;
  DWORD counted = 0;
  DWORD passed = 0;
  DWORD sent = 0;
  DWORD sentAtRangeStart = 0;
  int32_t startOffset = 0;  // -1 while a held cut picture waits for its range
  DWORD rangeDone = 0;
  DWORD firstGopDone = 0;
  DWORD gopFlags = 0;
  bool pictureOpen = false;  // a picture started and not yet completed
  DWORD completed = 0;       // pictures completed since the last pass-on
  // Numbering.
  DWORD base = 0;
  DWORD skippedTotal = 0;
  DWORD skippedSinceI = 0;
  DWORD missingReported = 0;  // in the range
  DWORD missingTotal = 0;
  DWORD mode = VIDEO_CODE_NORMAL;
  // The job's links: whether the audio side has ended, the geometry of
  // skipped pictures, the source's first sequence header, and what the
  // consistency check of a one-scene copy needs.
  bool (*otherStreamEnded)() = nullptr;
  DWORD referenceWidth = 0, referenceHeight = 0;
  const FirstSequenceHeader* firstSequenceHeader = nullptr;
  bool checkConsistency = false;
  DWORD frameNumber = 0;  // timeline frame of the range's start, for the log
  TransferJob job;
};

struct AudioTransfer {
  BYTE* buffer = nullptr;
  DWORD capacity = 0;
  DWORD fill = 0;
  DWORD pending = 0;  // samples of the complete frames in the buffer
  DWORD handOff = 0;
  int64_t carryOver = 0;  // bytes sent beyond the hand-off size
  BYTE carry[kTransferCarryBytes] = {};
  DWORD carried = 0;
  int32_t rangeCount = kNoSampleLimit;
  DWORD counted = 0;
  DWORD passed = 0;
  DWORD rangeDone = 0;
  uint64_t sinceHeader = 0;  // bytes since the last frame header's start
  bool frameOpen = false;
  DWORD completed = 0;  // samples completed since the last pass-on
  uint64_t samplesTotal = 0;
  // The reference header and frame length (the scanner's sync).
  AudioScanner* scanner = nullptr;
  bool (*otherStreamEnded)() = nullptr;
  bool (*stopRequested)() = nullptr;
  TransferJob job;
};

// The transfers of the job's thread (video on the process's scanners).
VideoTransfer& ProcessVideoTransfer();
AudioTransfer& ProcessAudioTransfer();

// The six hand-over calls: 0, TRANSFER_FAILED on a time-out,
// TRANSFER_OTHER_ENDED, TRANSFER_STOPPED (audio), or the front end's code.
// A flush or stop answers only once the session reported it done, with
// the stream's callback status when that is an error.
DWORD VideoCodeSend(const VideoTransfer& t, DWORD pictures, const BYTE* data, DWORD bytes);
DWORD VideoCodeSendFlush(const VideoTransfer& t, DWORD pictures, const BYTE* data, DWORD bytes);
DWORD VideoCodeSendStop(const VideoTransfer& t);
DWORD AudioCodeSend(const AudioTransfer& t, DWORD samples, const BYTE* data, DWORD bytes);
DWORD AudioCodeSendFlush(const AudioTransfer& t, DWORD samples, const BYTE* data, DWORD bytes);
DWORD AudioCodeSendStop(const AudioTransfer& t);
DWORD VideoCodeSend(DWORD pictures, const BYTE* data, DWORD bytes);
DWORD VideoCodeSendFlush(DWORD pictures, const BYTE* data, DWORD bytes);
DWORD VideoCodeSendStop();
DWORD AudioCodeSend(DWORD samples, const BYTE* data, DWORD bytes);
DWORD AudioCodeSendFlush(DWORD samples, const BYTE* data, DWORD bytes);
DWORD AudioCodeSendStop();

// The video side.
void ResetVideoCodeOutput(VideoTransfer& t, DWORD newOrRange, DWORD pictures, DWORD gopFlags);
void SetVideoCodeMode(VideoTransfer& t, DWORD mode);
DWORD PutVideoCode(VideoTransfer& t, const BYTE* data, DWORD bytes, DWORD* consumed, DWORD missing);
DWORD GetVideoCodeCount(const VideoTransfer& t, DWORD* passed);
// When the source ended before the range's last picture: the pictures
// missing at its end are inserted as skipped pictures (each shows the last
// anchor, as a reader of the source shows its last picture past its end),
// counted as missing pictures reported. Nothing for a held cut picture or
// a range that is done. 0 or an error; the flush follows.
DWORD CompleteVideoRange(VideoTransfer& t);
DWORD UpdateVideoCodeFlush(VideoTransfer& t, DWORD* passed);
void ResetVideoCodeOutput(DWORD newOrRange, DWORD pictures, DWORD gopFlags);
void SetVideoCodeMode(DWORD mode);
DWORD PutVideoCode(const BYTE* data, DWORD bytes, DWORD* consumed, DWORD missing);
DWORD GetVideoCodeCount(DWORD* passed);
DWORD CompleteVideoRange();
DWORD UpdateVideoCodeFlush(DWORD* passed);

// Inner steps of the video side, for their tests: a pass-on of bytes that
// complete `pictures` pictures; the picture records of the walked bytes;
// a temporal reference rewritten; skipped pictures appended.
DWORD UpdateVideoCodeOutput(VideoTransfer& t, DWORD pictures, const BYTE* data, DWORD bytes, DWORD missing);
DWORD GetPictureInfo(VideoTransfer& t, DWORD pictures);
void ChangeReference(BYTE* picture, DWORD value, DWORD length);
DWORD InsertSkipFrame(VideoTransfer& t, DWORD count);

// The audio side.
void ResetAudioCodeOutput(AudioTransfer& t, DWORD newOrRange, int32_t samples);
DWORD PutAudioCode(AudioTransfer& t, const BYTE* data, DWORD bytes, DWORD* consumed, DWORD missing);
DWORD GetAudioCodeCount(const AudioTransfer& t, DWORD* passed);
DWORD UpdateAudioCodeFlush(AudioTransfer& t, DWORD* passed);
DWORD UpdateAudioCodeOutput(AudioTransfer& t, DWORD samples, const BYTE* data, DWORD bytes, DWORD missing);
void ResetAudioCodeOutput(DWORD newOrRange, int32_t samples);
DWORD PutAudioCode(const BYTE* data, DWORD bytes, DWORD* consumed, DWORD missing);
DWORD GetAudioCodeCount(DWORD* passed);
DWORD UpdateAudioCodeFlush(DWORD* passed);

}  // namespace hox
