// The options page: a working copy of the options kept consistent with the
// host's picture and audio by the option rules, shown in the page's
// controls, and written into the host's records when the page is applied
// or left. The Keepcut button derives every option from an MPEG file.
#include "hostplugin/src/options_page.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "hostplugin/src/file_info.h"
#include "hostplugin/src/job_state.h"
#include "hostplugin/src/option_rules.h"
#include "hostplugin/src/plugin_log.h"
#include "hostplugin/src/plugin_state.h"
#include "ui/ui.h"

namespace hox {
namespace {

using namespace page;

// String ids of the page's messages.
enum : UINT {
  IDS_NOT_MPEG = 4037,
  IDS_KEEPCUT_UNSUPPORTED = 4038,
  IDS_KEEPCUT_VARIABLE = 4041,
  IDS_HOST_TAB_FRAME_BASE = 4043,
  IDS_HOST_TAB_FIELD_A = 4044,
  IDS_HOST_TAB_FIELD_B = 4045,
  IDS_FRAME_BASE = 4046,
  IDS_FIELD_A = 4047,
  IDS_FIELD_B = 4048,
};

// Indexed by PageKind, as is kKindPresets. FillKinds stores the index as the list item's data, so
// the order here must match the KIND_ values.
constexpr const char* kKindNames[] = {"MPEG1", "VideoCD", "MPEG2", "SuperVideoCD", "DVD"};

// The frequency list: entries 0, 1 and 2.
enum : DWORD { FREQUENCY_44100 = 0, FREQUENCY_32000 = 1, FREQUENCY_48000 = 2 };
struct Frequency {
  const char* text;
  DWORD rate;
};
// Indexed by the FREQUENCY_ values. An entry's index is the item data in the frequency list, not
// its position there, because FillFrequencies can leave entries out.
constexpr Frequency kFrequencies[] = {{"44.1KHz", 44100}, {"32.0KHz", 32000}, {"48.0KHz", 48000}};

// Bit-rate ranges in bit/s.
constexpr DWORD kMinVideoRate = 1000000;
constexpr DWORD kMaxMpeg1Rate = 4094000;
constexpr DWORD kMaxMpeg2Rate = 10006000;
constexpr DWORD kMinDvdRate = 4000000;
constexpr DWORD kMaxDvdRate = 8000000;
constexpr DWORD kMinVariableRate = 2000000;
constexpr DWORD kMinHalfD1Rate = 2000000;
// The lower end of the rate range is rounded down to this step, which keeps it an even number of
// kbit/s, as OnScroll needs.
constexpr DWORD kRateGrain = 2000;
// Moves of the scroll bar, kbit/s.
constexpr int kLineStep = 2;
constexpr int kPageStep = 100;
// Preset rates, kbit/s.
constexpr DWORD kVideoCdKbps = 1120;
constexpr DWORD kSvcdKbps = 2500;
constexpr DWORD kSvcdVariableKbps = 5000;
constexpr DWORD kMpeg1FloorKbps = 1016;
constexpr DWORD kVariableFloorKbps = 4094;
constexpr DWORD kMpeg2FloorKbps = 5994;
constexpr DWORD kPresetAudioKbps = 224;
constexpr DWORD kDefaultSamplingRate = 44100;
constexpr DWORD kDvdSamplingRate = 48000;
constexpr DWORD kMpeg1SearchRange = 15;
constexpr DWORD kMpeg2SearchRange = 31;
constexpr DWORD kMaxMpeg1SearchRange = 31;
// Entries of the audio-rate list: 224 kbit/s in the stereo row, and the
// one taken when a rate is not in the row.
constexpr int kStereo224Entry = 6;
// The last entry of either row: 384 kbit/s for stereo, 192 kbit/s for mono.
constexpr int kFallbackRateEntry = 9;
// Used for both rows, so the mono and the stereo row must keep the same length.
constexpr size_t kRowEntries = std::size(kStereoRateRow);
// Half-D1 pictures are this wide.
constexpr DWORD kHalfD1Width = 352;
constexpr WORD kPcmBits = 16;
// The longest extension the Keepcut button looks at.
constexpr size_t kExtensionChars = 9;
// The picture structure of frame pictures.
constexpr DWORD kFramePicture = 3;

// Pairs of display text and patterns, separated by null characters. The dialog reads up to an
// empty string, which the written-out null plus the literal's own terminator provide.
constexpr const char kKeepcutFilter[] = "MPEG Files(*.m2p;*.mpg;*.mpa)\0*.m2p;*.mpg;*.mpa\0";
constexpr const char* kKeepcutExtensions[] = {"m2p", "mpg", "mpa"};
constexpr const char* kPreInstallExtensions[] = {"m2v", "vbs", "abs"};
// Format codes of MPEG-2 files whose frame type the second host mode takes.
constexpr DWORD kMpeg2FormatCodes[] = {2, 8, 9, 11, 12, 13};

// EnableAndFill turns all of these on before it disables what the options rule out. A control
// missing here would stay disabled after a change of host or kind.
constexpr int kAllControls[] = {IDC_KIND,         IDC_NTSC,          IDC_PAL,       IDC_RATE_BAR,  IDC_RATE_TEXT,
                                IDC_RATE_LOW,     IDC_RATE_HIGH,     IDC_FAST,      IDC_SLOW,      IDC_VIDEO_OPTION,
                                IDC_VARIABLE,     IDC_AUDIO_RATE,    IDC_FREQUENCY_LABEL, IDC_FREQUENCY, IDC_MONO,
                                IDC_STEREO,       IDC_KEEPCUT,       IDC_VIDEO_GROUP, IDC_AUDIO_GROUP, IDC_SPEED_GROUP,
                                IDC_CHANNEL_GROUP};
// Disabled when the host gives video without audio.
constexpr int kAudioControls[] = {IDC_AUDIO_GROUP, IDC_AUDIO_RATE, IDC_FREQUENCY_LABEL, IDC_FREQUENCY,
                                  IDC_CHANNEL_GROUP, IDC_MONO,      IDC_STEREO};
// Disabled when the host gives audio without video.
constexpr int kVideoControls[] = {IDC_VIDEO_GROUP, IDC_KIND,        IDC_NTSC, IDC_PAL,  IDC_VIDEO_OPTION,
                                  IDC_RATE_BAR,    IDC_SPEED_GROUP, IDC_FAST, IDC_SLOW, IDC_VARIABLE};

// The page's process-wide state.
struct PageState {
  HWND window = nullptr;
  HoxOptions work = {};
  HoxOptions reset = {};   // the host's options when the page opened
  HoxHostInfo opened = {};  // the host's record when the page opened
  // The host's picture as the page remembers it.
  DWORD hostWidth = 0, hostHeight = 0, hostFrameRate = 0, hostSamplingRate = 0;
  DWORD bVideo = 0, bAudio = 0;
  DWORD low = 0, high = 0;  // the bit-rate range, bit/s
  // True while the user may move the rate bar. While it is false, ShowRate leaves the bar's
  // position alone and the range texts are empty.
  bool barLive = false;
  // 1 after a successful Keepcut, back to 0 once a command changes an option. ReadIntoHost copies
  // it into the options' bFromFile.
  DWORD fromFile = 0;
  // The plug-in's state (its flags, host mode, current options and the
  // rules' geometry), handed in by the page procedure.
  PluginState* plugin = nullptr;
};

// A single static instance serves the process, so only one options page can be open at a time.
// OnInitDialog clears it for each new page.
PageState& Page() {
  static PageState state;
  return state;
}
// Dereferences without a check: the page procedure must have set the pointer first, and
// OnInitDialog must set it again after clearing the state.
PluginState& PagePlugin() { return *Page().plugin; }

// The filter the file dialog of the Keepcut button showed last.
DWORD g_keepcutFilterIndex = 1;

// ---------------------------------------------------------------------
// Controls.
HWND Item(int id) { return GetDlgItem(Page().window, id); }
void Enable(int id, bool on) { EnableWindow(Item(id), on ? TRUE : FALSE); }
void Check(int id, bool on) { CheckDlgButton(Page().window, id, on ? BST_CHECKED : BST_UNCHECKED); }
bool Checked(int id) { return IsDlgButtonChecked(Page().window, id) == BST_CHECKED; }
void SetText(int id, const char* text) { SetDlgItemTextA(Page().window, id, text); }
LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendDlgItemMessageA(Page().window, id, message, wParam, lParam);
}

void AddItem(int id, const char* text, DWORD data) {
  const LRESULT at = Send(id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // A negative result is an error code from the combo box, not a position, so no data is attached
  // then.
  if (at >= 0) Send(id, CB_SETITEMDATA, WPARAM(at), LPARAM(data));
}
// The data of the selected item, or `none`.
DWORD SelectedData(int id, DWORD none) {
  // The combo box answers -1 when nothing is selected.
  const LRESULT at = Send(id, CB_GETCURSEL);
  return at < 0 ? none : DWORD(Send(id, CB_GETITEMDATA, WPARAM(at)));
}
// Selects the item with that data; false when there is none.
bool SelectData(int id, DWORD data) {
  // Searches by data, not by position, since the kind and frequency lists may lack entries and
  // positions then shift. An empty list, or an error as the count, gives false.
  const LRESULT count = Send(id, CB_GETCOUNT);
  for (LRESULT i = 0; i < count; ++i) {
    if (DWORD(Send(id, CB_GETITEMDATA, WPARAM(i))) != data) continue;
    Send(id, CB_SETCURSEL, WPARAM(i));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------
// Kinds, rows and geometry.
bool IsVideoCdOptions(const HoxOptions& o) { return o.dwMpegType == HOX_MPEG1 && o.dwStandard == HOX_STANDARD_VIDEO_CD; }
bool IsSvcdOptions(const HoxOptions& o) { return o.dwMpegType == HOX_MPEG2 && o.wSizeIndex == HOX_SIZE_SVCD; }
bool IsDvdOptions(const HoxOptions& o) { return o.dwMpegType == HOX_MPEG2 && o.wSizeIndex == HOX_SIZE_DVD; }

// Any type other than MPEG-1 is taken as MPEG-2, where the size index alone tells the kinds apart.
// For MPEG-1 the standard decides.
PageKind KindOf(const HoxOptions& o) {
  if (o.dwMpegType == HOX_MPEG1) return IsVideoCdOptions(o) ? KIND_VIDEO_CD : KIND_MPEG1;
  if (o.wSizeIndex == HOX_SIZE_DVD) return KIND_DVD;
  return o.wSizeIndex == HOX_SIZE_SVCD ? KIND_SVCD : KIND_MPEG2;
}
PageKind SelectedKind() { return PageKind(SelectedData(IDC_KIND, KIND_MPEG1)); }
// Kinds whose picture follows the host rather than a row of the size table, so the television
// system does not apply to them.
bool FreeSizeKind(PageKind k) { return k == KIND_MPEG1 || k == KIND_MPEG2; }

// Any system other than PAL uses the first table. The size index is not checked and must be below
// 6.
const HoxTvSizeRow& SizeRow(WORD tv, WORD sizeIndex) { return kTvSizeRows[tv == HOX_TV_PAL ? 1 : 0][sizeIndex]; }
WORD TvOfSizeCode(DWORD code) { return code == HOX_SIZE_CODE_352x576 ? HOX_TV_PAL : HOX_TV_NTSC; }

// Writes the plug-in's geometry, the one handed to the option rules. It must be current before a
// default or minimum video rate is computed.
void SetGeometry(DWORD width, DWORD height, DWORD frameRate) { PagePlugin().geometry = {width, height, frameRate}; }
const PictureGeometry& Geometry() { return PagePlugin().geometry; }
void SetHostGeometry() {
  const PageState& p = Page();
  SetGeometry(p.hostWidth, p.hostHeight, p.hostFrameRate);
}
void SetRowGeometry(WORD tv, WORD sizeIndex) {
  const HoxTvSizeRow& r = SizeRow(tv, sizeIndex);
  SetGeometry(r.width, r.height, r.frameRate);
}

const DWORD* RateRow(DWORD mode) { return mode == HOX_AUDIO_MONO ? kMonoRateRow : kStereoRateRow; }
// The entry is a position in the row, not a bit-rate index, and must be below kRowEntries.
DWORD RowKbps(DWORD mode, size_t entry) { return AudioRateKbps(RateRow(mode)[entry]); }
// The entry of the row that holds the rate, or -1.
int RowEntryOf(DWORD mode, DWORD kbps) {
  for (size_t i = 0; i < kRowEntries; ++i)
    if (RowKbps(mode, i) == kbps) return int(i);
  return -1;
}
// The first entry of the row not below the rate, or `none`.
int RowEntryFrom(DWORD mode, DWORD kbps, int none) {
  // Works because the rates rise along each row. With 56 kbit/s from the mono row, the stereo row
  // gives entry 0, which is 64 kbit/s.
  for (size_t i = 0; i < kRowEntries; ++i)
    if (RowKbps(mode, i) >= kbps) return int(i);
  return none;
}

// ---------------------------------------------------------------------
// Messages.
void LoadPluginText(UINT id, char (&out)[kMessageChars]) {
  // A string that cannot be loaded gives 0, and the buffer then becomes an empty text instead of
  // staying uninitialised.
  if (LoadStringA(PluginModule(), id, out, int(kMessageChars)) == 0) out[0] = 0;
}

void ShowPageMessage(UINT id) {
  char text[kMessageChars], caption[kMessageChars];
  LoadPluginText(id, text);
  LoadPluginText(IDS_CAPTION, caption);
  MessageBoxA(Page().window, text, caption, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

// ---------------------------------------------------------------------
// The bit rate.
void ShowRangeTexts() {
  // Shows the range in Mbit/s with one decimal, cut off rather than rounded: 4094000 gives 4 and
  // 40 % 10 = 0, so "4.0".
  const PageState& p = Page();
  char low[32] = "", high[32] = "";
  if (p.barLive) {
    std::snprintf(low, sizeof low, "%d.%d", int(p.low / 1000000), int(p.low / 100000 % 10));
    std::snprintf(high, sizeof high, "%d.%d", int(p.high / 1000000), int(p.high / 100000 % 10));
  }
  SetText(IDC_RATE_LOW, low);
  SetText(IDC_RATE_HIGH, high);
}

void ShowRate(DWORD kbps) {
  char text[32];
  // Splits kbit/s into whole Mbit/s and three decimals: 1120 shows as " 1.120Mbps".
  std::snprintf(text, sizeof text, "%2d.%03dMbps", int(kbps / 1000), int(kbps % 1000));
  SetText(IDC_RATE_TEXT, text);
  // ReadPageControls takes the video rate from the bar's position, so the position has to follow
  // the rate whenever the bar is live.
  if (Page().barLive) SetScrollPos(Item(IDC_RATE_BAR), SB_CTL, int(kbps), TRUE);
}

// A live bar is enabled and shows its range; a fixed one shows none.
void SetBarLive(bool live) {
  PageState& p = Page();
  p.barLive = live;
  Enable(IDC_RATE_BAR, live);
  ShowRangeTexts();
  // ShowRate does not move a fixed bar, so its position may be stale by now and is set again from
  // the working rate.
  if (live) SetScrollPos(Item(IDC_RATE_BAR), SB_CTL, int(p.work.dwVideoBitRate), TRUE);
}

// Takes bit/s and keeps them in the page state, while the bar itself counts in kbit/s.
void SetRange(DWORD low, DWORD high) {
  PageState& p = Page();
  p.low = low;
  p.high = high;
  SetScrollRange(Item(IDC_RATE_BAR), SB_CTL, int(low / 1000), int(high / 1000), TRUE);
}

// Recomputes the range from the working options and moves the rate only when an end of the range
// has changed. Call it after a change of type, size, geometry or variable rate, since all of these
// enter the range.
void UpdateRateRange() {
  PageState& p = Page();
  HoxOptions& o = p.work;
  const DWORD high = MaxVideoBitRate(o.dwMpegType, &o);
  // Keeps the range from turning inside out should the minimum exceed the maximum.
  const DWORD low = std::min(MinVideoBitRate(o.dwMpegType, &o, Geometry()), high);
  const bool highChanged = high != p.high, lowChanged = low != p.low;
  // Going from MPEG-2 to DVD lowers the top from 10006 to 8000 kbit/s, so a rate of 9000 becomes
  // 8000.
  if (highChanged && o.dwVideoBitRate > high / 1000) o.dwVideoBitRate = high / 1000;
  // Video CD and SuperVideoCD have preset rates. These must not be raised to a minimum derived
  // from the picture.
  if (lowChanged && o.dwVideoBitRate < low / 1000 && !IsVideoCdOptions(o) && !IsSvcdOptions(o))
    o.dwVideoBitRate = low / 1000;
  if (highChanged || lowChanged) {
    SetRange(low, high);
    if (p.barLive) ShowRangeTexts();
  }
  ShowRate(o.dwVideoBitRate);
}

// ---------------------------------------------------------------------
// Filling the lists.
void FillAudioRates(DWORD mode) {
  // Emptying the list also drops the selection, so callers select an entry afterwards. Otherwise
  // SelectedAudioKbps would report the fallback entry.
  Send(IDC_AUDIO_RATE, CB_RESETCONTENT);
  for (size_t i = 0; i < kRowEntries; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%3luKbps", static_cast<unsigned long>(RowKbps(mode, i)));
    AddItem(IDC_AUDIO_RATE, text, DWORD(i));
  }
}

// 44.1 kHz is offered in every case, 48 kHz for a host at 44.1 or 48 kHz, and 32 kHz only when the
// flag is on or the host itself runs at 32 kHz.
void FillFrequencies() {
  const PageState& p = Page();
  const bool all = PagePlugin().flags.bChangeFrequency || p.hostSamplingRate == 32000;
  const bool with48 = all || p.hostSamplingRate == 44100 || p.hostSamplingRate == kDvdSamplingRate;
  Send(IDC_FREQUENCY, CB_RESETCONTENT);
  for (DWORD entry = 0; entry < std::size(kFrequencies); ++entry) {
    if (!all && entry == FREQUENCY_32000) continue;
    if (!with48 && entry == FREQUENCY_48000) continue;
    AddItem(IDC_FREQUENCY, kFrequencies[entry].text, entry);
  }
  // With the flag off the list is filled but hidden, and ReadPageControls then leaves the sampling
  // rate of the free kinds as it was.
  const int show = PagePlugin().flags.bChangeFrequency ? SW_SHOW : SW_HIDE;
  ShowWindow(Item(IDC_FREQUENCY_LABEL), show);
  ShowWindow(Item(IDC_FREQUENCY), show);
}

// Leaves out kinds that the flags, the host's streams or the picture size rule out. The kind
// number goes in as item data, so SelectedKind works whatever entries are missing.
void FillKinds() {
  const PageState& p = Page();
  const OptionFlags& f = PagePlugin().flags;
  const PictureGeometry& g = PagePlugin().geometry;
  bool offered[std::size(kKindNames)] = {true, true, true, bool(f.bSVCDMode), bool(f.bDVDitMode)};
  // The three disc formats need both streams, so with video alone only the two free kinds can
  // remain.
  if (p.bVideo && !p.bAudio) offered[KIND_VIDEO_CD] = offered[KIND_SVCD] = offered[KIND_DVD] = false;
  // Starts one past the beginning, so that plain MPEG-1, entry 0, is the kind left for an
  // audio-only host.
  if (p.bAudio && !p.bVideo) std::fill(std::begin(offered) + 1, std::end(offered), false);
  // Pictures from 320x240 to 352x288 keep both free kinds. A 720x480 picture loses MPEG-1, and one
  // narrower than 320 or lower than 240 loses MPEG-2.
  if (g.width < 320 || g.height < 240) offered[KIND_MPEG2] = false;
  else if (g.width > 352 || g.height > 288) offered[KIND_MPEG1] = false;
  Send(IDC_KIND, CB_RESETCONTENT);
  for (DWORD k = 0; k < std::size(kKindNames); ++k)
    if (offered[k]) AddItem(IDC_KIND, kKindNames[k], k);
}

// ---------------------------------------------------------------------
// Setting the controls.
void SetTvButtons(PageKind kind) {
  // For the free kinds both buttons are disabled and cleared, as their picture comes from the
  // host. The other kinds show PAL or, for any other value, NTSC.
  const HoxOptions& o = Page().work;
  const bool free = FreeSizeKind(kind);
  Enable(IDC_NTSC, !free);
  Enable(IDC_PAL, !free);
  Check(IDC_NTSC, !free && o.wTvSystem != HOX_TV_PAL);
  Check(IDC_PAL, !free && o.wTvSystem == HOX_TV_PAL);
}

void SelectFrequency(DWORD rate) {
  // A rate outside the three shows as 44.1 kHz. If the list lacks the entry, SelectData leaves the
  // selection unchanged.
  DWORD entry = FREQUENCY_44100;
  if (rate == 32000) entry = FREQUENCY_32000;
  if (rate == kDvdSamplingRate) entry = FREQUENCY_48000;
  SelectData(IDC_FREQUENCY, entry);
}

void SelectChannels(DWORD mode) {
  Check(IDC_MONO, mode == HOX_AUDIO_MONO);
  Check(IDC_STEREO, mode != HOX_AUDIO_MONO);
}

// The audio controls that a kind fixes, when the host gives both video and
// audio.
void SetAudioControlsByKind() {
  // Sets and locks the audio controls by the kind in the working options, and decides whether the
  // rate bar is live. The range must be up to date before the call, because a live bar shows it at
  // once.
  PageState& p = Page();
  // With a single stream the states that EnableAndFill chose stand. Going on would turn audio
  // controls back on for a host without audio.
  if (!p.bVideo || !p.bAudio) return;
  HoxOptions& o = p.work;
  if (IsVideoCdOptions(o) || IsSvcdOptions(o)) {
    Enable(IDC_MONO, false);
    SelectChannels(HOX_AUDIO_STEREO);
    // The list may still hold the mono row, where the entry for 224 kbit/s would mean another
    // rate, so it is refilled before the selection.
    FillAudioRates(HOX_AUDIO_STEREO);
    Send(IDC_AUDIO_RATE, CB_SETCURSEL, kStereo224Entry);
    Enable(IDC_AUDIO_RATE, false);
    SelectData(IDC_FREQUENCY, FREQUENCY_44100);
    Enable(IDC_FREQUENCY, false);
    // The video rate of these formats is preset, so the user cannot move the bar.
    SetBarLive(false);
  } else if (IsDvdOptions(o)) {
    Enable(IDC_MONO, false);
    o.dwAudioMode = HOX_AUDIO_STEREO;
    SelectChannels(HOX_AUDIO_STEREO);
    FillAudioRates(HOX_AUDIO_STEREO);
    Enable(IDC_AUDIO_RATE, true);
    // The rate may come from the mono row and is raised to the next stereo one: 56 becomes 64
    // kbit/s. A rate above the whole row takes the last entry.
    const int entry = RowEntryFrom(HOX_AUDIO_STEREO, o.dwAudioBitRate, int(kRowEntries) - 1);
    o.dwAudioBitRate = RowKbps(HOX_AUDIO_STEREO, size_t(entry));
    Send(IDC_AUDIO_RATE, CB_SETCURSEL, WPARAM(entry));
    SelectData(IDC_FREQUENCY, FREQUENCY_48000);
    Enable(IDC_FREQUENCY, false);
    SetBarLive(true);
  } else {
    Enable(IDC_MONO, true);
    Enable(IDC_AUDIO_RATE, true);
    Enable(IDC_FREQUENCY, true);
    Send(IDC_FREQUENCY, CB_SETCURSEL, 0);
    SetBarLive(true);
  }
}

// Builds the page from the working options: everything on, range, bar and lists, then off again
// whatever the host's streams or the options exclude. It selects nothing in the kind, rate and
// frequency lists; SetControlsFromOptions does that next.
void EnableAndFill() {
  PageState& p = Page();
  HoxOptions& o = p.work;
  for (int id : kAllControls) Enable(id, true);
  const DWORD high = MaxVideoBitRate(o.dwMpegType, &o);
  // The range comes before the bar, since SetBarLive prints its ends and places the thumb inside
  // it.
  SetRange(std::min(MinVideoBitRate(o.dwMpegType, &o, Geometry()), high), high);
  SetBarLive(p.bVideo && !IsVideoCdOptions(o));
  FillAudioRates(o.dwAudioMode);
  FillFrequencies();
  FillKinds();
  if (p.bVideo && !p.bAudio) {
    for (int id : kAudioControls) Enable(id, false);
    Check(IDC_MONO, false);
    Check(IDC_STEREO, false);
  }
  if (p.bAudio && !p.bVideo) {
    for (int id : kVideoControls) Enable(id, false);
    for (int id : {IDC_RATE_TEXT, IDC_RATE_LOW, IDC_RATE_HIGH}) SetText(id, "");
    // MPEG-1 is the kind left in the list for audio alone, and the options have to agree with it.
    o.dwMpegType = HOX_MPEG1;
  }
  // Variable rate exists for MPEG-2 only. When it is on, the fast setting is barred, the same rule
  // that OnVariableBitrate applies.
  if (o.dwMpegType != HOX_MPEG2) Enable(IDC_VARIABLE, false);
  else if (o.bVariableBitRate) Enable(IDC_FAST, false);
}

void SetControlsFromOptions() {
  PageState& p = Page();
  HoxOptions& o = p.work;
  const OptionFlags& f = PagePlugin().flags;
  // With its flag off, DVD is not in the kind list. Falling back to the host's size turns the
  // options into plain MPEG-2, which KindOf can then report. The next line does the same for
  // SuperVideoCD.
  if (!f.bDVDitMode && o.wSizeIndex == HOX_SIZE_DVD) o.wSizeIndex = HOX_SIZE_HOST;
  if (!f.bSVCDMode && o.wSizeIndex == HOX_SIZE_SVCD) o.wSizeIndex = HOX_SIZE_HOST;
  // A kind the list does not offer shows as the first item. The options are not changed here; they
  // follow the list when the page is read back.
  if (!SelectData(IDC_KIND, KindOf(o))) Send(IDC_KIND, CB_SETCURSEL, 0);
  if (p.bVideo) {
    SetTvButtons(SelectedKind());
    UpdateRateRange();
    Check(IDC_FAST, o.dwSpeed == HOX_SPEED_FIRST);
    Check(IDC_SLOW, o.dwSpeed != HOX_SPEED_FIRST);
    Check(IDC_VARIABLE, o.bVariableBitRate != 0);
  }
  if (p.bAudio) {
    // A rate outside the row shows as the last entry, while the working options keep their own
    // rate until the controls are read.
    const int entry = RowEntryOf(o.dwAudioMode, o.dwAudioBitRate);
    Send(IDC_AUDIO_RATE, CB_SETCURSEL, WPARAM(entry < 0 ? kFallbackRateEntry : entry));
    SelectFrequency(o.dwSamplingRate);
    SelectChannels(o.dwAudioMode);
  }
}

// Fits the options to the host record and shows them; true when they had
// to change.
bool InitCompressPage(HWND window, HoxOptions* options, const HoxHostInfo* host) {
  // Runs in two halves: the options are brought into line with the host by the rules, then copied
  // to the working options and shown. The second half may change them too, for example a DVD audio
  // rate, and such changes count in the result.
  PageState& p = Page();
  p.window = window;
  const HoxOptions before = *options;
  p.bVideo = host->bVideo;
  p.bAudio = host->bAudio;
  // Set ahead of the check below because InitOptionsFromHost already works with this geometry.
  SetGeometry(host->dwWidth, host->dwHeight, host->dwFrameRate);
  p.hostSamplingRate = host->audio.wf.nSamplesPerSec;
  // Layer 0 marks options that were never filled. ReadPageControls always writes a non-zero layer,
  // so options from the page do not come here again.
  if (options->dwAudioLayer == 0) {
    OutputLogFile("InitCompressPage()", LOG_EXTRA_OPTION_ZERO);
    InitOptionsFromHost(options, host, Geometry());
  }
  // Valid options that merely do not fit are adjusted and keep what they can. Invalid ones are
  // rebuilt from the host record. The check also sets the geometry the adjustment uses.
  switch (CheckOptionsForHost(options, host, &PagePlugin().geometry)) {
    case OPTIONS_NOT_FITTING:
      OutputLogFile("InitCompressPage", LOG_OPTIONS_ADJUSTED);
      AdjustOptionsToHost(options, host, Geometry());
      break;
    case OPTIONS_INVALID:
      OutputLogFile("InitCompressPage", LOG_OPTIONS_REBUILT);
      RebuildOptionsFromHost(options, host);
      break;
    default:
      break;
  }
  // OnKeepcut and OnSetActive pass the working options themselves, which need no copy.
  if (options != &p.work) p.work = *options;
  EnableAndFill();
  // The order matters: EnableAndFill enables all controls, so the locks of the kind come after it.
  // The selections come last, because this step puts the frequency list of a free kind on its
  // first item.
  SetAudioControlsByKind();
  SetControlsFromOptions();
  *options = p.work;
  return std::memcmp(&before, options, sizeof before) != 0;
}

// Keeps the picture that HostDiffersFromPage compares with and that the free kinds fall back on.
// The stream flags and the sampling rate are kept by InitCompressPage instead.
void RememberHost(const HoxHostInfo& host) {
  PageState& p = Page();
  p.hostWidth = host.dwWidth;
  p.hostHeight = host.dwHeight;
  p.hostFrameRate = host.dwFrameRate;
}

// ---------------------------------------------------------------------
// Commands.
// What choosing a kind sets: MPEG type, standard and size index (whose
// size row gives the picture, the host's for size index 0), the video rate
// (0: left to the rules below), and for the fixed formats stereo at
// 224 kbit/s; the sampling rate always.
struct KindPreset {
  DWORD type, standard;
  WORD size;
  DWORD videoKbps;
  bool stereo224;
  DWORD samplingRate;
};
// One row per PageKind, in its order. ApplyKindPreset uses the rows when a kind is chosen and
// ReadPageControls when the page is read back.
constexpr KindPreset kKindPresets[] = {
    {HOX_MPEG1, HOX_STANDARD_MPEG1, HOX_SIZE_HOST, 0, false, kDefaultSamplingRate},
    {HOX_MPEG1, HOX_STANDARD_VIDEO_CD, HOX_SIZE_VIDEO_CD, kVideoCdKbps, true, kDefaultSamplingRate},
    {HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_SIZE_HOST, 0, false, kDefaultSamplingRate},
    {HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_SIZE_SVCD, kSvcdKbps, true, kDefaultSamplingRate},
    {HOX_MPEG2, HOX_STANDARD_MPEG2, HOX_SIZE_DVD, 0, true, kDvdSamplingRate},
};

// Carries a newly chosen kind into the working options. The preset and the geometry come first, as
// the default rate and the range are computed from them.
void ApplyKindPreset() {
  PageState& p = Page();
  HoxOptions& o = p.work;
  PageKind kind = SelectedKind();
  if (kind == KIND_DVD && !PagePlugin().flags.bDVDitMode) kind = KIND_MPEG2;
  const KindPreset& preset = kKindPresets[kind];
  // Kept to tell a real change of kind from choosing the same one again.
  const DWORD oldType = o.dwMpegType, oldStandard = o.dwStandard;
  const WORD oldSize = o.wSizeIndex;
  o.dwMpegType = preset.type;
  o.dwStandard = preset.standard;
  o.wSizeIndex = preset.size;
  // Only DVD carries a frame-size code from here, the full-size one of its television system. A
  // half-D1 code chosen earlier is dropped.
  o.dwFrameSizeCode = kind == KIND_DVD ? SizeRow(o.wTvSystem, HOX_SIZE_DVD).sizeCode : 0;
  if (preset.videoKbps) o.dwVideoBitRate = preset.videoKbps;
  if (preset.stereo224) {
    o.dwAudioMode = HOX_AUDIO_STEREO;
    o.dwAudioBitRate = kPresetAudioKbps;
  }
  o.dwSamplingRate = preset.samplingRate;
  if (preset.size == HOX_SIZE_HOST) SetHostGeometry();
  else SetRowGeometry(o.wTvSystem, preset.size);
  if (preset.type == HOX_MPEG1) {
    o.bVariableBitRate = 0;
    Check(IDC_VARIABLE, false);
    Enable(IDC_VARIABLE, false);
    o.dwSearchRange = kMpeg1SearchRange;
  } else {
    Enable(IDC_VARIABLE, true);
    o.dwSearchRange = kMpeg2SearchRange;
  }
  // Asked after the branches above, since MPEG-1 has just cleared the variable box and the fast
  // setting becomes available with it.
  Enable(IDC_FAST, !Checked(IDC_VARIABLE));
  if (p.bVideo) SetTvButtons(kind);
  // Choosing the current kind again must not replace a video rate the user has set on the bar, so
  // the default rates below are skipped.
  if (o.dwMpegType == oldType && o.dwStandard == oldStandard && o.wSizeIndex == oldSize) return;
  // The default is in bit/s, the option in kbit/s. A default of 900000 would give 900 and be
  // raised to the floor of 1016.
  if (kind == KIND_MPEG1) o.dwVideoBitRate = std::max(DefaultVideoBitRate(HOX_MPEG1, Geometry()) / 1000, kMpeg1FloorKbps);
  // The floor is 4094 kbit/s with variable rate and 5994 without. UpdateRateRange may still lower
  // the result to the top of the new range.
  if (kind == KIND_MPEG2 || kind == KIND_DVD)
    o.dwVideoBitRate = std::max(DefaultVideoBitRate(HOX_MPEG2, Geometry()) / 1000,
                                Checked(IDC_VARIABLE) ? kVariableFloorKbps : kMpeg2FloorKbps);
  UpdateRateRange();
  // Follows the range update: leaving Video CD makes the bar live again, and it then takes both
  // its range and its position from values already settled.
  SetAudioControlsByKind();
}

// Applies the variable box to the options, the speed buttons and the range, whose lower end
// depends on it.
void OnVariableBitrate() {
  HoxOptions& o = Page().work;
  if (o.dwMpegType != HOX_MPEG2) return;
  const bool on = Checked(IDC_VARIABLE);
  o.bVariableBitRate = on ? 1 : 0;
  // SuperVideoCD has no free rate, so the box switches between its two presets, 5000 and 2500
  // kbit/s.
  if (IsSvcdOptions(o)) o.dwVideoBitRate = on ? kSvcdVariableKbps : kSvcdKbps;
  Enable(IDC_FAST, !on);
  if (on) {
    // Variable rate goes with quality first. Clearing the box makes the fast setting available
    // again but does not select it.
    o.dwSpeed = HOX_QUALITY_FIRST;
    CheckRadioButton(Page().window, IDC_FAST, IDC_SLOW, IDC_SLOW);
  }
  UpdateRateRange();
  SetAudioControlsByKind();
}

// The mode must be the one the list was last filled for, because the item data is a position in
// that mode's row. With nothing selected the last entry counts.
DWORD SelectedAudioKbps(DWORD mode) {
  const DWORD entry = SelectedData(IDC_AUDIO_RATE, kFallbackRateEntry);
  return RowKbps(mode, std::min<size_t>(entry, kRowEntries - 1));
}

void OnChannels() {
  HoxOptions& o = Page().work;
  // Read before the mode changes and the list is refilled, while the selection still refers to the
  // old row.
  const DWORD old = SelectedAudioKbps(o.dwAudioMode);
  o.dwAudioMode = Checked(IDC_MONO) ? HOX_AUDIO_MONO : HOX_AUDIO_STEREO;
  FillAudioRates(o.dwAudioMode);
  // Keeps the rate or takes the next higher one. Going from stereo at 384 kbit/s to mono finds
  // nothing that high and takes the last entry, 192.
  const int entry = RowEntryFrom(o.dwAudioMode, old, kFallbackRateEntry);
  Send(IDC_AUDIO_RATE, CB_SETCURSEL, WPARAM(entry));
  o.dwAudioBitRate = RowKbps(o.dwAudioMode, size_t(entry));
  UpdateRateRange();
}

void OnTvSystem() {
  HoxOptions& o = Page().work;
  WORD tv = o.wTvSystem;
  if (Checked(IDC_NTSC)) tv = HOX_TV_NTSC;
  if (Checked(IDC_PAL)) tv = HOX_TV_PAL;
  if (tv == o.wTvSystem) return;
  // The half-D1 code contains the picture height, so it has to change along with the system. Other
  // codes stay as they are.
  if (tv == HOX_TV_PAL && o.dwFrameSizeCode == HOX_SIZE_CODE_352x480) o.dwFrameSizeCode = HOX_SIZE_CODE_352x576;
  if (tv == HOX_TV_NTSC && o.dwFrameSizeCode == HOX_SIZE_CODE_352x576) o.dwFrameSizeCode = HOX_SIZE_CODE_352x480;
  o.wTvSystem = tv;
}

// The frame-size code the "Video option" dialog chose, applied to the
// kind's picture.
void ApplySizeCode() {
  // Brings code, geometry and rate into line after the dialog. DVD takes its height from the
  // chosen television system, while MPEG-2 has no such choice and takes the system from the code
  // itself. The MPEG-1 kinds are left alone.
  HoxOptions& o = Page().work;
  const PageKind kind = SelectedKind();
  const bool halfD1 = IsHalfD1SizeCode(o.dwFrameSizeCode);
  if (kind == KIND_DVD) {
    const HoxTvSizeRow& row = SizeRow(o.wTvSystem, HOX_SIZE_DVD);
    o.dwFrameSizeCode = halfD1 ? SizeRow(o.wTvSystem, HOX_SIZE_352).sizeCode : row.sizeCode;
    SetGeometry(halfD1 ? kHalfD1Width : row.width, row.height, row.frameRate);
  } else if (kind == KIND_MPEG2) {
    if (halfD1) {
      const HoxTvSizeRow& row = SizeRow(TvOfSizeCode(o.dwFrameSizeCode), HOX_SIZE_DVD);
      SetGeometry(kHalfD1Width, row.height, row.frameRate);
    } else {
      // Any code but half-D1 means the host's own picture for this kind, written as 0.
      o.dwFrameSizeCode = 0;
      SetHostGeometry();
    }
  } else {
    return;
  }
  // Only raises the rate to the default of the new picture; a higher rate of the user's stays.
  o.dwVideoBitRate = std::max(o.dwVideoBitRate, DefaultVideoBitRate(HOX_MPEG2, Geometry()) / 1000);
}

void OnVideoOption() {
  PageState& p = Page();
  // The dialog edits a copy, so cancelling it, or failing to open it, leaves the working options
  // untouched.
  HoxOptions edited = p.work;
  if (DialogBoxParamA(PluginModule(), kDetailsDialog, p.window, DetailsParamDlgProc,
                      reinterpret_cast<LPARAM>(&edited)) != IDOK)
    return;
  // Compared before the copy replaces the working options. Without a new frame size the geometry,
  // and so the rate range, need no update.
  const bool codeChanged = edited.dwFrameSizeCode != p.work.dwFrameSizeCode;
  p.work = edited;
  if (!codeChanged) return;
  ApplySizeCode();
  UpdateRateRange();
  SetAudioControlsByKind();
}

// ---------------------------------------------------------------------
// The Keepcut button.
bool ListedExtension(const std::string& extension, const char* const* begin, const char* const* end) {
  return std::any_of(begin, end, [&](const char* e) { return extension == e; });
}

bool AcceptedKeepcutName(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t separator = name.find_last_of("/\\");
  // The dot must lie in the last part of the path: in "clips.old\movie" it belongs to the folder,
  // and the file has no extension.
  if (dot == std::string::npos || (separator != std::string::npos && separator > dot)) return false;
  std::string extension = name.substr(dot + 1);
  // Eight characters is the longest extension that goes on to the comparison.
  if (extension.size() >= kExtensionChars) return false;
  // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
  // have.
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ListedExtension(extension, std::begin(kKeepcutExtensions), std::end(kKeepcutExtensions))) return true;
  return PagePlugin().flags.bPreInstall &&
         ListedExtension(extension, std::begin(kPreInstallExtensions), std::end(kPreInstallExtensions));
}

// The file the user chose; false when the dialog was cancelled.
bool ChooseKeepcutFile(char (&name)[MAX_PATH]) {
  // The dialog takes the buffer's content as the file name to start with, so it must hold a valid,
  // here empty, string.
  name[0] = 0;
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = Page().window;
  ofn.lpstrFilter = kKeepcutFilter;
  ofn.nFilterIndex = g_keepcutFilterIndex;
  ofn.lpstrFile = name;
  ofn.nMaxFile = MAX_PATH;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetOpenFileNameA(&ofn)) return false;
  // Stored only after a choice, so a cancelled dialog does not change the filter offered next
  // time.
  g_keepcutFilterIndex = ofn.nFilterIndex;
  return true;
}

// The frame type of a file with video: written into the host record in
// the second host mode, else advised in a message.
void TakeFrameType(const HoxMpegFileInfo& info, HoxHostInfo* host) {
  const bool mpeg2Code = std::find(std::begin(kMpeg2FormatCodes), std::end(kMpeg2FormatCodes), info.dwFormatCode) !=
                         std::end(kMpeg2FormatCodes);
  const bool framePictures = info.dwPictureStructure == kFramePicture;
  // A progressive sequence is frame based, as the advice says, whatever
  // its field order flag holds.
  const bool frameBased = !mpeg2Code || info.dwProgressive;
  if (PagePlugin().secondHostMode) {
    // A source coded as separate field pictures that is not progressive matches neither branch,
    // and the host's frame type stays as it was.
    if (frameBased) host->dwFrameType = HOX_FRAME_PROGRESSIVE;
    else if (framePictures) host->dwFrameType = info.dwTopFieldFirst ? HOX_FRAME_TOP_FIRST : HOX_FRAME_BOTTOM_FIRST;
    return;
  }
  const bool hostTab = PagePlugin().flags.bPreInstall != 0;
  // Field B is advised for frame pictures with the top field first. Everything else that is not
  // frame based gets field A, separate field pictures included.
  if (frameBased) ShowPageMessage(hostTab ? IDS_HOST_TAB_FRAME_BASE : IDS_FRAME_BASE);
  else if (framePictures && info.dwTopFieldFirst) ShowPageMessage(hostTab ? IDS_HOST_TAB_FIELD_B : IDS_FIELD_B);
  else ShowPageMessage(hostTab ? IDS_HOST_TAB_FIELD_A : IDS_FIELD_A);
}

// Options and host record from a file the user chooses; both stay as they
// were unless it is a usable source for copying.
bool OnSetKeepcut(HoxOptions* options, HoxHostInfo* host) {
  // The tests run from cheap to costly, and each failure shows its own message. The caller passes
  // copies and takes them over only on true.
  char name[MAX_PATH];
  if (!ChooseKeepcutFile(name)) return false;
  HoxMpegFileInfo info;
  // The name is tested first, so a file with another extension is not opened for a description.
  // Past this point the description is filled.
  if (!AcceptedKeepcutName(name) || !DescribeMpegFile(name, &info)) {
    ShowPageMessage(IDS_NOT_MPEG);
    return false;
  }
  // A variable-rate source can be matched only when two-pass variable rate is available.
  if (!PagePlugin().flags.bTwoPathVBR && info.bVariableBitRate) {
    ShowPageMessage(IDS_KEEPCUT_VARIABLE);
    return false;
  }
  PluginState& plugin = PagePlugin();
  // Without force, the options and the host record are written only when they fit.
  if (!IsUsableSourceFile(&info) ||
      OptionsFromFileInfo(options, host, &info, false, &plugin.geometry, plugin.flags.bTwoPathVBR) != OPTIONS_FIT) {
    ShowPageMessage(IDS_KEEPCUT_UNSUPPORTED);
    return false;
  }
  if (info.dwFrameCount != 0) TakeFrameType(info, host);
  return true;
}

void OnKeepcut(HoxHostInfo* host) {
  PageState& p = Page();
  // Everything works on copies, so a cancelled dialog or an unusable file leaves both the host
  // record and the page as they were.
  HoxHostInfo copy = *host;
  HoxOptions options = p.work;
  if (!OnSetKeepcut(&options, &copy)) return;
  p.work = options;
  InitCompressPage(p.window, &p.work, &copy);
  *host = copy;
  // The new picture becomes the remembered one. Otherwise OnSetActive would see a changed host and
  // fit the options again.
  RememberHost(copy);
  p.fromFile = 1;
}

// Answers FALSE for controls and notifications it does not handle. Commands that change an option
// leave the switch by break and clear the from-file mark.
INT_PTR OnCommand(int id, int code, HoxHostInfo* host) {
  PageState& p = Page();
  switch (id) {
    case IDC_KIND:
      if (code != CBN_SELCHANGE) return FALSE;
      ApplyKindPreset();
      break;
    case IDC_VARIABLE:
      if (code != BN_CLICKED) return FALSE;
      OnVariableBitrate();
      break;
    case IDC_AUDIO_RATE:
      if (code != CBN_SELCHANGE) return FALSE;
      p.work.dwAudioBitRate = SelectedAudioKbps(p.work.dwAudioMode);
      UpdateRateRange();
      break;
    case IDC_MONO:
    case IDC_STEREO:
      if (code != BN_CLICKED) return FALSE;
      OnChannels();
      break;
    case IDC_NTSC:
    case IDC_PAL:
      if (code != BN_CLICKED) return FALSE;
      OnTvSystem();
      break;
    case IDC_VIDEO_OPTION:
      if (code != BN_CLICKED) return FALSE;
      OnVideoOption();
      break;
    case IDC_KEEPCUT:
      if (code == BN_CLICKED) OnKeepcut(host);
      // Returns directly, past the line that clears the from-file mark which OnKeepcut may just
      // have set.
      return TRUE;
    default:
      return FALSE;
  }
  p.fromFile = 0;
  return TRUE;
}

void OnScroll(int code, int thumb) {
  PageState& p = Page();
  HoxOptions& o = p.work;
  // The page state holds bit/s, the bar and the option kbit/s.
  const int low = int(p.low / 1000), high = int(p.high / 1000);
  int rate = int(o.dwVideoBitRate);
  switch (code) {
    case SB_LINELEFT:
      rate -= kLineStep;
      break;
    case SB_LINERIGHT:
      rate += kLineStep;
      break;
    case SB_PAGELEFT:
      rate -= kPageStep;
      break;
    case SB_PAGERIGHT:
      rate += kPageStep;
      break;
    case SB_THUMBTRACK:
      // A thumb position outside the range goes to the low end, not to the nearer one.
      rate = thumb < low || thumb > high ? low : thumb;
      break;
    default:
      // Other codes, such as the end of a scroll, change nothing: the rate was already set while
      // the thumb moved.
      return;
  }
  // Clearing the lowest bit keeps the rate even: 1121 becomes 1120. Both ends of the range are
  // even in kbit/s, so this cannot fall below the low end.
  rate = std::clamp(rate, low, high) & ~1;
  // A scroll bar control does not move its own thumb. ShowRate sets the position, which is read
  // later as the chosen rate.
  ShowRate(DWORD(rate));
  o.dwVideoBitRate = DWORD(rate);
}

// ---------------------------------------------------------------------
// Reading the page back.
void ReadPageControls() {
  // Turns the controls back into options. Type, standard and size come first, because the tests
  // for Video CD, SuperVideoCD and DVD further down depend on them.
  PageState& p = Page();
  HoxOptions& o = p.work;
  const OptionFlags& f = PagePlugin().flags;
  const PageKind kind = SelectedKind();
  if (!p.bVideo || FreeSizeKind(kind)) o.wTvSystem = HOX_TV_NTSC;
  else if (Checked(IDC_NTSC)) o.wTvSystem = HOX_TV_NTSC;
  else if (Checked(IDC_PAL)) o.wTvSystem = HOX_TV_PAL;
  // Without video the kind is MPEG1; the kind's size row gives the frame rate.
  const PageKind shown = p.bVideo ? kind : KIND_MPEG1;
  const KindPreset& preset = kKindPresets[shown];
  o.dwMpegType = preset.type;
  o.dwStandard = preset.standard;
  o.wSizeIndex = preset.size;
  // Kept apart from the option's size index, which the next line may reset; the frame rate at the
  // end still follows the kind shown.
  const WORD rowIndex = preset.size;
  if ((shown == KIND_SVCD && !f.bSVCDMode) || (shown == KIND_DVD && !f.bDVDitMode)) o.wSizeIndex = HOX_SIZE_HOST;
  // DVD options need a frame-size code. When the upper 16 bits hold nothing, one is chosen by the
  // picture width: up to 352 the half-D1 row, above it the full one.
  if (IsDvdOptions(o) && (o.dwFrameSizeCode >> 16) == 0) {
    const bool narrow = PagePlugin().geometry.width <= kHalfD1Width;
    o.dwFrameSizeCode = SizeRow(o.wTvSystem, narrow ? HOX_SIZE_352 : HOX_SIZE_DVD).sizeCode;
  }
  if (p.bVideo) {
    // The bar of a Video CD is fixed and its position says nothing, so its preset rate stays.
    // SuperVideoCD overwrites the value read here.
    if (!IsVideoCdOptions(o)) o.dwVideoBitRate = DWORD(GetScrollPos(Item(IDC_RATE_BAR), SB_CTL));
    if (IsSvcdOptions(o)) o.dwVideoBitRate = kSvcdKbps;
    o.dwSpeed = Checked(IDC_FAST) ? HOX_SPEED_FIRST : HOX_QUALITY_FIRST;
    o.bVariableBitRate = f.bTwoPathVBR && Checked(IDC_VARIABLE) ? 1 : 0;
    // Has to follow the line that sets the variable flag, and replaces the 2500 set above by 5000.
    if (o.bVariableBitRate && IsSvcdOptions(o)) o.dwVideoBitRate = kSvcdVariableKbps;
  }
  if (p.bAudio) {
    // The mode is read before the rate, since it decides which row the selected entry refers to.
    o.dwAudioMode = Checked(IDC_MONO) ? HOX_AUDIO_MONO : HOX_AUDIO_STEREO;
    o.dwAudioBitRate = SelectedAudioKbps(o.dwAudioMode);
    if (IsVideoCdOptions(o) || IsSvcdOptions(o)) o.dwSamplingRate = kDefaultSamplingRate;
    else if (IsDvdOptions(o)) o.dwSamplingRate = kDvdSamplingRate;
    else if (f.bChangeFrequency) o.dwSamplingRate = kFrequencies[SelectedData(IDC_FREQUENCY, FREQUENCY_44100) %
                                                                 std::size(kFrequencies)].rate;
  }
  const DWORD rate = rowIndex == HOX_SIZE_HOST ? p.hostFrameRate : SizeRow(o.wTvSystem, rowIndex).frameRate;
  o.dwFrameRate = ListedFrameRate(rate);
  // Also marks the options as filled, which InitCompressPage tests.
  o.dwAudioLayer = kAudioLayer;
}

// The picture of the options written into the host record; in the second
// host mode also the audio format at the options' sampling rate.
void ApplyPageToHostInfo(HoxHostInfo* host, const HoxOptions& o) {
  const PageState& p = Page();
  const bool halfD1 = IsHalfD1SizeCode(o.dwFrameSizeCode);
  // Starts from the remembered host picture, so going back from a disc format to a free kind
  // restores the host's own size and frame rate.
  DWORD width = p.hostWidth, height = p.hostHeight, frameRate = p.hostFrameRate;
  auto fromRow = [&](const HoxTvSizeRow& r) {
    width = r.width;
    height = r.height;
    frameRate = r.frameRate;
  };
  if (IsVideoCdOptions(o)) {
    fromRow(SizeRow(o.wTvSystem, HOX_SIZE_VIDEO_CD));
  } else if (IsSvcdOptions(o)) {
    fromRow(SizeRow(o.wTvSystem, HOX_SIZE_SVCD));
  } else if (IsDvdOptions(o)) {
    fromRow(SizeRow(o.wTvSystem, HOX_SIZE_DVD));
    if (halfD1) width = kHalfD1Width;
  } else if (halfD1) {
    // An MPEG-2 half-D1 picture keeps the host's frame rate, and that rate decides the height:
    // 29.97 and 30 frames/s take the NTSC one, all others the PAL one.
    const bool ntsc = p.hostFrameRate == kNtscFrameRate || p.hostFrameRate == 30000;
    width = kHalfD1Width;
    height = SizeRow(ntsc ? HOX_TV_NTSC : HOX_TV_PAL, HOX_SIZE_DVD).height;
  }
  host->dwFrameRate = frameRate;
  host->dwWidth = width;
  host->dwHeight = height;
  PagePlugin().pageSamplingRate = o.dwSamplingRate;
  // In the first host mode, or with the rate already right, the audio format of the record is not
  // touched.
  if (!PagePlugin().secondHostMode || host->audio.wf.nSamplesPerSec == o.dwSamplingRate) return;
  PCMWAVEFORMAT& a = host->audio;
  a.wf.nSamplesPerSec = o.dwSamplingRate;
  // The fields of a PCM format depend on each other, so the block size comes before the byte rate.
  // Two channels give 2 * 16 / 8 = 4 bytes, and 48000 Hz then gives 192000 bytes/s.
  a.wf.nBlockAlign = WORD(a.wf.nChannels * kPcmBits / 8);
  a.wf.nAvgBytesPerSec = o.dwSamplingRate * a.wf.nBlockAlign;
  a.wBitsPerSample = kPcmBits;
}

// Compares picture and streams only; a change of the sampling rate alone does not count.
bool HostDiffersFromPage(const HoxHostInfo& host) {
  const PageState& p = Page();
  return host.dwWidth != p.hostWidth || host.dwHeight != p.hostHeight || host.dwFrameRate != p.hostFrameRate ||
         host.bVideo != p.bVideo || host.bAudio != p.bAudio;
}

// Reads the page into the working options and writes the picture into
// the host record.
void ReadIntoHost(HoxHostInfo* host) {
  PageState& p = Page();
  ReadPageControls();
  p.work.bFromFile = p.fromFile;
  ApplyPageToHostInfo(host, p.work);
}

void OnApply(HoxHostInfo* host) {
  PageState& p = Page();
  ReadIntoHost(host);
  // The record has just received the picture of the chosen kind, so a Video CD for a 720x480 host
  // differs here, and the options are fitted to the new picture.
  if (HostDiffersFromPage(*host)) AdjustOptionsToHost(&p.work, host, Geometry());
  if (host->options) *host->options = p.work;
  // Only applying makes the options current. The next page opens with them if its host hands in no
  // options.
  PagePlugin().current = p.work;
}

void OnKillActive(HoxHostInfo* host) {
  PageState& p = Page();
  // MPEG-1 takes a smaller search range than the options can hold, so it is capped before they are
  // handed to the host.
  if (p.work.dwMpegType == HOX_MPEG1 && p.work.dwSearchRange > kMaxMpeg1SearchRange)
    p.work.dwSearchRange = kMaxMpeg1SearchRange;
  ReadIntoHost(host);
  if (host->options) *host->options = p.work;
}

void OnSetActive(HoxHostInfo* host) {
  PageState& p = Page();
  // Leaving the page writes the chosen picture into the record, so coming back can also show a
  // difference, not only a change by the host. Without one, the user's settings stay as they are.
  if (!HostDiffersFromPage(*host)) return;
  RememberHost(*host);
  AdjustOptionsToHost(&p.work, host, Geometry());
  InitCompressPage(p.window, &p.work, host);
}

void OnReset(HoxHostInfo* host) {
  PageState& p = Page();
  // Only the second host mode gets its whole record back, with frame type and audio format. In
  // either mode the options return to their state at opening, if the host has any.
  if (PagePlugin().secondHostMode) *host = p.opened;
  if (host->options) *host->options = p.reset;
}

INT_PTR OnNotify(const NMHDR* header, HoxHostInfo* host) {
  PageState& p = Page();
  LRESULT answer = PSNRET_NOERROR;
  switch (header->code) {
    case PSN_APPLY:
      OnApply(host);
      break;
    case PSN_KILLACTIVE:
      OnKillActive(host);
      // FALSE lets the property sheet leave the page.
      answer = FALSE;
      break;
    case PSN_SETACTIVE:
      OnSetActive(host);
      break;
    case PSN_RESET:
      OnReset(host);
      break;
    case PSN_HELP:
      WinHelpA(p.window, PagePlugin().helpFile, HELP_CONTEXT, kPageHelpContext);
      break;
    default:
      return FALSE;
  }
  // The return value of a dialog procedure only says that the message was handled, so the answer
  // for the property sheet goes through this window value.
  SetWindowLongPtrA(p.window, DWLP_MSGRESULT, answer);
  return TRUE;
}

void OnInitDialog(HWND window, HoxHostInfo* host, PluginState& plugin) {
  PageState& p = Page();
  // Clears everything left from an earlier page, the plug-in pointer included, so that pointer is
  // set again before anything calls PagePlugin.
  p = PageState{};
  p.plugin = &plugin;
  p.window = window;
  // Saved before the page can write to the record, for OnReset.
  p.opened = *host;
  // A host with its own options supplies both the working copy and the one for a reset. Otherwise
  // the plug-in's current options are used and there is nothing to reset.
  if (host->options) p.work = p.reset = *host->options;
  else p.work = PagePlugin().current;
  RememberHost(*host);
  PagePlugin().pageSamplingRate = host->audio.wf.nSamplesPerSec;
  // Adjusted options become current at once, while the host's own copy changes only when the page
  // is applied or left.
  if (InitCompressPage(window, &p.work, host)) PagePlugin().current = p.work;
  p.fromFile = p.work.bFromFile;
}

}  // namespace

// Starts from the default rate for the picture, holds it within the limits of the type and rounds
// down. For DVD a default of 3000000 gives 4000000; for MPEG-2 at a fixed rate 4321000 gives
// 4320000.
DWORD MinVideoBitRate(DWORD mpegType, const HoxOptions* o, const PictureGeometry& geometry) {
  DWORD start = DefaultVideoBitRate(mpegType, geometry);
  DWORD low = kMinVideoRate, high = kMaxMpeg2Rate;
  if (mpegType == HOX_MPEG1) {
    high = kMaxMpeg1Rate;
  } else if (o->wSizeIndex == HOX_SIZE_DVD) {
    low = kMinDvdRate;
    high = kMaxDvdRate;
  } else if (o->bVariableBitRate) {
    low = kMinVariableRate;
  }
  // Overrides the limits chosen above, DVD's included: a half-D1 picture may go down to 2 Mbit/s
  // whatever the default is.
  if (IsHalfD1SizeCode(o->dwFrameSizeCode)) start = low = kMinHalfD1Rate;
  const DWORD rate = std::clamp(start, low, high);
  // The limits are multiples of the step, so rounding down does not pass below them.
  return rate - rate % kRateGrain;
}

// Must use the same upper limits as MinVideoBitRate, or the ends of the range would not match.
DWORD MaxVideoBitRate(DWORD mpegType, const HoxOptions* o) {
  if (mpegType == HOX_MPEG1) return kMaxMpeg1Rate;
  return o->wSizeIndex == HOX_SIZE_DVD ? kMaxDvdRate : kMaxMpeg2Rate;
}

INT_PTR CALLBACK CompressPageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, HoxHostInfo* host) {
  // Every handler works on the host record, so without one no message is handled.
  if (!host) return FALSE;
  // The one place of the page that fetches the plug-in's state.
  PluginState& plugin = Plugin();
  Page().plugin = &plugin;
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog(window, host, plugin);
      return TRUE;
    case WM_COMMAND:
      return OnCommand(LOWORD(wParam), HIWORD(wParam), host);
    case WM_HSCROLL:
      // The message carries the handle of the control that sent it; scrolling from another bar is
      // left to the default handling.
      if (reinterpret_cast<HWND>(lParam) != Item(IDC_RATE_BAR)) return FALSE;
      OnScroll(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_NOTIFY:
      return OnNotify(reinterpret_cast<const NMHDR*>(lParam), host);
    default:
      return FALSE;
  }
}

}  // namespace hox

using namespace hox;

ORV_API DWORD HOXAPI HOXDRIVER_GetOptionsUIPageTemplate(void* /*unused*/, HINSTANCE* instance, DWORD* templateId,
                                                       HoxPageProc* procedure) {
  // All three results are needed. If one has no place to go, nothing is written and the answer is
  // 0.
  if (!instance || !templateId || !procedure) return 0;
  const OptionFlags& f = Plugin().flags;
  *instance = PluginModule();
  // Two flags choose among four templates: the pre-install flag adds the banner, and two-pass
  // variable rate takes the layout for it. All four share one page procedure.
  if (f.bPreInstall) *templateId = f.bTwoPathVBR ? kPageBannerVariable : kPageBanner;
  else *templateId = f.bTwoPathVBR ? kPageVariable : kPagePlain;
  *procedure = CompressPageProc;
  return 1;
}
