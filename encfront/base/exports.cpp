// The offline build's entry routine and the entry points of its own (those
// both builds share are in shared_exports.cpp).
#include "libraries/binding.h"
#include "encfront/encfront.h"
#include "base/instance.h"
#include "base/module.h"
#include "params/mpeg_info.h"
#include "params/param_entries.h"
#include "params/param_file.h"
#include "session/intake.h"
#include "session/producers.h"
#include "session/session.h"
#include "session/transcode.h"
#include "win32/win32.h"

using namespace encfront;

// Returning FALSE on process attach makes the loader refuse the module, so a failed AttachModule
// fails the load. Thread notifications need no work here and fall to the default.
ORV_API BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      return AttachModule(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      DetachModule();
      return TRUE;
    default:
      return TRUE;
  }
}

// The session is ended through a callback, which CloseEncodeInstance calls only for an instance
// that has begun, with abort set to 1. The model and session are therefore looked up only in that
// case.
ORV_API EncodeErrorCode WINAPI MPEGEncodeClose(HANDLE handle) {
  return CloseEncodeInstance(handle, [](EncodeInstance* instance, DWORD abort) {
    return EndSessionOf(Model(), Session(), instance, abort);
  });
}

// ApplyParamSet goes in as a function argument; unlike Begin, no session is passed.
ORV_API EncodeErrorCode WINAPI MPEGEncodeConfigure(HWND owner, HANDLE handle, EncodeParamSet* set,
                                                  DWORD mode) {
  return ConfigureEntry(Model(), owner, handle, set, mode, ApplyParamSet);
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeBegin(HANDLE handle, EncodeParamSet* set, DWORD mode,
                                              EncodeCallBackInfo* info) {
  return BeginEntry(Model(), Session(), handle, set, mode, info);
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeEnd(HANDLE handle, DWORD abort) {
  return EndEntry(Model(), Session(), handle, abort);
}

// FeedEntry serves the video and audio feeds, their flushes and the transcoding calls alike. The
// ID is the only argument that tells them apart, so each wrapper must pass the one for its own
// stream and step.
ORV_API EncodeErrorCode WINAPI MPEGFileEncodeVideo(HANDLE handle, EncodeFeedData* data) {
  return FeedEntry(Model(), Session(), handle, data, ID_MPEG_FILEENCVIDEO);
}

ORV_API EncodeErrorCode WINAPI MPEGFileEncodeAudio(HANDLE handle, EncodeFeedData* data) {
  return FeedEntry(Model(), Session(), handle, data, ID_MPEG_FILEENCAUDIO);
}

ORV_API EncodeErrorCode WINAPI MPEGFileEncodeVideoFlush(HANDLE handle, EncodeFeedData* data) {
  return FeedEntry(Model(), Session(), handle, data, ID_MPEG_FILEENCVIDEO_FLUSH);
}

ORV_API EncodeErrorCode WINAPI MPEGFileEncodeAudioFlush(HANDLE handle, EncodeFeedData* data) {
  return FeedEntry(Model(), Session(), handle, data, ID_MPEG_FILEENCAUDIO_FLUSH);
}

// Multiplexing has a record type of its own and so goes through SystemFeedEntry; again the ID
// alone separates a step from its flush.
ORV_API EncodeErrorCode WINAPI MPEGFileEncodeSystem(HANDLE handle, SystemFeedRecord* record) {
  return SystemFeedEntry(Model(), Session(), handle, record, ID_MPEG_FILESYSTEM);
}

ORV_API EncodeErrorCode WINAPI MPEGFileEncodeSystemFlush(HANDLE handle, SystemFeedRecord* record) {
  return SystemFeedEntry(Model(), Session(), handle, record, ID_MPEG_FILESYSTEM_FLUSH);
}

// A restart carries neither a data record nor an ID, so video and audio each have their own
// routine.
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideoReStart(HANDLE handle) {
  return VideoReStartEntry(Model(), Session(), handle);
}

ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudioReStart(HANDLE handle) {
  return AudioReStartEntry(Model(), Session(), handle);
}

ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideo(HANDLE handle, EncodeFeedData* data) {
  return FeedEntry(Model(), Session(), handle, data, ID_MPEG_TRANSVIDEO);
}

ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideoFlush(HANDLE handle, EncodeFeedData* data) {
  return FeedEntry(Model(), Session(), handle, data, ID_MPEG_TRANSVIDEO_FLUSH);
}

// Stop and flush pass the same kind of record but different IDs, so they stay separate requests to
// FeedEntry.
ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeVideoStop(HANDLE handle, EncodeFeedData* data) {
  return FeedEntry(Model(), Session(), handle, data, ID_MPEG_TRANSVIDEO_STOP);
}

ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudio(HANDLE handle, EncodeFeedData* data) {
  return FeedEntry(Model(), Session(), handle, data, ID_MPEG_TRANSAUDIO);
}

ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudioFlush(HANDLE handle, EncodeFeedData* data) {
  return FeedEntry(Model(), Session(), handle, data, ID_MPEG_TRANSAUDIO_FLUSH);
}

ORV_API EncodeErrorCode WINAPI MPEGFileTransCodeAudioStop(HANDLE handle, EncodeFeedData* data) {
  return FeedEntry(Model(), Session(), handle, data, ID_MPEG_TRANSAUDIO_STOP);
}

// Neither the model nor the session is passed; the handle and the record are all the routine is
// given.
ORV_API EncodeErrorCode WINAPI MPEGEncodeVideoSkipFrame(HANDLE handle, VideoSkipFrameRecord* record) {
  return SkipFrameEntry(handle, record);
}

// Like the skip-frame call, this bypasses FeedEntry and has no ID; the buffer and the three DWORD
// pointers are handed on as they are.
ORV_API EncodeErrorCode WINAPI MPEGEncodeAudioMakeSilent(HANDLE handle, BYTE* buffer, DWORD* bytes, DWORD* silence,
                                                        DWORD* samples) {
  return MakeSilentEntry(handle, buffer, bytes, silence, samples);
}

