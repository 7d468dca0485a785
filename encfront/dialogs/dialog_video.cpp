// The video page: a working copy of the video set, and a bit-rate bar whose
// limits follow every other setting.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libraries/binding.h"
#include "dialogs/dialog_common.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/dialogs.h"
#include "base/instance.h"
#include "params/model.h"
#include "params/rates.h"
#include "params/standards.h"
#include "params/video_rates.h"

namespace encfront {
namespace {

using namespace controls::video;

// The variable-rate mode the page sets, and the rate modes that are variable.
constexpr DWORD kVariableRateMode = 3;
bool VariableRateMode(DWORD mode) { return mode == 2 || mode == 3; }

// The spin can step up to 30, while GroupEdited takes at most 20 and puts the previous number back
// beyond that.
constexpr int kGroupSpinHigh = 30, kLongestGroup = 20, kLongestFrameInterval = 5;
// Above this group length at least one B picture is required; GroupEdited and FrameEdited both
// keep that rule.
constexpr DWORD kLongestGroupWithoutB = 6;
constexpr int kMpeg1SearchHigh = 31, kMpeg2SearchHigh = 127;
// All rates here are in bit/s, whereas the bar counts in kbit/s.
constexpr DWORD kLargestMpeg2Rate = 15000000, kLargestMpeg1Rate = 6000000;
constexpr DWORD kLargestLowRate = 2226000;
constexpr DWORD kVideoCdUpper = 1152000, kVideoCdLower = 1120000;
constexpr DWORD kVideoCdSystemRate = 1394400;
constexpr int kLineStep = 1, kPageStep = 100;  // kbit/s
constexpr DWORD kResize320x240 = 2;
constexpr LONG kMpeg2SmallestWidth = 320, kMpeg2SmallestHeight = 240;
// Keeps the low 12 bits when the page goes to MPEG-1: 0x2000D becomes 13, which is in the MPEG-1
// list, while 0x20006 becomes 6, which is not.
constexpr DWORD kResizeCodeMask = 0xFFF;

// Motion items: none, fast, precise; the MPEG-2 items as (MCMode,
// FieldPrediction) pairs.
enum : int { MOTION_NONE = 0, MOTION_FAST = 1, MOTION_PRECISE = 2 };
// Indexed by the motion item. Precise differs from fast only in the second word.
constexpr DWORD kMpeg2MotionPairs[3][2] = {{0, 0}, {1, 0}, {1, 1}};
// Also the distance between the precise and the fast code of one strength.
constexpr int kFilterStrengths = 3;  // weak, middle, strong

// The list position is the picture rate code minus 1, so these are codes 1 to 5.
const char* const kPictureRates[] = {"23.976", "24", "25", "29.97", "30"};

// `form` receives the width and the height, both as long, in that order.
struct ResizeEntry {
  DWORD code;
  const char* form;
};
const ResizeEntry kMpeg1Sizes[] = {{1, "%ldx%ld"},  {2, "%ldx%ld"}, {11, "%ldx%ld"},
                                   {3, "%ldx%ld"},  {12, "%ldx%ld"}, {4, "%ldx%ld"},
                                   {13, "%ldx%ld"}, {5, "%ldx%ld"}, {14, "%ldx%ld"}};
const ResizeEntry kMpeg2Sizes[] = {
    {2, "%ldx%ld"},  {11, "%ldx%ld"}, {3, "%ldx%ld"}, {12, "%ldx%ld"}, {4, "%ldx%ld"}, {13, "%ldx%ld"},
    {0x20006, "Half-PC(%ldx%ld)"},      {0x2000F, "Half-PC(%ldx%ld)"},
    {0x20007, "Half-D1(%ldx%ld)"},      {0x20010, "Half-D1(%ldx%ld)"},
    {0x20008, "SuperVideoCD(%ldx%ld)"}, {0x20011, "SuperVideoCD(%ldx%ld)"},
    {0x20004, "Full-PC(%ldx%ld)"},      {0x2000D, "Full-PC(%ldx%ld)"},
    {0x20009, "Full-D1(%ldx%ld)"},      {0x20012, "Full-D1(%ldx%ld)"},
    {0x20005, "DVD(%ldx%ld)"},          {0x2000E, "DVD(%ldx%ld)"}};

// Everything the page changes before OK is held here. The handlers write to `work` and the fields
// beside it, and TakePage copies the result into the model. Cancel therefore only has to close the
// window.
struct VideoPageState {
  EncodeParamSet* set;
  bool mpeg2Layout;
  VideoSet work;
  DWORD type;
  // `input` stays as it was at opening; `output` follows the resize choice and the change of type.
  BITMAPINFOHEADER input, output;
  // The last accepted numbers of the three edits, which EditedValue puts back after a bad entry.
  DWORD group, frame, search;
  DWORD lower = 0, upper = 0;  // bit/s
  // While false, UpdateLimits still computes the limits but leaves the bar and its limit texts
  // alone.
  bool barReady = false;
  // Tells SetUpBar that the bar and its unit text have to be brought back.
  bool barHidden = false;
  // Scene change and motion as they were before variable rate took them over, for the return to
  // constant rate.
  bool rememberedScene;
  int rememberedMotion;
  std::vector<DWORD> resizeCodes;  // per item; 0 for no resizing
  ParamModel* model = nullptr;     // the model the page edits
  DWORD* w() { return work.word; }
};

// True for MPEG-1 with the low bit-rate word set, and for the low-rate MPEG-2 standard whatever
// the page's type. The two lists, the resize sizes and the enabled controls depend on it.
bool Restricted(const VideoPageState& s) {
  return (s.work.word[VPB_LOW_BITRATE] == 1 && s.type == MPEG_TYPE_1) ||
         s.model->setStandard == STANDARD_MPEG2_LOW_RATE;
}
// The motion and filter lists lack their first item in restricted mode.
int ListOffset(const VideoPageState& s) { return Restricted(s) ? 1 : 0; }
// Turns a list position into an item number that means the same in both modes. In restricted mode
// position 0 is item 1. No selection gives -1, which the callers must expect.
int ItemOf(HWND d, const VideoPageState& s, int id) {
  const int index = Selection(d, id);
  return index < 0 ? -1 : index + ListOffset(s);
}
// The reverse of ItemOf. In restricted mode item 0 has no entry and becomes position -1.
void SelectItem(HWND d, const VideoPageState& s, int id, int item) { Select(d, id, item - ListOffset(s)); }

std::string PicturePattern(DWORD group, DWORD frame) {
  std::string text = "I";
  while (text.size() < group) {
    for (DWORD b = 0; b < frame && text.size() < group; ++b) text += 'B';
    if (text.size() < group) text += 'P';
  }
  return text + 'I';
}

void ShowPattern(HWND d, const VideoPageState& s) {
  SetDlgItemTextA(d, IDC_PATTERN, PicturePattern(s.group, s.frame).c_str());
}

// Shows Mbit/s with three decimals; a rate of 1152000 becomes " 1.152". What lies below 1 kbit/s
// is dropped.
void ShowRate(HWND d, DWORD rate) {
  const DWORD kbps = rate / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%2d.%03d", int(kbps / 1000), int(kbps % 1000));
  SetDlgItemTextA(d, IDC_RATE, text);
}

// One decimal, cut and not rounded: 2226000 reads "2.2".
void ShowLimit(HWND d, int id, DWORD rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d", int(rate / 1000000), int(rate / 100000 % 10));
  SetDlgItemTextA(d, id, text);
}

void SetSpinRange(HWND d, int id, int low, int high) {
  SendDlgItemMessageA(d, id, UDM_SETRANGE32, WPARAM(low), LPARAM(high));
}

// Both lists start at ListOffset, which ItemOf and SelectItem rely on to translate positions.
void FillMotionAndFilterLists(HWND d, const VideoPageState& s) {
  const int first = ListOffset(s);
  SendDlgItemMessageA(d, IDC_MOTION, CB_RESETCONTENT, 0, 0);
  SendDlgItemMessageA(d, IDC_FILTER, CB_RESETCONTENT, 0, 0);
  const char* const motion[] = {"なし", "高速", "高精度"};
  const char* const filter[] = {"なし", "弱", "中", "強"};
  for (int i = first; i < 3; ++i) AddItem(d, IDC_MOTION, motion[i]);
  for (int i = first; i < 4; ++i) AddItem(d, IDC_FILTER, filter[i]);
}

// The resize list of the page's MPEG type, and the item of the model's code.
void FillResizeList(HWND d, VideoPageState& s) {
  SendDlgItemMessageA(d, IDC_RESIZE, CB_RESETCONTENT, 0, 0);
  // Kept in step with the list: every AddItem below is paired with a push_back, so a list position
  // is also an index here.
  s.resizeCodes.clear();
  const bool restrictedMpeg1 = Restricted(s) && s.type == MPEG_TYPE_1;
  // Keeping the input size is not offered when restricted MPEG-1 limits pictures to 320x240 and
  // the input is larger.
  if (!(restrictedMpeg1 && (s.input.biWidth > 320 || s.input.biHeight > 240))) {
    AddItem(d, IDC_RESIZE, "なし");
    s.resizeCodes.push_back(0);
  }
  const bool mpeg2 = s.type == MPEG_TYPE_2;
  const ResizeEntry* entries = mpeg2 ? kMpeg2Sizes : kMpeg1Sizes;
  const size_t count = mpeg2 ? std::size(kMpeg2Sizes) : std::size(kMpeg1Sizes);
  for (size_t i = 0; i < count; ++i) {
    LONG width = 0, height = 0;
    LookupFrameSize(entries[i].code, &width, &height);
    if (!WithinEnlargementLimit(width, height, s.input)) continue;
    if (restrictedMpeg1 && (width > 320 || height > 240)) continue;
    char text[64];
    std::snprintf(text, sizeof text, entries[i].form, long(width), long(height));
    AddItem(d, IDC_RESIZE, text);
    s.resizeCodes.push_back(entries[i].code);
  }
  const DWORD code = s.w()[VPB_RESIZE_FLAG];
  int item = -1;
  // First pass: the exact code. Code 0 matches only at the top, where the entry for no resizing
  // stands if it exists.
  for (size_t i = 0; i < s.resizeCodes.size() && item < 0; ++i)
    if (s.resizeCodes[i] == code && (code != 0 || i == 0)) item = int(i);
  // Second pass, when the code is not in the list: the first size that covers the present output
  // in both directions.
  for (size_t i = 0; i < s.resizeCodes.size() && item < 0; ++i) {
    LONG width = 0, height = 0;
    if (LookupFrameSize(s.resizeCodes[i], &width, &height) && width >= s.output.biWidth &&
        height >= s.output.biHeight)
      item = int(i);
  }
  // With no match in either pass the first entry is shown. TakePage reads the shown entry, so on
  // OK this choice becomes the output size.
  Select(d, IDC_RESIZE, item < 0 ? 0 : item);
}

// Enables everything first and then takes away, so the result depends only on the present state
// and not on earlier calls.
void EnableControls(HWND d, const VideoPageState& s) {
  for (int id : {IDC_MPEG1, IDC_MPEG2, IDC_VARIABLE_RATE, IDC_MOTION, IDC_FILTER_FAST, IDC_GROUP, IDC_FRAME,
                 IDC_PICTURE_RATE, IDC_SCENE_CHANGE})
    EnableItem(d, id, true);
  const bool mpeg2 = s.type == MPEG_TYPE_2;
  const DWORD rateMode = s.work.word[VPB_BITRATE_MODE];
  if (Restricted(s)) {
    if (mpeg2) {
      EnableItem(d, IDC_MPEG1, false);
      // A variable mode already in force keeps its button enabled; only the change from constant
      // to variable is barred.
      if (rateMode == 0) EnableItem(d, IDC_VARIABLE_RATE, false);
      EnableItem(d, IDC_MOTION, false);
      EnableItem(d, IDC_FILTER_FAST, false);
    } else {
      EnableItem(d, IDC_MPEG2, false);
    }
    for (int id : {IDC_GROUP, IDC_FRAME, IDC_PICTURE_RATE, IDC_SCENE_CHANGE}) EnableItem(d, id, false);
  }
  // Variable rate fixes motion and scene change, so neither may be altered while it is on.
  if (rateMode != 0 && mpeg2) {
    EnableItem(d, IDC_MOTION, false);
    EnableItem(d, IDC_SCENE_CHANGE, false);
  }
  // Constant or variable is a choice for MPEG-2 only; TakePage stores mode 0 for MPEG-1.
  ShowItem(d, IDC_CONSTANT_RATE, mpeg2);
  ShowItem(d, IDC_VARIABLE_RATE, mpeg2);
}

// The system rate and the pack size must both match, and the dialog rule must be on; then the bar
// gets the narrow VideoCD range.
bool VideoCdSystem(const ParamModel& m) {
  const SystemParamSet& y = m.sets.system;
  return kDialogRules.videoCdRateBar && y.bitRate == kVideoCdSystemRate && y.packSize == PACK_2324;
}

// Whether the bar sets the video rate: not for an MPEG-1 system stream with
// packs other than 2048 bytes, where this build hides it.
bool BarInUse(const VideoPageState& s) {
  const ParamModel& m = *s.model;
  return !kDialogRules.hideRateBarForOddPacks || !(m.streamMode & STREAM_SYSTEM) || s.type != MPEG_TYPE_1 ||
         m.sets.system.packSize == PACK_2048;
}

// The limits of the bar after a change; the rate is held within them.
void UpdateLimits(HWND d, VideoPageState& s) {
  DWORD* w = s.w();
  // The cases exclude each other in this order: MPEG-2, then low bit rate, then VideoCD. A low
  // bit-rate set therefore never gets the VideoCD limit.
  DWORD upper = kLargestMpeg1Rate;
  if (s.type == MPEG_TYPE_2)
    upper = kLargestMpeg2Rate;
  else if (w[VPB_LOW_BITRATE] == 1)
    upper = s.output.biWidth <= 320 && s.output.biHeight <= 240 ? kLargestLowRate : kLargestMpeg1Rate;
  else if (VideoCdSystem(*s.model))
    upper = kVideoCdUpper;
  const bool upperChanged = upper != s.upper;
  if (upperChanged) {
    s.upper = upper;
    if (w[VPB_BITRATE] > upper) w[VPB_BITRATE] = upper;
  }
  // Brings the old lower limit under the new upper one before the new lower limit is compared with
  // it.
  if (s.lower > s.upper) s.lower = s.upper;
  DWORD lower = s.type == MPEG_TYPE_1 && VideoCdSystem(*s.model) ? kVideoCdLower
                                                          : DefaultVideoBitRateFor(*s.model, s.input, s.work, s.type, 1);
  // When the required minimum exceeds the upper limit, both limits meet at the upper one, and the
  // bar has a single position.
  if (lower > s.upper) lower = s.upper;
  const bool lowerChanged = lower != s.lower;
  if (lowerChanged) {
    s.lower = lower;
    if (w[VPB_BITRATE] < lower) w[VPB_BITRATE] = lower;
  }
  // The bar works in whole kbit/s, so limits of 1120000 and 1152000 give the range 1120 to 1152.
  // Nothing is redrawn when neither limit moved.
  if ((upperChanged || lowerChanged) && s.barReady) {
    HWND bar = GetDlgItem(d, IDC_RATE_BAR);
    SetScrollRange(bar, SB_CTL, int(s.lower / 1000), int(s.upper / 1000), TRUE);
    SetScrollPos(bar, SB_CTL, int(w[VPB_BITRATE] / 1000), TRUE);
    ShowLimit(d, IDC_LOWER_LIMIT, s.lower);
    ShowLimit(d, IDC_UPPER_LIMIT, s.upper);
    ShowRate(d, w[VPB_BITRATE]);
  } else if (!s.barReady && w[VPB_RATE_CONTROL]) {
    // Without a bar the rate text is written only when the rate control word is set.
    ShowRate(d, w[VPB_BITRATE]);
  }
}

void SetUpBar(HWND d, VideoPageState& s) {
  // Zero limits make the next UpdateLimits see a change, since its upper limit is never 0, and so
  // fill in range, position and texts. A caller has to follow up with UpdateLimits.
  s.lower = s.upper = 0;
  HWND bar = GetDlgItem(d, IDC_RATE_BAR);
  if (s.barHidden) {  // back with its unit
    ShowItem(d, IDC_RATE_BAR, true);
    SetDlgItemTextA(d, IDC_RATE_UNIT, "(Mbits/S)");
    s.barHidden = false;
  }
  SetScrollRange(bar, SB_CTL, 0, 0, TRUE);
  s.barReady = true;
}

// No bar: the bar and its four texts go, and the rate is no longer the
// bar's.
void HideVideoBitRateBar(HWND d, VideoPageState& s) {
  ShowItem(d, IDC_RATE_BAR, false);
  for (int id : {IDC_LOWER_LIMIT, IDC_UPPER_LIMIT, IDC_RATE, IDC_RATE_UNIT}) SetDlgItemTextA(d, id, "");
  s.barReady = false;
  // Remembered because the unit text has been erased and SetUpBar must write it again.
  s.barHidden = true;
}

// The bar for the page's type and streams: set up, or hidden.
void SetUpOrHideBar(HWND d, VideoPageState& s) {
  if (BarInUse(s)) SetUpBar(d, s);
  else HideVideoBitRateBar(d, s);
}

// Turns a scroll code into a new position, holds it within the limits and stores it as the video
// rate. The highest limit, 15000 kbit/s, fits the 16 bits in which the message carries the thumb.
void MoveBar(HWND d, VideoPageState& s, int code, int thumb) {
  HWND bar = GetDlgItem(d, IDC_RATE_BAR);
  const int low = int(s.lower / 1000), high = int(s.upper / 1000);
  int position = GetScrollPos(bar, SB_CTL);
  switch (code) {
    case SB_LINELEFT: position -= kLineStep; break;
    case SB_LINERIGHT: position += kLineStep; break;
    case SB_PAGELEFT: position -= kPageStep; break;
    case SB_PAGERIGHT: position += kPageStep; break;
    case SB_THUMBTRACK:
    // A thumb position outside the range goes to the low end.
    case SB_THUMBPOSITION: position = thumb >= low && thumb <= high ? thumb : low; break;
    // Other codes, such as SB_ENDSCROLL, leave the rate as it is.
    default: return;
  }
  if (position < low) position = low;
  if (position > high) position = high;
  SetScrollPos(bar, SB_CTL, position, TRUE);
  // Rates set by the bar are thus multiples of 1000 bit/s.
  s.w()[VPB_BITRATE] = DWORD(position) * 1000;
  ShowRate(d, s.w()[VPB_BITRATE]);
}

// The number an edit holds when `accepted` takes it; otherwise a beep and
// the previous value back in the edit.
template <class Accept>
bool EditedValue(HWND d, int id, DWORD previous, Accept accepted, UINT* value) {
  // `*value` is written even for a refused entry, so callers may use it only after true. The
  // number is read as unsigned, so an entry with a minus sign fails.
  BOOL ok = FALSE;
  *value = GetDlgItemInt(d, id, &ok, FALSE);
  if (ok && accepted(*value)) return true;
  MessageBeep(MB_OK);
  SetDlgItemInt(d, id, previous, FALSE);
  return false;
}

void GroupEdited(HWND d, VideoPageState& s) {
  UINT group = 0;
  if (!EditedValue(d, IDC_GROUP, s.group, [](UINT g) { return g >= 1 && g <= kLongestGroup; }, &group)) return;
  s.group = group;
  // The frame number must stay below the group: with frame 5, a new group of 4 brings it down to
  // 3. The next line then asks for at least one B picture in long groups, so group 8 with frame 0
  // gets 1. That cannot break the first rule, as such a group has more than 6 pictures.
  if (s.group <= s.frame) s.frame = s.group - 1;
  if (s.group > kLongestGroupWithoutB && s.frame == 0) s.frame = 1;
  SetDlgItemInt(d, IDC_FRAME, s.frame, FALSE);
  s.w()[VPB_MAX_GROUP_INTERVAL] = s.group;
  s.w()[VPB_MAX_FRAME_INTERVAL] = s.frame;
  ShowPattern(d, s);
  // The lower limit is computed from the working copy, so the words must be stored first.
  UpdateLimits(d, s);
}

void FrameEdited(HWND d, VideoPageState& s) {
  // The same rules as in GroupEdited, but here a number that breaks them is refused and not
  // adjusted. With a group of 4, frames 0 to 3 pass; with a group of 8, 1 to 5.
  auto accepted = [&s](UINT f) {
    return f <= kLongestFrameInterval && f + 1 <= s.group && !(f == 0 && s.group > kLongestGroupWithoutB);
  };
  UINT frame = 0;
  if (!EditedValue(d, IDC_FRAME, s.frame, accepted, &frame)) return;
  s.frame = frame;
  s.w()[VPB_MAX_FRAME_INTERVAL] = s.frame;
  ShowPattern(d, s);
  UpdateLimits(d, s);
}

// The search range: 0 to 31 (MPEG-1) or 127 (MPEG-2), and in the low-rate
// presets not below the library's default.
void SearchEdited(HWND d, VideoPageState& s) {
  const ParamModel& m = *s.model;
  // The plain MPEG-1 range; the branches below change it for MPEG-2 and raise the low end for the
  // low-rate presets.
  UINT high = kMpeg1SearchHigh, low = 0;
  if (s.type == MPEG_TYPE_2) {
    high = kMpeg2SearchHigh;
    if (m.setStandard == STANDARD_MPEG2_LOW_RATE) low = m.libraryDefaults[ROW_MPEG2].word[VPB_MC_SEARCH_AREA];
  } else if (s.w()[VPB_LOW_BITRATE] == 1) {
    low = m.libraryDefaults[ROW_MPEG1].word[VPB_MC_SEARCH_AREA];
  }
  UINT search = 0;
  if (!EditedValue(d, IDC_SEARCH, s.search, [=](UINT v) { return v >= low && v <= high; }, &search)) return;
  s.search = search;
  s.w()[VPB_MC_SEARCH_AREA] = search;
  UpdateLimits(d, s);
}

// Item -1, an empty selection, leaves the stored motion alone. MPEG-1 stores the item number
// itself, MPEG-2 the pair from the table: precise becomes mode 1 with FieldPrediction 1.
void TakeMotion(VideoPageState& s, int item) {
  if (item < 0 || item > MOTION_PRECISE) return;
  if (s.type == MPEG_TYPE_1) {
    s.w()[VPB_MC_MODE] = DWORD(item);
    s.w()[VPB_FIELD_PREDICTION] = 0;
  } else {
    s.w()[VPB_MC_MODE] = kMpeg2MotionPairs[item][0];
    s.w()[VPB_FIELD_PREDICTION] = kMpeg2MotionPairs[item][1];
  }
}

void TakeFilter(HWND d, VideoPageState& s) {
  const int item = ItemOf(d, s, IDC_FILTER);
  if (item < 0) return;
  // Strength 2 is stored as 2 when precise is checked and as 2 + 3 = 5 otherwise; no filter is 0
  // either way. OpenPage takes the code apart again.
  s.w()[VPB_PRE_FILTER] =
      item == 0 ? 0 : DWORD(IsChecked(d, IDC_FILTER_PRECISE) ? item : item + kFilterStrengths);
}

void TakeResize(HWND d, VideoPageState& s) {
  const int item = Selection(d, IDC_RESIZE);
  if (item < 0 || size_t(item) >= s.resizeCodes.size()) return;
  const DWORD code = s.resizeCodes[size_t(item)];
  s.w()[VPB_RESIZE_FLAG] = code;
  // No resizing means the output has the size of the input again.
  if (code == 0) {
    s.output.biWidth = s.input.biWidth;
    s.output.biHeight = s.input.biHeight;
  } else {
    LookupFrameSize(code, &s.output.biWidth, &s.output.biHeight);
  }
  // Macroblocks of 16 pixels across the picture, rounded up: 352 gives 22, and so does 350. It
  // must follow each change of the output width.
  s.w()[VPB_SLICE_MBS] = DWORD(s.output.biWidth + 15) / 16;
}

// Changes the page to the other MPEG type. Type, resize code, search range and output size are
// settled first, because the list, the enabled controls and the limits at the end are worked out
// from them.
void TypeChosen(HWND d, VideoPageState& s, DWORD type) {
  // A click on the type already chosen changes nothing.
  if (type == s.type) return;
  s.type = type;
  if (type == MPEG_TYPE_1) s.w()[VPB_RESIZE_FLAG] &= kResizeCodeMask;
  // Offline the bar is set up again for MPEG-2 only; where odd packs hide
  // it, the switch to MPEG-1 sets it up or hides it as well.
  if (type == MPEG_TYPE_2) SetUpBar(d, s);
  else if (kDialogRules.hideRateBarForOddPacks) SetUpOrHideBar(d, s);
  SelectEncoderSet(type == MPEG_TYPE_2 ? ROW_MPEG2 : ROW_MPEG1);
  SetSpinRange(d, IDC_SEARCH_SPIN, 0, type == MPEG_TYPE_2 ? kMpeg2SearchHigh : kMpeg1SearchHigh);
  // A range of 127 from MPEG-2 would be out of bounds for MPEG-1, so field, working copy and edit
  // all drop to 31.
  if (type == MPEG_TYPE_1 && s.search > DWORD(kMpeg1SearchHigh)) {
    s.search = s.w()[VPB_MC_SEARCH_AREA] = kMpeg1SearchHigh;
    SetDlgItemInt(d, IDC_SEARCH, s.search, FALSE);
  }
  // MPEG-2 pictures have to be at least 320x240 here. A smaller output, such as 176x144, is set to
  // resize code 2, and the user is told.
  if (type == MPEG_TYPE_2 && (s.output.biWidth < kMpeg2SmallestWidth || s.output.biHeight < kMpeg2SmallestHeight)) {
    s.w()[VPB_RESIZE_FLAG] = kResize320x240;
    LookupFrameSize(kResize320x240, &s.output.biWidth, &s.output.biHeight);
    s.w()[VPB_SLICE_MBS] = DWORD(s.output.biWidth + 15) / 16;
    MessageBoxA(d, MessageText(MSG_MPEG2_SIZE_CHANGED), MessageText(MSG_CAPTION), MB_OK | MB_ICONEXCLAMATION);
  }
  FillResizeList(d, s);
  EnableControls(d, s);
  UpdateLimits(d, s);
}

// Variable rate forces scene change on and motion to precise; constant rate brings back what was
// there before.
void RateModeChosen(HWND d, VideoPageState& s, bool variable) {
  if (variable) {
    // Without this test a second click would remember the forced values in place of the user's
    // own.
    if (s.w()[VPB_BITRATE_MODE] != 0) return;
    s.rememberedScene = IsChecked(d, IDC_SCENE_CHANGE);
    s.rememberedMotion = ItemOf(d, s, IDC_MOTION);
    s.w()[VPB_BITRATE_MODE] = kVariableRateMode;
    CheckItem(d, IDC_SCENE_CHANGE, true);
    if (kDialogRules.variableRateLocksSceneChange) EnableItem(d, IDC_SCENE_CHANGE, false);
    EnableItem(d, IDC_MOTION, false);
    SelectItem(d, s, IDC_MOTION, MOTION_PRECISE);
    // Selecting an entry from code brings no CBN_SELCHANGE, so the working copy is set directly.
    TakeMotion(s, MOTION_PRECISE);
  } else {
    if (s.w()[VPB_BITRATE_MODE] == 0) return;
    s.w()[VPB_BITRATE_MODE] = 0;
    EnableItem(d, IDC_SCENE_CHANGE, true);
    CheckItem(d, IDC_SCENE_CHANGE, s.rememberedScene);
    EnableItem(d, IDC_MOTION, true);
    SelectItem(d, s, IDC_MOTION, s.rememberedMotion);
    // If nothing was selected before, the remembered item is -1 and TakeMotion keeps the stored
    // words.
    TakeMotion(s, s.rememberedMotion);
  }
  UpdateLimits(d, s);
}

// Fills the controls from the working copy. The lists must be filled before anything is selected
// in them, and the limits come last because they need the type, the search range and the bar to be
// in place.
void OpenPage(HWND d, VideoPageState& s) {
  const ParamModel& m = *s.model;
  DWORD* w = s.w();
  // Taken before a variable mode overwrites the motion words further down.
  s.rememberedScene = w[VPB_SCENE_CHANGE] != 0;
  s.rememberedMotion = w[VPB_MC_MODE] <= MOTION_PRECISE ? int(w[VPB_MC_MODE]) : MOTION_NONE;
  SelectEncoderSetForParams(m);

  FillMotionAndFilterLists(d, s);
  for (const char* rate : kPictureRates) AddItem(d, IDC_PICTURE_RATE, rate);
  CheckItem(d, s.type == MPEG_TYPE_2 ? IDC_MPEG2 : IDC_MPEG1, true);
  const DWORD filter = w[VPB_PRE_FILTER];
  if (filter == 0) {
    SelectItem(d, s, IDC_FILTER, 0);
  } else if (filter <= 6) {
    // Splits the code as TakeFilter builds it: 5 is above 3, so fast is checked and item 5 - 3 = 2
    // selected. A code above 6 selects nothing.
    const bool precise = filter <= DWORD(kFilterStrengths);
    CheckItem(d, precise ? IDC_FILTER_PRECISE : IDC_FILTER_FAST, true);
    SelectItem(d, s, IDC_FILTER, int(precise ? filter : filter - kFilterStrengths));
  }
  FillResizeList(d, s);
  s.group = w[VPB_MAX_GROUP_INTERVAL];
  s.frame = w[VPB_MAX_FRAME_INTERVAL];
  SetDlgItemInt(d, IDC_GROUP, s.group, FALSE);
  SetDlgItemInt(d, IDC_FRAME, s.frame, FALSE);
  Select(d, IDC_PICTURE_RATE, int(w[VPB_PICTURE_RATE]) - 1);  // codes 6 to 8 select nothing
  // Variable rate goes with mode 1 and FieldPrediction 1, the precise pair for MPEG-2, whatever
  // the set held.
  if (w[VPB_BITRATE_MODE] != 0) {
    w[VPB_MC_MODE] = 1;
    w[VPB_FIELD_PREDICTION] = 1;
  }
  // Remains none when the two MPEG-2 words form no pair of the table.
  int motion = MOTION_NONE;
  if (s.type == MPEG_TYPE_1) {
    motion = int(w[VPB_MC_MODE]);
  } else {
    for (int i = 0; i < 3; ++i)
      if (w[VPB_MC_MODE] == kMpeg2MotionPairs[i][0] && w[VPB_FIELD_PREDICTION] == kMpeg2MotionPairs[i][1])
        motion = i;
  }
  SelectItem(d, s, IDC_MOTION, motion);
  s.search = w[VPB_MC_SEARCH_AREA];
  SetDlgItemInt(d, IDC_SEARCH, s.search, FALSE);
  ShowPattern(d, s);
  CheckItem(d, IDC_SCENE_CHANGE, w[VPB_BITRATE_MODE] != 0 || w[VPB_SCENE_CHANGE] != 0);
  SetSpinRange(d, IDC_GROUP_SPIN, 1, kGroupSpinHigh);
  SetSpinRange(d, IDC_FRAME_SPIN, 0, kLongestFrameInterval);
  SetSpinRange(d, IDC_SEARCH_SPIN, 0, s.type == MPEG_TYPE_2 ? kMpeg2SearchHigh : kMpeg1SearchHigh);
  CheckItem(d, VariableRateMode(w[VPB_BITRATE_MODE]) ? IDC_VARIABLE_RATE : IDC_CONSTANT_RATE, true);
  // Sets the limits to 0 when the bar is used, so UpdateLimits has to come after it.
  SetUpOrHideBar(d, s);
  EnableControls(d, s);
  UpdateLimits(d, s);
  (void)m;
}

// OK: the controls into the model, unless MPEG-1 cannot code the pictures.
bool TakePage(HWND d, VideoPageState& s) {
  // Tested before anything is written, so a refusal leaves the model as it was and the page open.
  if (s.type == MPEG_TYPE_1 && DefaultVideoBitRateFor(*s.model, s.input, s.work, MPEG_TYPE_1, 0) > s.upper) {
    ShowNotice(d, MSG_NOT_MPEG1);
    return false;
  }
  ParamModel& m = *s.model;
  DWORD* w = s.w();
  // Without the MPEG-2 layout the model keeps its own type.
  if (s.mpeg2Layout) m.mpegType = IsChecked(d, IDC_MPEG2) ? MPEG_TYPE_2 : MPEG_TYPE_1;
  // May still change the output size, so it comes before the size is copied to the model.
  TakeResize(d, s);
  m.output.header.biWidth = s.output.biWidth;
  m.output.header.biHeight = s.output.biHeight;
  TakeFilter(d, s);
  const int rate = Selection(d, IDC_PICTURE_RATE);
  // An empty selection keeps the stored code; that is how codes 6 to 8, which the list lacks,
  // survive the page.
  if (rate >= 0) w[VPB_PICTURE_RATE] = DWORD(rate) + 1;
  w[VPB_MAX_GROUP_INTERVAL] = s.group;
  w[VPB_MAX_FRAME_INTERVAL] = s.frame;
  // Clicks on the scene change box do not touch the working copy; its state is read here.
  w[VPB_SCENE_CHANGE] = IsChecked(d, IDC_SCENE_CHANGE) ? 1 : 0;
  TakeMotion(s, ItemOf(d, s, IDC_MOTION));
  w[VPB_MC_SEARCH_AREA] = s.search;
  // Any mode other than 0 is stored as 3, so a mode 2 from the model becomes 3 on OK.
  w[VPB_BITRATE_MODE] = s.type == MPEG_TYPE_1 || IsChecked(d, IDC_CONSTANT_RATE) ? 0 : kVariableRateMode;
  DWORD rateNow = BarInUse(s) ? DWORD(GetScrollPos(GetDlgItem(d, IDC_RATE_BAR), SB_CTL)) * 1000 : w[VPB_BITRATE];
  // Bar positions are whole kbit/s and can fall just below a limit: a lower limit of 1120500 gives
  // position 1120, that is 1120000, which is raised to 1120500 here.
  if (rateNow < s.lower) rateNow = s.lower;
  if (rateNow > s.upper) rateNow = s.upper;
  w[VPB_BITRATE] = rateNow;
  m.sets.video = s.work;
  // Computed from the model's new set, so the copy, the type and the output size must already be
  // stored. The standard is identified last, from the finished parameters.
  m.sets.video.word[VPB_MAX_BITRATE] = VideoMaxBitRateFor(m, s.input, m.sets.video, m.mpegType);
  DeriveAspectCode(m, m.mpegType, m.sets.video, m.sets.audio, m.sets.system, m.output.header);
  m.currentStandard = IdentifyStandard(m);
  return true;
}

INT_PTR CALLBACK VideoPageProc(HWND d, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    KeepDialogState(d, lParam);
    OpenPage(d, *DialogState<VideoPageState>(d));
    return TRUE;
  }
  VideoPageState* state = DialogState<VideoPageState>(d);
  if (!state) return FALSE;
  VideoPageState& s = *state;
  // Only the rate bar is served here; horizontal scrolling from other controls falls through.
  if (message == WM_HSCROLL && reinterpret_cast<HWND>(lParam) == GetDlgItem(d, IDC_RATE_BAR)) {
    MoveBar(d, s, LOWORD(wParam), int(HIWORD(wParam)));
    return TRUE;
  }
  // An up-down control reports its step this way; the edit is then checked just as if it had been
  // typed in.
  if (message == WM_VSCROLL && LOWORD(wParam) == SB_THUMBPOSITION) {  // a step of a spin
    switch (GetDlgCtrlID(reinterpret_cast<HWND>(lParam))) {
      case IDC_GROUP_SPIN: GroupEdited(d, s); return TRUE;
      case IDC_FRAME_SPIN: FrameEdited(d, s); return TRUE;
      case IDC_SEARCH_SPIN: SearchEdited(d, s); return TRUE;
      default: return FALSE;
    }
  }
  if (message != WM_COMMAND) return FALSE;
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  // An edit that loses the focus because it was disabled was not edited.
  if (code == EN_KILLFOCUS && IsWindowEnabled(reinterpret_cast<HWND>(lParam))) {
    if (id == IDC_GROUP) GroupEdited(d, s);
    if (id == IDC_FRAME) FrameEdited(d, s);
    if (id == IDC_SEARCH) SearchEdited(d, s);
    return TRUE;
  }
  if (code == CBN_SELCHANGE) {
    switch (id) {
      case IDC_MOTION: TakeMotion(s, ItemOf(d, s, IDC_MOTION)); break;
      // The list position plus 1 is the picture rate code.
      case IDC_PICTURE_RATE: s.w()[VPB_PICTURE_RATE] = DWORD(Selection(d, IDC_PICTURE_RATE)) + 1; break;
      case IDC_FILTER: TakeFilter(d, s); break;
      case IDC_RESIZE: TakeResize(d, s); break;
      default: return FALSE;
    }
    // Each of these settings is an input to the limits, so they are worked out again after every
    // choice.
    UpdateLimits(d, s);
    return TRUE;
  }
  if (code != BN_CLICKED) return FALSE;
  switch (id) {
    case IDC_FILTER_FAST:
    case IDC_FILTER_PRECISE:
      TakeFilter(d, s);
      UpdateLimits(d, s);
      return TRUE;
    case IDC_MPEG1: TypeChosen(d, s, MPEG_TYPE_1); return TRUE;
    case IDC_MPEG2: TypeChosen(d, s, MPEG_TYPE_2); return TRUE;
    case IDC_CONSTANT_RATE: RateModeChosen(d, s, false); return TRUE;
    case IDC_VARIABLE_RATE: RateModeChosen(d, s, true); return TRUE;
    // Nothing to do: TakePage reads the box on OK.
    case IDC_SCENE_CHANGE: return TRUE;
    case IDOK:
      // A refused page stays open for correction.
      if (TakePage(d, s)) EndDialog(d, 1);
      return TRUE;
    case IDCANCEL:
      // The model's set is untouched until OK, so comparing it byte for byte with the working copy
      // shows whether there is something to discard.
      if (std::memcmp(&s.work, &s.model->sets.video, sizeof s.work) != 0 && !AskDiscardSettings(d)) return TRUE;
      EndDialog(d, 0);
      return TRUE;
    case IDHELP:
      ShowHelp(d, HELP_VIDEO_PAGE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// Builds the state for one run of the page and returns 1 for OK, else 0. The state lives on this
// stack frame, and the model and set it points to must outlast the call.
int RunVideoPage(HWND owner, ParamModel& m, EncodeParamSet& set, bool mpeg2Layout) {
  VideoPageState state{};
  state.model = &m;
  state.set = &set;
  state.mpeg2Layout = mpeg2Layout;
  state.work = m.sets.video;
  state.type = m.mpegType;
  // The encoder set's own video format comes first; the model's input header stands in when there
  // is none.
  state.input = set.videoFormat ? set.videoFormat->bmiHeader : m.input.header;
  state.output = m.output.header;
  return RunDialog(mpeg2Layout ? "IDD_SETVIDEO2" : "IDD_SETVIDEO1", owner, VideoPageProc, &state) == 1 ? 1 : 0;
}

}  // namespace encfront
