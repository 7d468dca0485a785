// The parameter, standard, aspect and bit-rate entry points, and Configure
// and IsMPEG1Encode: each behind the entry-point frame of the instance.
#pragma once

#include "base/build.h"
#include "params/model.h"

namespace encfront {

// Configuration modes.
enum : DWORD {
  CONFIGURE_CUSTOM = 0,
  CONFIGURE_STANDARD = 1,
  CONFIGURE_LIST = 2,
  CONFIGURE_TAKE = 3,         // without a dialog; the front end decides the type
  CONFIGURE_TAKE_AS_IS = 4,   // without a dialog; the client's type as given
  CONFIGURE_CUSTOM_FIXED_STREAMS = 0x8000,
};

// How a front end takes a client's parameter set into its model (the
// intake of Configure): 0 or an EncodeErrorCode.
using ParamSetIntake = DWORD (*)(ParamModel& model, EncodeParamSet& set, DWORD mode);

EncodeErrorCode GetDefaultParamEntry(ParamModel& m, HANDLE handle, EncodeParamRecord* record);
EncodeErrorCode SetParamEntry(ParamModel& m, HANDLE handle, EncodeParamRecord* record);
EncodeErrorCode GetParamEntry(ParamModel& m, HANDLE handle, EncodeParamRecord* record);
EncodeErrorCode VideoGetDefaultBitRateEntry(ParamModel& m, HANDLE handle, EncodeVideoFields* fields,
                                            BITMAPINFOHEADER* input, DWORD version, DWORD* rate);
EncodeErrorCode VideoGetMaxBitRateEntry(ParamModel& m, HANDLE handle, EncodeVideoFields* fields,
                                        BITMAPINFOHEADER* input, DWORD version, DWORD* rate);
EncodeErrorCode GetDefaultStandardEntry(ParamModel& m, HANDLE handle, DWORD* standard);
EncodeErrorCode SetStandardEntry(ParamModel& m, HANDLE handle, DWORD standard);
EncodeErrorCode GetStandardEntry(ParamModel& m, HANDLE handle, DWORD* standard);
EncodeErrorCode SetAspectRatioEntry(ParamModel& m, HANDLE handle, DWORD aspect);
EncodeErrorCode GetAspectRatioEntry(ParamModel& m, HANDLE handle, DWORD* aspect);
EncodeErrorCode ConfigureEntry(ParamModel& m, HWND owner, HANDLE handle, EncodeParamSet* set, DWORD mode,
                               ParamSetIntake intake);
EncodeErrorCode IsMpeg1EncodeEntry(ParamModel& m, HANDLE handle, DWORD* mpeg1);

// A standard as the exports report it: the internal number less 1000, with
// 0 for the internal-only standard; false for a number that is no standard.
bool PublicStandard(DWORD internal, DWORD* out);

// The switch (under kDebugOptionKey) that turns the record checks of
// MPEGEncodeSetParam on (1, the default) or off.
inline constexpr const char* kParamCheckValue = "bParamCheck";

}  // namespace encfront
