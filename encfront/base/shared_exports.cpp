// The exported entry points both builds of the front end have with the
// same body: the instance's open, the parameter, standard and parameter-file
// calls, and the file-information calls; each on this build's records.
#include "base/build.h"
#include "base/instance.h"
#include "encfront/file_info.h"
#include "filetools/file_analysis.h"
#include "filetools/file_count.h"
#include "filetools/header_info.h"
#include "params/model.h"
#include "params/mpeg_info.h"
#include "params/param_entries.h"
#include "params/param_file.h"

using namespace encfront;

// The calls below that take a handle are given Model() as the open is, so the parameters live in
// the model and these functions hold no state.
ORV_API HANDLE WINAPI MPEGEncodeOpen(void) { return OpenEncodeInstance(Model()); }

// The handle and the record pointer are passed on as they came: nothing is tested at this level,
// and the entry's code is returned unchanged.
ORV_API EncodeErrorCode WINAPI MPEGEncodeGetDefaultParam(HANDLE handle, EncodeParamRecord* record) {
  return GetDefaultParamEntry(Model(), handle, record);
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeSetParam(HANDLE handle, EncodeParamRecord* record) {
  return SetParamEntry(Model(), handle, record);
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeGetParam(HANDLE handle, EncodeParamRecord* record) {
  return GetParamEntry(Model(), handle, record);
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeSaveParamFile(HANDLE handle, LPCSTR fileName) {
  return SaveParamFileEntry(Model(), handle, fileName);
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeLoadParamFile(HANDLE handle, LPCSTR fileName) {
  return LoadParamFileEntry(Model(), handle, fileName);
}

// Kept for clients of an older interface: it answers "not supported".
ORV_API EncodeErrorCode WINAPI MPEGVideoGetDefaultBitRate(DWORD, DWORD, DWORD, DWORD) {
  // The arguments are unnamed because none of them is read.
  return ENC_NOT_SUPPORTED;
}

// Unlike MPEGVideoGetDefaultBitRate this call takes a handle, and it has a pointer for the rate
// because the return value is an error code.
ORV_API EncodeErrorCode WINAPI MPEGEncodeVideoGetDefaultBitRate(HANDLE handle, EncodeVideoFields* fields,
                                                               BITMAPINFOHEADER* input, DWORD version,
                                                               DWORD* rate) {
  return VideoGetDefaultBitRateEntry(Model(), handle, fields, input, version, rate);
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeGetDefaultStandard(HANDLE handle, DWORD* standard) {
  return GetDefaultStandardEntry(Model(), handle, standard);
}

// The standard comes by value here, while the two getters beside it take a pointer.
ORV_API EncodeErrorCode WINAPI MPEGEncodeSetStandard(HANDLE handle, DWORD standard) {
  return SetStandardEntry(Model(), handle, standard);
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeGetStandard(HANDLE handle, DWORD* standard) {
  return GetStandardEntry(Model(), handle, standard);
}

// Has the same argument list as MPEGEncodeVideoGetDefaultBitRate, so swapping the two entry
// functions would still compile.
ORV_API EncodeErrorCode WINAPI MPEGEncodeVideoGetMaxBitRate(HANDLE handle, EncodeVideoFields* fields,
                                                           BITMAPINFOHEADER* input, DWORD version,
                                                           DWORD* rate) {
  return VideoGetMaxBitRateEntry(Model(), handle, fields, input, version, rate);
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeSetAspectRatio(HANDLE handle, DWORD aspect) {
  return SetAspectRatioEntry(Model(), handle, aspect);
}

ORV_API EncodeErrorCode WINAPI MPEGEncodeGetAspectRatio(HANDLE handle, DWORD* aspect) {
  return GetAspectRatioEntry(Model(), handle, aspect);
}

// The return value is an error code and must not be read as a yes or no, whatever the name
// suggests; the answer has its own pointer.
ORV_API EncodeErrorCode WINAPI IsMPEG1Encode(HANDLE handle, DWORD* mpeg1) {
  return IsMpeg1EncodeEntry(Model(), handle, mpeg1);
}

// From here on the calls are given neither a handle nor the model, and they return a plain DWORD
// instead of an EncodeErrorCode.
ORV_API DWORD WINAPI GetMPEGEncodedInfo(MpegFileInfo* info) { return GetEncodedInfo(info); }

// Shares BuildFileInfo with GetMPEGFileInfoEx; false and null belong together and select the plain
// form.
ORV_API DWORD WINAPI GetMPEGFileInfo(const char* fileName, MpegFileInfo* info) {
  return BuildFileInfo(fileName, info, false, nullptr);
}

// The extended form: true goes with the caller's notAtStart pointer, so these two arguments must
// change together.
ORV_API DWORD WINAPI GetMPEGFileInfoEx(const char* fileName, MpegFileInfo* info, DWORD* notAtStart) {
  return BuildFileInfo(fileName, info, true, notAtStart);
}

ORV_API DWORD WINAPI GetMPEGVideoInfo(const char* fileName, MpegVideoInfo* info) {
  return VideoInfoEntry(fileName, info);
}

ORV_API DWORD WINAPI GetMPEGAudioInfo(const char* fileName, MpegAudioInfo* info) {
  return AudioInfoEntry(fileName, info);
}

// Takes the record type of GetMPEGFileInfo, not one of its own.
ORV_API DWORD WINAPI GetMPEGFileCount(const char* fileName, MpegFileInfo* info) {
  return FileCountEntry(fileName, info);
}
