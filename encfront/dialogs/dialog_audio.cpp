// The audio page: the Layer II rate, the sampling frequency and the three
// header bits.
#include <cstdio>
#include <cstring>

#include "libraries/binding.h"
#include "dialogs/dialog_common.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/dialogs.h"
#include "base/instance.h"
#include "params/model.h"
#include "params/rates.h"
#include "params/standards.h"

namespace encfront {
namespace {

using namespace controls::audio;

// Bit-rate indexes of the lists: single channel 1 to 10; two channels 4
// followed by 6 to 14.
constexpr LONG kSingleLowest = 1, kSingleHighest = 10;
// List items and bit-rate indexes do not run in step here: item 0 is index 4 and item 1 is index
// 6. From item 1 on the index is the item plus kPairSkipped, up to item 9 for index 14.
constexpr LONG kPairFirst = 4, kPairFrom = 6, kPairHighest = 14, kPairSkipped = 5;

// The families of input sampling rates and their frequency lists: "44.1"
// and "48.0", "32.0" and "44.1", all three, or "44.1" alone (base/build.h
// says which rates have which).
enum class InputFamily { kHalf, kQuarter, kFull, kOther };
template <class Rates>
bool Among(const Rates& rates, DWORD rate) {
  for (DWORD r : rates)
    if (r == rate) return true;
  return false;
}
// A rate found in none of the three tables falls to kOther, whose list has the single entry
// "44.1".
InputFamily FamilyOf(DWORD rate) {
  if (Among(kInputRatesFor48List, rate)) return InputFamily::kHalf;
  if (Among(kInputRatesFor32List, rate)) return InputFamily::kQuarter;
  if (Among(kInputRatesForFullList, rate)) return InputFamily::kFull;
  return InputFamily::kOther;
}

// The first two members are copies taken before the dialog opens, which Cancel compares and puts
// back, while the page edits the model directly. RunAudioPage fills the first three members by
// position, so their order matters.
struct AudioPageState {
  AudioParamSet audio;
  PCMWAVEFORMAT audioOutput;
  InputFamily family;
  ParamModel* model = nullptr;  // the model the page edits
};

bool SingleChannel(const ParamModel& m) { return m.sets.audio.param.mode == AUDIO_SINGLE_CHANNEL; }

void AddRate(HWND d, LONG index) {
  char text[16];
  std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(AudioBitRate(index) / 1000));
  AddItem(d, IDC_AUDIO_RATE, text);
}

void OpenPage(HWND d, AudioPageState& s) {
  const ParamModel& m = *s.model;
  const MPAudioParam& a = m.sets.audio.param;
  SelectEncoderSetForParams(m);
  if (SingleChannel(m)) {
    for (LONG i = kSingleLowest; i <= kSingleHighest; ++i) AddRate(d, i);
    // The item is the index minus 1. An index above 10, possible with two channels, is shown as
    // the last item: index 12 selects item 9, which is index 10.
    Select(d, IDC_AUDIO_RATE, a.bitRateIndex > kSingleHighest ? int(kSingleHighest - 1) : int(a.bitRateIndex - 1));
  } else {
    AddRate(d, kPairFirst);
    for (LONG i = kPairFrom; i <= kPairHighest; ++i) AddRate(d, i);
    // Index 5 has no item and shows as item 1 (index 6), and a lower one shows as item 0 (index
    // 4). Above that the item is the index minus 5, so index 14 selects item 9.
    Select(d, IDC_AUDIO_RATE,
           a.bitRateIndex < kPairSkipped ? 0 : a.bitRateIndex == kPairSkipped ? 1 : int(a.bitRateIndex - kPairSkipped));
  }
  const LONG f = a.samplingFrequency;
  switch (s.family) {
    case InputFamily::kHalf:
      AddItem(d, IDC_FREQUENCY, "44.1");
      AddItem(d, IDC_FREQUENCY, "48.0");
      // A frequency that the list lacks still selects an item: AUDIO_32000 shows as "48.0" here,
      // and AUDIO_48000 shows as "32.0" in the next case.
      Select(d, IDC_FREQUENCY, f != AUDIO_44100 ? 1 : 0);
      break;
    case InputFamily::kQuarter:
      AddItem(d, IDC_FREQUENCY, "32.0");
      AddItem(d, IDC_FREQUENCY, "44.1");
      Select(d, IDC_FREQUENCY, f == AUDIO_44100 ? 1 : 0);
      break;
    case InputFamily::kFull:
      AddItem(d, IDC_FREQUENCY, "32.0");
      AddItem(d, IDC_FREQUENCY, "44.1");
      AddItem(d, IDC_FREQUENCY, "48.0");
      Select(d, IDC_FREQUENCY, f == AUDIO_44100 ? 1 : f == AUDIO_48000 ? 2 : 0);
      break;
    case InputFamily::kOther:
      AddItem(d, IDC_FREQUENCY, "44.1");
      Select(d, IDC_FREQUENCY, 0);
      // With one entry there is nothing to choose; TakePage sets 44.1 for this family whatever the
      // selection is.
      EnableItem(d, IDC_FREQUENCY, false);
      break;
  }
  CheckItem(d, IDC_PRIVATE_BIT, a.privateBit != 0);
  CheckItem(d, IDC_ORIGINAL, a.original != 0);
  CheckItem(d, IDC_COPYRIGHT, a.copyright != 0);
  // The lists are disabled but keep their selection, so TakePage can still read it back.
  if (m.sets.video.word[VPB_LOW_BITRATE] == 1 && m.mpegType == MPEG_TYPE_1) {  // the Internet preset
    EnableItem(d, IDC_AUDIO_RATE, false);
    EnableItem(d, IDC_FREQUENCY, false);
  }
}

// Runs on OK and on Cancel, which needs the page in the model to see whether anything changed. The
// derived values come after the fields they depend on, and the standard is identified last, from
// the finished model.
void TakePage(HWND d, const AudioPageState& s) {
  ParamModel& m = *s.model;
  MPAudioParam& a = m.sets.audio.param;
  const int rate = Selection(d, IDC_AUDIO_RATE);
  // Reverses the mapping of OpenPage: item 3 gives index 8 with two channels and index 4 with a
  // single one. Without a selection (-1) the index stays as it was.
  if (rate >= 0) a.bitRateIndex = SingleChannel(m) ? rate + 1 : rate == 0 ? kPairFirst : rate + kPairSkipped;
  const int f = Selection(d, IDC_FREQUENCY);
  switch (s.family) {
    case InputFamily::kHalf: a.samplingFrequency = f == 1 ? AUDIO_48000 : AUDIO_44100; break;
    case InputFamily::kQuarter: a.samplingFrequency = f == 1 ? AUDIO_44100 : AUDIO_32000; break;
    case InputFamily::kFull: {
      static constexpr LONG kItems[] = {AUDIO_32000, AUDIO_44100, AUDIO_48000};
      // A missing selection is -1, which must not index kItems; the frequency is then kept.
      if (f >= 0 && f < 3) a.samplingFrequency = kItems[f];
      break;
    }
    case InputFamily::kOther: a.samplingFrequency = AUDIO_44100; break;
  }
  a.privateBit = IsChecked(d, IDC_PRIVATE_BIT);
  a.original = IsChecked(d, IDC_ORIGINAL);
  a.copyright = IsChecked(d, IDC_COPYRIGHT);
  SetAudioOutputFormat(m);
  DeriveSystemParams(m, m.sets.video, m.sets.audio, m.sets.system, m.output.header, m.streamMode, m.mpegType);
  m.currentStandard = IdentifyStandard(m);
}

INT_PTR CALLBACK AudioPageProc(HWND d, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    KeepDialogState(d, lParam);
    OpenPage(d, *DialogState<AudioPageState>(d));
    return TRUE;
  }
  AudioPageState* state = DialogState<AudioPageState>(d);
  // Windows sends some messages, WM_SETFONT among them, before WM_INITDIALOG has kept the state,
  // so the pointer can still be null.
  if (message != WM_COMMAND || !state) return FALSE;
  AudioPageState& s = *state;
  ParamModel& m = *s.model;
  switch (LOWORD(wParam)) {
    case IDOK:
      TakePage(d, s);
      EndDialog(d, 1);
      return TRUE;
    case IDCANCEL:
      TakePage(d, s);
      if (std::memcmp(&s.audio, &m.sets.audio, sizeof s.audio) != 0) {
        // On No the page stays open, with its edits still in the model.
        if (!AskDiscardSettings(d)) return TRUE;
        m.sets.audio = s.audio;  // the system set stays as the change derived it
        m.audioOutput = s.audioOutput;
      }
      EndDialog(d, 0);
      return TRUE;
    case IDHELP:
      ShowHelp(d, HELP_AUDIO_PAGE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// The copies and the input family are fixed in the initializer, before the page can change the
// model. The state may live on the stack because the dialog is modal. A cancelled page and a
// dialog that could not be created both give 0.
int RunAudioPage(HWND owner, ParamModel& m, EncodeParamSet&) {
  AudioPageState state{m.sets.audio, m.audioOutput, FamilyOf(m.audioInput.wf.nSamplesPerSec)};
  state.model = &m;
  return RunDialog("IDD_SETAUDIO", owner, AudioPageProc, &state) == 1 ? 1 : 0;
}

}  // namespace encfront
