/*
 * Takes pictures, audio and coded blocks from the feeding calls and places them in the video and
 * audio rings. FeedEntry checks the handle and the session and picks the stream's execute
 * function, which stops on a sticky error, holds a leading stream back through Pace, waits for a
 * free slot, fills it and passes it on with HandIn. In each ring inputEnd signals a free slot and
 * inputReq a filled one. The streams look at each other's flushHanded so that neither is held back
 * for data that will not come. MakeSilentEntry stands apart and serves instances that have not
 * begun.
 */
#include "session/producers.h"

#include <cstring>

#include "libraries/audio_calls.h"
#include "session/rings.h"
#include "session/session.h"
#include "base/session_log.h"
#include "session/video_session.h"

namespace encfront {
namespace {

// 1001 steps of 33 ms let a stream wait about 33 seconds before it gives up.
constexpr DWORD kPacingSteps = 1001;
constexpr DWORD kPacingSleep = 33;
// Three of these make up to 900 ms per audio call during the first pass.
constexpr DWORD kFirstPassSleep = 300;
constexpr int kFirstPassSleeps = 3;
// Video may lead audio by at most 15 coded pictures, audio video by 15.
constexpr LONG kLargestVideoLead = -15;
// Tested with >=, so a lead of 16 waits and 15 passes. The video limit is tested with <, so -16
// waits and -15 passes.
constexpr LONG kLargestAudioLead = 16;

// Waits in 33 ms steps while the stream would run ahead: 0 to go on, 68
// (without bNoSkip) or 65 after 1001 steps.
template <class Ahead>
DWORD Pace(EncodeSession& s, Ahead ahead, const char* function) {
  for (DWORD step = 0; step < kPacingSteps; ++step) {
    if (!ahead()) return ENC_OK;
    if (!s.noSkip) return ENC_FEED_OTHER_FIRST;
    Sleep(kPacingSleep);
  }
  // One more look after the last sleep, so that a stream that caught up during it is not reported
  // as given up.
  if (!ahead()) return ENC_OK;
  OutputLogString(function, LOG_TIME_OVER, function);
  return ENC_GIVEN_UP;
}

// Hands the filled slot at the write index to the worker and moves the
// write index on: 0 or 6.
DWORD HandIn(WorkerContext& c, bool flush, const char* function) {
  // The slot is counted before its event is set, so a worker woken by the event finds it already
  // in pending.
  EnterCriticalSection(&c.lock);
  ++c.pending;
  LeaveCriticalSection(&c.lock);
  const DWORD slot = c.writeIndex;
  if (!SetEvent(c.inputReq[slot])) {
    OutputLogString(function, LOG_INPUT_SIGNAL_FAILED, long(slot),
                    static_cast<unsigned long>(GetLastError()));
    return ENC_INTERNAL;
  }
  if (flush) c.flushHanded = true;
  // Wraps at the ring's size: with 8 slots, 7 is followed by 0. The index moves outside the lock,
  // so a ring must be fed by one thread at a time.
  c.writeIndex = (c.writeIndex + 1) % c.n;
  return ENC_OK;
}

// A flush request in a slot: no data.
void StoreFlush(WorkerContext& c, DWORD slot) {
  c.data[slot] = nullptr;
  c.counts[slot] = 0;
  c.byteCounts[slot] = 0;
}

// Counts pictures or samples handed to a ring, under its lock.
void CountHanded(WorkerContext& c, std::atomic<ULONGLONG>& handed, ULONGLONG n) {
  EnterCriticalSection(&c.lock);
  handed += n;
  LeaveCriticalSection(&c.lock);
}

// Coded data of a transcode request into a slot: its count (pictures or
// samples) and bytes. The byte count must fit the slot.
bool CodedDataFits(const EncodeFeedData& record, const WorkerContext& c) {
  // Compared at full pointer width, before StoreCoded narrows the count to a DWORD; a huge value
  // could otherwise be cut down to one that fits. An empty block needs no data pointer.
  const ULONG_PTR bytes = record.word3;
  return bytes <= c.slotSize && (bytes == 0 || record.word2 != 0);
}
// Copies without a check of its own, so CodedDataFits must have passed. The slot holds a copy, and
// the caller's buffer is not needed after the call.
void StoreCoded(WorkerContext& c, DWORD slot, const EncodeFeedData& record) {
  const DWORD bytes = DWORD(record.word3);
  if (bytes) std::memcpy(c.slots[slot], reinterpret_cast<const void*>(record.word2), bytes);
  c.data[slot] = c.slots[slot];
  c.counts[slot] = DWORD(record.word1);
  c.byteCounts[slot] = bytes;
}

bool VideoRequest(DWORD r) {
  return r == ID_MPEG_FILEENCVIDEO || r == ID_MPEG_FILEENCVIDEO_FLUSH || r == ID_MPEG_TRANSVIDEO ||
         r == ID_MPEG_TRANSVIDEO_FLUSH || r == ID_MPEG_TRANSVIDEO_STOP;
}
bool AudioRequest(DWORD r) {
  return r == ID_MPEG_FILEENCAUDIO || r == ID_MPEG_FILEENCAUDIO_FLUSH || r == ID_MPEG_TRANSAUDIO ||
         r == ID_MPEG_TRANSAUDIO_FLUSH || r == ID_MPEG_TRANSAUDIO_STOP;
}
// The stop requests are left out: they carry no data and are stored like a flush.
bool CodedRequest(DWORD r) {
  return r == ID_MPEG_TRANSVIDEO || r == ID_MPEG_TRANSVIDEO_FLUSH || r == ID_MPEG_TRANSAUDIO ||
         r == ID_MPEG_TRANSAUDIO_FLUSH;
}

// A picture must have the session's own format.
bool SameFormat(const BITMAPINFOHEADER* a, const BITMAPINFOHEADER& b) {
  // The height is compared with its sign, so a top-down picture does not match a bottom-up session
  // format of the same size.
  return a && a->biWidth == b.biWidth && a->biHeight == b.biHeight && a->biBitCount == b.biBitCount &&
         a->biCompression == b.biCompression;
}

}  // namespace

// For a picture, word1 is the bitmap header and word2 the pixels; for coded data, word1 is the
// picture count, word2 the data and word3 the bytes. On success, and when no slot is free, word8
// returns the number of pending slots.
DWORD DoFileEncVideoExecute(ParamModel& m, EncodeSession& s, DWORD request, EncodeFeedData& record) {
  constexpr const char* kFunction = "DoFileEncVideoExecute";
  WorkerContext& c = VideoContext();
  // Once the stream has failed, further calls get the same error and place nothing in the ring.
  if (const DWORD sticky = s.video.stickyError) return sticky;
  if (!VideoRequest(request)) {
    OutputLogString(kFunction, LOG_UNKNOWN_REQUEST, long(request));
    return ENC_INTERNAL;
  }
  const auto* frame = reinterpret_cast<const BITMAPINFOHEADER*>(record.word1);
  // The request is tested first because word1 is a header pointer for pictures alone; for coded
  // data it is a count and must not be followed.
  if (request == ID_MPEG_FILEENCVIDEO && (!SameFormat(frame, s.videoFormat.header) || !record.word2))
    return ENC_BAD_ARGUMENT;
  if (CodedRequest(request) && !CodedDataFits(record, c)) return ENC_BAD_ARGUMENT;
  // First-pass pictures go through the ring but are left out of the handed count, which the audio
  // side compares with the planned pictures.
  const bool firstPassPicture = TwoPassSession(m) && record.word5 == PICTURE_MARK_FIRST_PASS;
  // Flush and stop requests are not paced, since they bring no data that could run ahead.
  const bool paced = request == ID_MPEG_FILEENCVIDEO || request == ID_MPEG_TRANSVIDEO;
  if (paced && (m.streamMode & STREAM_AUDIO) && !BeforeSecondPass(m, s)) {
    // Once the audio's flush is in, the pictures are not held back for it.
    const auto ahead = [&] { return !AudioContext().flushHanded && AudioLeadInPictures(s) < kLargestVideoLead; };
    if (const DWORD r = Pace(s, ahead, kFunction)) return r;
  }

  // The free signal is awaited at releaseIndex while the data goes to writeIndex. Both move on
  // after a successful hand-in, and neither moves when the picture conversion fails.
  if (WaitForSingleObject(c.inputEnd[c.releaseIndex], s.handOffTimeout) != WAIT_OBJECT_0) {
    // A timeout while the multiplexer needs video cannot be cured by feeding audio, so it ends in
    // giving up. Otherwise the caller is sent to the audio if that lags, or told that no slot is
    // free.
    if (request != ID_MPEG_FILEENCVIDEO_FLUSH && (m.streamMode & STREAM_SYSTEM) && s.system.needsVideo) {
      OutputLogString(kFunction, LOG_VIDEO_SHORT_AFTER_OVERFLOW);
      return ENC_GIVEN_UP;
    }
    // Audio whose flush is in is not asked for: the client waits for a slot.
    if ((m.streamMode & STREAM_AUDIO) && !AudioContext().flushHanded && s.system.avDiffFrame < -1)
      return ENC_FEED_OTHER_FIRST;
    record.word8 = DWORD(c.pending);
    return ENC_NO_FREE_SLOT;
  }
  const DWORD slot = c.writeIndex;
  c.messageIds[slot] = request;
  if (request == ID_MPEG_FILEENCVIDEO) {
    record.word3 = slot;
    record.word4 = 0;
    c.byteCounts[slot] = 0;
    if (VideoPreEncode(frame, reinterpret_cast<const void*>(record.word2), c.slots[slot], c.slotSize) != ENC_OK) {
      SetEvent(c.inputEnd[c.releaseIndex]);  // the slot stays free
      return ENC_PICTURE_CONVERSION;
    }
    c.data[slot] = c.slots[slot];
    c.counts[slot] = record.word5;
    if (!firstPassPicture) CountHanded(c, s.video.handed, 1);
  } else if (CodedRequest(request)) {
    StoreCoded(c, slot, record);
    CountHanded(c, s.video.handed, record.word1);
  } else {
    StoreFlush(c, slot);
  }
  // Which request ends the stream depends on the session, so the flush mark is set by comparison
  // with VideoEndRequest.
  if (const DWORD r = HandIn(c, request == VideoEndRequest(s), kFunction)) return r;
  c.releaseIndex = (c.releaseIndex + 1) % c.n;
  record.word8 = DWORD(c.pending);
  return ENC_OK;
}

DWORD DoFileEncAudioExecute(ParamModel& m, EncodeSession& s, DWORD request, EncodeFeedData& record) {
  constexpr const char* kFunction = "DoFileEncAudioExecute";
  WorkerContext& c = AudioContext();
  if (const DWORD sticky = s.audio.stickyError) return sticky;
  if (!AudioRequest(request)) {
    OutputLogString(kFunction, LOG_UNKNOWN_REQUEST, long(request));
    return ENC_INTERNAL;
  }
  const DWORD bytes = DWORD(record.word3);
  if (request == ID_MPEG_FILEENCAUDIO && (!record.word2 || record.word3 > c.slotSize)) return ENC_BAD_ARGUMENT;
  if (CodedRequest(request) && !CodedDataFits(record, c)) return ENC_BAD_ARGUMENT;
  const bool video = (m.streamMode & STREAM_VIDEO) != 0;
  // Audio is not accepted before the second pass. The call sleeps in steps of 300 ms to slow a
  // client that keeps asking, and leaves early when the pass changes; even then the client has to
  // call again.
  if (video && TwoPassSession(m) && BeforeSecondPass(m, s)) {
    for (int i = 0; i < kFirstPassSleeps; ++i) {
      Sleep(kFirstPassSleep);
      if (!BeforeSecondPass(m, s)) break;
    }
    return ENC_FEED_OTHER_FIRST;
  }
  if ((request == ID_MPEG_FILEENCAUDIO || request == ID_MPEG_TRANSAUDIO) && video) {
    const ULONGLONG planned = s.typeBlock.pictureCount;
    // Once the video's flush is in, no picture will come: the audio is not
    // held back for the pictures planned.
    const auto ahead = [&] {
      // Audio is held back just while planned pictures are outstanding: with 900 planned, the
      // 900th picture handed in releases it whatever its lead.
      return !VideoContext().flushHanded && s.video.handed < planned && AudioLeadInPictures(s) >= kLargestAudioLead;
    };
    if (const DWORD r = Pace(s, ahead, kFunction)) return r;
  }

  // Audio waits on the slot it is about to fill, so it needs no separate release index as video
  // does.
  if (WaitForSingleObject(c.inputEnd[c.writeIndex], s.handOffTimeout) != WAIT_OBJECT_0) {
    if (request != ID_MPEG_FILEENCAUDIO_FLUSH && (m.streamMode & STREAM_SYSTEM) && s.system.needsAudio) {
      OutputLogString(kFunction, LOG_AUDIO_SHORT_AFTER_OVERFLOW);
      return ENC_GIVEN_UP;
    }
    // Pictures whose flush is in are not asked for: the client waits for a slot.
    if (!video || VideoContext().flushHanded || s.system.avDiffFrame < 2) return ENC_NO_FREE_SLOT;
    // Reached at a difference of 2 pictures or more; the video side sends its caller to the audio
    // at -2 or less.
    return ENC_FEED_OTHER_FIRST;
  }
  const DWORD slot = c.writeIndex;
  c.messageIds[slot] = request;
  if (request == ID_MPEG_FILEENCAUDIO) {
    record.word4 = slot;
    DWORD placed = 0;
    // The size is tested again after the conversion, because the placed bytes may differ from the
    // source bytes checked above.
    if (AudioPreEncode(reinterpret_cast<const void*>(record.word2), bytes, c.slots[slot], &placed) != ENC_OK ||
        placed > c.slotSize) {
      // Gives back the free signal taken by the wait; without it the next call would time out on
      // this slot.
      SetEvent(c.inputEnd[slot]);
      return ENC_PCM_CONVERSION;
    }
    record.word5 = placed;
    c.data[slot] = c.slots[slot];
    c.counts[slot] = placed;
    c.byteCounts[slot] = 0;
    // Counts sample frames of the source, not converted bytes: 4608 bytes at a block size of 4 are
    // 1152. The lower bound of 1 prevents a division by zero.
    CountHanded(c, s.audio.handed, bytes / std::max<WORD>(1, s.audioFormat.wf.nBlockAlign));
  } else if (CodedRequest(request)) {
    StoreCoded(c, slot, record);
    CountHanded(c, s.audio.handed, record.word1);
  } else {
    StoreFlush(c, slot);
  }
  return HandIn(c, request == AudioEndRequest(s), kFunction);
}

EncodeErrorCode FeedEntry(ParamModel& m, EncodeSession& s, HANDLE handle, EncodeFeedData* record, DWORD request) {
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  if (!frame->begun) return ENC_NOT_BEGUN;
  const bool video = VideoRequest(request);
  // A request that is not a video one is treated as audio here; if it is unknown,
  // DoFileEncAudioExecute turns it away.
  if (!(m.streamMode & (video ? STREAM_VIDEO : STREAM_AUDIO)) || CodedDataSession(m)) return ENC_NOT_FITTING;
  // Flush and stop requests may come without a record; this empty one gives the execute functions
  // something to read and write.
  EncodeFeedData empty{};
  EncodeFeedData& r = record ? *record : empty;
  if (!record && (request == ID_MPEG_FILEENCVIDEO || request == ID_MPEG_FILEENCAUDIO || CodedRequest(request)))
    return ENC_BAD_ARGUMENT;
  return video ? DoFileEncVideoExecute(m, s, request, r) : DoFileEncAudioExecute(m, s, request, r);
}

EncodeErrorCode MakeSilentEntry(HANDLE handle, BYTE* buffer, DWORD* bytes, const DWORD* silence, DWORD* samples) {
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  if (frame->begun) return ENC_INTERNAL;
  // The silence array is read up to index 5, so the caller must supply six values.
  if (!buffer || !bytes || !silence || !samples) return ENC_BAD_ARGUMENT;
  // {bit-rate index, private, copyright, original, single channel, frequency}
  const SilenceHeader header{{2, silence[0], silence[5], silence[4] == 1 ? DWORD(AUDIO_SINGLE_CHANNEL) : 0u, 0, 0, 0,
                              silence[1], silence[2], silence[3], 0}};
  return MakeSilentMPEGAudio(buffer, bytes, header, samples);
}

}  // namespace encfront
