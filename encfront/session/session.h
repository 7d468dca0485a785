// The encode session: the one session record of the process, the values
// Begin takes, the counters the workers keep and the producers read, and
// MPEGEncodeBegin and MPEGEncodeEnd.
#pragma once

#include <atomic>
#include <vector>

#include "encfront/encfront.h"
#include "base/instance.h"
#include "session/keepcut.h"
#include "params/model.h"

namespace encfront {

enum : DWORD { BEGIN_CALLBACK_ONLY = 0, BEGIN_WRITE_FILE = 1 };

// Bit-rate mode of two-pass variable-rate sessions (video word 23).
enum : DWORD { BITRATE_MODE_TWO_PASS = 3 };

// Two-pass progress: before the first pass, in it, in the second.
enum : DWORD { PASS_NONE = 0, PASS_FIRST = 1, PASS_SECOND = 2 };

// A picture marked 1 in word 5 of a picture request belongs to the first
// pass of a two-pass session.
enum : DWORD { PICTURE_MARK_FIRST_PASS = 1 };

// What the producers and the workers of one stream share.
struct StreamShared {
  std::atomic<DWORD> stickyError{0};  // the first error its worker reported
  std::atomic<ULONGLONG> handed{0};   // pictures or samples handed to the ring
};

// The flags and counters of the system worker, read by the producers.
struct SystemShared {
  std::atomic<bool> videoEnded{false}, audioEnded{false};
  std::atomic<bool> needsVideo{false}, needsAudio{false};
  std::atomic<bool> holdVideo{false}, holdAudio{false};
  std::atomic<LONG> waitsWithoutVideo{0}, waitsWithoutAudio{0};
  std::atomic<LONG> avDiffFrame{0};  // iAVDiffFrame: positive when audio is ahead
  std::atomic<ULONGLONG> videoAccepted{0}, audioAccepted{0};
};

struct EncodeSession {
  HANDLE handle = nullptr;
  EncodeCallBackProc callBack = nullptr, statusCallBack = nullptr, pictureCallBack = nullptr;
  EncodeInstance* instance = nullptr;

  // The session's own copies of the client's sub-blocks, and a parameter
  // set pointing at them.
  PictureFormat videoFormat{};
  PCMWAVEFORMAT audioFormat{};
  MpegVideoTransInfo videoInfo{};
  MpegAudioTransInfo audioInfo{};
  EncodeTypeBlock typeBlock{};
  EncodeParamSet copies{};

  char outputName[256] = {};
  char tempName[260] = {};
  HANDLE outputFile = nullptr;
  // Two-pass statistics: the base name, and the free bytes the video
  // library's drive must have (the estimated output x 1.1).
  char statsName[260] = {};
  float extraFreeBytes = 0;
  bool discard = false;  // the output is deleted, not kept

  // Per stream: the room of the current output slot, the running byte
  // total, and the pictures or samples the code just produced accounts for.
  DWORD videoCapacity = 0, audioCapacity = 0, systemCapacity = 0;
  std::atomic<ULONGLONG> videoTotal{0}, audioTotal{0};  // also read by the monitor
  std::atomic<ULONGLONG> systemTotal{0};
  DWORD videoUnits = 0, audioUnits = 0;
  SystemFeedRecord* feed = nullptr;
  // The audio input chunk, in sample frames and bytes.
  DWORD audioChunkSamples = 0, audioChunkBytes = 0;
  // One coded silent audio frame.
  BYTE* silentFrame = nullptr;
  DWORD silentBytes = 0, silentSamples = 0;

  // Begin's values.
  DWORD beginMode = 0;
  DWORD handOffTimeout = 0;
  bool rawPictures = false, keepcut = false;
  bool noSkip = false;
  double outputRate = 0;  // coded pictures per second
  double inputRate = 0;   // input pictures per second
  double ratio = 1.0;     // output rate / input rate

  // Counters of the workers, read by the producers and the system worker.
  std::atomic<DWORD> picturesCoded{0};
  std::atomic<ULONGLONG> audioSamplesCoded{0};  // sample frames handed to the audio library
  std::atomic<DWORD> videoRequestsProcessed{0};
  std::atomic<DWORD> pass{PASS_NONE};
  std::atomic<bool> transcodingSeen{false};
  // A two-pass session restarted before its video library coded: its
  // first output is a first-pass output.
  bool restartedBeforeCoding = false;
  KeepcutHeaderState keepcutHeaders;

  // A coded-data session: the multiplexer's output buffer (aligned within
  // its allocation) and the begin word it reads.
  std::vector<BYTE> systemBuffer;
  std::vector<BYTE> videoInput, audioInput;  // the coded inputs' buffers
  BYTE* systemOutput = nullptr;

  StreamShared video, audio;
  SystemShared system;
};

EncodeSession& Session();

// Clears the session's counters and flags.
void ResetSessionCounters(EncodeSession& s);

// Picture or PCM input, and coded-data sessions.
bool SessionTakesPictures(const ParamModel& m);
bool CodedDataSession(const ParamModel& m);
bool TwoPassSession(const ParamModel& m);
// Before the second pass of a two-pass session with picture input.
bool BeforeSecondPass(ParamModel& m, EncodeSession& s);

// The request that ends a stream: the flush, or in a Keepcut session
// (whose flushes come between copied pieces) the stop.
DWORD VideoEndRequest(EncodeSession& s);
DWORD AudioEndRequest(EncodeSession& s);

// trunc((audio time - video time) x output rate) on what the workers have
// coded: positive when audio is ahead.
LONG AudioLeadInPictures(EncodeSession& s);

// The coded pictures per second of a picture-rate code 1 to 8 (0 else).
double OutputPictureRate(DWORD code);

// One step of the multiplexer on the session's feed record (a flush or
// the pending blocks), counting the bytes it wrote into the session's
// total: the multiplexer's status.
DWORD MultiplexStep(EncodeSession& session, bool flush);

// Calls the client back with a data block {100, total, data, bytes, units}.
void CallBackData(EncodeSession& s, DWORD message, ULONGLONG total, BYTE* data, DWORD bytes, DWORD units,
                  DWORD status);

EncodeErrorCode BeginEntry(ParamModel& m, EncodeSession& s, HANDLE handle, EncodeParamSet* set, DWORD mode,
                           EncodeCallBackInfo* info);
EncodeErrorCode EndEntry(ParamModel& m, EncodeSession& s, HANDLE handle, DWORD abort);
// Ends a begun session of a locked instance as End with the abort flag
// does (for a Close that finds the session running).
EncodeErrorCode EndSessionOf(ParamModel& m, EncodeSession& s, EncodeInstance* instance, DWORD abort);

}  // namespace encfront
