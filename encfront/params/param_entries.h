// The parameter, standard, aspect and bit-rate entry points, and Configure
// and IsMPEG1Encode: each behind the entry-point frame of the instance.
#pragma once

#include "encfront/encfront.h"

namespace encfront {

EncodeErrorCode GetDefaultParamEntry(HANDLE handle, EncodeParamRecord* record);
EncodeErrorCode SetParamEntry(HANDLE handle, EncodeParamRecord* record);
EncodeErrorCode GetParamEntry(HANDLE handle, EncodeParamRecord* record);
EncodeErrorCode VideoGetDefaultBitRateEntry(HANDLE handle, EncodeVideoFields* fields,
                                            BITMAPINFOHEADER* input, DWORD version, DWORD* rate);
EncodeErrorCode VideoGetMaxBitRateEntry(HANDLE handle, EncodeVideoFields* fields,
                                        BITMAPINFOHEADER* input, DWORD version, DWORD* rate);
EncodeErrorCode GetDefaultStandardEntry(HANDLE handle, DWORD* standard);
EncodeErrorCode SetStandardEntry(HANDLE handle, DWORD standard);
EncodeErrorCode GetStandardEntry(HANDLE handle, DWORD* standard);
EncodeErrorCode SetAspectRatioEntry(HANDLE handle, DWORD aspect);
EncodeErrorCode GetAspectRatioEntry(HANDLE handle, DWORD* aspect);
EncodeErrorCode ConfigureEntry(HWND owner, HANDLE handle, EncodeParamSet* set, DWORD mode);
EncodeErrorCode IsMpeg1EncodeEntry(HANDLE handle, DWORD* mpeg1);

// A standard as the exports report it: the internal number less 1000, with
// 0 for the internal-only standard; false for a number that is no standard.
bool PublicStandard(DWORD internal, DWORD* out);

// The registry key of the front end's debug switches and the switch that
// turns the record checks of MPEGEncodeSetParam on (1, the default) or off.
inline constexpr const char* kDebugOptionKey = "Software\\Orv\\BRAXEL2\\FileEnc Option\\Debug Option";
inline constexpr const char* kParamCheckValue = "bParamCheck";

}  // namespace encfront
