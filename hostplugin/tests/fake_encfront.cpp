/*
 * Stands in for the encoder front end: its entries pass through Take, which logs the call under
 * the entry's name and picks the scripted or default answer. Calls that succeed then report back
 * at once, on the caller's own thread, through the callback that MPEGEncodeBegin stored. The
 * status of such a callback is drawn from Take too, under the message's name. MPEGEncodeConfigure
 * has to come before the flushes, because they read its stream flags to decide who reports the
 * system flush. The FakeFront functions set the script and read the log.
 */
#include "hostplugin/tests/fake_encfront.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "encfront/encfront.h"

namespace {

// One logged call. Handles and numbers are widened to the same word type, and the bytes are a
// copy, so a test can read them after the caller has reused its buffer.
struct Call {
  std::vector<uintptr_t> words;
  long long nanoseconds;
  std::vector<unsigned char> bytes;
};
// The waiting calls are used up first, then the scripted ones. With value 5, times 2 and after 1,
// four calls answer default, 5, 5, default.
struct Answer {
  long value;
  int times;      // -1: always
  int after = 0;  // calls answered by default first
};

// The lock guards both maps. The call lists only grow, so counts and indices run on from one
// session to the next.
struct Fake {
  std::mutex lock;
  std::map<std::string, std::vector<Call>> calls;
  std::map<std::string, Answer> answers;
};

// Built on first use, which C++ makes safe between threads, so no entry depends on an
// initialisation order.
Fake& State() {
  static Fake fake;
  return fake;
}

// Records the call (and the bytes it hands over) and gives the scripted
// answer, or the default.
long Take(const char* entry, std::vector<uintptr_t> words, long byDefault, const unsigned char* bytes = nullptr,
          size_t count = 0) {
  Fake& f = State();
  // Held only while logging and choosing the answer. It is released before any callback runs,
  // because a callback may call the front end again and this mutex cannot be locked twice by one
  // thread.
  std::lock_guard<std::mutex> g(f.lock);
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Logged before the script is consulted, so calls that are answered with an error count as well.
  f.calls[entry].push_back({std::move(words), std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                            bytes ? std::vector<unsigned char>(bytes, bytes + count) : std::vector<unsigned char>()});
  auto it = f.answers.find(entry);
  if (it == f.answers.end() || it->second.times == 0) return byDefault;
  if (it->second.after > 0) {
    --it->second.after;
    return byDefault;
  }
  // A negative count is never reduced, which is what makes -1 last for all later calls. A count
  // that reaches 0 stays in the map and yields the default.
  if (it->second.times > 0) --it->second.times;
  return it->second.value;
}

// The caller must hold the lock and finish with the pointer before releasing it: a later call of
// the same entry can move the list's storage. Returns null for an unknown entry or an index out of
// range.
const Call* Find(const char* entry, int index) {
  Fake& f = State();
  auto it = f.calls.find(entry);
  if (it == f.calls.end() || index < 0 || size_t(index) >= it->second.size()) return nullptr;
  return &it->second[size_t(index)];
}

}  // namespace

ORV_API void FakeFrontSetAnswer(const char* entry, long answer, int times) {
  Fake& f = State();
  std::lock_guard<std::mutex> g(f.lock);
  f.answers[entry] = {answer, times};
}

ORV_API void FakeFrontSetAnswerAfter(const char* entry, long answer, int after, int times) {
  Fake& f = State();
  std::lock_guard<std::mutex> g(f.lock);
  // Replaces whatever was scripted for the entry; answers do not queue up.
  f.answers[entry] = {answer, times, after};
}

ORV_API int FakeFrontCallCount(const char* entry) {
  Fake& f = State();
  std::lock_guard<std::mutex> g(f.lock);
  auto it = f.calls.find(entry);
  return it == f.calls.end() ? 0 : int(it->second.size());
}

// A missing call or word gives 0, the same as a recorded zero, so the call count is needed to tell
// them apart.
ORV_API uintptr_t FakeFrontCallWord(const char* entry, int index, int word) {
  std::lock_guard<std::mutex> g(State().lock);
  const Call* c = Find(entry, index);
  return c && word >= 0 && size_t(word) < c->words.size() ? c->words[size_t(word)] : 0;
}

ORV_API long long FakeFrontCallTime(const char* entry, int index) {
  std::lock_guard<std::mutex> g(State().lock);
  const Call* c = Find(entry, index);
  return c ? c->nanoseconds : -1;
}

ORV_API long FakeFrontCallBytes(const char* entry, int index, unsigned char* out, long capacity) {
  std::lock_guard<std::mutex> g(State().lock);
  const Call* c = Find(entry, index);
  if (!c) return -1;
  const long n = long(c->bytes.size());
  // Copies at most the capacity but reports the full length: with 10 bytes recorded and room for
  // 4, it copies 4 and returns 10. A null buffer just asks for the length.
  if (out && capacity > 0) std::memcpy(out, c->bytes.data(), size_t(std::min(n, capacity)));
  return n;
}

ORV_API HANDLE WINAPI MPEGEncodeOpen(void) {
  return reinterpret_cast<HANDLE>(Take("MPEGEncodeOpen", {}, long(kFakeFrontSession)));
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeClose(HANDLE handle) {
  return EncodeErrorCode(Take("MPEGEncodeClose", {reinterpret_cast<uintptr_t>(handle)}, ENC_OK));
}

namespace {

// One session per loaded copy, whichever handle the entries are given.
struct Session {
  EncodeParamSet* set = nullptr;
  EncodeCallBackProc callback = nullptr;
  DWORD streams = 0;
  bool stopped = false;
};
Session& S() {
  static Session session;
  return session;
}

// The scripted status of a callback message (its pseudo entry).
DWORD StatusOf(const char* message, DWORD byDefault = ENC_OK) { return DWORD(Take(message, {}, long(byDefault))); }

// The status is drawn before the callback is looked up, so the message is logged under its name
// even when nobody is registered. Tests can count callbacks that way.
void CallBack(DWORD message, const char* name, MpegCodeData* data, DWORD byDefault = ENC_OK) {
  const DWORD status = StatusOf(name, byDefault);
  if (S().callback) S().callback(reinterpret_cast<HANDLE>(kFakeFrontSession), message, ULONG_PTR(data), status);
}

MpegCodeData Block() {
  // Static, because the block returned by value carries only this pointer and its size.
  static BYTE bytes[1000];
  return MpegCodeData{MPEG_CODE_DATA_TAG, 0, bytes, sizeof bytes, 0};
}

}  // namespace

ORV_API EncodeErrorCode WINAPI MPEGEncodeConfigure(HWND, HANDLE, EncodeParamSet* set, DWORD mode) {
  const EncodeTypeBlock* t = set ? set->typeBlock : nullptr;
  S().set = set;
  // Kept whatever the answer turns out to be; the flushes read it later. Without a type block it
  // is 0, and then no system flush is reported.
  S().streams = t ? t->encodeType : 0;
  return EncodeErrorCode(Take("MPEGEncodeConfigure",
                              {mode, t ? t->encodeType : 0, t ? t->rate : 0, t ? t->rateScale : 0, t ? t->pictureCount : 0},
                              ENC_OK));
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeSetStandard(HANDLE, DWORD standard) {
  return EncodeErrorCode(Take("MPEGEncodeSetStandard", {standard}, ENC_OK));
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeGetParam(HANDLE, EncodeParamRecord* record) {
  // Filled with distinct values even when an error is scripted, so a test can see in the next
  // MPEGEncodeSetParam which fields the plug-in left alone.
  if (record) {
    std::memset(record, 0, sizeof *record);
    record->video.resizeCode = 0x77;  // what the standard left
    record->frequency = 2;
    record->systemRate = 1;
    record->packSize = 1;
  }
  return EncodeErrorCode(Take("MPEGEncodeGetParam", {}, ENC_OK));
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeSetParam(HANDLE, EncodeParamRecord* r) {
  const EncodeVideoFields& v = r->video;
  return EncodeErrorCode(Take("MPEGEncodeSetParam",
                              {r->version, r->streamMode, v.bitRate, v.pictureRate, v.mcMode, v.searchRange,
                               v.preFilter, v.resizeCode, v.fieldPrediction, v.bitRateMode, v.sceneChange, v.yuvMode,
                               v.topFieldFirst, v.progressiveSequence, r->audioBitRateIndex, r->channels,
                               r->frequency, r->systemRate, r->packSize},
                              ENC_OK));
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeBegin(HANDLE, EncodeParamSet* set, DWORD mode, EncodeCallBackInfo* info) {
  const long r = Take("MPEGEncodeBegin",
                      {mode, set && set->typeBlock ? set->typeBlock->encodeType : 0, set ? set->handOffTimeout : 0,
                       set ? std::strlen(set->outputName) : 0},
                      ENC_OK);
  // A scripted failure leaves at once: no callback is stored and no ID_MPEG_BEGIN is sent.
  if (r != ENC_OK) return EncodeErrorCode(r);
  S().callback = info ? info->callBack : nullptr;
  S().stopped = false;
  // Written before the callback so that its handler can already see it. For 16-bit stereo it is
  // 1152 * 4 = 4608 bytes.
  if (set && set->audioFormat) set->audioSlotSize = kFakeFrontChunkSamples * set->audioFormat->wf.nBlockAlign;
  CallBack(ID_MPEG_BEGIN, "ID_MPEG_BEGIN", nullptr);
  return ENC_OK;
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeEnd(HANDLE, DWORD stop) {
  const long r = Take("MPEGEncodeEnd", {stop}, stop ? ENC_ENDED_ABORTED : ENC_OK);
  // Both answers count as an end and send the message; any other scripted answer sends nothing.
  // The default status follows the stop argument, not the answer.
  if (r == ENC_OK || r == ENC_ENDED_ABORTED) CallBack(ID_MPEG_END, "ID_MPEG_END", nullptr, stop ? 1 : 0);
  return EncodeErrorCode(r);
}

ORV_API EncodeErrorCode WINAPI MPEGFileEncodeVideo(HANDLE, EncodeFeedData* d) {
  const BITMAPINFOHEADER* h = reinterpret_cast<const BITMAPINFOHEADER*>(d->word1);
  const long r = Take("MPEGFileEncodeVideo", {h ? DWORD(h->biWidth) : 0, h ? h->biClrUsed : 0}, ENC_OK);
  if (r == ENC_OK) {
    MpegCodeData block = Block();
    CallBack(ID_MPEG_FILEENCVIDEO, "ID_MPEG_FILEENCVIDEO", &block);
  }
  return EncodeErrorCode(r);
}

ORV_API EncodeErrorCode WINAPI MPEGFileEncodeAudio(HANDLE, EncodeFeedData* d) {
  // The feed data carries the PCM address in word2 and its length in word3. The first byte is
  // read, so a non-null address needs at least one byte behind it.
  const BYTE* pcm = reinterpret_cast<const BYTE*>(d->word2);
  const long r = Take("MPEGFileEncodeAudio", {d->word3, pcm ? pcm[0] : 0}, ENC_OK);
  if (r == ENC_OK) {
    MpegCodeData block = Block();
    CallBack(ID_MPEG_FILEENCAUDIO, "ID_MPEG_FILEENCAUDIO", &block);
  }
  return EncodeErrorCode(r);
}

ORV_API EncodeErrorCode WINAPI MPEGFileEncodeVideoFlush(HANDLE, EncodeFeedData*) {
  const long r = Take("MPEGFileEncodeVideoFlush", {}, ENC_OK);
  if (r == ENC_OK) CallBack(ID_MPEG_FILEENCVIDEO_FLUSH, "ID_MPEG_FILEENCVIDEO_FLUSH", nullptr);
  // A system session without sound has no audio flush to wait for, so the system flush is reported
  // here. With sound, the audio flush reports it.
  if (r == ENC_OK && !(S().streams & ENCODE_TYPE_AUDIO) && (S().streams & ENCODE_TYPE_SYSTEM))
    CallBack(ID_MPEG_FILESYSTEM_FLUSH, "ID_MPEG_FILESYSTEM_FLUSH", nullptr);
  return EncodeErrorCode(r);
}

ORV_API EncodeErrorCode WINAPI MPEGFileEncodeAudioFlush(HANDLE, EncodeFeedData*) {
  const long r = Take("MPEGFileEncodeAudioFlush", {}, ENC_OK);
  if (r == ENC_OK) CallBack(ID_MPEG_FILEENCAUDIO_FLUSH, "ID_MPEG_FILEENCAUDIO_FLUSH", nullptr);
  if (r == ENC_OK && (S().streams & ENCODE_TYPE_SYSTEM))
    CallBack(ID_MPEG_FILESYSTEM_FLUSH, "ID_MPEG_FILESYSTEM_FLUSH", nullptr);
  return EncodeErrorCode(r);
}

namespace {

// A coded-data call: recorded with its bytes, called back with `message`
// when taken.
EncodeErrorCode TransCode(const char* entry, EncodeFeedData* d, DWORD message, const char* name) {
  // word1 is the unit count, word2 the address and word3 the length. A null address forces the
  // length to 0 but keeps the count.
  const DWORD count = d ? DWORD(d->word1) : 0;
  const BYTE* data = d ? reinterpret_cast<const BYTE*>(d->word2) : nullptr;
  const DWORD bytes = d && data ? DWORD(d->word3) : 0;
  const long r = Take(entry, {count, bytes}, ENC_OK, data, bytes);
  if (r == ENC_OK) {
    // The callback sees the caller's own buffer, not a copy; the cast is there because the block's
    // pointer is not const.
    MpegCodeData block{MPEG_CODE_DATA_TAG, 0, const_cast<BYTE*>(data), bytes, count};
    CallBack(message, name, &block);
  }
  return EncodeErrorCode(r);
}

}  // namespace

ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideo(HANDLE, EncodeFeedData* d) {
  return TransCode("MPEGFileTransCodeVideo", d, ID_MPEG_TRANSVIDEO, "ID_MPEG_TRANSVIDEO");
}
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideoFlush(HANDLE, EncodeFeedData* d) {
  return TransCode("MPEGFileTransCodeVideoFlush", d, ID_MPEG_TRANSVIDEO_FLUSH, "ID_MPEG_TRANSVIDEO_FLUSH");
}
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideoStop(HANDLE, EncodeFeedData* d) {
  return TransCode("MPEGFileTransCodeVideoStop", d, ID_MPEG_TRANSVIDEO_STOP, "ID_MPEG_TRANSVIDEO_STOP");
}
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudio(HANDLE, EncodeFeedData* d) {
  return TransCode("MPEGFileTransCodeAudio", d, ID_MPEG_TRANSAUDIO, "ID_MPEG_TRANSAUDIO");
}
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudioFlush(HANDLE, EncodeFeedData* d) {
  return TransCode("MPEGFileTransCodeAudioFlush", d, ID_MPEG_TRANSAUDIO_FLUSH, "ID_MPEG_TRANSAUDIO_FLUSH");
}
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudioStop(HANDLE, EncodeFeedData* d) {
  return TransCode("MPEGFileTransCodeAudioStop", d, ID_MPEG_TRANSAUDIO_STOP, "ID_MPEG_TRANSAUDIO_STOP");
}
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideoReStart(HANDLE) {
  return EncodeErrorCode(Take("MPEGFileTransCodeVideoReStart", {}, ENC_OK));
}
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudioReStart(HANDLE) {
  return EncodeErrorCode(Take("MPEGFileTransCodeAudioReStart", {}, ENC_OK));
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeVideoSkipFrame(HANDLE, VideoSkipFrameRecord* r) {
  if (!r) return EncodeErrorCode(Take("MPEGEncodeVideoSkipFrame", {}, ENC_BAD_ARGUMENT));
  long answer = Take("MPEGEncodeVideoSkipFrame",
                     {r->width, r->height, r->capacity, r->temporalReference, r->vbvDelay}, ENC_OK);
  // The script comes first: only an accepted call is then checked for an output buffer with room
  // for the whole picture.
  if (answer == ENC_OK && (!r->output || r->capacity < kFakeSkipPictureBytes)) answer = ENC_INTERNAL;
  if (answer != ENC_OK) return EncodeErrorCode(answer);
  const DWORD tr = r->temporalReference & 0x3FF, vbv = r->vbvDelay & 0xFFFF;
  // Packs the start code, 10 bits of temporal reference, 3 bits of picture type (3 is a B picture)
  // and 16 bits of vbv_delay. Reference 5 with delay 0xFFFF gives 00 00 01 00 01 5F FF F8.
  const BYTE picture[8] = {0, 0, 1, 0, BYTE(tr >> 2), BYTE((tr & 3) << 6 | 3 << 3 | vbv >> 13), BYTE(vbv >> 5),
                           BYTE((vbv & 0x1F) << 3)};
  std::memcpy(r->output, picture, sizeof picture);
  std::memset(r->output + sizeof picture, 0x5A, kFakeSkipPictureBytes - sizeof picture);
  r->bytesWritten = kFakeSkipPictureBytes;
  return ENC_OK;
}
