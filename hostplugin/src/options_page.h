// The options page the host shows among its output settings, and its
// "Video option" dialog: the control identifiers (shared with the tests
// that drive them), the templates, and the rules of the bit-rate range.
#pragma once

#include "hostplugin/hostapi.h"
#include "hostplugin/src/plugin_state.h"
#include "win32/types.h"

namespace hox {

// Templates of the page: with the banner (bPreInstall) or without, with
// the "Variable Bitrate" box (bTwoPathVBR) or without.
enum : DWORD {
  kPageBannerVariable = 107,
  kPageBanner = 113,
  kPagePlain = 201,
  kPageVariable = 202,
};
inline constexpr const char* kDetailsDialog = "IDD_DETAILS_PARAM";
inline constexpr int kBannerBitmap = 106;

namespace page {
enum : int {
  IDC_KIND = 1009,
  IDC_NTSC = 1011,
  IDC_PAL = 1012,
  IDC_RATE_BAR = 1134,
  IDC_RATE_TEXT = 1143,
  IDC_RATE_LOW = 1145,
  IDC_RATE_HIGH = 1146,
  IDC_FAST = 1151,
  IDC_SLOW = 1152,
  IDC_VIDEO_OPTION = 1004,
  IDC_VARIABLE = 1114,
  IDC_AUDIO_RATE = 1256,
  IDC_FREQUENCY_LABEL = 1116,
  IDC_FREQUENCY = 1257,
  IDC_MONO = 1258,
  IDC_STEREO = 1259,
  IDC_KEEPCUT = 1013,
  IDC_VIDEO_GROUP = 1108,
  IDC_AUDIO_GROUP = 1109,
  IDC_SPEED_GROUP = 1112,
  IDC_CHANNEL_GROUP = 1113,
};
}  // namespace page

namespace details {
enum : int {
  IDC_SEARCH = 1001,
  IDC_SEARCH_SPIN = 1002,
  IDC_HALF_D1 = 1005,
  IDC_SCENE_CHANGE_I = 1006,
};
}  // namespace details

// Help contexts of the page and of the "Video option" dialog.
inline constexpr ULONG_PTR kPageHelpContext = 1;
inline constexpr ULONG_PTR kDetailsHelpContext = 7;

// The kinds the page offers, in the order of its list.
enum PageKind : DWORD { KIND_MPEG1 = 0, KIND_VIDEO_CD = 1, KIND_MPEG2 = 2, KIND_SVCD = 3, KIND_DVD = 4 };

// The ends of the bit-rate range (bit/s) for an MPEG type and the options
// (the lower end for the picture geometry).
DWORD MinVideoBitRate(DWORD mpegType, const HoxOptions* options, const PictureGeometry& geometry);
DWORD MaxVideoBitRate(DWORD mpegType, const HoxOptions* options);

// The page procedure; its state is process-wide (one page at a time).
INT_PTR CALLBACK CompressPageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, HoxHostInfo* host);
// The "Video option" dialog on the options lParam points at (written back
// on OK). It reads the picture geometry of the plug-in's state.
INT_PTR CALLBACK DetailsParamDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace hox
