// The real-time build's entry routine and the entry points of its own (those
// both builds share are in shared_exports.cpp). The session itself and its
// feeding calls are not built yet: their entry points check what they can
// and answer 5 (not supported), or the answer of a call without a begun
// session.
#include "base/build.h"
#include "base/instance.h"
#include "base/module.h"
#include "libraries/binding.h"
#include "params/model.h"
#include "params/param_entries.h"
#include "session/intake.h"
#include "win32/win32.h"

using namespace encfront;

namespace {

// Encode types a session cannot have: a multiplexed stream of one stream
// alone (video or audio, raw or coded, with the system bit).
bool RefusedEncodeType(DWORD type) { return type == 5 || type == 6 || type == 12 || type == 20; }

// A call that needs a begun session: 2 for a bad handle, else 7.
EncodeErrorCode WithoutSession(HANDLE handle) {
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  return frame->begun ? ENC_NOT_SUPPORTED : ENC_NOT_BEGUN;
}

}  // namespace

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

// Closing releases the libraries; no session is ever begun to end.
ORV_API EncodeErrorCode WINAPI MPEGEncodeClose(HANDLE handle) {
  return CloseEncodeInstance(handle, [](EncodeInstance*, DWORD) -> EncodeErrorCode { return ENC_OK; });
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeConfigure(HWND owner, HANDLE handle, EncodeParamSet* set,
                                                  DWORD mode) {
  return ConfigureEntry(Model(), owner, handle, set, mode, ApplyParamSet);
}

// Only mode 0 (coded data through the callback) exists here. The checks
// and the binding of the libraries the parameters need; the session that
// follows them is not built yet.
ORV_API EncodeErrorCode WINAPI MPEGEncodeBegin(HANDLE handle, EncodeParamSet* set, DWORD mode,
                                              EncodeCallBackInfo* info) {
  if (mode != 0) return ENC_NOT_SUPPORTED;
  InstanceFrame frame(handle);
  if (!frame) return ENC_BAD_HANDLE;
  if (frame->begun) return ENC_ALREADY_BEGUN;
  if (!set || !set->typeBlock || RefusedEncodeType(set->typeBlock->encodeType)) return ENC_BAD_ARGUMENT;
  frame->beginMode = mode;
  ParamModel& m = Model();
  const DWORD streamMode = StreamModeFromType(set->typeBlock->encodeType);
  if (frame->settingsChosen) {
    if (streamMode != m.streamMode) return ENC_NOT_FITTING;
  } else {
    m.streamMode = streamMode;
  }
  // The captured format chooses the video library; without a format the
  // previous one (YUY2 after open) stays.
  if (set->videoFormat) Binding().inputFourcc = set->videoFormat->bmiHeader.biCompression;
  if (!info || !info->callBack) return ENC_BAD_ARGUMENT;
  m.statusCallBack = info->statusCallBack != nullptr;
  if (!SelectEncoderSetForParams(m)) return ENC_INTERNAL;
  return ENC_NOT_SUPPORTED;
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeEnd(HANDLE handle, DWORD) { return WithoutSession(handle); }

ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeVideo(HANDLE handle, EncodeFeedData*) {
  return WithoutSession(handle);
}
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeAudio(HANDLE handle, EncodeFeedData*) {
  return WithoutSession(handle);
}
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeSystem(HANDLE handle, RtMuxRecord*) {
  return WithoutSession(handle);
}
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeVideoFlush(HANDLE handle, EncodeFeedData*) {
  return WithoutSession(handle);
}
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeAudioFlush(HANDLE handle, EncodeFeedData*) {
  return WithoutSession(handle);
}
ORV_API EncodeErrorCode WINAPI MPEGRealTimeEncodeSystemFlush(HANDLE handle, RtMuxRecord*) {
  return WithoutSession(handle);
}

ORV_API EncodeErrorCode WINAPI MPEGEncode(ULONG_PTR) { return ENC_NOT_SUPPORTED; }
ORV_API EncodeErrorCode WINAPI MPEGEncodeVideo(ULONG_PTR, ULONG_PTR) { return ENC_NOT_SUPPORTED; }
ORV_API EncodeErrorCode WINAPI MPEGEncodeAudio(ULONG_PTR, ULONG_PTR) { return ENC_NOT_SUPPORTED; }
ORV_API EncodeErrorCode WINAPI MPEGEncodeSystem(ULONG_PTR, ULONG_PTR) { return ENC_NOT_SUPPORTED; }
ORV_API EncodeErrorCode WINAPI MPEGEncodeFlush(ULONG_PTR, ULONG_PTR) { return ENC_NOT_SUPPORTED; }
ORV_API EncodeErrorCode WINAPI MPEGRealTimePreEncodeVideo(ULONG_PTR, ULONG_PTR) { return ENC_NOT_SUPPORTED; }
