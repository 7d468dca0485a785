/*
 * Calls the bound video library through its entry slots, mostly on short-lived encoders that are
 * opened, asked one question and closed again. Entries are looked up through Binding() at the
 * moment of the call, so the row has to be selected before an encoder is opened. A VideoSetRecord
 * holds pointers to two headers and a parameter set, so what the library writes lands in the
 * storage behind them. OpenVideoEncoderWith alone leaves its encoder open on success, and the
 * caller then owns the handle.
 */
#include "libraries/video_calls.h"

#include "libraries/binding.h"
#include "base/build.h"
#include "base/session_log.h"
#include "params/model.h"

namespace encfront {
namespace {

constexpr DWORD kMpegCompression = MAKEFOURCC('m', 'p', 'e', 'g');

HANDLE OpenVideoEncoder() {
  auto open = Binding().video.Entry<PFN_QzVideoEncodeOpen>(VIDEO_OPEN);
  return open ? open() : nullptr;
}

// 0, or the library's answer; ENC_LIBRARY_OPEN when no library is bound.
DWORD CloseVideoEncoder(HANDLE handle) {
  auto close = Binding().video.Entry<PFN_QzVideoEncodeClose>(VIDEO_CLOSE);
  return close ? close(handle) : ENC_LIBRARY_OPEN;
}

// Runs a call on a temporary encoder: openFailure when the encoder cannot
// be opened or closed, else the call's answer.
template <class Call>
DWORD WithTemporaryEncoder(DWORD openFailure, Call call) {
  HANDLE handle = OpenVideoEncoder();
  if (!handle) return openFailure;
  DWORD result = call(handle);
  // The close runs whatever the call answered, so a refused call does not leak the handle. A
  // failing close replaces even a VENC_OK answer.
  if (CloseVideoEncoder(handle) != VENC_OK) result = openFailure;
  return result;
}

DWORD LoadVideoDefaults(const ParamModel& m, DWORD row, LONG width, LONG height, VideoSet* block) {
  SelectEncoderSet(row);
  BITMAPINFOHEADER input{};
  input.biSize = sizeof(BITMAPINFOHEADER);
  input.biWidth = width;
  input.biHeight = height;
  input.biPlanes = 1;
  input.biBitCount = 24;
  input.biCompression = BI_RGB;
  // No row padding is needed for the two sizes used: 352 * 3 = 1056 and 640 * 3 = 1920 are
  // multiples of 4. 352 x 240 gives 253440 bytes.
  input.biSizeImage = DWORD(width) * DWORD(height) * 3;
  BITMAPINFOHEADER output{};
  output.biSize = sizeof(BITMAPINFOHEADER);
  output.biPlanes = 1;
  output.biBitCount = 24;
  output.biCompression = kMpegCompression;
  VideoSetRecord record{&input, &output, block};
  const DWORD result = WithTemporaryEncoder(
      ENC_LIBRARY_OPEN, [&](HANDLE handle) { return VideoGetDefaultParamCall(m, handle, &record); });
  // Runs after a failed query too; otherwise later calls would reach the library of the row
  // selected here, not that of the model.
  SelectEncoderSetForParams(m);
  return result;
}

}  // namespace

DWORD VideoGetDefaultParamCall(const ParamModel& m, HANDLE handle, VideoSetRecord* record) {
  auto get = Binding().video.Entry<PFN_VideoSetParam>(VIDEO_GET_DEFAULT_PARAM);
  if (!get) return ENC_INTERNAL;
  const DWORD result = get(handle, record);
  // Done whatever the library answered, so record->params must point to a set even when the call
  // fails.
  if (m.dvInput) record->params->word[VPB_YUV_MODE] = 0;
  return result;
}

DWORD LoadVideoDefaultsMpeg1(const ParamModel& m, VideoSet* block) {
  return LoadVideoDefaults(m, ROW_MPEG1, 352, 240, block);
}

DWORD LoadVideoDefaultsMpeg2(const ParamModel& m, VideoSet* block) {
  return LoadVideoDefaults(m, ROW_MPEG2, 640, 480, block);
}

DWORD VideoGetDefaultParamTemp(ParamModel& m, VideoSet* block) {
  VideoSetRecord record{&m.input.header, &m.output.header, block};
  return WithTemporaryEncoder(
      ENC_LIBRARY_OPEN, [&](HANDLE handle) { return VideoGetDefaultParamCall(m, handle, &record); });
}

DWORD VideoQueryTemp(const BITMAPINFOHEADER& input, const BITMAPINFOHEADER& output,
                     const VideoSet& block) {
  // The record takes pointers the library can write through, so it gets copies and the caller's
  // const arguments stay as they were.
  BITMAPINFOHEADER in = input, out = output;
  VideoSet copy = block;
  VideoSetRecord record{&in, &out, &copy};
  return WithTemporaryEncoder(ENC_BAD_ARGUMENT, [&](HANDLE handle) -> DWORD {
    auto query = Binding().video.Entry<PFN_VideoSetParam>(VIDEO_QUERY);
    const DWORD result = query ? query(handle, &record) : ENC_INTERNAL;
    // Only 0 and 11 get through as they are; a missing entry's ENC_INTERNAL, for example, comes
    // out as ENC_BAD_ARGUMENT.
    return (result == VENC_OK || result == VENC_LOW_BITRATE) ? result : DWORD(ENC_BAD_ARGUMENT);
  });
}

DWORD OpenVideoEncoderWith(HANDLE* handle, bool reuse, VideoSetRecord* record) {
  const LibraryBinder& video = Binding().video;
  // A null handle is opened even when reuse is set.
  if (!reuse || !*handle) {
    auto open = video.Entry<PFN_QzVideoEncodeOpen>(VIDEO_OPEN);
    *handle = open ? open() : nullptr;
    if (!*handle) {
      OutputLogString("VideoEncodeOpen", LOG_VIDEO_LIBRARY_NOT_OPENED);
      return ENC_LIBRARY_OPEN;
    }
  }
  // Closes a reused handle as well as a new one, and clears it so that the caller cannot use or
  // close it again. The library's own code goes only to the log.
  const auto refused = [&](const char* label, DWORD r) {
    OutputLogString(label, LOG_VIDEO_FAILURE, static_cast<unsigned long>(r));
    if (auto close = video.Entry<PFN_QzVideoEncodeClose>(VIDEO_CLOSE)) close(*handle);
    *handle = nullptr;
    return DWORD(ENC_LIBRARY_FORMAT);
  };
  auto query = video.Entry<PFN_VideoSetParam>(VIDEO_QUERY);
  DWORD r = query ? query(*handle, record) : ENC_INTERNAL;
  if (r != VENC_OK && r != VENC_LOW_BITRATE) return refused("VideoEncodeQuery", r);
  auto setParam = video.Entry<PFN_VideoSetParam>(VIDEO_SET_PARAM);
  r = setParam ? setParam(*handle, record) : ENC_INTERNAL;
  if (r != VENC_OK && r != VENC_LOW_BITRATE) return refused("VideoEncodeSetParam", r);
  return ENC_OK;
}

}  // namespace encfront
